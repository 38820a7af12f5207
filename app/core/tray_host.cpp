/*
 * Reads and writes the close-to-tray setting file, and probes the session bus for a tray host. The
 * probe's answer is cached in a OnceFlag. get runs the probe once under call_once and stores the
 * answer under the mutex, so peek can read it without waiting.
 */
#include "app/core/tray_host.hpp"

#include "json/json.hpp"
#include "laptop/files.hpp"

namespace ovik::app {

namespace fs = std::filesystem;

// A setting file as text: nothing when it is missing, unreadable or not UTF-8.
std::optional<std::string> read_setting(const fs::path& file) {
  auto text = laptop::read_file(file);
  if (!text || !json::valid_utf8(*text)) return std::nullopt;
  // Surrounding whitespace, a trailing newline included, is trimmed away.
  return std::string(laptop::trim(*text));
}

bool read_close_to_tray(const fs::path& config_dir) {
  auto text = read_setting(config_dir / "close-to-tray");
  // Missing or unreadable means on. Only the exact text "off" turns it off, so "Off" counts as on.
  return !text || *text != "off";
}

laptop::Expected<void> write_close_to_tray(const fs::path& config_dir, bool on) {
  if (on) return laptop::remove_file(config_dir / "close-to-tray");
  OVIK_CHECK(laptop::create_dirs(config_dir));
  return laptop::write_file(config_dir / "close-to-tray", "off");
}

bool tray_host_present(laptop::System& system, laptop::Platform platform) {
  // Every platform other than Linux is treated as having a tray.
  if (platform != laptop::Platform::Linux) return true;
  auto out = system.run("gdbus", {"call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                  "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                                  "org.kde.StatusNotifierWatcher"});
  // A failed or missing gdbus also counts as a tray being present, so only a successful "false"
  // answer hides it.
  if (!out || !out->success) return true;
  return out->stdout.find("false") == std::string::npos;
}

bool OnceFlag::get() {
  std::call_once(once_, [this] {
    // The probe runs outside the mutex, so peek never waits on it.
    bool value = probe_();
    std::lock_guard lock(mutex_);
    value_ = value;
  });
  std::lock_guard lock(mutex_);
  // Once call_once has returned normally, value_ holds an answer.
  return *value_;
}

std::optional<bool> OnceFlag::peek() const {
  std::lock_guard lock(mutex_);
  return value_;
}

OnceFlag& tray_visible() {
  // A function-local static built on the first call. The probe itself runs only at the first get.
  static OnceFlag flag([] {
    laptop::RealSystem system;
    return tray_host_present(system, laptop::Platform::Linux);
  });
  return flag;
}

}  // namespace ovik::app
