// The token store against a scripted secret-tool: which store decides, what
// counts as a token, and the fallback file.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "account/token.hpp"
#include "context/settings.hpp"
#include "tests/support/fake_system.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovik::account {
namespace {

using test::FakeSystem;
// Drives token_load, token_store and token_delete with FakeSystem scripting secret-tool and a
// TempDir as the configuration directory. keyring() builds the secret-tool arguments the token
// functions are expected to send for a verb, and mode_of reads a file's permission bits. The cases
// pin the rules: a keyring that answers decides alone, a token must start with ovik_app_ and be
// printable ASCII with no spaces, and the fallback app-token file is left at mode 0600 and not
// written through a link.
constexpr auto kLinux = laptop::Platform::Linux;

std::vector<std::string> keyring(std::string verb) {
  std::vector<std::string> args{verb};
  // Only store carries a label; lookup and clear send just the attributes.
  if (verb == "store") args.push_back("--label=ovik");
  args.insert(args.end(), {"service", context::vendor_host(), "account", "app-token"});
  return args;
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  // 07777 keeps the setuid, setgid and sticky bits too, so an unexpected special bit fails a 0600
  // check.
  return st.st_mode & 07777;
}

TEST(TokenLoad, Precedence) {
  struct Case {
    std::string name;
    std::optional<laptop::CommandOutput> keyring;  // nothing: secret-tool missing
    std::optional<std::string> file;
    std::optional<std::string> token;
  } cases[] = {
      {"keyring", FakeSystem::ok("ovik_app_k\n"), "ovik_app_f", "ovik_app_k"},
      {"keyring without prefix, file good", FakeSystem::ok("other_k"), "ovik_app_f", std::nullopt},
      {"keyring empty, file good", FakeSystem::ok(""), "ovik_app_f", std::nullopt},
      {"lookup fails", FakeSystem::failed("locked"), "ovik_app_f\n", "ovik_app_f"},
      {"secret-tool missing", std::nullopt, "ovik_app_f", "ovik_app_f"},
      {"file with white space before", FakeSystem::failed(), " \t ovik_app_f \n", "ovik_app_f"},
      {"prefix alone", FakeSystem::failed(), "ovik_app_", "ovik_app_"},
      {"shorter than the prefix", FakeSystem::failed(), "ovik_ap", std::nullopt},
      {"prefix with one character changed", FakeSystem::failed(), "ovik-app_x", std::nullopt},
      {"no file", FakeSystem::failed(), std::nullopt, std::nullopt},
      {"not UTF-8", FakeSystem::failed(), std::string("ovik_app_\xff"), std::nullopt},
      {"line break inside", FakeSystem::failed(), "ovik_app_a\noutput = x", std::nullopt},
      {"space inside", FakeSystem::failed(), "ovik_app_a b", std::nullopt},
      {"keyring line break inside", FakeSystem::ok("ovik_app_a\nb"), std::nullopt, std::nullopt},
      {"keyring non-ASCII", FakeSystem::ok("ovik_app_\xc3\xa9"), std::nullopt, std::nullopt},
  };
  // A successful lookup decides even when its text is not a token, giving nothing rather than the
  // file; only a failed lookup or a missing secret-tool lets the file count. Both sources are
  // trimmed of surrounding white space, and the prefix alone, ovik_app_ with nothing after it,
  // counts as a token.
  for (const auto& c : cases) {
    test::TempDir dir;
    FakeSystem system;
    // Without a rule, FakeSystem reports secret-tool as not found, which is the missing-tool case.
    if (c.keyring) system.on("secret-tool", keyring("lookup"), *c.keyring);
    if (c.file) test::write_text(dir / "app-token", *c.file);
    EXPECT_EQ(token_load(system, kLinux, dir.path()), c.token) << c.name;
  }
}

TEST(TokenStore, TheKeyringTakesTheTokenOnStandardInputAndNoFileStays) {
  test::TempDir dir;
  test::write_text(dir / "app-token", "ovik_app_old");
  FakeSystem system;
  system.on("secret-tool", keyring("store"), FakeSystem::ok());
  ASSERT_TRUE(token_store(system, kLinux, dir.path(), "ovik_app_new"));
  ASSERT_EQ(system.calls.size(), 1u);
  // The token goes on standard input, not in the arguments, and the old file is removed once the
  // keyring accepts it.
  EXPECT_EQ(system.calls[0].input, "ovik_app_new");
  EXPECT_FALSE(std::filesystem::exists(dir / "app-token"));
}

TEST(TokenStore, FallsBackToAPrivateFile) {
  test::TempDir dir;
  // The missing nested directories on the fallback path are created.
  auto config = dir / "deep/config/ovik";
  FakeSystem system;
  system.on("secret-tool", keyring("store"), FakeSystem::failed("Cannot create an item in a locked collection"));
  ASSERT_TRUE(token_store(system, kLinux, config, "ovik_app_new"));
  EXPECT_EQ(test::read_text(config / "app-token"), "ovik_app_new");
  EXPECT_EQ(mode_of(config / "app-token"), 0600u);
}

TEST(TokenStore, AnOlderWideFileIsMadePrivate) {
  test::TempDir dir;
  test::write_text(dir / "app-token", "ovik_app_older_and_longer");
  ::chmod((dir / "app-token").c_str(), 0644);
  FakeSystem system;  // no secret-tool
  // With no secret-tool, the existing 0644 file is replaced by exactly the new, shorter text and
  // its mode narrowed to 0600.
  ASSERT_TRUE(token_store(system, kLinux, dir.path(), "ovik_app_new"));
  EXPECT_EQ(test::read_text(dir / "app-token"), "ovik_app_new");
  EXPECT_EQ(mode_of(dir / "app-token"), 0600u);
}

TEST(TokenStore, NeverWritesThroughASymbolicLink) {
  test::TempDir dir;
  test::write_text(dir / "elsewhere", "keep");
  std::filesystem::create_symlink(dir / "elsewhere", dir / "app-token");
  FakeSystem system;
  // The link is refused with ELOOP and its target keeps its text.
  auto stored = token_store(system, kLinux, dir.path(), "ovik_app_new");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().os_error(), ELOOP);
  EXPECT_EQ(test::read_text(dir / "elsewhere"), "keep");
}

TEST(TokenStore, AnUnwritableDirectoryIsTheOsError) {
  test::TempDir dir;
  test::write_text(dir / "file", "");
  FakeSystem system;
  // A path below a regular file cannot be created, and the failure is reported with the os kind.
  auto stored = token_store(system, kLinux, dir / "file/ovik", "ovik_app_new");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().kind(), laptop::CoreError::Kind::os);
}

TEST(TokenStore, RefusesATokenOutsidePrintableAscii) {
  // The tokens hold a line break, a space, a tab, non-ASCII bytes or a NUL (the length 10 keeps
  // the NUL in the string). Each is refused before secret-tool runs or any file is written.
  for (std::string bad : {std::string("ovik_app_a\nheader = x"), std::string("ovik_app_a b"),
                          std::string("ovik_app_\t"), std::string("ovik_app_\xc3\xa9"),
                          std::string("ovik_app_\0", 10)}) {
    test::TempDir dir;
    FakeSystem system;
    system.on("secret-tool", keyring("store"), FakeSystem::ok());
    EXPECT_FALSE(token_store(system, kLinux, dir.path(), bad));
    EXPECT_TRUE(system.calls.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "app-token"));
  }
}

TEST(TokenDelete, ClearsBothAndIsHarmlessTwice) {
  test::TempDir dir;
  test::write_text(dir / "app-token", "ovik_app_x");
  FakeSystem system;
  system.on("secret-tool", keyring("clear"), FakeSystem::ok());
  // The second delete finds nothing to remove but still calls secret-tool clear, giving two calls
  // and no error.
  token_delete(system, kLinux, dir.path());
  token_delete(system, kLinux, dir.path());
  EXPECT_FALSE(std::filesystem::exists(dir / "app-token"));
  EXPECT_EQ(system.calls_of("secret-tool").size(), 2u);
  EXPECT_EQ(system.calls[0].args, keyring("clear"));
}

}  // namespace
}  // namespace ovik::account
