#pragma once
// Desktop integration: the applications-menu entry with its icon (when running
// from an AppImage), the sign-in (autostart) entry, and the Settings tab's
// preferences.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "json/json.hpp"
#include "laptop/error.hpp"

namespace ovik::app {

class OnceFlag;

// The program path as an Exec value: quoted and escaped for the desktop entry's
// command line, then once more for the key-file layer, "%" as "%%". A path
// holding a control character cannot be written into an entry and is refused.
laptop::Expected<std::string> desktop_exec_quote(std::string_view program_path);

// The two entries' texts.
laptop::Expected<std::string> applications_entry(std::string_view program_path);
laptop::Expected<std::string> autostart_entry(std::string_view program_path);

// Paths under the home folder, named after the application identifier.
std::filesystem::path desktop_icon_path(const std::filesystem::path& home);
std::filesystem::path desktop_entry_path(const std::filesystem::path& home);
std::filesystem::path autostart_path(const std::filesystem::path& home);

// Writes the icon and the menu entry where their bytes differ; answers whether
// something was written.
laptop::Expected<bool> write_desktop_entry(const std::filesystem::path& home, std::string_view program_path,
                                           std::span<const std::uint8_t> icon);

// The running AppImage: APPIMAGE, when it is a regular file and the running
// program lies under APPDIR. Other AppImages pass these variables on to the
// programs they start, so the variables alone prove nothing.
std::optional<std::filesystem::path> running_appimage();
std::optional<std::filesystem::path> appimage_from(const char* appimage, const char* appdir,
                                                   const std::filesystem::path& self_exe);

// The setup hook's step: the menu entry when running from an AppImage; a
// failure is one line on standard error.
void add_to_applications_menu(std::span<const std::uint8_t> icon);

bool autostart_enabled(const std::filesystem::path& home);
laptop::Expected<void> set_autostart(const std::filesystem::path& home, std::string_view program_path, bool enable);

// The program path a sign-in entry starts: the AppImage, else this program.
laptop::Expected<std::string> own_program_path();

// Command bodies.
laptop::Expected<json::Json> desktop_prefs(OnceFlag& tray_visible);
laptop::Expected<std::monostate> desktop_prefs_set(std::optional<bool> open_at_login, std::optional<bool> close_to_tray);

}  // namespace ovik::app
