/*
 * Checks the fixed application description built by the context module: package identity, the
 * single main window, the content policy, updater settings, per-window permission lists and the
 * built-in icon images. The last two tests check how startup rewrites PATH. Temporary-home and
 * environment guards restore the original state after each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "app/core/startup.hpp"
#include "context/context.hpp"
#include "context/settings.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovik::context {
namespace {

TEST(Context, PackageAndMainWindow) {
  AppContext c = generate_context(Assets{"/ovik/ui"});
  EXPECT_EQ(c.package.name, "ovik");
  EXPECT_EQ(c.package.version, "1.4.4");
  EXPECT_EQ(c.package.identifier, kAppIdentifier);
  EXPECT_EQ(c.package.package_name, "ovik-laptop-app");
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "ovik");
  // Comparing width, height and both minimum sizes as one tuple reports all four together when any
  // of them differs.
  EXPECT_EQ(std::tie(w.width, w.height, w.min_width, w.min_height), std::make_tuple(520, 680, 380, 520));
  EXPECT_FALSE(w.visible);
  EXPECT_TRUE(w.file_drops);
  EXPECT_EQ(c.assets.resource_prefix, "/ovik/ui");
}

TEST(Context, PolicyAndUpdater) {
  AppContext c = create_context(Assets{"/x"});
  EXPECT_EQ(c.csp, "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ipc: "
                   "ipc://localhost");
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  // The double-braced placeholders stay literal in the stored endpoint and are not expanded here.
  EXPECT_EQ(c.updater.endpoints[0],
            vendor_origin() + "/dl/ovik/stable/app/{{target}}-{{arch}}-{{bundle_type}}.json");
  EXPECT_TRUE(c.updater.endpoints[0].starts_with("https://"));
  // Only the key's length is checked, not its contents.
  EXPECT_EQ(c.updater.pubkey.size(), 152u);
  EXPECT_TRUE(c.updater.require_signed_version);
}

TEST(Context, PermissionLists) {
  AppContext c = generate_context(Assets{});
  // Capability order matters. The first entry covers the main window and the second covers any
  // window whose label matches the terminal pattern.
  ASSERT_EQ(c.capabilities.size(), 2u);
  const auto& main = c.capabilities[0];
  const auto& term = c.capabilities[1];
  EXPECT_EQ(main.windows, std::vector<std::string>{"main"});
  EXPECT_EQ(term.windows, std::vector<std::string>{"terminal-*"});
  auto ids = [](const Capability& cap) {
    std::vector<std::string> out;
    for (const auto& p : cap.permissions) out.push_back(p.id);
    return out;
  };
  EXPECT_EQ(ids(main), (std::vector<std::string>{"core:default", "notification:default", "dialog:allow-open",
                                                 "opener:allow-open-url"}));
  EXPECT_EQ(ids(term), (std::vector<std::string>{"core:default", "notification:default", "opener:allow-open-url"}));
  std::string vendor = vendor_origin();
  // Index 3 in the main list and index 2 in the terminal list are the URL-opening permission. The
  // main window may open only the listed origins, while terminal windows may open any http or
  // https address.
  EXPECT_EQ(main.permissions[3].urls,
            (std::vector<std::string>{vendor, vendor + "/*", "https://*.ovik.test", "https://*.ovik.test/*",
                                      "https://tailscale.com/download", "https://github.com/settings/ssh/new",
                                      "https://gitlab.com/-/user_settings/ssh_keys",
                                      "https://bitbucket.org/account/settings/ssh-keys/"}));
  EXPECT_EQ(term.permissions[2].urls, (std::vector<std::string>{"https://*", "http://*"}));
}

TEST(Context, Icons) {
  RawImage icon = default_window_icon();
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  // 32 by 32 pixels at four bytes each gives 4096 bytes. The alpha byte is at offset 3 of each
  // pixel, so row 16, column 28 starts at byte (16 * 32 + 28) * 4 = 2160, and its alpha is byte
  // 2163.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // The middle of the green square is opaque.
  std::size_t corner = 0, middle = (16 * 32 + 28) * 4;
  EXPECT_EQ(icon.rgba[corner + 3], 0);
  EXPECT_EQ(icon.rgba[middle + 3], 255);
  auto png_size = [](std::span<const std::uint8_t> png) {
    EXPECT_GE(png.size(), 24u);
    const std::uint8_t magic[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_TRUE(std::equal(png.begin(), png.begin() + 8, std::begin(magic)));
    // Reads a big-endian 32-bit value. In a PNG, the 8-byte signature plus the IHDR length and
    // type tag take 16 bytes, so the width sits at byte 16 and the height at byte 20.
    auto be = [&](std::size_t at) { return (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3]; };
    return std::make_pair(be(16), be(20));
  };
  EXPECT_EQ(png_size(app_icon_png()), std::make_pair(128, 128));
  EXPECT_EQ(png_size(tray_mono_png()), std::make_pair(44, 44));
}

TEST(Startup, UnsetPathGetsTheThreeEntriesThenTheToolFolder) {
  test::TempHome home;
  test::ScopedEnv path("PATH", std::nullopt);
  app::prepare_search_path();
  // With PATH unset, the tool folder under the temporary home comes first and the three fixed
  // folders follow.
  EXPECT_EQ(std::string(std::getenv("PATH")),
            (home / ".local/share/ovik/bin").string() +
                ":/opt/homebrew/bin:/usr/local/bin:/Applications/Tailscale.app/Contents/MacOS");
}

TEST(Startup, WithoutHomeNoToolFolder) {
  test::ScopedEnv home("HOME", std::nullopt);
  test::ScopedEnv path("PATH", "/usr/bin::");
  app::prepare_search_path();
  // The empty entries from the doubled colon are dropped, and with no HOME no tool folder is
  // added.
  EXPECT_EQ(std::string(std::getenv("PATH")),
            "/usr/bin:/opt/homebrew/bin:/usr/local/bin:/Applications/Tailscale.app/Contents/MacOS");
}

}  // namespace
}  // namespace ovik::context
