#pragma once
// The close-to-tray setting (the file `close-to-tray`: "off", or absent for
// on) and whether the desktop has a tray host at all (TRAY_VISIBLE).

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "laptop/error.hpp"
#include "laptop/platform.hpp"
#include "laptop/system.hpp"

namespace ovik::app {

// A one-line setting file, trimmed: nothing when it is missing, unreadable or
// not valid text.
std::optional<std::string> read_setting(const std::filesystem::path& file);

// True (on) unless the file holds "off", trimmed.
bool read_close_to_tray(const std::filesystem::path& config_dir);
// On removes the file; off creates the folder and writes exactly "off".
laptop::Expected<void> write_close_to_tray(const std::filesystem::path& config_dir, bool on);

// Asks the session bus through `gdbus` whether the status-notifier watcher has
// an owner. Only a successful run that prints "false" means no tray host.
bool tray_host_present(laptop::System& system, laptop::Platform platform);

// A flag computed once, at its first use: one caller runs the probe, the
// others wait for it, later ones read the stored answer.
class OnceFlag {
 public:
  explicit OnceFlag(std::function<bool()> probe) : probe_(std::move(probe)) {}
  // Blocks while the probe runs.
  bool get();
  // The answer when it is already known, without waiting.
  std::optional<bool> peek() const;

 private:
  std::function<bool()> probe_;
  std::once_flag once_;
  mutable std::mutex mutex_;
  std::optional<bool> value_;
};

// TRAY_VISIBLE: the process-wide flag with the real system on Linux.
OnceFlag& tray_visible();

}  // namespace ovik::app
