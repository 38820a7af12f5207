// One pass of the code sync session `ovik-code`: the decision table against
// the exact Mutagen argument lists, returning projects, and the real server's
// rules over the loopback sshd.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "laptop/progress.hpp"
#include "sync/code_sync.hpp"
#include "sync/rules.hpp"
#include "tests/support/fake_bin.hpp"
#include "tests/support/fake_mutagen.hpp"
#include "tests/support/fake_system.hpp"
#include "tests/support/sshd.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovik::sync {
namespace {

namespace fs = std::filesystem;
using test::FakeSystem;
using test::read_text;
using test::TempDir;
using test::write_text;

// Fields go in SyncSpec order: version, enabled, ignores, server_only, projects. version defaults
// to 1, so rows that differ only in patterns share a version.
SyncSpec rules(bool enabled, std::vector<std::string> ignores, std::vector<std::string> server_only = {},
               std::vector<std::string> projects = {}, std::uint64_t version = 1) {
  return SyncSpec{version, enabled, std::move(ignores), std::move(server_only), std::move(projects)};
}

// The serialized spec that the fake ssh returns as the server's sync.json.
std::string json_of(const SyncSpec& s) { return *sync_spec_json(s); }

// "mutagen sync create ..." as FakeSystem prints a call.
std::string create_line(const std::vector<std::string>& patterns, const fs::path& code) {
  // Example: patterns {"a","b"} and code /h/Code give "mutagen sync create --name ovik-code --mode
  // two-way-resolved --ignore=a --ignore=b /h/Code ovik:Code".
  std::string line = "mutagen sync create --name ovik-code --mode two-way-resolved";
  for (const auto& p : patterns) line += " --ignore=" + p;
  return line + " " + code.string() + " ovik:Code";
}

// Copies DEFAULT_IGNORES into a vector so it compares directly with recorded create patterns.
std::vector<std::string> defaults() { return {DEFAULT_IGNORES.begin(), DEFAULT_IGNORES.end()}; }

// The answers the fake ssh gives to the rules fetch. missing: cat fails because the file is
// absent. unreachable: ssh fails with a connection error. garbage: the answer is not JSON.
// cannot_start: ssh cannot be started. given: server_rules, serialized.
enum class Server { missing, unreachable, garbage, cannot_start, given };

// Each row drives one setup_file_sync call and states its expected mutagen calls, progress text
// and stored laptop copy.
struct PassCase {
  const char* name;
  Server server;
  std::optional<SyncSpec> server_rules;  // for Server::given
  std::optional<SyncSpec> laptop_rules;  // the laptop's copy, or none
  bool existed;
  std::vector<std::string> after_probe;  // mutagen calls after version and the session probe; "CREATE:" + patterns
  // nullopt means no create is expected, and also that the code folder must not exist afterwards
  // (see the last check in the loop).
  std::optional<std::vector<std::string>> created;  // the create's patterns
  std::string progress;
  // nullopt means the laptop has no sync.json after the pass.
  std::optional<SyncSpec> stored;  // the laptop's copy afterwards
};

// home is a plain TempDir, so HOME is never changed; config and code are passed to setup_file_sync
// explicitly. home is declared first so config and code can be built from it.
class CodeSyncPass : public ::testing::Test {
 protected:
  TempDir home;
  fs::path config = home / ".config/ovik";
  fs::path code = home / "Code";
};

TEST_F(CodeSyncPass, DecisionTable) {
  const SyncSpec a = rules(true, {"a"});
  const SyncSpec ab = rules(true, {"a", "b"});
  const SyncSpec off = rules(false, {});
  const SyncSpec a_v9 = rules(true, {"a"}, {}, {"web"}, 9);
  const std::string up = "  The sync session is up to date.\n";
  const std::string applied = "  Applied the new sync rules.\n";
  const std::string off_text = fmt::format(
      "  File sync is off for this server: open projects over SSH (ssh ovik). Your copy in {} stays as it is.\n",
      code.string());
  const std::string skipped = "  warning: cannot read the sync rules on the server, so the sync stays as it is: ";
  const std::vector<std::string> flush_end = {"mutagen sync flush ovik-code", "mutagen sync terminate ovik-code"};

  // Reading a row, "a new pattern replaces the session": the server has {a,b}, the laptop copy has
  // {a} and a session exists. The expected calls are flush then terminate, then a create with a
  // and b, the text "Applied the new sync rules." and a stored copy of ab. Rows that skip the pass
  // keep the laptop copy as it was.
  const PassCase cases[] = {
      {"first pass, no rules anywhere", Server::missing, {}, {}, false, {}, defaults(), "", default_sync_spec()},
      {"unchanged rules keep the session", Server::given, a, a, true, {}, {}, up, a},
      {"a new pattern replaces the session", Server::given, ab, a, true, flush_end, ab.ignores, applied, ab},
      {"sync turned off ends the session", Server::given, off, a, true, flush_end, {}, off_text, off},
      {"sync off and no session", Server::given, off, {}, false, {}, {}, off_text, off},
      {"session gone, same rules", Server::given, a, a, false, {}, a.ignores, "", a},
      {"both copies off keep a stray session", Server::given, off, off, true, {}, {}, up, off},
      {"server file gone: built-in rules", Server::missing, {}, a, true, flush_end, defaults(), applied,
       default_sync_spec()},
      {"version and projects alone change nothing", Server::given, a_v9, a, true, {}, {}, up, a_v9},
      {"server unreachable: pass skipped", Server::unreachable, {}, a, true, {}, {},
       skipped + "ssh: connect to host 100.64.0.7 port 22: Connection timed out\n", a},
      {"unreadable answer: pass skipped", Server::garbage, {}, a, true, {}, {},
       skipped + "the server's .config/ovik/sync.json is not valid: expected value at line 1 column 1\n", a},
      {"ssh cannot start: pass skipped", Server::cannot_start, {}, {}, false, {}, {},
       skipped + "Permission denied (os error 13)\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both folders are wiped and a fresh FakeSystem is built for each row, so no row sees files or
    // calls left by an earlier one.
    fs::remove_all(home.path() / ".config");
    fs::remove_all(code);
    if (c.laptop_rules) {
      ASSERT_TRUE(write_sync_spec(config, *c.laptop_rules));
    }

    FakeSystem system;
    // A successful version answer is what marks Mutagen as installed.
    system.on("mutagen", {"version"}, FakeSystem::ok("0.18.1\n"));
    std::vector<std::string> fetch = {"ovik", "cat .config/ovik/sync.json"};
    switch (c.server) {
      case Server::missing:
        system.on("ssh", fetch, FakeSystem::failed("cat: .config/ovik/sync.json: No such file or directory\n"));
        break;
      case Server::unreachable:
        system.on("ssh", fetch,
                  {"", "ssh: connect to host 100.64.0.7 port 22: Connection timed out\r\n", false});
        break;
      case Server::garbage: system.on("ssh", fetch, FakeSystem::ok("<html>login</html>")); break;
      // Starting ssh fails with EACCES, which the expected text shows as "Permission denied (os
      // error 13)".
      case Server::cannot_start: system.fail("ssh", EACCES); break;
      case Server::given: system.on("ssh", fetch, FakeSystem::ok(json_of(*c.server_rules))); break;
    }
    // The session probe succeeds with a Name line only when the row says the session existed.
    system.on("mutagen", {"sync", "list", "ovik-code"},
              c.existed ? FakeSystem::ok("Name: ovik-code\n") : FakeSystem::failed("Error: no session\n"));
    // The prefix handlers accept any flush, terminate or create arguments; the exact argument
    // lists are checked afterwards against the recorded calls.
    system.on_prefix("mutagen", {"sync", "flush"}, FakeSystem::ok());
    system.on_prefix("mutagen", {"sync", "terminate"}, FakeSystem::ok());
    system.on_prefix("mutagen", {"sync", "create"}, FakeSystem::ok("Created session sync_x\n"));

    laptop::MemoryProgress progress;
    // Every row succeeds, including the skipped passes, which report only through progress.
    auto result = setup_file_sync(system, config, code, progress);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(progress.text(), c.progress);

    std::vector<std::string> mutagen_calls;
    for (const auto& call : system.calls_of("mutagen")) mutagen_calls.push_back(call.line());
    // The session probe runs only after the rules were fetched, so the skip rows expect nothing
    // after "mutagen version".
    const bool fetched = c.server != Server::unreachable && c.server != Server::garbage &&
                         c.server != Server::cannot_start;
    std::vector<std::string> want = {"mutagen version"};
    if (fetched) want.push_back("mutagen sync list ovik-code");
    for (const auto& line : c.after_probe) want.push_back(line);
    if (c.created) want.push_back(create_line(*c.created, code));
    EXPECT_EQ(mutagen_calls, want);
    EXPECT_EQ(read_sync_spec(config), c.stored);
    // The code folder exists exactly when a create was expected, so no other path creates it.
    EXPECT_EQ(fs::is_directory(code), c.created.has_value());
  }
}

// A FakeSystem with no handlers reports every program as not found.
TEST_F(CodeSyncPass, MutagenMissingRunsNothingElse) {
  FakeSystem system;  // every program is "not found"
  laptop::MemoryProgress progress;
  ASSERT_TRUE(setup_file_sync(system, config, code, progress));
  EXPECT_EQ(progress.text(),
            "  Mutagen is not installed, so nothing syncs yet. Install it (macOS: brew install "
            "mutagen-io/mutagen/mutagen; Linux: https://mutagen.io/documentation/introduction/installation) and rerun "
            "ovik laptop connect.\n");
  // Only the version probe runs; there is no ssh fetch and no other call.
  EXPECT_EQ(system.call_lines(), (std::vector<std::string>{"mutagen version"}));
  EXPECT_FALSE(fs::exists(config / "sync.json"));
}

// Real processes (FakeBin scripts run through RealSystem) meet a seeded session with ignores {a}
// while the server asks for {a,b}, which forces the flush step.
TEST_F(CodeSyncPass, FailedFlushChangesNothing) {
  test::FakeBin bin;
  test::FakeMutagen mutagen(bin);
  auto old = mutagen.seed("ovik-code", code.string(), "ovik:Code", "two-way-resolved", {"a"});
  mutagen.fail("flush", "Error: unable to flush session: unable to connect to beta: connection timed out\n");
  // shell_quote keeps the JSON as one argument, and the '%s' format prints it without treating its
  // backslashes or percent signs as escapes.
  bin.add("ssh", "printf '%s' " + laptop::shell_quote(json_of(rules(true, {"a", "b"}))) + "\n");
  ASSERT_TRUE(write_sync_spec(config, rules(true, {"a"})));
  const std::string before = read_text(config / "sync.json");

  laptop::RealSystem system;
  laptop::MemoryProgress progress;
  auto result = setup_file_sync(system, config, code, progress);
  // A failed flush fails the whole pass, unlike an unreadable server, which only skips it.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "cannot finish syncing before applying the new rules: Error: unable to flush session: unable to connect "
            "to beta: connection timed out");
  // The old session, its patterns and sync.json are unchanged byte for byte. Flush was the last
  // mutagen call, so terminate never ran.
  auto left = mutagen.sessions();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].identifier, old.identifier);
  EXPECT_EQ(left[0].ignores, std::vector<std::string>{"a"});
  EXPECT_EQ(read_text(config / "sync.json"), before);
  EXPECT_EQ(mutagen.call_lines().back(), "sync flush ovik-code");
}

TEST_F(CodeSyncPass, FailedCreateIsReported) {
  FakeSystem system;
  system.on("mutagen", {"version"}, FakeSystem::ok());
  system.on("ssh", {"ovik", "cat .config/ovik/sync.json"}, FakeSystem::ok(json_of(rules(true, {"a"}))));
  // The session list probe has no handler here, yet the pass still reaches create.
  system.on_prefix("mutagen", {"sync", "create"}, FakeSystem::failed("\n Error: unable to connect to beta \n"));
  laptop::MemoryProgress progress;
  auto result = setup_file_sync(system, config, code, progress);
  ASSERT_FALSE(result);
  // Surrounding whitespace and newlines are trimmed from Mutagen's error output in the message.
  EXPECT_EQ(result.error().text(), "starting the file sync failed: Error: unable to connect to beta");
  // The laptop copy is written only after a successful create.
  EXPECT_FALSE(fs::exists(config / "sync.json"));
}

TEST_F(CodeSyncPass, SessionProbeThatCannotStartIsAnError) {
  FakeSystem system;
  system.on("mutagen", {"version"}, FakeSystem::ok());
  system.on("ssh", {"ovik", "cat .config/ovik/sync.json"}, FakeSystem::ok(json_of(rules(true, {"a"}))));
  // A session probe that cannot start is an error. The OS error text is passed up with no prefix,
  // as the expected "Input/output error (os error 5)" shows.
  system.fail("mutagen", EIO);
  laptop::MemoryProgress progress;
  auto result = setup_file_sync(system, config, code, progress);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Input/output error (os error 5)");
}

// Returning projects move whole into the keep folder before the new session.
struct ReturnCase {
  const char* name;
  SyncSpec server;
  SyncSpec laptop;
  std::vector<std::string> on_laptop;  // project folders present in the code folder
  // The project folders expected to end up in the keep folder.
  std::vector<std::string> moved;
};

TEST_F(CodeSyncPass, ReturningProjectsTable) {
  // Row two: sync was off on the laptop, and the server lists web, api, old, .hidden and gone.
  // Only web and api are expected to move. old stays server only, .hidden stays in place, and gone
  // is not on the laptop. In row one only api moves, because web was already synced. In row three
  // the server keeps api server only with sync off, so nothing moves.
  const ReturnCase cases[] = {
      {"server-only project comes back", rules(true, {"x"}, {}, {"api", "web"}), rules(true, {"x"}, {"api"}),
       {"api", "web"}, {"api"}},
      {"sync was off on the laptop", rules(true, {"x"}, {"old"}, {"web", "api", "old", ".hidden", "gone"}),
       rules(false, {}), {"web", "api", "old", ".hidden"}, {"web", "api"}},
      {"still server only", rules(false, {}, {"api"}, {"api"}), rules(true, {}, {"api"}), {"api"}, {}},
      {"nothing on the laptop", rules(true, {}, {}, {"api"}), rules(true, {}, {"api"}), {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.path() / ".config");
    fs::remove_all(code);
    // The keep folder sits next to the code folder as Code-ovik-old. Clearing it lets each row
    // count only its own keep.
    fs::remove_all(home / "Code-ovik-old");
    ASSERT_TRUE(write_sync_spec(config, c.laptop));
    // Each project's main.c holds the project's name, so a moved copy can be checked by its
    // content.
    for (const auto& p : c.on_laptop) write_text(code / p / "main.c", p);

    FakeSystem system;
    system.on("mutagen", {"version"}, FakeSystem::ok());
    system.on("ssh", {"ovik", "cat .config/ovik/sync.json"}, FakeSystem::ok(json_of(c.server)));
    system.on("mutagen", {"sync", "list", "ovik-code"}, FakeSystem::ok());
    system.on_prefix("mutagen", {"sync", "flush"}, FakeSystem::ok());
    system.on_prefix("mutagen", {"sync", "terminate"}, FakeSystem::ok());
    std::vector<std::string> present_at_create;
    // Records which project folders still exist when a mutagen call reaches this catch-all. The
    // check near the end of the loop uses that record to show the moves happened before the
    // create.
    system.on_any("mutagen", [&](const FakeSystem::Call&) -> laptop::Expected<laptop::CommandOutput> {
      for (const auto& p : c.on_laptop)
        if (fs::exists(code / p)) present_at_create.push_back(p);
      return FakeSystem::ok();
    });

    laptop::MemoryProgress progress;
    auto result = setup_file_sync(system, config, code, progress);
    ASSERT_TRUE(result) << result.error().text();

    std::vector<fs::path> keeps;
    if (fs::exists(home / "Code-ovik-old"))
      for (const auto& e : fs::directory_iterator(home / "Code-ovik-old")) keeps.push_back(e.path());
    // Rows with nothing moved must leave no keep folder and print no "Syncing again" notice.
    if (c.moved.empty()) {
      EXPECT_TRUE(keeps.empty());
      EXPECT_EQ(progress.text().find("Syncing again"), std::string::npos);
      continue;
    }
    // One pass makes a single subfolder whose name is the Unix time in seconds; it may differ from
    // now by up to 5 seconds.
    ASSERT_EQ(keeps.size(), 1u);
    const std::string secs = keeps[0].filename().string();
    EXPECT_NEAR(std::stoll(secs), std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch()).count(), 5);
    std::string names;
    for (const auto& m : c.moved) {
      // Names are joined with ", " in moved order, giving "web, api" for row two, to match the
      // notice.
      names += (names.empty() ? "" : ", ") + m;
      EXPECT_EQ(read_text(keeps[0] / m / "main.c"), m);
      EXPECT_FALSE(fs::exists(code / m));
    }
    // The create ran after the moves, when the server had sync on.
    if (c.server.enabled) {
      for (const auto& m : c.moved)
        EXPECT_EQ(std::count(present_at_create.begin(), present_at_create.end(), m), 0) << m;
    }
    EXPECT_NE(progress.text().find(fmt::format("  Syncing again from the server: {}. The older laptop copies are in {}.\n",
                                               names, keeps[0].string())),
              std::string::npos)
        << progress.text();
  }
}

// keep_folder puts <parent>/<name>-ovik-old/<seconds>. A trailing slash is ignored, so src/
// becomes src-ovik-old. For the root folder, which has no name, the name Code is used.
TEST(CodeSyncKeepFolder, Paths) {
  EXPECT_EQ(keep_folder("/home/u/Code", 1700000000), fs::path("/home/u/Code-ovik-old/1700000000"));
  EXPECT_EQ(keep_folder("/home/u/src/", 5), fs::path("/home/u/src-ovik-old/5"));
  EXPECT_EQ(keep_folder("/", 0), fs::path("/Code-ovik-old/0"));
}

// A pass with nothing to change still names the server-only folders that remain on the laptop (api
// and .cache, not the absent gone) and deletes none of them.
TEST_F(CodeSyncPass, ServerOnlyNoticeOnEveryPass) {
  const SyncSpec server = rules(true, {"x"}, {"api", ".cache", "gone"});
  write_text(code / "api/a", "");
  write_text(code / ".cache/a", "");
  ASSERT_TRUE(write_sync_spec(config, server));
  FakeSystem system;
  system.on("mutagen", {"version"}, FakeSystem::ok());
  system.on("ssh", {"ovik", "cat .config/ovik/sync.json"}, FakeSystem::ok(json_of(server)));
  // No flush, terminate or create handlers are set, so an up-to-date pass must call none of them.
  system.on("mutagen", {"sync", "list", "ovik-code"}, FakeSystem::ok());
  laptop::MemoryProgress progress;
  ASSERT_TRUE(setup_file_sync(system, config, code, progress));
  EXPECT_EQ(progress.text(),
            fmt::format("  The sync session is up to date.\n  Server only, no longer synced: api, .cache. The copies in "
                        "{} can be deleted.\n",
                        code.string()));
  // server_only entries are appended after the plain ignores, anchored with a leading "/". Here
  // .cache gets no pattern, even though the notice names it.
  EXPECT_EQ(ignore_rules(server), (std::vector<std::string>{"x", "/api", "/gone"}));
  EXPECT_TRUE(fs::exists(code / "api/a"));
}

// The rules as the real server's `cat` answers them, over the loopback sshd.
class CodeSyncServer : public ::testing::Test {
 protected:
  // Members are built in declaration order. HOME points at the temporary home before the fake
  // programs and the sshd are set up, and they are torn down in reverse.
  test::TempHome home;
  test::FakeBin bin;
  test::FakeMutagen mutagen{bin};
  test::Sshd sshd;
  fs::path config = home / ".config/ovik";
  fs::path code = home / "Code";
  laptop::RealSystem system;
};

// The server home starts empty, so cat finds no rules file; the first creation prints nothing.
TEST_F(CodeSyncServer, MissingServerFileGivesBuiltInRules) {
  laptop::MemoryProgress progress;
  ASSERT_TRUE(setup_file_sync(system, config, code, progress)) << progress.text();
  EXPECT_EQ(progress.text(), "");
  auto made = mutagen.sessions_named("ovik-code");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].mode, "two-way-resolved");
  EXPECT_EQ(made[0].ignores, defaults());
  EXPECT_EQ(made[0].alpha, code.string());
  EXPECT_EQ(made[0].beta, "ovik:Code");
  EXPECT_EQ(read_sync_spec(config), default_sync_spec());

  // A second pass finds everything in place.
  laptop::MemoryProgress again;
  // The second pass finds the session and matching rules, so it adds no session.
  ASSERT_TRUE(setup_file_sync(system, config, code, again));
  EXPECT_EQ(again.text(), "  The sync session is up to date.\n");
  EXPECT_EQ(mutagen.sessions().size(), 1u);
}

TEST_F(CodeSyncServer, ServerRulesAreApplied) {
  // big is both server only and a project; it becomes the anchored pattern /big after dist.
  write_text(sshd.server_home() / ".config/ovik/sync.json",
             R"({"version": 4, "enabled": true, "ignores": ["dist"], "server_only": ["big"], "projects": ["big"]})");
  laptop::MemoryProgress progress;
  ASSERT_TRUE(setup_file_sync(system, config, code, progress)) << progress.text();
  auto made = mutagen.sessions_named("ovik-code");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].ignores, (std::vector<std::string>{"dist", "/big"}));
  // The laptop copy takes the server's version number.
  EXPECT_EQ(read_sync_spec(config)->version, 4u);

  // Adding a pattern on the server: flush, terminate and create, in order.
  write_text(sshd.server_home() / ".config/ovik/sync.json",
             R"({"version": 5, "enabled": true, "ignores": ["dist", "tmp"], "server_only": ["big"]})");
  // Clearing the calls leaves only the second pass's calls to compare.
  mutagen.clear_calls();
  laptop::MemoryProgress second;
  ASSERT_TRUE(setup_file_sync(system, config, code, second));
  EXPECT_EQ(second.text(), "  Applied the new sync rules.\n");
  // FakeMutagen records arguments without the program name.
  EXPECT_EQ(mutagen.call_lines(),
            (std::vector<std::string>{"version", "sync list ovik-code", "sync flush ovik-code",
                                      "sync terminate ovik-code",
                                      "sync create --name ovik-code --mode two-way-resolved --ignore=dist "
                                      "--ignore=tmp --ignore=/big " + code.string() + " ovik:Code"}));
  ASSERT_EQ(mutagen.sessions().size(), 1u);
}

TEST_F(CodeSyncServer, UnreadableServerFileSkipsThePass) {
  // A folder in place of sync.json makes cat fail with "Is a directory". That failure skips the
  // pass, whereas a missing file leads to the built-in rules.
  fs::create_directories(sshd.server_home() / ".config/ovik/sync.json");  // a folder: cat fails differently
  ASSERT_TRUE(write_sync_spec(config, rules(true, {"mine"})));
  mutagen.seed("ovik-code", code.string(), "ovik:Code", "two-way-resolved", {"mine"});
  laptop::MemoryProgress progress;
  ASSERT_TRUE(setup_file_sync(system, config, code, progress));
  EXPECT_EQ(progress.text(),
            "  warning: cannot read the sync rules on the server, so the sync stays as it is: cat: "
            ".config/ovik/sync.json: Is a directory\n");
  // The seeded session's patterns and the laptop copy stay as they were.
  EXPECT_EQ(mutagen.sessions()[0].ignores, std::vector<std::string>{"mine"});
  EXPECT_EQ(read_sync_spec(config), rules(true, {"mine"}));
}

}  // namespace
}  // namespace ovik::sync
