// The server commands over a real ssh to the loopback sshd fixture, where a
// small fake `ovik` tool in the server's bin/ logs its arguments and standard
// input and answers as each test says; ls, cat and the shell are the real ones.

#include <gtest/gtest.h>

#include "account/commands.hpp"
#include "account/server.hpp"
#include "tests/support/sshd.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovik::account {
namespace {

// Runs the same account functions over a real ssh into the Sshd fixture, so a real remote shell
// parses the quoted command lines. SetUp installs kFakeOvik as bin/ovik on the server. Each run of
// it numbers itself through a count file, saves its arguments NUL-separated and its standard input
// under that number, then prints the out and err files and exits with the status file. answer()
// writes those three files and calls() reads the numbered logs back in order, so a test sets an
// answer, makes its calls, then inspects the log.
constexpr const char* kFakeOvik =
    "#!/bin/sh\n"
    "d=\"$HOME/.fake-ovik\"\n"
    "mkdir -p \"$d\"\n"
    "n=$(( $(cat \"$d/count\" 2>/dev/null || echo 0) + 1 ))\n"
    "echo \"$n\" > \"$d/count\"\n"
    "printf '%s\\0' \"$@\" > \"$d/args.$n\"\n"
    "cat > \"$d/stdin.$n\"\n"
    "[ ! -f \"$d/out\" ] || cat \"$d/out\"\n"
    "[ ! -f \"$d/err\" ] || cat \"$d/err\" >&2\n"
    "exit \"$(cat \"$d/status\" 2>/dev/null || echo 0)\"\n";

struct ToolCall {
  std::vector<std::string> args;
  std::string input;
};

class Server : public ::testing::Test {
 protected:
  // Runs before each test, so the fake tool is in place before any call reaches the server.
  void SetUp() override { test::write_text(sshd.server_home() / "bin/ovik", kFakeOvik, true); }

  // All three files are rewritten each time, so an earlier error or status does not carry over;
  // one answer serves every call until the next answer().
  void answer(const std::string& out, const std::string& err = "", int status = 0) {
    auto d = sshd.server_home() / ".fake-ovik";
    test::write_text(d / "out", out);
    test::write_text(d / "err", err);
    test::write_text(d / "status", std::to_string(status));
  }

  std::vector<ToolCall> calls() const {
    auto d = sshd.server_home() / ".fake-ovik";
    std::vector<ToolCall> out;
    // Stops at the first missing number, matching the count the script keeps from 1 upward.
    for (int n = 1; std::filesystem::exists(d / ("args." + std::to_string(n))); ++n) {
      ToolCall call;
      std::string raw = test::read_text(d / ("args." + std::to_string(n)));
      // NUL separators keep arguments with spaces or quotes whole; each argument ends in a NUL, so
      // the find after the last one fails and ends the loop.
      for (std::size_t start = 0, end; (end = raw.find('\0', start)) != std::string::npos; start = end + 1) {
        call.args.push_back(raw.substr(start, end - start));
      }
      call.input = test::read_text(d / ("stdin." + std::to_string(n)));
      out.push_back(std::move(call));
    }
    return out;
  }

  test::TempHome home;
  test::Sshd sshd;
  laptop::RealSystem system;
};

using Args = std::vector<std::string>;

TEST_F(Server, AnAccountWithATokenGetsItOnStandardInputOnly) {
  answer("added work\n");
  // The token mixes shell substitution, both quote kinds and a backtick; if it reached a shell
  // command line, the touch would create the pwned file checked below.
  const std::string token = "ghp_$(touch pwned)'\"` x";
  auto added = git_add_account(system, "o'neil", "github.com", {"acme", " ", " big co "}, token, " me ");
  ASSERT_TRUE(added) << added.error().text();
  EXPECT_EQ(*added, "added work");
  auto log = calls();
  ASSERT_EQ(log.size(), 1u);
  // The name arrives with its quote intact and the blank owner dropped, which shows the quoting
  // survived a real shell.
  EXPECT_EQ(log[0].args, (Args{"git", "account", "add", "o'neil", "--host", "github.com", "--owner", "acme", "--owner",
                               "big co", "--token", "--user", "me"}));
  EXPECT_EQ(log[0].input, token);
  EXPECT_FALSE(std::filesystem::exists(sshd.server_home() / "pwned"));
}

TEST_F(Server, ABlankTokenSendsNoTokenAndNoUser) {
  answer("added\n");
  ASSERT_TRUE(git_add_account(system, "work", "gitlab.com", {}, std::string("  "), std::string("me")));
  auto log = calls();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].args, (Args{"git", "account", "add", "work", "--host", "gitlab.com"}));
  // The fake tool reads standard input on every run, so an empty capture shows nothing was sent.
  EXPECT_EQ(log[0].input, "");
}

TEST_F(Server, TheOtherGitCommands) {
  answer("ok\n");
  ASSERT_TRUE(git_remove_account(system, "a b"));
  ASSERT_TRUE(git_test(system, "git@github.com:acme/app.git", true));
  ASSERT_TRUE(git_trust(system, "git.example", "SHA256:x/y+z"));
  auto log = calls();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].args, (Args{"git", "account", "remove", "a b"}));
  EXPECT_EQ(log[1].args, (Args{"git", "test", "git@github.com:acme/app.git", "--write"}));
  EXPECT_EQ(log[2].args, (Args{"git", "trust", "git.example", "--fingerprint", "SHA256:x/y+z"}));
}

TEST_F(Server, TheToolsErrorWithoutItsName) {
  // Exit status 1 with a prefixed message on standard error: the answer is that message without
  // the prefix and trailing newline.
  answer("", "ovik: no account named x\n", 1);
  auto removed = git_remove_account(system, "x");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().text(), "no account named x");
}

TEST_F(Server, StatusAndKey) {
  answer(R"({"accounts":[{"name":"work"}],"pending_hosts":[],"public_key":"ssh-ed25519 AAAA"})" "\n");
  auto status = git_status(system);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ((*status)["accounts"][0]["name"], "work");
  EXPECT_EQ(calls()[0].args, (Args{"git", "status", "--json"}));

  answer("ssh-ed25519 AAAA dev@server\nsecond\n");
  EXPECT_EQ(git_default_key(system).value(), "ssh-ed25519 AAAA dev@server");

  answer("unknown command\n");
  EXPECT_EQ(git_status(system).error().text(), "the server sent an unreadable Git status; update ovik on the server");
}

TEST_F(Server, Projects) {
  // The answer is sorted and leaves out .hidden and "my app", so a leading dot and a space each
  // exclude a folder.
  for (auto name : {"web", "my app", ".hidden", "alpha", "api-2"}) {
    std::filesystem::create_directories(sshd.server_home() / "Code" / name);
  }
  auto projects = env_projects(system);
  ASSERT_TRUE(projects) << projects.error().text();
  EXPECT_EQ(*projects, (Args{"alpha", "api-2", "web"}));
}

TEST_F(Server, NoCodeFolder) {
  // Without a Code folder ls fails, and its message follows the fixed prefix.
  auto projects = env_projects(system);
  ASSERT_FALSE(projects);
  EXPECT_TRUE(projects.error().text().starts_with("cannot list the projects: ls: ")) << projects.error().text();
}

TEST_F(Server, ReadsAProjectsEnvFile) {
  // CRLF line ends, a comment, export and both quote styles: values come back unquoted and the
  // comment is dropped.
  test::write_text(sshd.server_home() / "Code/web/.env", "# db\r\nexport DB_URL=\"postgres://x\"\r\nKEY='a b'\r\n");
  std::filesystem::create_directories(sshd.server_home() / "Code/empty");
  auto vars = env_read(system, "web");
  ASSERT_TRUE(vars) << vars.error().text();
  EXPECT_EQ(json::compact(*vars).value(),
            R"([{"key":"DB_URL","value":"postgres://x"},{"key":"KEY","value":"a b"}])");
  EXPECT_EQ(json::compact(env_read(system, "empty").value()).value(), "[]");
  // A project with no .env and a project folder that does not exist both read as an empty list.
  EXPECT_EQ(json::compact(env_read(system, "missing").value()).value(), "[]");
}

TEST_F(Server, SavesThroughTheTool) {
  answer("");
  // The sets go first as KEY=VALUE lines on standard input with --stdin; then one unset call lists
  // every removed key as an argument.
  ASSERT_TRUE(env_save(system, "web", {{"A", "1"}, {"SECRET", "p'w $(x)"}}, {"OLD", "GONE.X"}));
  auto log = calls();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].args, (Args{"project", "env", "set", "web", "--stdin"}));
  EXPECT_EQ(log[0].input, "A=1\nSECRET=p'w $(x)\n");
  EXPECT_EQ(log[1].args, (Args{"project", "env", "unset", "web", "OLD", "GONE.X"}));
  EXPECT_EQ(log[1].input, "");
}

TEST_F(Server, AFailedSetRunsNoUnset) {
  answer("", "ovik: web has no .env yet\n", 1);
  auto saved = env_save(system, "web", {{"A", "1"}}, {"B"});
  ASSERT_FALSE(saved);
  // Unlike git_remove_account above, this error keeps its ovik: prefix, and no unset follows a
  // failed set.
  EXPECT_EQ(saved.error().text(), "ovik: web has no .env yet");
  EXPECT_EQ(calls().size(), 1u);
}

TEST_F(Server, AMissingServerIdFileIsNoId) {
  // The fixture has no server_id file, so cat fails and read_server_id gives no id.
  EXPECT_EQ(read_server_id(system), std::nullopt);
}

}  // namespace
}  // namespace ovik::account
