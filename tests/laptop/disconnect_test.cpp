/*
 * Tests that disconnect ends the four file-sync sessions, runs one privileged shell command to
 * drop the DNS routing, and then strips the ssh host block and laptop.json while keeping other
 * hosts and the certificate. LockWatchingSystem records, at every command, whether the session
 * lock was held, so the tests can show the whole sequence runs under that lock. A fixture builds
 * the connected state on a temporary home. Separate tests cover the absent home, a cancelled
 * administrator step, a missing pkexec, failing mutagen, and a background refresh racing the
 * disconnect.
 */
#include <gtest/gtest.h>

#include <thread>

#include "laptop/config.hpp"
#include "laptop/disconnect.hpp"
#include "laptop/ssh.hpp"
#include "sync/lock.hpp"
#include "sync/refresh.hpp"
#include "tests/laptop/session_lock_probe.hpp"
#include "tests/support/fake_system.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovik::laptop {
namespace {

namespace fs = std::filesystem;
using test::FakeSystem;

// The exact command disconnect must pass to pkexec sh -c; the trailing || true keeps a failed
// resolver restart from failing the whole step once the drop-in file is gone.
const char* kUndo = "rm -f '/etc/systemd/resolved.conf.d/ovik.conf' && (systemctl restart systemd-resolved || true)";
// An unrelated Host block that must survive, proving disconnect removes only its own entry from
// the ssh config.
const char* kOtherHosts = "Host work\n    HostName work.example\n";

using test::lock_is_free;

// Records, at each program run, whether the session lock was held.
class LockWatchingSystem : public FakeSystem {
 public:
  // One entry per run or run_status call, in call order; true means the lock was taken at that
  // moment.
  std::vector<bool> held;
  Expected<CommandOutput> run(const std::string& program, const std::vector<std::string>& args,
                              std::optional<std::string_view> input) override {
    held.push_back(!lock_is_free());
    return FakeSystem::run(program, args, input);
  }
  Expected<bool> run_status(const std::string& program, const std::vector<std::string>& args) override {
    held.push_back(!lock_is_free());
    return FakeSystem::run_status(program, args);
  }
};

class Disconnect : public ::testing::Test {
 protected:
  void connected() {
    ASSERT_TRUE(write_ssh_config(home_.path(), "100.64.0.7"));
    // Appends the foreign host after the block write_ssh_config wrote, so later checks can see
    // that exactly that block goes and the rest stays.
    test::write_text(home_ / ".ssh/config", test::read_text(home_ / ".ssh/config") + "\n" + kOtherHosts);
    test::write_text(config_ / "laptop.json", *laptop_config_json({"devbox", "100.64.0.7", home_ / "Code"}));
    test::write_text(config_ / "ca.pem", "certificate");
  }
  test::TempDir home_;
  // Depends on home_ being initialised first; members initialise in declaration order, so home_
  // must stay declared above config_.
  fs::path config_ = config_dir_in(home_.path());
  LockWatchingSystem system_;
};

TEST_F(Disconnect, UndoesTheConnection) {
  connected();
  // A prefix match, so every mutagen sync terminate call succeeds whatever session name follows.
  system_.on_prefix("mutagen", {"sync", "terminate"}, FakeSystem::ok());
  system_.on_status("pkexec", true);
  auto answer = disconnect(system_, home_.path());
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(*answer, "Disconnected. Your files stay on both sides; the certificate stays trusted.\n");
  // The four sessions end before the administrator step, and nothing else is run.
  EXPECT_EQ(system_.call_lines(), (std::vector<std::string>{
                                      "mutagen sync terminate ovik-code",
                                      "mutagen sync terminate ovik-share",
                                      "mutagen sync terminate ovik-share-out",
                                      "mutagen sync terminate ovik-shots",
                                      std::string("pkexec sh -c ") + kUndo,
                                  }));
  EXPECT_TRUE(system_.calls.back().status);
  // After removal the file holds only the foreign block, with no leftover blank line.
  EXPECT_EQ(test::read_text(home_ / ".ssh/config"), kOtherHosts);
  EXPECT_FALSE(fs::exists(config_ / "laptop.json"));
  EXPECT_EQ(test::read_text(config_ / "ca.pem"), "certificate");
  // Every step that could race a background refresh ran under the lock, and
  // the lock is free again afterwards.
  EXPECT_EQ(system_.held, std::vector<bool>(5, true));
  EXPECT_TRUE(lock_is_free());
}

TEST_F(Disconnect, NeverConnected) {
  // No config or ssh file exists, yet disconnect still tries all four terminations and the
  // administrator step, and creates no .ssh folder.
  system_.on_status("pkexec", true);
  auto answer = disconnect(system_, home_.path());
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "Disconnected. Your files stay on both sides; the certificate stays trusted.\n");
  EXPECT_EQ(system_.calls_of("mutagen").size(), 4u);
  EXPECT_EQ(system_.calls_of("pkexec").size(), 1u);
  EXPECT_FALSE(fs::exists(home_ / ".ssh"));
}

// A cancelled or failed administrator step: the rest is undone, and the
// answer says that the DNS routing stays.
TEST_F(Disconnect, CancelledAdministratorStepIsNotCalledDone) {
  connected();
  // pkexec runs but reports failure, unlike the missing pkexec case below, which is an error.
  system_.on_status("pkexec", false);
  auto answer = disconnect(system_, home_.path());
  ASSERT_TRUE(answer);
  // The warning line comes first, then the usual closing line; the local files are still cleaned
  // up.
  EXPECT_EQ(*answer,
            "  warning: the administrator step failed or was cancelled, so *.ovik.test is still sent to your server; "
            "run disconnect again to remove /etc/systemd/resolved.conf.d/ovik.conf.\n"
            "Disconnected. Your files stay on both sides; the certificate stays trusted.\n");
  EXPECT_EQ(test::read_text(home_ / ".ssh/config"), kOtherHosts);
  EXPECT_FALSE(fs::exists(config_ / "laptop.json"));
}

TEST_F(Disconnect, WithoutPkexecNothingButTheSessionsEnds) {
  connected();
  std::string before = test::read_text(home_ / ".ssh/config");
  auto answer = disconnect(system_, home_.path());  // run_status of an unscripted program: ENOENT
  // The failed administrator step aborts the disconnect after the sessions are ended but before
  // the ssh config and laptop.json are touched.
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(), "No such file or directory (os error 2)");
  EXPECT_EQ(system_.calls_of("mutagen").size(), 4u);
  EXPECT_EQ(test::read_text(home_ / ".ssh/config"), before);
  EXPECT_TRUE(fs::exists(config_ / "laptop.json"));
  // The lock is released on this error path too.
  EXPECT_TRUE(lock_is_free());
}

TEST_F(Disconnect, MutagenFailuresAreIgnored) {
  // EACCES makes each mutagen run an error rather than a non-zero exit; disconnect still tries all
  // four and succeeds.
  system_.fail("mutagen", EACCES);
  system_.on_status("pkexec", true);
  ASSERT_TRUE(disconnect(system_, home_.path()));
  EXPECT_EQ(system_.calls_of("mutagen").size(), 4u);
}

// A background refresh that starts while the sessions are being ended waits
// for the disconnect, then finds no connection and starts nothing.
TEST(DisconnectRace, RefreshCannotRecreateSessions) {
  test::TempHome home;
  ASSERT_TRUE(write_ssh_config(home.path(), "100.64.0.7"));
  test::write_text(config_dir_in(home.path()) / "laptop.json",
                   *laptop_config_json({"devbox", "100.64.0.7", home.path() / "Code"}));

  // Scripted as if a refresh would recreate sessions: version works, the session is missing, and
  // create and the ssh settings fetch succeed, so any call here means the refresh saw a
  // connection.
  FakeSystem refresh_system;
  refresh_system.on("mutagen", {"version"}, FakeSystem::ok("0.18.1\n"));
  refresh_system.on_prefix("mutagen", {"sync", "list"}, FakeSystem::failed("no such session"));
  refresh_system.on_prefix("mutagen", {"sync", "create"}, FakeSystem::ok());
  refresh_system.on_prefix("ssh", {}, FakeSystem::ok(R"({"version": 1, "enabled": true, "ignores": [], )"
                                                     R"("server_only": [], "projects": []})"));
  std::thread refresh;
  std::vector<std::string> refresh_errors;

  FakeSystem system;
  // Starts the refresh thread at the first termination, while disconnect already holds the lock.
  system.on_any("mutagen", [&](const FakeSystem::Call& call) -> Expected<CommandOutput> {
    if (call.args.back() == "ovik-code")
      refresh = std::thread([&] { refresh_errors = sync::sync_refresh_cycle(refresh_system); });
    return FakeSystem::ok();
  });
  system.on_status("pkexec", true);
  ASSERT_TRUE(disconnect(system, home.path()));
  // Proves the callback fired and the race was actually set up.
  ASSERT_TRUE(refresh.joinable());
  refresh.join();
  EXPECT_TRUE(refresh_errors.empty());
  // The failure message is built only when the check fails, that is when calls is non-empty, so
  // front() has an element.
  EXPECT_TRUE(refresh_system.calls.empty()) << refresh_system.call_lines().front();
  EXPECT_FALSE(fs::exists(config_dir_in(home.path()) / "laptop.json"));
}

TEST(DisconnectCommand, NeedsHome) {
  FakeSystem system;
  // Without a home directory the call fails before any command runs.
  auto answer = disconnect(system, std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(), "the home directory is not set");
  EXPECT_TRUE(system.calls.empty());
}

}  // namespace
}  // namespace ovik::laptop
