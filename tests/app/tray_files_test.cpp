/*
 * Tests small desktop helpers. The tray-icon and close-to-tray config files are read and written
 * as trimmed, case-sensitive words with defaults for anything else. The tray-host probe runs a
 * session-bus query only on Linux. OnceFlag computes a value once while concurrent callers wait
 * for it. The about view reads the command-line tool's version. The link filter accepts only http
 * and https addresses.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/core/about.hpp"
#include "app/core/tray_host.hpp"
#include "app/core/tray_icon.hpp"
#include "tests/support/fake_system.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovik::app {
namespace {

namespace fs = std::filesystem;
using test::FakeSystem;
using test::read_text;
using test::TempDir;
using test::write_text;

TEST(TrayIconFile, Reading) {
  TempDir dir;
  // A missing file, unreadable content or a non-text file all fall back to the coloured icon.
  EXPECT_TRUE(read_tray_icon(dir.path()));  // missing
  struct Case {
    std::string content;
    bool colored;
  };
  const Case cases[] = {
      {"color", true}, {"color\n", true}, {"  color \n", true}, {"Color", false},
      {"mono", false}, {"", false},       {"colour", false},    {"\xff", true},  // not text: unreadable
  };
  for (const auto& c : cases) {
    write_text(dir / "tray-icon", c.content);
    EXPECT_EQ(read_tray_icon(dir.path()), c.colored) << "[" << c.content << "]";
  }
  fs::remove(dir / "tray-icon");
  // A directory in the file's place cannot be read as a file, so the default applies.
  fs::create_directories(dir / "tray-icon");  // unreadable
  EXPECT_TRUE(read_tray_icon(dir.path()));
}

TEST(TrayIconFile, WritingExactBytes) {
  TempDir dir;
  fs::path config = dir / "deep/config";
  // The writer creates the missing parent directories and writes the bare word with no newline.
  ASSERT_TRUE(write_tray_icon(config, false));
  EXPECT_EQ(read_text(config / "tray-icon"), "mono");
  ASSERT_TRUE(write_tray_icon(config, true));
  EXPECT_EQ(read_text(config / "tray-icon"), "color");
}

TEST(TrayIconFile, UnknownHomeIsColoured) {
  // The variable is unset for this scope only. Without HOME no config file can be located, so the
  // default, coloured, applies.
  test::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_TRUE(tray_icon_colored());
}

TEST(CloseToTrayFile, Reading) {
  TempDir dir;
  EXPECT_TRUE(read_close_to_tray(dir.path()));
  struct Case {
    std::string content;
    bool on;
  };
  // Only the trimmed, exact word "off" turns the setting off. Every other content, including an
  // empty file, leaves it on.
  const Case cases[] = {{"off", false}, {"off\n", false}, {" off ", false}, {"Off", true},
                        {"no", true},   {"", true},       {"offf", true}};
  for (const auto& c : cases) {
    write_text(dir / "close-to-tray", c.content);
    EXPECT_EQ(read_close_to_tray(dir.path()), c.on) << "[" << c.content << "]";
  }
  EXPECT_TRUE(read_close_to_tray(dir / "missing"));
}

TEST(CloseToTrayFile, Writing) {
  TempDir dir;
  fs::path config = dir / "new/config";
  // On when the file does not exist: done.
  ASSERT_TRUE(write_close_to_tray(config, true));
  // Off creates the folder and writes exactly "off".
  ASSERT_TRUE(write_close_to_tray(config, false));
  EXPECT_EQ(read_text(config / "close-to-tray"), "off");
  // Turning the setting on deletes the file rather than writing a word, since absence already
  // means on.
  ASSERT_TRUE(write_close_to_tray(config, true));
  EXPECT_FALSE(fs::exists(config / "close-to-tray"));
  // A folder in the file's place cannot be removed as a file.
  fs::create_directories(config / "close-to-tray/x");
  // The removal fails, so the writer reports failure.
  EXPECT_FALSE(write_close_to_tray(config, true));
}

// The arguments the probe is expected to pass to gdbus; the fake answers only a call with these.
const std::vector<std::string> kProbe = {"call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                         "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                                         "org.kde.StatusNotifierWatcher"};

TEST(TrayHost, Probe) {
  {
    FakeSystem sys;
    sys.on("gdbus", kProbe, FakeSystem::ok("(false,)\n"));
    EXPECT_FALSE(tray_host_present(sys, laptop::Platform::Linux));
    // The probe runs exactly one command.
    ASSERT_EQ(sys.calls.size(), 1u);
  }
  {
    FakeSystem sys;
    sys.on("gdbus", kProbe, FakeSystem::ok("(true,)\n"));
    EXPECT_TRUE(tray_host_present(sys, laptop::Platform::Linux));
  }
  {  // Unsuccessful, even when it prints "false".
    FakeSystem sys;
    sys.on("gdbus", kProbe, FakeSystem::failed("no bus", "(false,)"));
    // Only a successful run whose standard output reports false means there is no tray host. Any
    // failure assumes one exists.
    EXPECT_TRUE(tray_host_present(sys, laptop::Platform::Linux));
  }
  {  // Cannot run at all.
    FakeSystem sys;
    // ENOENT simulates gdbus not being installed.
    sys.fail("gdbus", ENOENT);
    EXPECT_TRUE(tray_host_present(sys, laptop::Platform::Linux));
  }
  {  // "false" only on standard error.
    FakeSystem sys;
    sys.on("gdbus", kProbe, FakeSystem::ok("(true,)", "false"));
    EXPECT_TRUE(tray_host_present(sys, laptop::Platform::Linux));
  }
  {
    FakeSystem sys;
    // On macOS a tray host is assumed and no command is run.
    EXPECT_TRUE(tray_host_present(sys, laptop::Platform::MacOS));
    EXPECT_TRUE(sys.calls.empty());
  }
}

TEST(TrayHost, ComputedOnceWhileOthersWait) {
  std::atomic<int> runs{0};
  // The sleep keeps the computation running while the eight readers call get. They must wait for
  // the single result rather than start a second run.
  OnceFlag flag([&] {
    ++runs;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return false;
  });
  // peek never triggers the computation; it returns nullopt until a value exists.
  EXPECT_EQ(flag.peek(), std::nullopt);
  std::vector<std::thread> readers;
  std::atomic<int> falses{0};
  for (int i = 0; i < 8; ++i)
    readers.emplace_back([&] {
      if (!flag.get()) ++falses;
    });
  for (auto& t : readers) t.join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(falses.load(), 8);
  // The cached false is now visible through peek, and a later get reuses it without running again.
  EXPECT_EQ(flag.peek(), false);
  EXPECT_FALSE(flag.get());
  EXPECT_EQ(runs.load(), 1);
}

TEST(About, VersionAndTool) {
  struct Case {
    laptop::CommandOutput out;
    std::string json;
  };
  // The trailing newline of the tool's output is dropped, and empty output stays "". A failed run
  // gives null even if it printed something.
  const Case cases[] = {
      {FakeSystem::ok("ovik 2.3.1\n"), R"({"version":"1.4.4","cli":"ovik 2.3.1"})"},
      {FakeSystem::ok(""), R"({"version":"1.4.4","cli":""})"},
      {FakeSystem::failed("boom", "ovik 2.3.1"), R"({"version":"1.4.4","cli":null})"},
  };
  for (const auto& c : cases) {
    FakeSystem sys;
    sys.on("ovik", {"--version"}, c.out);
    EXPECT_EQ(about_view(sys).dump(), c.json);
  }
  FakeSystem missing;
  missing.fail("ovik", ENOENT);
  EXPECT_EQ(about_view(missing).dump(), R"({"version":"1.4.4","cli":null})");
}

TEST(Links, OnlyWebAddresses) {
  for (const char* ok : {"https://", "http://", "https://ovik.dev/x", "http://a"}) EXPECT_EQ(refuse_link(ok), std::nullopt) << ok;
  for (const char* bad : {"mailto:x", "HTTPS://a", " https://a", "file:///etc", "ovik://x", "", "https:/a"})
    EXPECT_EQ(refuse_link(bad), std::string("not a web address: ") + bad) << bad;
}

}  // namespace
}  // namespace ovik::app
