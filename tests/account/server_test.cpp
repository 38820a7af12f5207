// Server command lines and their answers, against a scripted System.

#include <gtest/gtest.h>

#include "account/commands.hpp"
#include "account/server.hpp"
#include "tests/support/fake_system.hpp"

namespace ovik::account {
namespace {

using test::FakeSystem;

// Checks the command lines that the account functions send through ssh to the host alias ovik, and
// how their output becomes answers. FakeSystem matches a program and argument list to a scripted
// CommandOutput and records each call with its standard input. single_quote is the quoting the
// expected lines use for each supplied word. remote_command is the shared runner whose trimming
// and error text the git_* functions show as well. Option-like words are refused before any call
// is made, and a token travels on standard input rather than in the command line.
TEST(SingleQuote, OneShellWord) {
  EXPECT_EQ(single_quote("plain"), "'plain'");
  // A single quote closes the quoted word, adds an escaped quote and reopens it, so it's becomes
  // 'it'\''s'.
  EXPECT_EQ(single_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(single_quote(""), "''");
  // Inside single quotes the shell expands nothing, so $(), backticks and double quotes pass
  // through unchanged.
  EXPECT_EQ(single_quote("$(x) `y` \"z\""), "'$(x) `y` \"z\"'");
}

TEST(RemoteCommand, AnswersTrimmedOutputOrTheToolsError) {
  struct Case {
    laptop::CommandOutput out;
    bool ok;
    std::string text;
  } cases[] = {
      {FakeSystem::ok("  done\n"), true, "done"},
      {FakeSystem::failed("ovik: no such account\n"), false, "no such account"},
      {FakeSystem::failed("ovik: ovik: twice\n"), false, "ovik: twice"},
      {FakeSystem::failed("  ovik: padded\n"), false, "padded"},
      {FakeSystem::failed("ovik:no space"), false, "ovik:no space"},
      {FakeSystem::failed("Permission denied (publickey).\n"), false, "Permission denied (publickey)."},
      {FakeSystem::failed(""), false, ""},
  };
  // Output is trimmed of surrounding white space, then one leading "ovik: " with its space is cut.
  // So "ovik: ovik: twice" keeps the second prefix, "ovik:no space" stays whole, and other tools'
  // messages pass unchanged.
  for (const auto& c : cases) {
    FakeSystem system;
    system.on("ssh", {"ovik", "ovik git key"}, c.out);
    auto answer = remote_command(system, "ovik git key");
    ASSERT_EQ(answer.has_value(), c.ok);
    EXPECT_EQ(c.ok ? *answer : answer.error().text(), c.text);
  }
  // With no rule for ssh the FakeSystem reports the program as not found, and that error text
  // becomes the answer.
  FakeSystem missing;
  EXPECT_EQ(remote_command(missing, "ovik git key").error().text(), "ssh: not found");
}

TEST(ServerId, ThirtyTwoHexadecimalDigits) {
  struct Case {
    std::optional<laptop::CommandOutput> out;  // nothing: ssh cannot start
    std::optional<std::string> id;
  } cases[] = {
      {FakeSystem::ok("0123456789abcdefABCDEF0123456789\n"), "0123456789abcdefABCDEF0123456789"},
      {FakeSystem::ok(" \t0123456789abcdef0123456789abcdef \r\n"), "0123456789abcdef0123456789abcdef"},
      {FakeSystem::ok("0123456789abcdef0123456789abcde"), std::nullopt},
      {FakeSystem::ok("0123456789abcdef0123456789abcdef0"), std::nullopt},
      {FakeSystem::ok("0123456789abcdef0123456789abcdeg"), std::nullopt},
      {FakeSystem::ok("0123456789abcdef 123456789abcdef"), std::nullopt},
      {FakeSystem::failed("cat: /var/lib/ovik/server_id: No such file", "0123456789abcdef0123456789abcdef"),
       std::nullopt},
      {std::nullopt, std::nullopt},
  };
  // Only trimmed output of exactly 32 hexadecimal digits, in either case, is an id. Thirty-one or
  // 33 digits, a non-hex character, an inner space or a failed command give no id, whatever the
  // failed command printed.
  for (const auto& c : cases) {
    FakeSystem system;
    if (c.out) system.on("ssh", {"ovik", "cat /var/lib/ovik/server_id"}, *c.out);
    else system.fail("ssh", EACCES);
    EXPECT_EQ(read_server_id(system), c.id);
  }
}

TEST(GitAddAccount, CommandLines) {
  struct Case {
    std::string name, host;
    std::vector<std::string> owners;
    std::optional<std::string> token, user;
    std::string line;
    std::optional<std::string> input;
  } cases[] = {
      {"o'neil", "github.com", {}, std::nullopt, std::nullopt,
       "ovik git account add 'o'\\''neil' --host 'github.com'", std::nullopt},
      {"work", "github.com", {"acme", "  ", " big co "}, std::nullopt, std::nullopt,
       "ovik git account add 'work' --host 'github.com' --owner 'acme' --owner 'big co'", std::nullopt},
      {"work", "gitlab.com", {}, "   ", "me", "ovik git account add 'work' --host 'gitlab.com'", std::nullopt},
      {"work", "gitlab.com", {}, "", "me", "ovik git account add 'work' --host 'gitlab.com'", std::nullopt},
      {"work", "gitlab.com", {}, " tok ", "  ", "ovik git account add 'work' --host 'gitlab.com' --token", " tok "},
      {"work", "gitlab.com", {}, "tok", std::nullopt, "ovik git account add 'work' --host 'gitlab.com' --token", "tok"},
      {"work", "gitlab.com", {"a"}, "tok", " me ",
       "ovik git account add 'work' --host 'gitlab.com' --owner 'a' --token --user 'me'", "tok"},
      {"w", "h", {}, std::nullopt, "me", "ovik git account add 'w' --host 'h'", std::nullopt},
  };
  // Owners are trimmed and blank ones dropped. A token that is empty or only white space sends
  // neither --token nor --user. A real token goes untrimmed on standard input after a bare
  // --token, and --user follows only when the trimmed user is not blank.
  for (const auto& c : cases) {
    FakeSystem system;
    // on_prefix answers any ssh call whose arguments begin with ovik, so the recorded call, not
    // the rule, checks the line.
    system.on_prefix("ssh", {"ovik"}, FakeSystem::ok("added\n"));
    auto answer = git_add_account(system, c.name, c.host, c.owners, c.token, c.user);
    ASSERT_TRUE(answer) << c.line;
    EXPECT_EQ(*answer, "added");
    ASSERT_EQ(system.calls.size(), 1u);
    // The whole remote command is one argument after the host alias, so the remote shell is what
    // parses the quoting.
    EXPECT_EQ(system.calls[0].args, (std::vector<std::string>{"ovik", c.line}));
    EXPECT_EQ(system.calls[0].input, c.input) << c.line;
  }
}

TEST(GitCommands, CommandLines) {
  FakeSystem system;
  system.on_prefix("ssh", {"ovik"}, FakeSystem::ok("ok\n"));
  EXPECT_TRUE(git_remove_account(system, "o'neil"));
  // The bool chooses whether --write is appended.
  EXPECT_TRUE(git_test(system, "git@github.com:acme/app.git", false));
  EXPECT_TRUE(git_test(system, "https://github.com/acme/app", true));
  EXPECT_TRUE(git_trust(system, "git.example", "SHA256:abc/def+"));
  EXPECT_EQ(system.call_lines(), (std::vector<std::string>{
                                     "ssh ovik ovik git account remove 'o'\\''neil'",
                                     "ssh ovik ovik git test 'git@github.com:acme/app.git'",
                                     "ssh ovik ovik git test 'https://github.com/acme/app' --write",
                                     "ssh ovik ovik git trust 'git.example' --fingerprint 'SHA256:abc/def+'",
                                 }));
  // None of these commands sends standard input.
  for (const auto& call : system.calls) EXPECT_FALSE(call.input.has_value());
}

TEST(GitCommands, AWordThatLooksLikeAnOptionIsRefused) {
  FakeSystem system;
  system.on_prefix("ssh", {"ovik"}, FakeSystem::ok());
  EXPECT_EQ(git_add_account(system, "--force", "h", {}, std::nullopt, std::nullopt).error().text(),
            "the name must not start with \"-\"");
  EXPECT_EQ(git_add_account(system, "n", "-oProxyCommand=x", {}, std::nullopt, std::nullopt).error().text(),
            "the host must not start with \"-\"");
  EXPECT_EQ(git_remove_account(system, "-a").error().text(), "the name must not start with \"-\"");
  EXPECT_EQ(git_test(system, "--upload-pack=touch x", false).error().text(), "the address must not start with \"-\"");
  EXPECT_EQ(git_trust(system, "-h", "f").error().text(), "the host must not start with \"-\"");
  // Each refusal comes before ssh runs, so nothing was recorded.
  EXPECT_TRUE(system.calls.empty());
  // The fingerprint is not checked for a leading dash, so "-f" is accepted and sent.
  EXPECT_TRUE(git_trust(system, "h", "-f"));
}

TEST(GitDefaultKey, TheFirstLine) {
  struct Case {
    std::string out, key;
  } cases[] = {
      {"ssh-ed25519 AAAA dev@server\r\nsecond line\n", "ssh-ed25519 AAAA dev@server"},
      {"ssh-ed25519 AAAA\n", "ssh-ed25519 AAAA"},
      {"", ""},
  };
  for (const auto& c : cases) {
    FakeSystem system;
    system.on("ssh", {"ovik", "ovik git key"}, FakeSystem::ok(c.out));
    // Only the text before the first line break is kept, without its carriage return; empty output
    // is an empty key, not an error.
    EXPECT_EQ(git_default_key(system).value(), c.key);
  }
}

TEST(GitStatus, PassesTheJsonThroughOrRefusesIt) {
  FakeSystem system;
  // The first rule, given 1, answers only the first call, as the second call's error shows by
  // getting the usage text from the next rule.
  system.on("ssh", {"ovik", "ovik git status --json"},
            FakeSystem::ok(R"({"accounts":[],"public_key":"k","zz":1})" "\n"), 1);
  system.on("ssh", {"ovik", "ovik git status --json"}, FakeSystem::ok("Usage: ovik git [command]\n"));
  // Valid JSON passes through with its keys kept, including unknown ones; text that is not JSON
  // becomes the update message.
  EXPECT_EQ(json::compact(git_status(system).value()).value(), R"({"accounts":[],"public_key":"k","zz":1})");
  EXPECT_EQ(git_status(system).error().text(), "the server sent an unreadable Git status; update ovik on the server");
}

}  // namespace
}  // namespace ovik::account
