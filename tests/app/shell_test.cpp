/*
 * Runs commands from the command table against a fake host, each looked up by name and given JSON
 * arguments: open_link, the tray icon choice, tray labels and the desktop preferences command. The
 * run helper collects the single answer a command delivers through its callback. A fixture sets up
 * an AppImage launch, so open_link goes through xdg-open instead of the host's opener.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/commands/shell.hpp"
#include "app/commands/table.hpp"
#include "tests/app/fake_host.hpp"
#include "tests/support/fake_bin.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovik::app {
namespace {

namespace fs = std::filesystem;
using ovik::test::read_text;
using ovik::test::TempHome;

// The command must answer before returning. A command that never calls back fails the test and
// yields a "no answer" error, so later checks still run.
Answer run(Host& host, std::string_view name, std::string_view args) {
  const Row* row = find_command(name);
  EXPECT_NE(row, nullptr) << name;
  webview::CallBody body = *webview::CallBody::parse(args);
  std::optional<Answer> got;
  row->run(host, Call{name, body, "main"}, [&](Answer a) { got = std::move(a); });
  EXPECT_TRUE(got) << name << " answered nothing";
  return got ? *got : Answer(std::unexpected(std::string("no answer")));
}

TEST(OpenLink, RefusesWhatIsNoWebAddress) {
  test::FakeHost host;
  auto refused = run(host, "open_link", R"({"url":"mailto:x"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "not a web address: mailto:x");
  EXPECT_TRUE(host.opened.empty());
}

TEST(OpenLink, HandsWebAddressesToTheOpener) {
  ovik::test::ScopedEnv no_appimage("APPIMAGE", std::nullopt);
  test::FakeHost host;
  // A bare scheme with no host is accepted, and the unknown extra field is ignored. Success
  // answers null.
  auto opened = run(host, "open_link", R"({"url":"https://","app":1})");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, nullptr);
  EXPECT_EQ(host.opened, std::vector<std::string>{"https://"});
  host.open_error = "cannot open https://x: no handler";
  auto failed = run(host, "open_link", R"({"url":"https://x"})");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "cannot open https://x: no handler");
}

// Running from an AppImage: the program lies under APPDIR (here the test's own
// folder) and APPIMAGE is a regular file.
class FromAppImage : public ::testing::Test {
 protected:
  // Members are built in declaration order, so image_ exists before appimage_ reads its path.
  // APPDIR is the folder of the running test binary, so the program lies under it. GTK_THEME is
  // set so the test can check it does not reach the child.
  FromAppImage() { ovik::test::write_text(image_.path() / "ovik.AppImage", "x", true); }
  ovik::test::TempDir image_;
  ovik::test::ScopedEnv appimage_{"APPIMAGE", (image_.path() / "ovik.AppImage").string()};
  ovik::test::ScopedEnv appdir_{"APPDIR", fs::read_symlink("/proc/self/exe").parent_path().string()};
  ovik::test::ScopedEnv theme_{"GTK_THEME", "Adwaita:dark"};
};

TEST_F(FromAppImage, OpensThroughXdgOpenInACleanEnvironment) {
  ovik::test::FakeBin bin;
  fs::path log = bin.dir() / "xdg-open.env";
  // The fake xdg-open writes its first argument and its whole environment to a temporary file,
  // then renames it, so the log never appears half written.
  bin.add("xdg-open", "{ printf '%s\\n' \"$1\"; env; } > " + log.string() + ".tmp && mv " + log.string() + ".tmp " +
                          log.string() + "\n");
  test::FakeHost host;
  auto opened = run(host, "open_link", R"({"url":"https://ovik.dev/a b"})");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(host.opened.empty()) << "not through the opener";
  // The launch is not awaited, so the test polls up to 400 times at 25 ms, about ten seconds, for
  // the log.
  for (int i = 0; i < 400 && !fs::exists(log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  std::string seen = read_text(log);
  EXPECT_TRUE(seen.starts_with("https://ovik.dev/a b\n")) << seen;
  EXPECT_EQ(seen.find("GTK_THEME="), std::string::npos) << seen;
}

TEST_F(FromAppImage, XdgOpenMissing) {
  ovik::test::TempDir empty;
  ovik::test::ScopedEnv path("PATH", empty.path().string());
  test::FakeHost host;
  auto failed = run(host, "open_link", R"({"url":"http://x"})");
  ASSERT_FALSE(failed);
  // With PATH pointing at an empty folder, xdg-open cannot be found, and the error carries errno
  // 2.
  EXPECT_EQ(failed.error(), "cannot open the browser: No such file or directory (os error 2)");
}

TEST(OpenLink, AnotherAppImagesVariablesUseTheOpener) {
  ovik::test::TempDir image;
  ovik::test::write_text(image.path() / "other.AppImage", "x", true);
  ovik::test::ScopedEnv appimage("APPIMAGE", (image.path() / "other.AppImage").string());
  // The program does not lie under this APPDIR, so open_link falls back to the host's opener.
  ovik::test::ScopedEnv appdir("APPDIR", image.path().string());
  test::FakeHost host;
  ASSERT_TRUE(run(host, "open_link", R"({"url":"https://x"})"));
  EXPECT_EQ(host.opened, std::vector<std::string>{"https://x"});
}

TEST(TrayIcon, ChooseWritesTheFileAndTheImage) {
  TempHome home;
  test::FakeHost host;
  // No tray yet: the file is written, success.
  ASSERT_TRUE(run(host, "tray_icon_choose", R"({"colored":false})"));
  EXPECT_EQ(read_text(home / ".config/ovik/tray-icon"), "mono");
  EXPECT_EQ(*run(host, "tray_icon", "{}"), false);
  host.has_tray = true;
  ASSERT_TRUE(run(host, "tray_icon_choose", R"({"colored":true})"));
  EXPECT_EQ(read_text(home / ".config/ovik/tray-icon"), "color");
  // Only the call made once a tray exists reaches the image setter, so a single true is recorded.
  EXPECT_EQ(host.tray_images, std::vector<bool>{true});
  EXPECT_EQ(*run(host, "tray_icon", "{}"), true);
  // The framework refuses the image: its text, and the choice stays stored.
  host.image_error = "bad image";
  auto failed = run(host, "tray_icon_choose", R"({"colored":false})");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "bad image");
  EXPECT_EQ(read_text(home / ".config/ovik/tray-icon"), "mono");
}

TEST(TrayIcon, WithoutHome) {
  ovik::test::ScopedEnv no_home("HOME", std::nullopt);
  test::FakeHost host;
  // Without a home, tray_icon answers colored, while storing a choice fails.
  EXPECT_EQ(*run(host, "tray_icon", "{}"), true);
  EXPECT_EQ(run(host, "tray_icon_choose", R"({"colored":true})").error(), "the home directory is not set");
}

TEST(TrayLabels, AsFarAsBothGo) {
  test::FakeHost host;
  auto items = std::make_shared<TrayItems>();
  std::vector<std::string> texts(5);
  for (std::size_t i = 0; i < 5; ++i)
    items->items.push_back({std::string(kTrayItems[i].id), [&texts, i](std::string_view t) -> Outcome {
                              if (t == "refused") return std::unexpected(std::string("no such item"));
                              texts[i] = t;
                              return {};
                            }});
  host.states().manage(items);
  // Five tray items take the labels in order, and the two extra labels are dropped.
  ASSERT_TRUE(run(host, "set_tray_labels", R"({"labels":["1","2","3","4","5","6","7"]})"));
  EXPECT_EQ(texts, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  ASSERT_TRUE(run(host, "set_tray_labels", R"({"labels":["a","b"]})"));
  // Fewer labels update only the leading items and leave the rest unchanged.
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", "3", "4", "5"}));
  ASSERT_TRUE(run(host, "set_tray_labels", R"({"labels":[]})"));
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", "3", "4", "5"}));
  auto failed = run(host, "set_tray_labels", R"({"labels":["x","refused","y"]})");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no such item");
  // Labels stop at the first refusal: x reaches item 0, "refused" fails at item 1 with its text,
  // and y never reaches item 2, which keeps "3".
  EXPECT_EQ(texts, (std::vector<std::string>{"x", "b", "3", "4", "5"}));
}

TEST(DesktopPrefsCommand, NullOnSuccess) {
  TempHome home;
  test::FakeHost host;
  // The keys are camelCase. A null openAtLogin leaves sign-in alone, so no autostart folder is
  // created.
  auto set = run(host, "desktop_prefs_set", R"({"closeToTray":false,"openAtLogin":null})");
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(*set, nullptr);
  EXPECT_EQ(read_text(home / ".config/ovik/close-to-tray"), "off");
  EXPECT_FALSE(fs::exists(home / ".config/autostart"));
}

}  // namespace
}  // namespace ovik::app
