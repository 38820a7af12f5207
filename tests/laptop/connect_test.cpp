/*
 * Tests connect and connect_laptop against a FakeSystem that answers each outside program from
 * scripted rules and records every call in order. The golden test pins the full transcript, the
 * files left behind and the order of outside programs. Further tests cover the large-folder note,
 * argument trimming and defaults, and the check against another sync session, which runs before
 * any progress. A table of failures gives, for each step, the final error text and which files
 * exist afterwards, while an earlier laptop.json stays untouched. A background refresh thread
 * shows which steps run under the session lock. The last tests cover an unwritable laptop.json and
 * a progress writer that fails.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

#include "laptop/config.hpp"
#include "laptop/connect.hpp"
#include "laptop/progress.hpp"
#include "sync/lock.hpp"
#include "sync/refresh.hpp"
#include "tests/laptop/connect_fixture.hpp"
#include "tests/laptop/mutagen_fixture.hpp"
#include "tests/laptop/session_lock_probe.hpp"
#include "tests/support/fake_system.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovik::laptop {
namespace {

namespace fs = std::filesystem;
using test::FakeSystem;

// Gives ScopedEnv the PATH as it was found, or nullopt when unset, so changes made during a test
// stay scoped to it.
std::optional<std::string> current_path() {
  const char* value = std::getenv("PATH");
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// The index of the first call whose line begins with `prefix`, or -1.
int first_call(const FakeSystem& system, const std::string& prefix) {
  auto lines = system.call_lines();
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].starts_with(prefix)) return static_cast<int>(i);
  return -1;
}

const char* kEarlierConfig = "{\n  \"server\": \"old\",\n  \"address\": \"100.64.0.1\",\n  \"code_dir\": \"/old\"\n}";

class Connect : public ::testing::Test {
 protected:
  test::ScopedEnv path_{"PATH", current_path()};
  test::TempDir home_;
  fs::path config_ = config_dir_in(home_.path());
  FakeSystem system_;
  MemoryProgress progress_;

  // The all-zero checksum only matters if a download happens. The scripted world answers `mutagen
  // version`, so by default nothing is downloaded.
  ConnectOptions options(std::string server = "devbox", std::string code = "src") {
    ConnectOptions o;
    o.server = std::move(server);
    o.home = home_.path();
    o.code_dir = home_.path() / code;
    o.mutagen = test::fixture_release(std::string(64, '0'));
    return o;
  }
};

TEST_F(Connect, GoldenTranscript) {
  // Mutagen is missing at first, so the pinned release is downloaded.
  std::string archive = test::release_archive();
  system_.on("mutagen", {"version"}, FakeSystem::failed("mutagen: not found"), 1);
  // The download path is the fifth argument, as in "curl -fsSL --retry 2 -o <path>": -fsSL,
  // --retry, 2, -o, then the path at index 4. The fake writes the archive there in place of
  // downloading it.
  system_.on_any("curl", [archive](const FakeSystem::Call& call) -> Expected<CommandOutput> {
    test::write_text(call.args.at(4), archive);
    return FakeSystem::ok();
  });
  // Added after this test's own rules, so the missing-Mutagen and curl answers above take
  // precedence.
  test::script_connected_world(system_);
  auto o = options();
  // The checksum now matches the archive the fake curl writes, so the install goes ahead.
  o.mutagen = test::fixture_release(sha256_hex(archive));

  auto result = connect_laptop(system_, o, progress_);
  ASSERT_TRUE(result) << result.error().text() << "\n" << progress_.text();
  const std::string home = home_.path().string();
  EXPECT_EQ(progress_.text(),
            "==> Finding your server on Tailscale\n"
            "  devbox is 100.64.0.7\n"
            "==> SSH\n"
            "==> Fetching the environment's certificate\n"
            "==> Trusting the certificate and sending *.ovik.test to your server (asks for your password once)\n"
            "==> File sync\n"
            "  Installing Mutagen 0.18.1\n"
            "  File sharing: " + home + "/ovik-share -> /home/dev/Share/laptop1 on the server\n"
            "  From the server: /home/dev/Share/laptop1/out -> " + home + "/ovik-share/from-server\n"
            "\n"
            "Your laptop is connected.\n"
            "  Code: " + home + "/src <-> ovik:~/Code\n"
            "  Sites: https://<folder>.ovik.test for each folder in it\n"
            "  Terminal and agents: ssh ovik\n");

  // What it leaves behind.
  EXPECT_EQ(test::read_text(config_ / "laptop.json"),
            "{\n  \"server\": \"devbox\",\n  \"address\": \"100.64.0.7\",\n  \"code_dir\": \"" + home + "/src\"\n}");
  EXPECT_EQ(test::read_text(config_ / "ca.pem"), test::test_ca_pem());
  EXPECT_EQ(test::read_text(home_ / ".ssh/config"),
            "# >>> ovik >>>\nHost ovik\n    HostName 100.64.0.7\n    User dev\n    ServerAliveInterval 30\n"
            "# <<< ovik <<<\n");
  EXPECT_TRUE(fs::exists(tools_dir(home_.path()) / "mutagen"));

  // The outside programs in the flow's order.
  const std::vector<std::string> order = {
      "mutagen sync list ovik-code",
      "sh -c command -v 'tailscale'",
      "tailscale status --json",
      "ssh -o BatchMode=yes -o ConnectTimeout=15 -o StrictHostKeyChecking=accept-new ovik true",
      std::string("ssh ovik ") + test::kCaFetchCommand,
      "pkexec sh -c ",
      "mutagen version",
      "curl -fsSL --retry 2 -o ",
      "ssh ovik cat .config/ovik/sync.json",
      "mutagen sync create --name ovik-code",
      "mutagen sync create --name ovik-share ",
      "mutagen sync create --name ovik-share-out ",
  };
  int last = -1;
  for (const auto& prefix : order) {
    int at = first_call(system_, prefix);
    EXPECT_GT(at, last) << prefix;
    last = at;
  }
  auto pkexec = system_.calls_of("pkexec");
  ASSERT_EQ(pkexec.size(), 1u);
  EXPECT_TRUE(pkexec[0].status);
  // Argument 2 is the script after "sh -c"; it must route DNS to the server's tailnet address.
  EXPECT_NE(pkexec[0].args.at(2).find("DNS=100.64.0.7"), std::string::npos);
}

// The folder's length is what counts: the sparse file uses no disk, yet its 6 << 30 =
// 6,442,450,944 bytes pass 5 GB under either reading of the unit. The note comes before the first
// heading and the connect still succeeds.
TEST_F(Connect, SizeNoteComesFirstAndDoesNotStop) {
  test::script_connected_world(system_);
  fs::create_directories(home_ / "src");
  {
    // A sparse file: 6 GiB long, no disk used.
    int fd = ::open((home_ / "src/big.img").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 6LL << 30), 0);
    ::close(fd);
  }
  ASSERT_TRUE(connect_laptop(system_, options(), progress_));
  EXPECT_TRUE(progress_.text().starts_with(
      "Note: " + (home_ / "src").string() +
      " holds more than 5 GB; the first sync copies all of it to your server, which takes a while.\n"
      "==> Finding your server on Tailscale\n"))
      << progress_.text();
}

// The command body: trimming, defaults, and the answer's two shapes.
TEST_F(Connect, CommandAnswers) {
  test::script_connected_world(system_);
  // A server name that is blank after trimming defaults to ovik, found in the report at
  // 100.64.0.8. An empty code argument gives Code under home.
  auto answer = connect(system_, home_.path(), "  \t", "", false);
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_TRUE(answer->starts_with("==> Finding your server on Tailscale\n  ovik is 100.64.0.8\n==> SSH\n")) << *answer;
  EXPECT_TRUE(answer->ends_with("  Code: " + home_.path().string() + "/Code <-> ovik:~/Code\n"
                                "  Sites: https://<folder>.ovik.test for each folder in it\n"
                                "  Terminal and agents: ssh ovik\n"));
  EXPECT_EQ(read_laptop_config(home_.path())->server, "ovik");

  // The name the user typed, trimmed, is saved, not the tailnet's own.
  FakeSystem again;
  test::script_connected_world(again);
  ASSERT_TRUE(connect(again, home_.path(), " DevBox ", "~/work", false));
  auto saved = read_laptop_config(home_.path());
  EXPECT_EQ(saved->server, "DevBox");
  EXPECT_EQ(saved->address, "100.64.0.7");
  EXPECT_EQ(saved->code_dir, home_.path() / "work");

  // Without a home folder, connect fails with the same text config_dir gives.
  auto no_home = connect(system_, std::nullopt, "devbox", "", false);
  ASSERT_FALSE(no_home);
  EXPECT_EQ(no_home.error().text(), "the home directory is not set");
}

TEST_F(Connect, ConflictAnswersBeforeAnyProgressUnlessForced) {
  // The other session's local side is the home folder itself, which contains ~/src, so the check
  // treats ~/src as already synced.
  std::string listing = "Name: dropbox-ish\nIdentifier: sync_1\nAlpha:\n\tURL: " + home_.path().string() +
                        "\nBeta:\n\tURL: other:/srv\n";
  // Added before the scripted world, so this listing replaces its empty `mutagen sync list`
  // answer.
  system_.on("mutagen", {"sync", "list"}, FakeSystem::ok(listing));
  test::script_connected_world(system_);
  auto answer = connect(system_, home_.path(), "devbox", "~/src", false);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(),
            "\n" + (home_ / "src").string() +
                " is already synced by another file sync session ('dropbox-ish'). Syncing it with your ovik server "
                "too would copy everything between both machines.\nPick a folder of its own with --code-dir "
                "<folder>, or run again with --force to sync it anyway.");
  // The refusal comes before Tailscale is asked and before ~/.ssh is created, so nothing is left
  // on disk.
  EXPECT_EQ(first_call(system_, "tailscale"), -1);
  EXPECT_FALSE(fs::exists(home_ / ".ssh"));

  FakeSystem forced;
  forced.on("mutagen", {"sync", "list"}, FakeSystem::ok(listing));
  test::script_connected_world(forced);
  ASSERT_TRUE(connect(forced, home_.path(), "devbox", "~/src", true));
  // Forced: the check is skipped, the flow starts with Tailscale.
  EXPECT_EQ(first_call(forced, ""), first_call(forced, "sh -c command -v 'tailscale'"));
}

// Every failure row: what the world does differently, the error (the last
// text of the answer), and what stands on disk afterwards. An earlier
// laptop.json is in place before each run and must stay as it was.
struct FailureRow {
  const char* name;
  // Runs before script_connected_world, so any rules it adds win over the happy world's.
  std::function<void(FakeSystem&, const fs::path& home)> tweak;
  std::string error;  // "{home}" stands for the home folder
  bool ssh_config;    // ~/.ssh/config written
  bool ca_pem;        // ca.pem written
  std::string server = "devbox";
  std::string code = "~/src";
};

// Each "{home}" (6 characters) is replaced with the real temporary home, which is only known when
// the row runs.
std::string fill_home(std::string text, const fs::path& home) {
  for (auto at = text.find("{home}"); at != std::string::npos; at = text.find("{home}"))
    text.replace(at, 6, home.string());
  return text;
}

TEST(ConnectFailures, Table) {
  // Two copies of the CA back to back, for the row that expects exactly one PEM block.
  const std::string two = test::test_ca_pem() + test::test_ca_pem();
  const std::vector<FailureRow> rows = {
      {"logged out",
       [](FakeSystem& s, const fs::path&) {
         s.on("tailscale", {"status", "--json"}, FakeSystem::ok(R"({"BackendState": "NeedsLogin"})"));
       },
       "Tailscale is NeedsLogin; open it and log in with the account your server uses", false, false},
      {"no such machine", {},
       "no machine called 'nosuch' on your tailnet (found: devbox, ovik, sleepy); pass --server <name>", false, false,
       "nosuch"},
      {"offline", {}, "sleepy is offline on your tailnet; check the server with 'sudo ovik host status'", false, false,
       "sleepy"},
      {"~/.ssh not writable",
       [](FakeSystem&, const fs::path& home) { test::write_text(home / ".ssh", "a file"); },
       "Not a directory (os error 20)", false, false},
      {"login refused",
       [](FakeSystem& s, const fs::path&) {
         s.on_prefix("ssh", {"-o", "BatchMode=yes"}, FakeSystem::failed("dev@100.64.0.7: Permission denied (publickey).\n"));
       },
       "cannot log in as dev@100.64.0.7: dev@100.64.0.7: Permission denied (publickey).\nThis laptop's SSH key is not "
       "on the server yet. Add its public key (for example ~/.ssh/id_ed25519.pub; no key yet? run ssh-keygen -t "
       "ed25519) on your server's page at ovik.dev under SSH keys, then rerun.",
       true, false},
      {"ssh cannot start", [](FakeSystem& s, const fs::path&) { s.fail("ssh", EACCES); },
       "Permission denied (os error 13)", true, false},
      {"no certificate on the server",
       [](FakeSystem& s, const fs::path&) {
         s.on("ssh", {"ovik", test::kCaFetchCommand},
              FakeSystem::failed("cat: .local/share/quol/ca.cert.pem: No such file or directory\n"));
       },
       "the server has no local CA yet (cat: .local/share/quol/ca.cert.pem: No such file or directory); check that "
       "the environment is running with 'sudo ovik host status' on the server",
       true, false},
      {"an answer without a certificate",
       [](FakeSystem& s, const fs::path&) { s.on("ssh", {"ovik", test::kCaFetchCommand}, FakeSystem::ok("hello\n")); },
       "the server has no local CA yet (); check that the environment is running with 'sudo ovik host status' on the "
       "server",
       true, false},
      {"two certificates",
       [two](FakeSystem& s, const fs::path&) { s.on("ssh", {"ovik", test::kCaFetchCommand}, FakeSystem::ok(two)); },
       "the server's certificate cannot be trusted: the answer holds more than one PEM block; expected exactly one "
       "certificate",
       true, false},
      {"trailing junk",
       [](FakeSystem& s, const fs::path&) {
         s.on("ssh", {"ovik", test::kCaFetchCommand}, FakeSystem::ok(test::test_ca_pem() + "rm -rf /\n"));
       },
       "the server's certificate cannot be trusted: the answer holds other text after the certificate", true, false},
      {"not a certificate authority",
       [](FakeSystem& s, const fs::path&) {
         s.on("ssh", {"ovik", test::kCaFetchCommand}, FakeSystem::ok(test::test_leaf_pem()));
       },
       "the server's certificate cannot be trusted: it is not a certificate authority (its basic constraints do not "
       "allow signing certificates)",
       true, false},
      {"ca.pem not writable",
       [](FakeSystem&, const fs::path& home) { fs::create_directories(home / ".config/ovik/ca.pem/x"); },
       "Is a directory (os error 21)", true, false},
      {"password dialog cancelled", [](FakeSystem& s, const fs::path&) { s.on_status("pkexec", false); },
       "trusting the certificate and setting up DNS failed or was cancelled; see the output above", true, true},
      {"pkexec missing", [](FakeSystem& s, const fs::path&) { s.on_status("pkexec", std::unexpected(CoreError::os(2))); },
       "No such file or directory (os error 2)", true, true},
      {"Mutagen download fails",
       [](FakeSystem& s, const fs::path&) {
         s.on("mutagen", {"version"}, FakeSystem::failed("mutagen: not found"));
         s.on_any("curl", [](const FakeSystem::Call&) -> Expected<CommandOutput> {
           return FakeSystem::failed("curl: (6) Could not resolve host\n");
         });
       },
       "downloading Mutagen failed: curl: (6) Could not resolve host", true, true},
      {"Mutagen download does not match",
       [](FakeSystem& s, const fs::path&) {
         s.on("mutagen", {"version"}, FakeSystem::failed("mutagen: not found"));
         s.on_any("curl", [](const FakeSystem::Call& call) -> Expected<CommandOutput> {
           test::write_text(call.args.at(4), "tampered");
           return FakeSystem::ok();
         });
       },
       "the Mutagen download does not match its checksum (got " + sha256_hex("tampered") + "); nothing was installed",
       true, true},
      {"the code sync cannot start",
       [](FakeSystem& s, const fs::path&) {
         s.on_prefix("mutagen", {"sync", "create", "--name", "ovik-code"}, FakeSystem::failed("Error: no agent\n"));
       },
       "starting the file sync failed: Error: no agent", true, true},
      {"the share sync cannot start",
       [](FakeSystem& s, const fs::path&) {
         s.on_prefix("mutagen", {"sync", "create", "--name", "ovik-share"}, FakeSystem::failed("Error: denied\n"));
       },
       "starting the file sharing sync failed: Error: denied", true, true},
      {"code folder not UTF-8", {}, "path contains invalid UTF-8 characters", true, true, "devbox", "~/caf\xE9"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets its own PATH scope, home and FakeSystem, so no state carries over between
    // rows.
    test::ScopedEnv path_var("PATH", current_path());
    test::TempDir home;
    FakeSystem system;
    fs::path config = config_dir_in(home.path());
    test::write_text(config / "laptop.json", kEarlierConfig);
    if (row.tweak) row.tweak(system, home.path());
    test::script_connected_world(system);

    auto answer = connect(system, home.path(), row.server, row.code, false);
    ASSERT_FALSE(answer);
    std::string text = answer.error().text();
    std::string expected = fill_home(row.error, home.path());
    // The error is the last line of the answer, after a newline that separates it from the
    // progress printed so far.
    EXPECT_TRUE(text.ends_with("\n" + expected)) << text;
    // Every row, even the earliest failure, has printed the first heading.
    EXPECT_TRUE(text.starts_with("==> Finding your server on Tailscale\n")) << text;
    EXPECT_EQ(test::read_text(config / "laptop.json"), kEarlierConfig);
    // The two flags record how far the flow got: the ssh block is written before the login probe,
    // and ca.pem before the administrator step.
    EXPECT_EQ(fs::is_regular_file(home / ".ssh/config"), row.ssh_config);
    EXPECT_EQ(fs::is_regular_file(config / "ca.pem"), row.ca_pem);
    if (row.ca_pem) {
      EXPECT_EQ(test::read_text(config / "ca.pem"), test::test_ca_pem());
    }
  }
}

using test::lock_is_free;

// Records, at each program run, whether the session lock was held; at the
// first read of the server's sync rules it starts a background refresh cycle.
class LockWatchingSystem : public FakeSystem {
 public:
  // One entry per program run, in order, pairing the call line with whether the session lock was
  // held at that moment.
  std::vector<std::pair<std::string, bool>> held;  // call line, lock held
  std::atomic<std::size_t> count{0};
  std::function<void()> on_rules;

  Expected<CommandOutput> run(const std::string& program, const std::vector<std::string>& args,
                              std::optional<std::string_view> input) override {
    watch(program, args);
    // std::exchange clears on_rules before calling it, so the refresh thread is started only on
    // the first read of the rules.
    if (on_rules && program == "ssh" && args == std::vector<std::string>{"ovik", "cat .config/ovik/sync.json"})
      std::exchange(on_rules, nullptr)();
    return FakeSystem::run(program, args, input);
  }
  Expected<bool> run_status(const std::string& program, const std::vector<std::string>& args) override {
    watch(program, args);
    return FakeSystem::run_status(program, args);
  }

 private:
  void watch(const std::string& program, const std::vector<std::string>& args) {
    // The line is built with Call's own formatting, so it matches the strings call_lines gives and
    // the comparisons below.
    held.emplace_back(Call{program, args, std::nullopt, false}.line(), !lock_is_free());
    ++count;
  }
};

// The sync sessions and the saved connection change under one hold of the
// session lock (not the password dialog): a refresh that starts while the
// code sync is being set up waits, then works from the new laptop.json,
// never from the earlier one.
TEST_F(Connect, SessionStepsAndSavedConnectionUnderTheSessionLock) {
  // HOME points at the temporary home, for code that looks up the home folder from the
  // environment.
  test::ScopedEnv home_var("HOME", home_.path().string());
  test::write_text(config_ / "laptop.json", kEarlierConfig);
  LockWatchingSystem system;
  test::script_connected_world(system);

  FakeSystem refresh_system;
  std::thread refresh;
  std::size_t connect_calls_when_refresh_ran = 0;
  refresh_system.on_any("mutagen", [&](const FakeSystem::Call& call) -> Expected<CommandOutput> {
    // Notes how many programs connect had run when the refresh first reached Mutagen.
    if (connect_calls_when_refresh_ran == 0) connect_calls_when_refresh_ran = system.count.load();
    // A failing list means the refresh finds no session of its own and has to create one.
    if (call.args.size() >= 2 && call.args[0] == "sync" && call.args[1] == "list") return FakeSystem::failed("none");
    return FakeSystem::ok();
  });
  test::script_connected_world(refresh_system);
  system.on_rules = [&] {
    // The refresh takes the lock at the first moment it is free (spinning,
    // so that even a short gap between two of connect's steps is found).
    std::recursive_mutex* mutex = sync::lock_sessions().mutex();
    // The thread spins on try_lock and yields between tries. Once it holds the mutex it runs a
    // whole refresh cycle on its own FakeSystem, then unlocks.
    refresh = std::thread([&, mutex] {
      while (!mutex->try_lock()) std::this_thread::yield();
      (void)sync::sync_refresh_cycle(refresh_system);
      mutex->unlock();
    });
  };

  auto result = connect_laptop(system, options(), progress_);
  ASSERT_TRUE(result) << result.error().text();
  // A joinable thread shows that the rules read happened and the refresh was started.
  ASSERT_TRUE(refresh.joinable());
  refresh.join();

  // Every step from the first read of the rules to the end ran under the
  // lock; the administrator step did not.
  bool in_sessions = false;
  // Walks the calls in order. Once the rules have been read, every later call must hold the lock,
  // and any pkexec call must not.
  for (const auto& [line, held] : system.held) {
    if (line == "ssh ovik cat .config/ovik/sync.json") in_sessions = true;
    if (line.starts_with("pkexec ")) {
      EXPECT_FALSE(held) << line;
    }
    if (in_sessions) {
      EXPECT_TRUE(held) << line;
    }
  }
  EXPECT_TRUE(in_sessions);
  // The lock is released once connect returns.
  EXPECT_TRUE(lock_is_free());

  // The refresh ran only after connect's last program, and synced the new
  // code folder.
  EXPECT_EQ(connect_calls_when_refresh_ran, system.held.size());
  bool new_folder = false;
  for (const auto& line : refresh_system.call_lines()) {
    // No line may mention the earlier config's "/old" folder: the refresh worked from the new
    // laptop.json.
    EXPECT_EQ(line.find("/old"), std::string::npos) << line;
    if (line.starts_with("mutagen sync create --name ovik-code ") &&
        line.find(" " + (home_ / "src").string() + " ovik:Code") != std::string::npos)
      new_folder = true;
  }
  EXPECT_TRUE(new_folder) << testing::PrintToString(refresh_system.call_lines());
}

TEST_F(Connect, LaptopJsonNotWritable) {
  test::script_connected_world(system_);
  // A folder in place of laptop.json makes the final save fail with the OS error, after the rest
  // of the flow has printed.
  fs::create_directories(config_ / "laptop.json");
  auto answer = connect(system_, home_.path(), "devbox", "~/src", false);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().text().ends_with("\nIs a directory (os error 21)")) << answer.error().text();
}

TEST_F(Connect, FailedProgressWriteEndsTheFlow) {
  // Every write fails with EPIPE. The flow must return that exact OS error and stop at its first
  // message, before Tailscale is asked.
  struct Broken : Progress {
    Expected<void> write(std::string_view) override { return std::unexpected(CoreError::os(EPIPE)); }
  } broken;
  test::script_connected_world(system_);
  auto result = connect_laptop(system_, options(), broken);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().os_error(), EPIPE);
  EXPECT_EQ(first_call(system_, "tailscale"), -1);
}

}  // namespace
}  // namespace ovik::laptop
