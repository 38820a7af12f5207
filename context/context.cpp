/*
 * Builds the fixed application context from the shared settings constants and the images embedded
 * in the program. generate_context fills one AppContext: package data, one hidden main window, the
 * content security policy, the icon list, the updater settings and two capabilities, and hands
 * `assets` through as given. The small helpers (the policy text, the main window's address list
 * and the image accessors) are also used on their own. The image accessors wrap the embedded
 * arrays in spans, so the returned views stay valid for the whole run.
 */
#include "context/context.hpp"

#include <cstddef>

#include "context/settings.hpp"

namespace ovik::context {

namespace generated {
// The embedded image bytes and their sizes. The spans built below point straight at these arrays,
// so the accessors cost nothing to call.
extern const unsigned char default_icon[];
extern const std::size_t default_icon_size;
extern const int default_icon_width;
extern const int default_icon_height;
extern const unsigned char app_icon[];
extern const std::size_t app_icon_size;
extern const unsigned char tray_mono[];
extern const std::size_t tray_mono_size;
}  // namespace generated

// Page connections are limited to the `ipc:` scheme and kIpcOrigin, so the command bridge is the
// only network path allowed. Inline styles and `data:` images are the two exceptions made for the
// pages.
std::string content_security_policy() {
  return "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ipc: " +
         std::string(kIpcOrigin);
}

std::vector<std::string> main_window_urls() {
  std::string vendor = vendor_origin();
  std::string sites = "https://*." + std::string(kSiteDomain);
  return {vendor,
          vendor + "/*",
          sites,
          sites + "/*",
          std::string(kTailscaleDownloadUrl),
          std::string(kGitHubKeyPage),
          std::string(kGitLabKeyPage),
          std::string(kBitbucketKeyPage)};
}

// Each call builds a new context; nothing is cached here.
AppContext generate_context(const Assets& assets) {
  AppContext c;
  c.package = PackageInfo{
      .name = "ovik",
      .version = std::string(kAppVersion),
      .identifier = std::string(kAppIdentifier),
      .description = "The ovik laptop app: a tray app around ovik laptop connect, status and disconnect.",
      .authors = "",
      .package_name = "ovik-laptop-app",
  };
  // The main window starts hidden, so it appears only when the shell shows it.
  c.windows.push_back(WindowSettings{
      .label = "main",
      .url = "index.html",
      .title = "ovik",
      .width = 520,
      .height = 680,
      .min_width = 380,
      .min_height = 520,
      .visible = false,
      .file_drops = true,
  });
  c.csp = content_security_policy();
  c.packaging_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                       "icons/icon.ico"};
  c.default_window_icon = default_window_icon();
  // The single update endpoint follows vendor_origin(), so setting the environment override moves
  // the updater as well; signed versions are required.
  c.updater = UpdaterSettings{{update_endpoint()}, std::string(kUpdatePublicKey), true};

  // Both capabilities start from this shared list. The main window then gains the file dialog and
  // an opener limited to main_window_urls(), while windows whose labels match "terminal-*" may
  // open any http or https address.
  std::vector<Permission> shared = {{"core:default", {}}, {"notification:default", {}}};
  Capability main{"main-window", {"main"}, shared};
  main.permissions.push_back({"dialog:allow-open", {}});
  main.permissions.push_back({"opener:allow-open-url", main_window_urls()});
  Capability terminals{"terminal-windows", {"terminal-*"}, shared};
  terminals.permissions.push_back({"opener:allow-open-url", {"https://*", "http://*"}});
  c.capabilities = {std::move(main), std::move(terminals)};
  c.assets = assets;
  return c;
}

// A plain forward, so the context-creation thread and direct callers get identical results.
AppContext create_context(const Assets& assets) { return generate_context(assets); }

// The width and height come from the generated constants, not from the byte count, so the two must
// match.
RawImage default_window_icon() {
  return RawImage{generated::default_icon_width, generated::default_icon_height,
                  std::span<const std::uint8_t>(generated::default_icon, generated::default_icon_size)};
}

std::span<const std::uint8_t> app_icon_png() { return {generated::app_icon, generated::app_icon_size}; }
std::span<const std::uint8_t> tray_mono_png() { return {generated::tray_mono, generated::tray_mono_size}; }

}  // namespace ovik::context
