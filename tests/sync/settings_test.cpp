// The sharing settings files and the share folder name.
#include <gtest/gtest.h>

#include "sync/settings.hpp"
#include "sync/sync.hpp"
#include "tests/support/fake_system.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovik::sync {
namespace {

namespace fs = std::filesystem;
using test::FakeSystem;
using test::read_text;
using test::TempDir;
using test::write_text;

// One home is reused across the steps, so each step removes the previous shots-off entry before
// making the next kind.
TEST(SharingSettings, SharingOffFile) {
  TempDir home;
  EXPECT_TRUE(sharing_enabled(home.path()));
  write_text(home / ".config/ovik/shots-off", "");
  EXPECT_FALSE(sharing_enabled(home.path()));
  fs::remove(home / ".config/ovik/shots-off");
  fs::create_symlink(home / "nowhere", home / ".config/ovik/shots-off");  // dangling: absent
  EXPECT_TRUE(sharing_enabled(home.path()));
  fs::remove(home / ".config/ovik/shots-off");
  fs::create_directory(home / ".config/ovik/shots-off");  // any kind of file counts
  EXPECT_FALSE(sharing_enabled(home.path()));
}

// keep_days reads a whole number from share-keep-days, allowing surrounding white space and a
// leading '+'. It falls back to 7 for a missing file, a minus sign, extra text, a byte-order mark,
// or a value past 4294967295, the 32-bit unsigned maximum. 0 and leading zeros are accepted.
TEST(SharingSettings, KeepDaysTable) {
  const std::pair<std::optional<const char*>, std::uint32_t> cases[] = {
      {std::nullopt, 7}, {"+3", 3},           {"-3", 7},         {"abc", 7}, {"", 7},
      {"0", 0},          {" 30 \n", 30},      {"4294967295", 4294967295u}, {"4294967296", 7},
      {"+", 7},          {"1 2", 7},          {"012", 12},        {"1000", 1000}, {"\xEF\xBB\xBF" "5", 7},
  };
  for (const auto& [text, want] : cases) {
    TempDir home;
    if (text) write_text(home / ".config/ovik/share-keep-days", *text);
    EXPECT_EQ(keep_days(home.path()), want) << (text ? *text : "(missing)");
  }
}

// The host name is cut at its first dot and lower-cased. Each run of characters outside ASCII
// letters and digits becomes one '-', and leading or trailing dashes are removed. An empty result
// or a failed hostname call gives "laptop". Example: "Büro-PC" gives "b-ro-pc", since the two
// bytes of 'ü' form one run. The result is stored in shots-folder, and a later call reads it back
// without running hostname.
TEST(ShareFolderName, DerivedFromTheHostName) {
  const std::pair<laptop::CommandOutput, const char*> cases[] = {
      {FakeSystem::ok("ThinkPad-X1.local\n"), "thinkpad-x1"},
      {FakeSystem::ok("Mac-Mini.fritz.box"), "mac-mini"},
      {FakeSystem::ok("---\n"), "laptop"},
      {FakeSystem::ok(""), "laptop"},
      {FakeSystem::failed("hostname: not found"), "laptop"},
      {FakeSystem::ok("My Laptop__2"), "my-laptop-2"},
      {FakeSystem::ok("Büro-PC"), "b-ro-pc"},
      {FakeSystem::ok("\xE2\x84\xAA" "ELVIN"), "kelvin"},  // KELVIN SIGN lower-cases to "k"
  };
  for (const auto& [answer, want] : cases) {
    TempDir home;
    FakeSystem system;
    system.on("hostname", {}, answer);
    auto name = share_folder_name(system, home.path());
    ASSERT_TRUE(name) << name.error().text();
    EXPECT_EQ(*name, want);
    EXPECT_EQ(read_text(home / ".config/ovik/shots-folder"), want);
    // Stored: later host names do not change it.
    FakeSystem other;
    other.on("hostname", {}, FakeSystem::ok("elsewhere"));
    EXPECT_EQ(share_folder_name(other, home.path()), want);
    EXPECT_TRUE(other.calls.empty());
  }
}

// A stored name is trimmed and then used with its case kept, without calling hostname. One that
// breaks the character rules is an error quoting the trimmed name, and it is not replaced by a new
// one.
TEST(ShareFolderName, StoredNames) {
  struct Case {
    const char* stored;
    std::optional<std::string> want;  // none: refused
  };
  const Case cases[] = {
      {"  studio-mac \n", "studio-mac"},
      {"Studio_Mac2", "Studio_Mac2"},
      {"..", std::nullopt},
      {".", std::nullopt},
      {".hidden", std::nullopt},
      {"-rf", std::nullopt},
      {"a/b", std::nullopt},
      {"a b", std::nullopt},
      {"x;rm -rf ~", std::nullopt},
      {"$(id)", std::nullopt},
      {"ü", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    TempDir home;
    write_text(home / ".config/ovik/shots-folder", c.stored);
    FakeSystem system;
    auto name = share_folder_name(system, home.path());
    if (c.want) {
      EXPECT_EQ(name, *c.want);
    } else {
      ASSERT_FALSE(name);
      EXPECT_EQ(name.error().text(),
                std::string("the share folder name '") + std::string(laptop::trim(c.stored)) +
                    "' in ~/.config/ovik/shots-folder is not allowed: use only ASCII letters, digits, \"-\" and "
                    "\"_\", not starting with \"-\"");
    }
    EXPECT_TRUE(system.calls.empty());
  }
}

// A file holding only white space counts as no name: hostname is asked, and its answer overwrites
// the file.
TEST(ShareFolderName, WhiteSpaceOnlyIsReplaced) {
  TempDir home;
  write_text(home / ".config/ovik/shots-folder", " \n\t");
  FakeSystem system;
  system.on("hostname", {}, FakeSystem::ok("box"));
  EXPECT_EQ(share_folder_name(system, home.path()), "box");
  EXPECT_EQ(read_text(home / ".config/ovik/shots-folder"), "box");
}

// With .config a plain file the name cannot be stored, and the write error is returned instead of
// the derived name.
TEST(ShareFolderName, UnwritableConfigIsAnError) {
  TempDir home;
  write_text(home / ".config", "a file, not a folder");
  FakeSystem system;
  system.on("hostname", {}, FakeSystem::ok("box"));
  auto name = share_folder_name(system, home.path());
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error().text(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace ovik::sync
