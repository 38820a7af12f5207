/*
 * Checks the Linux desktop integration: quoting a program path for a desktop entry's Exec key,
 * writing the entry and its icon only when their bytes differ, detecting a launch from an
 * AppImage, the sign-in autostart entry, and the stored desktop preferences. Written entries are
 * read back through GLib's key-file reader and shell-style splitter, proving the launcher would
 * start exactly the given path as one argument. Each test runs in a temporary home or with HOME
 * removed.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/core/desktop.hpp"
#include "app/core/tray_host.hpp"
#include "context/context.hpp"
#include "context/settings.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovik::app {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::TempHome;
using test::write_text;

TEST(DesktopExecQuote, EscapesForTheCommandLineAndTheKeyFile) {
  struct Case {
    std::string path;
    std::string exec;
  };
  // Two escaping layers stack. Inside the double quotes, $, ", ` and backslash each get a
  // backslash, and the key-file format then doubles every backslash, so $HOME ends up with two
  // backslashes before the $. In addition, % becomes %%, and an invalid UTF-8 byte becomes the
  // replacement character U+FFFD.
  const Case cases[] = {
      {"/opt/ovik/ovik.AppImage", "\"/opt/ovik/ovik.AppImage\""},
      {"/home/a b/ovik", "\"/home/a b/ovik\""},
      {"/x/it's", "\"/x/it's\""},
      {"/x/$HOME", "\"/x/\\\\$HOME\""},
      {"/x/\"q\"", "\"/x/\\\\\"q\\\\\"\""},
      {"/x/back\\slash", "\"/x/back\\\\\\\\slash\""},
      {"/x/`id`", "\"/x/\\\\`id\\\\`\""},
      {"/x/100%", "\"/x/100%%\""},
      {"/x/\xff.AppImage", "\"/x/\xEF\xBF\xBD.AppImage\""},
  };
  for (const auto& c : cases) {
    auto exec = desktop_exec_quote(c.path);
    ASSERT_TRUE(exec) << c.path;
    EXPECT_EQ(*exec, c.exec) << c.path;
  }
}

TEST(DesktopExecQuote, RefusesControlCharacters) {
  // Each of these control bytes, including DEL, is refused with the same message instead of being
  // escaped.
  for (std::string path : std::vector<std::string>{"/x/a\nb", "/x/a\tb", "/x/a\rb", std::string("/x/a\x01", 5), "/x/\x7f"}) {
    auto exec = desktop_exec_quote(path);
    ASSERT_FALSE(exec) << path;
    EXPECT_EQ(exec.error().text(), "the program path holds a control character");
  }
}

// What GLib's launcher would start from an Exec value: the key-file reader,
// the shell-like split, then "%%" as "%".
std::vector<std::string> launched_argv(const fs::path& entry_file) {
  GKeyFile* file = g_key_file_new();
  GError* error = nullptr;
  EXPECT_TRUE(g_key_file_load_from_file(file, entry_file.c_str(), G_KEY_FILE_NONE, &error))
      << (error ? error->message : "");
  std::vector<std::string> out;
  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", &error);
  EXPECT_NE(exec, nullptr) << (error ? error->message : "");
  if (exec) {
    int argc = 0;
    gchar** argv = nullptr;
    // Splitting must return exactly the original path as a single argument. The quotes and
    // backslash escapes left by the key-file reader are consumed at this step.
    EXPECT_TRUE(g_shell_parse_argv(exec, &argc, &argv, &error)) << (error ? error->message : "") << exec;
    for (int i = 0; i < argc; ++i) {
      std::string arg = argv[i];
      // Each replacement moves past the single % it leaves behind, so "%%%%" becomes "%%" rather
      // than collapsing further.
      for (std::size_t at = 0; (at = arg.find("%%", at)) != std::string::npos; ++at) arg.replace(at, 2, "%");
      out.push_back(arg);
    }
    g_strfreev(argv);
    g_free(exec);
  }
  if (error) g_error_free(error);
  g_key_file_free(file);
  return out;
}

// Each path holds something one of the escaping layers must handle: a space, $, a double quote, a
// backslash, backticks, %, a single quote, or non-ASCII letters.
const std::vector<std::string> kAwkwardPaths = {
    "/opt/ovik/ovik.AppImage", "/home/a b/ovik",     "/x/$HOME/ovik", "/x/\"q\"/ovik", "/x/back\\slash/ovik",
    "/x/`id`/ovik",            "/x/100% done/ovik", "/x/it's/ovik",  "/x/ünï/ovik",
};

TEST(DesktopEntry, BytesAndWhatGLibLaunches) {
  for (const auto& program : kAwkwardPaths) {
    // A fresh home for each path means the entry is written anew every round, so the write reports
    // true.
    TempHome home;
    std::vector<std::uint8_t> icon = {1, 2, 3};
    auto wrote = write_desktop_entry(home.path(), program, icon);
    ASSERT_TRUE(wrote) << wrote.error().text();
    EXPECT_TRUE(*wrote);
    fs::path entry = home / ".local/share/applications/dev.ovik.app.desktop";
    fs::path icon_file = home / ".local/share/icons/hicolor/128x128/apps/dev.ovik.app.png";
    EXPECT_EQ(read_text(icon_file), std::string("\x01\x02\x03"));
    EXPECT_EQ(read_text(entry), "[Desktop Entry]\nType=Application\nName=ovik\nComment=Your ovik development server\nExec=" +
                                    *desktop_exec_quote(program) +
                                    "\nIcon=dev.ovik.app\nTerminal=false\nCategories=Development;\n"
                                    "StartupWMClass=ovik-laptop-app\n");
    EXPECT_EQ(launched_argv(entry), std::vector<std::string>{program}) << program;
  }
}

TEST(DesktopEntry, WritesOnlyWhatDiffers) {
  TempHome home;
  auto icon = context::app_icon_png();
  fs::path entry = home / ".local/share/applications/dev.ovik.app.desktop";
  fs::path icon_file = home / ".local/share/icons/hicolor/128x128/apps/dev.ovik.app.png";
  ASSERT_TRUE(*write_desktop_entry(home.path(), "/a/ovik.AppImage", icon));
  // The same AppImage again: nothing written.
  auto again = write_desktop_entry(home.path(), "/a/ovik.AppImage", icon);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  // Moved: only the entry changes.
  fs::last_write_time(icon_file, fs::file_time_type::clock::now() - std::chrono::hours(1));
  auto icon_time = fs::last_write_time(icon_file);
  ASSERT_TRUE(*write_desktop_entry(home.path(), "/b/ovik.AppImage", icon));
  EXPECT_EQ(fs::last_write_time(icon_file), icon_time);
  EXPECT_NE(read_text(entry).find("Exec=\"/b/ovik.AppImage\"\n"), std::string::npos);
  // The user changed the icon: it is written back.
  write_text(icon_file, "mine");
  ASSERT_TRUE(*write_desktop_entry(home.path(), "/b/ovik.AppImage", icon));
  // Content that differs from the given icon triggers a rewrite. The size now matching the icon's
  // shows the file was replaced.
  EXPECT_EQ(read_text(icon_file).size(), icon.size());
}

TEST(DesktopEntry, ControlCharacterIsAnError) {
  TempHome home;
  auto wrote = write_desktop_entry(home.path(), "/a/b\nc", context::app_icon_png());
  ASSERT_FALSE(wrote);
  EXPECT_EQ(wrote.error().text(), "the program path holds a control character");
  // Quoting fails before anything is written, so no entry file appears.
  EXPECT_FALSE(fs::exists(home / ".local/share/applications/dev.ovik.app.desktop"));
}

// appimage_from takes the APPIMAGE and APPDIR values and the running program's path. It returns
// the image path only when the program lies under APPDIR, compared by whole path components, and
// the image is a regular file.
TEST(AppImage, OnlyWhenTheProgramLiesUnderAppDirAndTheImageIsAFile) {
  TempDir dir;
  fs::create_directories(dir / "mnt/usr/bin");
  write_text(dir / "ovik.AppImage", "x", true);
  fs::path exe = dir / "mnt/usr/bin/ovik";
  write_text(exe, "x", true);
  std::string image = (dir / "ovik.AppImage").string();
  std::string appdir = (dir / "mnt").string();
  EXPECT_EQ(appimage_from(image.c_str(), appdir.c_str(), exe), fs::path(image));
  std::string appdir_slash = appdir + "/";
  EXPECT_EQ(appimage_from(image.c_str(), appdir_slash.c_str(), exe), fs::path(image));
  // Another AppImage's variables passed on to us.
  std::string other = (dir / "other").string();
  fs::create_directories(other);
  EXPECT_EQ(appimage_from(image.c_str(), other.c_str(), exe), std::nullopt);
  // A folder name that merely begins like APPDIR.
  std::string prefix = (dir / "mn").string();
  EXPECT_EQ(appimage_from(image.c_str(), prefix.c_str(), exe), std::nullopt);
  // APPIMAGE missing, a folder, or unset; APPDIR unset.
  std::string missing = (dir / "gone.AppImage").string();
  EXPECT_EQ(appimage_from(missing.c_str(), appdir.c_str(), exe), std::nullopt);
  EXPECT_EQ(appimage_from(appdir.c_str(), appdir.c_str(), exe), std::nullopt);
  EXPECT_EQ(appimage_from(nullptr, appdir.c_str(), exe), std::nullopt);
  EXPECT_EQ(appimage_from(image.c_str(), nullptr, exe), std::nullopt);
  // An empty APPDIR counts the same as an unset one.
  EXPECT_EQ(appimage_from(image.c_str(), "", exe), std::nullopt);
}

TEST(Autostart, EntryAndSwitch) {
  TempHome home;
  fs::path file = home / ".config/autostart/dev.ovik.app.desktop";
  EXPECT_FALSE(autostart_enabled(home.path()));
  // Off with no entry: success.
  EXPECT_TRUE(set_autostart(home.path(), "/a/ovik", false));
  ASSERT_TRUE(set_autostart(home.path(), "/a b/ovik", true));
  // The autostart Exec uses the same quoting and adds --hidden as a separate second argument.
  EXPECT_EQ(read_text(file),
            "[Desktop Entry]\nType=Application\nName=ovik\nExec=\"/a b/ovik\" --hidden\nX-GNOME-Autostart-enabled=true\n");
  EXPECT_TRUE(autostart_enabled(home.path()));
  ASSERT_TRUE(set_autostart(home.path(), "/a/ovik", false));
  EXPECT_FALSE(fs::exists(file));
  // A folder in its place: not enabled, and switching on fails.
  fs::create_directories(file);
  EXPECT_FALSE(autostart_enabled(home.path()));
  auto on = set_autostart(home.path(), "/a/ovik", true);
  ASSERT_FALSE(on);
  // The failure text carries the operating system's error, marked by its "os error" part.
  EXPECT_NE(on.error().text().find("os error"), std::string::npos) << on.error().text();
}

TEST(Autostart, GLibReadsTheHiddenFlag) {
  TempHome home;
  // The % and $ must survive both escaping layers, while --hidden stays a separate argument.
  ASSERT_TRUE(set_autostart(home.path(), "/x/100% $ovik", true));
  EXPECT_EQ(launched_argv(home / ".config/autostart/dev.ovik.app.desktop"),
            (std::vector<std::string>{"/x/100% $ovik", "--hidden"}));
}

TEST(DesktopPrefs, ReadsAndSets) {
  TempHome home;
  // OnceFlag wraps a tray-availability check. Here it reports no tray, which appears as
  // tray_visible false.
  OnceFlag no_tray([] { return false; });
  auto prefs = desktop_prefs(no_tray);
  ASSERT_TRUE(prefs) << prefs.error().text();
  // With no stored files, sign-in is off and close to tray defaults to on.
  EXPECT_EQ(prefs->dump(), R"({"open_at_login":false,"close_to_tray":true,"tray_visible":false})");

  // Neither given: nothing changes.
  ASSERT_TRUE(desktop_prefs_set(std::nullopt, std::nullopt));
  EXPECT_FALSE(fs::exists(home / ".config"));

  // The first argument sets the sign-in entry and the second sets close to tray. A false close to
  // tray is stored as the text off.
  ASSERT_TRUE(desktop_prefs_set(true, false));
  EXPECT_EQ(read_text(home / ".config/ovik/close-to-tray"), "off");
  EXPECT_TRUE(autostart_enabled(home.path()));
  EXPECT_EQ(desktop_prefs(no_tray)->dump(), R"({"open_at_login":true,"close_to_tray":false,"tray_visible":false})");

  // The sign-in entry cannot be written: the error, and close to tray stays.
  ASSERT_TRUE(desktop_prefs_set(false, std::nullopt));
  // Sign-in is switched off first, so the entry file is gone before a folder takes its path.
  fs::create_directories(home / ".config/autostart/dev.ovik.app.desktop");
  auto failed = desktop_prefs_set(true, true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(read_text(home / ".config/ovik/close-to-tray"), "off");
}

TEST(DesktopPrefs, WithoutHome) {
  test::ScopedEnv no_home("HOME", std::nullopt);
  OnceFlag tray([] { return true; });
  EXPECT_EQ(desktop_prefs(tray).error().text(), "the home directory is not set");
  EXPECT_EQ(desktop_prefs_set(true, std::nullopt).error().text(), "the home directory is not set");
  EXPECT_EQ(desktop_prefs_set(std::nullopt, true).error().text(), "the home directory is not set");
  // With neither value there is nothing to store, so the missing home is not an error.
  EXPECT_TRUE(desktop_prefs_set(std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace ovik::app
