#pragma once
// The application context: the fixed configuration the application is built
// from (package information, the main window, the pages' security policy, the
// icons, the updater settings, what each window may call of the framework, and
// where the page files are embedded). Plain data, built once at start-up.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ovik::context {

struct PackageInfo {
  std::string name;
  std::string version;
  std::string identifier;
  std::string description;
  std::string authors;
  std::string package_name;
};

struct WindowSettings {
  std::string label;
  std::string url;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool visible = true;
  bool file_drops = true;
};

// An image as raw RGBA pixels, rows from top to bottom.
struct RawImage {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  bool require_signed_version = true;
};

// A permission set, with the address patterns of a scoped one.
struct Permission {
  std::string id;
  std::vector<std::string> urls;
};

// Which framework commands the windows whose labels match `windows` may call;
// granted to the application's own (local) pages only.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<Permission> permissions;
};

// The embedded page files: compiled into the program under this resource
// folder (the build embeds every file of ui/).
struct Assets {
  std::string resource_prefix;
};

struct AppContext {
  PackageInfo package;
  std::vector<WindowSettings> windows;
  std::string csp;
  std::vector<std::string> packaging_icons;
  RawImage default_window_icon;
  UpdaterSettings updater;
  std::vector<Capability> capabilities;
  Assets assets;
};

// The IPC origin through which the command bridge travels; the policy allows
// connections to it only.
inline constexpr std::string_view kIpcOrigin = "ipc://localhost";

// The pages' content security policy.
std::string content_security_policy();

// The opener's address list of the main window.
std::vector<std::string> main_window_urls();

// Builds the whole context; `assets` is handed through unchanged.
AppContext generate_context(const Assets& assets);
// The body of the context-creation thread: generate_context, nothing else.
AppContext create_context(const Assets& assets);

// The built-in images.
RawImage default_window_icon();                // 32 x 32, the coloured logo
std::span<const std::uint8_t> app_icon_png();  // 128 x 128 PNG of the logo
std::span<const std::uint8_t> tray_mono_png(); // 44 x 44 PNG, black with the hook cut out

}  // namespace ovik::context
