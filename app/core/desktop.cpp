/*
 * Writes the desktop entries that put the program in the applications menu and start it at
 * sign-in, and reads and sets the Settings tab's preferences. The program path is escaped once by
 * desktop_exec_quote, then formatted into either entry. write_desktop_entry rewrites the icon and
 * the menu entry only when their bytes differ. running_appimage picks the path that entries name:
 * the AppImage file when the running executable lies under APPDIR, else the target of
 * /proc/self/exe. The preference setter touches only the options it is given.
 */
#include "app/core/desktop.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "app/core/tray_host.hpp"
#include "context/settings.hpp"
#include "laptop/config.hpp"
#include "laptop/files.hpp"

namespace ovik::app {

namespace fs = std::filesystem;

laptop::Expected<std::string> desktop_exec_quote(std::string_view program_path) {
  // The path is first made valid UTF-8, then scanned byte by byte. Bytes of multibyte characters
  // are all 0x80 or above, so they pass through unchanged.
  std::string text = json::lossy_utf8(program_path);
  std::string out = "\"";
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    // Bytes 0x00 to 0x1F and DEL refuse the whole path, since no escape for them is written.
    if (u < 0x20 || u == 0x7f)
      return std::unexpected(laptop::CoreError::message("the program path holds a control character"));
    switch (c) {
      // Escaped inside the quotes of the command line; the key-file layer then
      // needs that backslash doubled.
      case '"': out += "\\\\\""; break;
      // Example: /a$b becomes "/a\\$b". One backslash is for the command line, and the key-file
      // layer needs it doubled.
      case '$': out += "\\\\$"; break;
      case '`': out += "\\\\`"; break;
      // One backslash becomes four: two for the command line, then doubled for the key-file layer.
      case '\\': out += "\\\\\\\\"; break;
      // A field code otherwise.
      case '%': out += "%%"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

laptop::Expected<std::string> applications_entry(std::string_view program_path) {
  OVIK_TRY(exec, desktop_exec_quote(program_path));
  return fmt::format(
      "[Desktop Entry]\nType=Application\nName=ovik\nComment=Your ovik development server\nExec={}\nIcon={}\n"
      "Terminal=false\nCategories=Development;\nStartupWMClass=ovik-laptop-app\n",
      exec, context::kAppIdentifier);
}

laptop::Expected<std::string> autostart_entry(std::string_view program_path) {
  OVIK_TRY(exec, desktop_exec_quote(program_path));
  // The sign-in entry adds --hidden, which the setup hook checks through has_hidden_flag before
  // showing the main window.
  return fmt::format("[Desktop Entry]\nType=Application\nName=ovik\nExec={} --hidden\nX-GNOME-Autostart-enabled=true\n",
                     exec);
}

fs::path desktop_icon_path(const fs::path& home) {
  return home / fmt::format(".local/share/icons/hicolor/128x128/apps/{}.png", context::kAppIdentifier);
}
fs::path desktop_entry_path(const fs::path& home) {
  return home / fmt::format(".local/share/applications/{}.desktop", context::kAppIdentifier);
}
fs::path autostart_path(const fs::path& home) {
  return home / fmt::format(".config/autostart/{}.desktop", context::kAppIdentifier);
}

namespace {

// A missing or unreadable file counts as different, so the caller writes it.
bool file_holds(const fs::path& file, std::string_view bytes) {
  auto current = laptop::read_file(file);
  return current && *current == bytes;
}

// Creates the parent folders first, so the write succeeds in a home folder that lacks them.
laptop::Expected<void> write_with_folder(const fs::path& file, std::string_view bytes) {
  OVIK_CHECK(laptop::create_dirs(file.parent_path()));
  return laptop::write_file(file, bytes);
}

}  // namespace

laptop::Expected<bool> write_desktop_entry(const fs::path& home, std::string_view program_path,
                                           std::span<const std::uint8_t> icon) {
  OVIK_TRY(entry, applications_entry(program_path));
  // Views the icon bytes as characters without copying them, for both the comparison and the
  // write.
  std::string_view icon_bytes(reinterpret_cast<const char*>(icon.data()), icon.size());
  // Set if either file was rewritten. A second call with the same inputs answers false.
  bool wrote = false;
  if (!file_holds(desktop_icon_path(home), icon_bytes)) {
    OVIK_CHECK(write_with_folder(desktop_icon_path(home), icon_bytes));
    wrote = true;
  }
  if (!file_holds(desktop_entry_path(home), entry)) {
    OVIK_CHECK(write_with_folder(desktop_entry_path(home), entry));
    wrote = true;
  }
  return wrote;
}

std::optional<fs::path> appimage_from(const char* appimage, const char* appdir, const fs::path& self_exe) {
  // Both variables must be set and non-empty, and APPIMAGE must name an existing regular file.
  if (!appimage || !*appimage || !appdir || !*appdir) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(appimage, ec)) return std::nullopt;
  // Symlinks and dot components are resolved on both paths, so two spellings of the same folder
  // still compare equal.
  fs::path dir = fs::weakly_canonical(appdir, ec);
  if (ec) return std::nullopt;
  fs::path exe = fs::weakly_canonical(self_exe, ec);
  if (ec) return std::nullopt;
  // Under the folder, component by component.
  auto d = dir.begin();
  auto e = exe.begin();
  // Example: APPDIR /tmp/.mount_x and executable /tmp/.mount_x/usr/bin/ovik match on "/", "tmp"
  // and ".mount_x". An executable under /tmp/.mount_y fails on the third component. An executable
  // path shorter than the folder fails when e runs out.
  for (; d != dir.end(); ++d, ++e) {
    if (d->empty()) continue;  // a trailing separator
    if (e == exe.end() || *d != *e) return std::nullopt;
  }
  return fs::path(appimage);
}

std::optional<fs::path> running_appimage() {
  std::error_code ec;
  // The link's target is the running executable. Without it there is no AppImage answer.
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return appimage_from(std::getenv("APPIMAGE"), std::getenv("APPDIR"), self);
}

void add_to_applications_menu(std::span<const std::uint8_t> icon) {
  auto home = laptop::home_dir();
  // With no home folder, or when not running from an AppImage, the step does nothing and reports
  // nothing.
  if (!home) return;
  auto appimage = running_appimage();
  if (!appimage) return;
  auto written = write_desktop_entry(*home, appimage->string(), icon);
  // Only a failed write is reported. Nothing is returned, so the setup hook goes on either way.
  if (!written)
    std::fprintf(stderr, "%s\n",
                 fmt::format("ovik: cannot add ovik to the applications menu: {}", written.error().text()).c_str());
}

bool autostart_enabled(const fs::path& home) {
  std::error_code ec;
  // Whether a regular file exists is the whole test. Its contents are not read, and an error
  // counts as off.
  return fs::is_regular_file(autostart_path(home), ec);
}

laptop::Expected<void> set_autostart(const fs::path& home, std::string_view program_path, bool enable) {
  // Disabling removes the file. Enabling writes it again with the current program path each time.
  if (!enable) return laptop::remove_file(autostart_path(home));
  OVIK_TRY(entry, autostart_entry(program_path));
  return write_with_folder(autostart_path(home), entry);
}

laptop::Expected<std::string> own_program_path() {
  // Prefers the AppImage file over the executable found under APPDIR.
  if (auto appimage = running_appimage()) return appimage->string();
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(laptop::CoreError::from(ec));
  return self.string();
}

laptop::Expected<json::Json> desktop_prefs(OnceFlag& tray_visible) {
  auto home = laptop::home_dir();
  // A missing home folder is an error here, unlike in add_to_applications_menu.
  if (!home) return std::unexpected(laptop::CoreError::message(std::string(laptop::kHomeNotSet)));
  bool open_at_login = autostart_enabled(*home);
  OVIK_TRY(config, laptop::config_dir());
  json::Json out = json::Json::object();
  out["open_at_login"] = open_at_login;
  out["close_to_tray"] = read_close_to_tray(config);
  // The first get runs the tray probe and may block while gdbus runs.
  out["tray_visible"] = tray_visible.get();
  return out;
}

laptop::Expected<std::monostate> desktop_prefs_set(std::optional<bool> open_at_login,
                                                   std::optional<bool> close_to_tray) {
  // Each preference changes only when it is given. open_at_login goes first, so a failure there
  // leaves close_to_tray unchanged.
  if (open_at_login) {
    auto home = laptop::home_dir();
    if (!home) return std::unexpected(laptop::CoreError::message(std::string(laptop::kHomeNotSet)));
    OVIK_TRY(program, own_program_path());
    OVIK_CHECK(set_autostart(*home, program, *open_at_login));
  }
  if (close_to_tray) {
    OVIK_TRY(config, laptop::config_dir());
    OVIK_CHECK(write_close_to_tray(config, *close_to_tray));
  }
  // std::monostate is the empty success value.
  return std::monostate{};
}

}  // namespace ovik::app
