// The token store with the real secret-tool against a real
// gnome-keyring-daemon on a private session bus, and the fallback file when
// the keyring is locked or absent.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "account/token.hpp"
#include "context/settings.hpp"
#include "tests/account/keyring.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovik::account {
namespace {

using test::Keyring;
// Runs token_store, token_load and token_delete against the real secret-tool, with the test
// Keyring helper putting the keyring into an unlocked or locked state for the scope of one test,
// or with the session bus pointed nowhere. in_keyring reads the entry back through secret-tool
// directly, so a test can check what the keyring holds without relying on token_load. Each test
// gets its own TempHome, and config() gives the directory under it that the token functions are
// handed.
constexpr auto kLinux = laptop::Platform::Linux;

class Store : public ::testing::Test {
 protected:
  std::filesystem::path config() const { return home / ".config/ovik"; }
  // What the keyring itself holds for the token entry, or nothing.
  std::optional<std::string> in_keyring() {
    // Looks up by the service and account attributes token_store is expected to use; a lookup that
    // fails or cannot start counts as no entry.
    auto out = system.run("secret-tool", {"lookup", "service", context::vendor_host(), "account", "app-token"});
    if (!out || !out->success) return std::nullopt;
    return out->stdout;
  }
  test::TempHome home;
  laptop::RealSystem system;
};

TEST_F(Store, AnUnlockedKeyringKeepsTheTokenAndNoFileStays) {
  Keyring keyring(Keyring::State::unlocked);
  // A stale file is written first, so the test shows that storing into the keyring removes it.
  test::write_text(config() / "app-token", "ovik_app_older");
  ASSERT_TRUE(token_store(system, kLinux, config(), "ovik_app_fresh"));
  EXPECT_EQ(in_keyring(), "ovik_app_fresh");
  EXPECT_FALSE(std::filesystem::exists(config() / "app-token"));
  EXPECT_EQ(token_load(system, kLinux, config()), "ovik_app_fresh");

  token_delete(system, kLinux, config());
  EXPECT_EQ(in_keyring(), std::nullopt);
  EXPECT_EQ(token_load(system, kLinux, config()), std::nullopt);
  // A second delete, with nothing left in either place, must not fail or throw.
  token_delete(system, kLinux, config());
}

TEST_F(Store, TheKeyringDecidesAloneWhenItAnswers) {
  Keyring keyring(Keyring::State::unlocked);
  // An entry without the ovik_app_ prefix goes straight into the keyring, with a valid file beside
  // it. Load then gives nothing, so a keyring that answers is not overridden by the file.
  ASSERT_TRUE(system.run("secret-tool",
                         {"store", "--label=ovik", "service", context::vendor_host(), "account", "app-token"},
                         std::string_view("not_a_vendor_token")));
  test::write_text(config() / "app-token", "ovik_app_file");
  EXPECT_EQ(token_load(system, kLinux, config()), std::nullopt);
}

TEST_F(Store, ALockedKeyringFallsBackToThePrivateFile) {
  {
    // Create the login keyring with an entry, then start again without unlocking it.
    Keyring first(Keyring::State::unlocked);
    ASSERT_TRUE(token_store(system, kLinux, config(), "ovik_app_in_keyring"));
  }
  // The keyring made in the block above now exists but is locked, so the lookup fails; load finds
  // no file yet and gives nothing.
  Keyring keyring(Keyring::State::locked);
  EXPECT_EQ(token_load(system, kLinux, config()), std::nullopt);
  ASSERT_TRUE(token_store(system, kLinux, config(), "ovik_app_in_file"));
  EXPECT_EQ(test::read_text(config() / "app-token"), "ovik_app_in_file");
  struct stat st {};
  ASSERT_EQ(::stat((config() / "app-token").c_str(), &st), 0);
  // Only the permission bits are compared: the fallback file must be readable and writable by its
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(token_load(system, kLinux, config()), "ovik_app_in_file");
  token_delete(system, kLinux, config());
  EXPECT_FALSE(std::filesystem::exists(config() / "app-token"));
}

TEST_F(Store, NoKeyringAtAllFallsBackToThePrivateFile) {
  // A bus address that cannot exist and no DISPLAY leave secret-tool no keyring to reach, so store
  // falls back to the file.
  test::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ovik-test-bus");
  test::ScopedEnv no_display("DISPLAY", std::nullopt);
  ASSERT_TRUE(token_store(system, kLinux, config(), "ovik_app_in_file"));
  // The file is rewritten with a trailing newline to show that load trims it.
  test::write_text(config() / "app-token", "ovik_app_in_file\n");
  EXPECT_EQ(token_load(system, kLinux, config()), "ovik_app_in_file");
}

}  // namespace
}  // namespace ovik::account
