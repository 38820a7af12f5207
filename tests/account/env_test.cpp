// Project variables: the `.env` parser, the name rules, the page's Var and the
// order of env_save's checks, against a scripted System.

#include <gtest/gtest.h>

#include "account/commands.hpp"
#include "account/env.hpp"
#include "tests/support/fake_system.hpp"

namespace ovik::account {
namespace {

using test::FakeSystem;
using Vars = std::vector<Var>;

// export needs exactly one space before the name. The name and an unquoted value are trimmed, and
// " #" starts a comment only after a space. A value counts as quoted only when its quotes enclose
// the rest of the line, so "\"a b\" # note" keeps its quotes. Double quotes turn \n into a line
// feed, \" into a quote, and drop the backslash before other letters. Single quotes keep text as
// written, and a lone quote stays.
TEST(ParseDotenv, OneLineEach) {
  struct Case {
    std::string line;
    Vars vars;
  } cases[] = {
      {"export FOO=1", {{"FOO", "1"}}},
      {"  export FOO=1", {{"FOO", "1"}}},
      {"export  FOO=1", {}},
      {"FOO = bar", {{"FOO", "bar"}}},
      {"FOO=bar # note", {{"FOO", "bar"}}},
      {"FOO=bar#note", {{"FOO", "bar#note"}}},
      {"FOO= #x", {{"FOO", "#x"}}},
      {R"(FOO="a\nb")", {{"FOO", "a\nb"}}},
      {R"(FOO="a\tb")", {{"FOO", "atb"}}},
      {R"(FOO="say \"hi\"")", {{"FOO", "say \"hi\""}}},
      {R"(FOO="end\")", {{"FOO", "end\\"}}},
      {R"(FOO='a\nb')", {{"FOO", R"(a\nb)"}}},
      {R"(FOO="a b" # note)", {{"FOO", R"("a b")"}}},
      {"FOO=", {{"FOO", ""}}},
      {"FOO=\"", {{"FOO", "\""}}},
      {"FOO=''", {{"FOO", ""}}},
      {"FOO=\"x", {{"FOO", "\"x"}}},
      {"1FOO=x", {}},
      {"MY-VAR=x", {}},
      {"# FOO=x", {}},
      {"FOO", {}},
      {"FOO.BAR=x", {{"FOO.BAR", "x"}}},
      {"_X=1", {{"_X", "1"}}},
      {"FOO=a=b", {{"FOO", "a=b"}}},
      {"  FOO=  spaced value  ", {{"FOO", "spaced value"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_dotenv(c.line), c.vars) << c.line;
}

// A repeated name keeps its first position and takes the later value, so BAR stays second.
TEST(ParseDotenv, KeepsTheFirstPlaceAndTheLastValue) {
  EXPECT_EQ(parse_dotenv("FOO=1\nBAR=2\nFOO=2\n"), (Vars{{"FOO", "2"}, {"BAR", "2"}}));
}

// Every line feed becomes CRLF, yet both texts must parse alike, including the trailing space
// after 'z' and the blank line.
TEST(ParseDotenv, CarriageReturnLineEndsParseTheSame) {
  std::string lf = "# comment\nexport A=1\nB=\"x y\"\nC='z' \nD=d # note\n\nE=\n";
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(parse_dotenv(crlf), parse_dotenv(lf));
  EXPECT_EQ(parse_dotenv(lf), (Vars{{"A", "1"}, {"B", "x y"}, {"C", "z"}, {"D", "d"}, {"E", ""}}));
  // The last line has no line ending and still counts.
  EXPECT_EQ(parse_dotenv("A=1\r\nB=2"), (Vars{{"A", "1"}, {"B", "2"}}));
}

// A name starts with a letter or underscore and continues with letters, digits, underscores or
// dots. A non-ASCII byte sequence is refused.
TEST(Names, VariableNameRule) {
  for (std::string good : {"A", "_", "_X", "a.b", "A1_.z"}) EXPECT_TRUE(is_env_var_name(good)) << good;
  for (std::string bad : {"", "1A", ".A", "A-B", "A B", "-A", "A=", "\xc3\xa9"}) {
    EXPECT_FALSE(is_env_var_name(bad)) << bad;
  }
}

TEST(Names, QuotedLiteral) {
  EXPECT_EQ(quoted_literal("my app"), R"("my app")");
  EXPECT_EQ(quoted_literal("a\"b\\c"), R"("a\"b\\c")");
  // The explicit length keeps the trailing NUL.
  EXPECT_EQ(quoted_literal(std::string("\t\n\r\0", 4)), R"("\t\n\r\0")");
  EXPECT_EQ(quoted_literal("\x1b\x7f"), R"("\u{1b}\u{7f}")");
  EXPECT_EQ(quoted_literal("\xc2\x85"), R"("\u{85}")");
  EXPECT_EQ(quoted_literal("caf\xc3\xa9 'x'"), "\"caf\xc3\xa9 'x'\"");
}

// Each element must be an object with string key and value. Extra members and member order do not
// matter, and each reason names the missing or duplicate field or the type found against the one
// expected.
TEST(ReadVars, ObjectsWithBothStringMembers) {
  auto vars = read_vars(json::parse(R"([{"key":"A","value":"1","extra":true},{"value":"2","key":"B"}])").value());
  ASSERT_TRUE(vars);
  EXPECT_EQ(*vars, (Vars{{"A", "1"}, {"B", "2"}}));
  struct Case {
    std::string json, reason;
  } cases[] = {
      {R"([{"key":"A"}])", "missing field `value`"},
      {R"([{"key":"A","value":"1","key":"B"}])", "duplicate field `key`"},
      {R"([{"key":"A","value":1}])", "invalid type: integer `1`, expected a string"},
      {R"([["A","1"]])", "invalid type: sequence, expected struct Var"},
      {R"([null])", "invalid type: null, expected struct Var"},
      {R"({"key":"A","value":"1"})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto read = read_vars(json::parse(c.json, json::ParseOptions{.positions = false}).value());
    ASSERT_FALSE(read) << c.json;
    EXPECT_EQ(read.error().reason, c.reason) << c.json;
  }
}

// The cat command discards errors and ends in "|| true", so a missing .env reads as empty. The
// variables come back in the file's order.
TEST(EnvRead, AnswersTheParsedFileAsVarObjects) {
  FakeSystem system;
  system.on("ssh", {"ovik", "cat Code/web.app/.env 2>/dev/null || true"}, FakeSystem::ok("B=2\nA=\"x\"\n"));
  auto vars = env_read(system, "web.app");
  ASSERT_TRUE(vars) << vars.error().text();
  EXPECT_EQ(json::compact(*vars).value(), R"([{"key":"B","value":"2"},{"key":"A","value":"x"}])");
}

// The project name is checked before ssh runs; a parent path, a space with a semicolon, and the
// empty name are all refused.
TEST(EnvRead, ABadProjectRunsNothing) {
  FakeSystem system;
  EXPECT_EQ(env_read(system, "../etc").error().text(), R"("../etc" is not a project folder)");
  EXPECT_EQ(env_read(system, "a b;rm").error().text(), R"("a b;rm" is not a project folder)");
  EXPECT_EQ(env_read(system, "").error().text(), R"("" is not a project folder)");
  EXPECT_TRUE(system.calls.empty());
}

// ssh's message is trimmed and prefixed with the file that could not be read.
TEST(EnvRead, ASshFailure) {
  FakeSystem system;
  system.on_prefix("ssh", {"ovik"}, FakeSystem::failed("ssh: connect to host x port 22: Connection refused\n"));
  EXPECT_EQ(env_read(system, "web").error().text(),
            "cannot read web/.env: ssh: connect to host x port 22: Connection refused");
}

// Lines are trimmed of spaces and carriage returns. Names starting with a dot or dash, and names
// with a space, are dropped. Duplicates and the server's order are kept.
TEST(EnvProjects, KeepsProjectNamesInTheServersOrder) {
  FakeSystem system;
  system.on("ssh", {"ovik", "ls -1 Code"}, FakeSystem::ok("zeta\r\nmy app\n.hidden\nalpha\n  beta  \nzeta\n-x\n"));
  EXPECT_EQ(env_projects(system).value(), (std::vector<std::string>{"zeta", "alpha", "beta", "zeta"}));

  FakeSystem none;
  none.on("ssh", {"ovik", "ls -1 Code"}, FakeSystem::failed("ls: cannot access 'Code': No such file or directory\n"));
  EXPECT_EQ(env_projects(none).error().text(),
            "cannot list the projects: ls: cannot access 'Code': No such file or directory");
}

// Every check runs before any ssh call: the project, then each set name, then each unset name,
// then line breaks in values. A bad unset name is therefore reported even when an earlier value
// has a line break.
TEST(EnvSave, ChecksEverythingFirstInOrder) {
  struct Case {
    std::string name, project;
    Vars set;
    std::vector<std::string> unset;
    std::string error;
  } cases[] = {
      {"bad project and bad name", "no/such", {{"1BAD", "x"}}, {}, R"("no/such" is not a project folder)"},
      {"bad set name", "web", {{"OK", "1"}, {"BAD-NAME", "x"}}, {"ALSO BAD"}, R"("BAD-NAME" is not a valid variable name)"},
      {"bad unset name", "web", {{"OK", "1"}}, {"FINE", "-rf"}, R"("-rf" is not a valid variable name)"},
      {"line break and bad unset name", "web", {{"A", "x\ny"}}, {"b c"}, R"("b c" is not a valid variable name)"},
      {"line break", "web", {{"A", "ok"}, {"B", "x\ny"}}, {"C"}, "B has a line break; put it on one line"},
  };
  for (const auto& c : cases) {
    FakeSystem system;
    auto saved = env_save(system, c.project, c.set, c.unset);
    ASSERT_FALSE(saved) << c.name;
    EXPECT_EQ(saved.error().text(), c.error) << c.name;
    EXPECT_TRUE(system.calls.empty()) << c.name;
  }
}

// Values go on standard input unchanged, one NAME=value line each; a "#" is not cut, and a
// carriage return is not refused. The names to unset follow as arguments in a second call with no
// input.
TEST(EnvSave, SetsOnStandardInputThenUnsets) {
  FakeSystem system;
  system.on_prefix("ssh", {"ovik"}, FakeSystem::ok());
  ASSERT_TRUE(env_save(system, "web", {{"A", "1 # not a comment"}, {"B", "with\rreturn"}}, {"C", "D.E"}));
  ASSERT_EQ(system.calls.size(), 2u);
  EXPECT_EQ(system.calls[0].args, (std::vector<std::string>{"ovik", "ovik project env set web --stdin"}));
  EXPECT_EQ(system.calls[0].input, "A=1 # not a comment\nB=with\rreturn\n");
  EXPECT_EQ(system.calls[1].args, (std::vector<std::string>{"ovik", "ovik project env unset web C D.E"}));
  EXPECT_FALSE(system.calls[1].input.has_value());
}

// The exact rule is added before the catch-all so the set call fails. That failure stops the save,
// so B is never unset.
TEST(EnvSave, AFailedSetRunsNoUnset) {
  FakeSystem system;
  system.on("ssh", {"ovik", "ovik project env set web --stdin"}, FakeSystem::failed("ovik: the project is locked\n"));
  system.on_prefix("ssh", {"ovik"}, FakeSystem::ok());
  auto saved = env_save(system, "web", {{"A", "1"}}, {"B"});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(), "ovik: the project is locked");
  EXPECT_EQ(system.calls.size(), 1u);
}

// With nothing to set or unset nothing runs; with only names to unset, the set call is skipped.
TEST(EnvSave, OnlyWhatIsGivenRuns) {
  FakeSystem system;
  system.on_prefix("ssh", {"ovik"}, FakeSystem::ok());
  ASSERT_TRUE(env_save(system, "web", {}, {}));
  EXPECT_TRUE(system.calls.empty());
  ASSERT_TRUE(env_save(system, "web", {}, {"A"}));
  ASSERT_EQ(system.call_lines(), std::vector<std::string>{"ssh ovik ovik project env unset web A"});
}

}  // namespace
}  // namespace ovik::account
