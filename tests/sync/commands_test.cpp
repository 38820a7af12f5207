// The sync and file-sharing command bodies, save_sync's flow, and the refresh
// cycle.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "laptop/config.hpp"
#include "sync/commands.hpp"
#include "sync/refresh.hpp"
#include "sync/rules.hpp"
#include "tests/support/fake_bin.hpp"
#include "tests/support/fake_mutagen.hpp"
#include "tests/support/fake_system.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovik::sync {
namespace {

namespace fs = std::filesystem;
using test::FakeSystem;
using test::read_text;
using test::write_text;

// With HOME unset, every command answers the same error. The lambda maps any success to a marker,
// so a wrong success shows up as a mismatch.
TEST(SyncCommands, HomeUnsetEverywhere) {
  test::ScopedEnv no_home("HOME", std::nullopt);
  auto text = [](const auto& result) { return result ? std::string("(answered)") : result.error().text(); };
  const std::string want = "the home directory is not set";
  EXPECT_EQ(text(save_sync(1, json::Json::object())), want);
  EXPECT_EQ(text(setup_folder_check("")), want);
  EXPECT_EQ(text(shots_send()), want);
  EXPECT_EQ(text(shots_send_files({"/etc/hostname"})), want);
  EXPECT_EQ(text(shots_enabled()), want);
  EXPECT_EQ(text(shots_set(false)), want);
  EXPECT_EQ(text(shots_keep_days()), want);
  EXPECT_EQ(text(shots_set_keep(3)), want);
  EXPECT_EQ(text(shots_use_for_mac()), want);
}

class Commands : public ::testing::Test {
 protected:
  // The value "box" names the server-side share folder Share/box that appears in the expected
  // texts.
  void SetUp() override { write_text(home / ".config/ovik/shots-folder", "box"); }
  fs::path config() const { return home / ".config/ovik"; }
  test::TempHome home;
  test::FakeBin bin;
};

TEST_F(Commands, SharingSwitch) {
  test::FakeMutagen mutagen(bin);
  bin.add("ssh", "exit 0\n");
  EXPECT_EQ(shots_enabled(), true);
  // Turning sharing off writes an empty shots-off marker; turning it on deletes the marker.
  EXPECT_EQ(shots_set(false), "File sharing is off.");
  EXPECT_EQ(read_text(config() / "shots-off"), "");
  EXPECT_EQ(shots_enabled(), false);
  auto on = shots_set(true);
  ASSERT_TRUE(on) << on.error().text();
  const std::string share = (home / "ovik-share").string();
  EXPECT_EQ(*on, fmt::format("File sharing: {} -> /home/dev/Share/box on the server\n"
                             "  From the server: /home/dev/Share/box/out -> {}/from-server",
                             share, share));
  EXPECT_FALSE(fs::exists(config() / "shots-off"));
  EXPECT_EQ(shots_set(true).has_value(), true);  // no file to delete: still fine
}

TEST_F(Commands, SettingsAreStoredEvenWithoutMutagen) {
  // This mutagen fails on every call, yet the settings are still written and each answer is an
  // empty string.
  bin.add("mutagen", "echo 'mutagen: broken' >&2\nexit 1\n");
  // With no share-keep-days file the default is 7. The values 0 and 1000 are both stored as plain
  // decimal text.
  EXPECT_EQ(shots_keep_days(), 7u);
  EXPECT_EQ(shots_set_keep(0), "");
  EXPECT_EQ(read_text(config() / "share-keep-days"), "0");
  EXPECT_EQ(shots_keep_days(), 0u);
  EXPECT_EQ(shots_set_keep(1000), "");
  EXPECT_EQ(shots_keep_days(), 1000u);
  EXPECT_EQ(shots_set(false), "");
  EXPECT_TRUE(fs::exists(config() / "shots-off"));
}

TEST_F(Commands, SendFilesAnswers) {
  test::FakeMutagen mutagen(bin);
  // The seeded ovik-share session mirrors ~/ovik-share one way to ovik:Share/box.
  mutagen.seed("ovik-share", (home / "ovik-share").string(), "ovik:Share/box", "one-way-replica");
  bin.add_recorder("wl-copy", "", 0, true);
  write_text(home / "a.txt", "a");
  write_text(home / "b.txt", "b");
  // Each file maps to /home/dev/Share/box/<name>; the paths are joined with newlines after "Paste
  // into the agent: ".
  EXPECT_EQ(shots_send_files({(home / "a.txt").string(), (home / "b.txt").string()}),
            "Sent. Paste into the agent: /home/dev/Share/box/a.txt\n/home/dev/Share/box/b.txt");
  // An empty list still pushes and clears the clipboard.
  mutagen.clear_calls();
  fs::remove(bin.input_path("wl-copy"));
  EXPECT_EQ(shots_send_files({}), "Sent. Paste into the agent: ");
  // Even with no files, the share session is flushed once and the clipboard program runs again,
  // making two wl-copy calls in all.
  EXPECT_EQ(mutagen.call_lines(), std::vector<std::string>{"sync flush ovik-share"});
  EXPECT_EQ(bin.calls("wl-copy").size(), 2u);
}

TEST_F(Commands, MacScreenshotFolderOnLinux) {
  auto answer = shots_use_for_mac();
  ASSERT_FALSE(answer);
  // On Linux the defaults program is not found, but ~/ovik-share is still created.
  EXPECT_EQ(answer.error().text(), "cannot change the screenshot folder: defaults: not found");
  EXPECT_TRUE(fs::is_directory(home / "ovik-share"));
}

TEST_F(Commands, FolderCheck) {
  test::FakeMutagen mutagen(bin);
  auto check = [](std::string_view dir) {
    auto answer = setup_folder_check(dir);
    EXPECT_TRUE(answer);
    return answer ? *answer : std::optional<std::string>("(error)");
  };
  // An empty folder argument with no foreign session gives no conflict. After seeding, "  "
  // resolves to ~/Code, which the foreign session covers, while ~/Other lies outside it.
  EXPECT_EQ(check(""), std::nullopt);
  mutagen.seed("syncthing-ish", (home / "Code").string(), "nas:/code");
  EXPECT_EQ(check("  "),
            fmt::format("{} is already synced by another file sync session ('syncthing-ish'). Syncing it with your "
                        "ovik server too would copy everything between both machines.",
                        (home / "Code").string()));
  EXPECT_EQ(check("~/Other"), std::nullopt);
}

// save_sync's flow, with the vendor request and every program answered by a
// FakeSystem.
class SaveSync : public ::testing::Test {
 protected:
  void SetUp() override {
    system.on_prefix("secret-tool", {"lookup"}, FakeSystem::ok("ovik_app_test\n"));
    system.on("mutagen", {"version"}, FakeSystem::ok());
    // The server answers with the same rules the tests store, and a session exists, so a connected
    // pass finds nothing to change.
    system.on("ssh", {"ovik", "cat .config/ovik/sync.json"}, FakeSystem::ok(*sync_spec_json(rules)));
    system.on("mutagen", {"sync", "list", "ovik-code"}, FakeSystem::ok());
  }
  // Without laptop.json, save_sync_in treats the laptop as not connected.
  void connect() {
    laptop::LaptopConfig c{"box", "100.64.0.7", home / "Code"};
    write_text(home / ".config/ovik/laptop.json", *laptop::laptop_config_json(c));
  }
  std::vector<std::string> curl_bodies() const {
    std::vector<std::string> out;
    // curl reads its config from stdin (--config -), so the request, URL included, is in each
    // call's input.
    for (const auto& call : system.calls_of("curl")) out.push_back(call.input.value_or(""));
    return out;
  }

  test::TempDir home;
  FakeSystem system;
  SyncSpec rules{1, true, {"dist"}, {}, {}};
  int waits = 0;
  // Counts the calls save_sync_in makes to its wait step between the upload and the pass.
  std::function<void()> wait = [this] { ++waits; };
};

TEST_F(SaveSync, NotConnectedAnswersSavedWithoutWaiting) {
  // The curl answer is a body followed by the status code on the last line; "{}\n200" is a
  // success.
  system.on("curl", {"--config", "-"}, FakeSystem::ok("{}\n200"));
  // When not connected, only the upload runs: no wait and no mutagen.
  EXPECT_EQ(save_sync_in(system, home.path(), 42, {{"enabled", true}}, wait), "Saved.");
  EXPECT_EQ(waits, 0);
  EXPECT_TRUE(system.calls_of("mutagen").empty());
  ASSERT_EQ(curl_bodies().size(), 1u);
  // The server id 42 appears in the request path.
  EXPECT_NE(curl_bodies()[0].find("/api/v1/app/servers/42/sync"), std::string::npos);
}

TEST_F(SaveSync, UpToDatePass) {
  connect();
  ASSERT_TRUE(write_sync_spec(home / ".config/ovik", rules));
  system.on("curl", {"--config", "-"}, FakeSystem::ok("{}\n200"));
  EXPECT_EQ(save_sync_in(system, home.path(), 42, json::Json::object(), wait),
            "Saved.\nThe sync session is up to date.");
  EXPECT_EQ(waits, 1);
}

TEST_F(SaveSync, FailedUploadChangesNothing) {
  connect();
  // A status of 500 fails the save before the wait, so no Mutagen program runs.
  system.on("curl", {"--config", "-"}, FakeSystem::ok("{\"error\": \"no\"}\n500"));
  auto answer = save_sync_in(system, home.path(), 42, json::Json::object(), wait);
  ASSERT_FALSE(answer);
  EXPECT_EQ(waits, 0);
  EXPECT_TRUE(system.calls_of("mutagen").empty());
}

TEST_F(SaveSync, FailedPassAnswersItsErrorAlone) {
  connect();
  system.on("curl", {"--config", "-"}, FakeSystem::ok("{}\n200"));
  system.on_prefix("mutagen", {"sync", "flush"}, FakeSystem::failed("Error: beta unreachable"));
  auto answer = save_sync_in(system, home.path(), 42, json::Json::object(), wait);
  ASSERT_FALSE(answer);
  // When the pass fails, the answer is the pass error alone, without "Saved.".
  EXPECT_EQ(answer.error().text(), "cannot finish syncing before applying the new rules: Error: beta unreachable");
}

TEST_F(SaveSync, DisconnectDuringTheWaitSkipsThePass) {
  connect();
  system.on("curl", {"--config", "-"}, FakeSystem::ok("{}\n200"));
  // Deleting laptop.json during the wait makes save_sync_in skip the pass, so the connection is
  // checked again after waiting.
  std::function<void()> disconnect_meanwhile = [this] { fs::remove(home / ".config/ovik/laptop.json"); };
  EXPECT_EQ(save_sync_in(system, home.path(), 42, json::Json::object(), disconnect_meanwhile), "Saved.");
  EXPECT_TRUE(system.calls_of("mutagen").empty());
}

// A missing laptop.json, damaged JSON and an unset HOME each count as not connected, and none of
// them runs a program.
TEST(SyncRefresh, NotConnectedRunsNoProgram) {
  test::TempHome home;
  FakeSystem system;
  EXPECT_TRUE(sync_refresh_cycle(system).empty());
  write_text(home / ".config/ovik/laptop.json", "{ damaged");
  EXPECT_TRUE(sync_refresh_cycle(system).empty());
  test::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_TRUE(sync_refresh_cycle(system).empty());
  EXPECT_TRUE(system.calls.empty());
}

TEST(SyncRefresh, FailedCodeSyncStillSetsUpSharing) {
  test::TempHome home;
  write_text(home / ".config/ovik/shots-folder", "box");
  laptop::LaptopConfig c{"box", "100.64.0.7", home / "Code"};
  write_text(home / ".config/ovik/laptop.json", *laptop::laptop_config_json(c));
  FakeSystem system;
  system.on("mutagen", {"version"}, FakeSystem::ok());
  system.on("ssh", {"ovik", "cat .config/ovik/sync.json"},
            FakeSystem::failed("cat: .config/ovik/sync.json: No such file or directory"));
  // The sharing setup's other ssh calls succeed, while the exact rules fetch still fails.
  system.on_prefix("ssh", {"ovik"}, FakeSystem::ok());
  system.on_prefix("mutagen", {"sync", "create"}, FakeSystem::failed("Error: no agent\n"));
  // A code sync failure does not stop the file sharing setup; both errors come back, each with its
  // own prefix.
  EXPECT_EQ(sync_refresh_cycle(system),
            (std::vector<std::string>{"ovik: sync rules: starting the file sync failed: Error: no agent",
                                      "ovik: file sharing: starting the file sharing sync failed: Error: no agent"}));
  auto mutagen = system.calls_of("mutagen");
  // Two creates ran: one for the code session and one for sharing.
  EXPECT_EQ(std::count_if(mutagen.begin(), mutagen.end(), [](auto& c) { return c.line().starts_with("mutagen sync create"); }), 2);
}

}  // namespace
}  // namespace ovik::sync
