// The sync rules file: reading, writing, the built-in rules and the ignore
// patterns a record turns into.
#include <gtest/gtest.h>

#include "sync/rules.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovik::sync {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

// One table row: a label for SCOPED_TRACE, the raw file text, and the record it must yield, or
// nullopt where the text must be refused.
struct ReadCase {
  const char* name;
  const char* text;
  std::optional<SyncSpec> want;
};

// Builds a SyncSpec in field order (version, enabled, ignores, server_only, projects), leaving the
// last two lists empty unless given so rows stay short.
SyncSpec spec(std::uint64_t version, bool enabled, std::vector<std::string> ignores,
              std::vector<std::string> server_only = {}, std::vector<std::string> projects = {}) {
  return SyncSpec{version, enabled, std::move(ignores), std::move(server_only), std::move(projects)};
}

// Each text is checked three ways, and all three must agree: parse_sync_spec on the string, then
// read_sync_spec and load_sync_spec on a sync.json holding it. The rows pin the edges.
// 18446744073709551615, the largest 64-bit unsigned value, is accepted, and one more is refused.
// 2.0 and 1e3 are refused though both equal whole numbers. Duplicates and empties inside ignores
// are kept in order. A repeated key, trailing non-space text, a null optional list and the empty
// string are refused. The array form takes three or five items, never two or six.
TEST(SyncRulesReader, Table) {
  const ReadCase cases[] = {
      {"minimal", R"({"version": 1, "enabled": false, "ignores": []})", spec(1, false, {})},
      {"full", R"({"version": 3, "enabled": true, "ignores": ["a", "", "a"], "server_only": ["api"],
                   "projects": ["web", "api"]})",
       spec(3, true, {"a", "", "a"}, {"api"}, {"web", "api"})},
      {"largest version", R"({"version": 18446744073709551615, "enabled": true, "ignores": []})",
       spec(18446744073709551615ull, true, {})},
      {"unknown keys skipped", R"({"x": {"y": [1, {"z": null}]}, "version": 2, "list": [1,2], "enabled": true,
                                   "ignores": ["n"], "other": null})",
       spec(2, true, {"n"})},
      {"array form, three", R"([5, true, ["x"]])", spec(5, true, {"x"})},
      {"array form, five", R"([5, false, ["x"], ["s"], ["p"]])", spec(5, false, {"x"}, {"s"}, {"p"})},
      {"trailing white space", "{\"version\": 1, \"enabled\": true, \"ignores\": []} \t\r\n", spec(1, true, {})},
      {"missing ignores", R"({"version": 1, "enabled": true})", std::nullopt},
      {"missing version", R"({"enabled": true, "ignores": []})", std::nullopt},
      {"missing enabled", R"({"version": 1, "ignores": []})", std::nullopt},
      {"negative version", R"({"version": -1, "enabled": true, "ignores": []})", std::nullopt},
      {"fraction version", R"({"version": 2.0, "enabled": true, "ignores": []})", std::nullopt},
      {"exponent version", R"({"version": 1e3, "enabled": true, "ignores": []})", std::nullopt},
      {"version too large", R"({"version": 18446744073709551616, "enabled": true, "ignores": []})", std::nullopt},
      {"enabled as string", R"({"version": 1, "enabled": "true", "ignores": []})", std::nullopt},
      {"null projects", R"({"version": 1, "enabled": true, "ignores": [], "projects": null})", std::nullopt},
      {"null version", R"({"version": null, "enabled": true, "ignores": []})", std::nullopt},
      {"number in ignores", R"({"version": 1, "enabled": true, "ignores": ["a", 1]})", std::nullopt},
      {"duplicate key", R"({"version": 1, "version": 2, "enabled": true, "ignores": []})", std::nullopt},
      {"text after the value", R"({"version": 1, "enabled": true, "ignores": []} x)", std::nullopt},
      {"second value", R"({"version": 1, "enabled": true, "ignores": []}{})", std::nullopt},
      {"array too short", R"([1, true])", std::nullopt},
      {"array too long", R"([1, true, [], [], [], 1])", std::nullopt},
      {"not an object", R"("rules")", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parse_sync_spec(c.text);
    if (c.want) {
      // The error text is streamed only when the assertion fails, so a row that is wrongly refused
      // shows why.
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_FALSE(got);
    }
    // For refused rows both file readers must give nullopt rather than an error, so a malformed
    // sync.json reads the same as a missing one.
    TempDir dir;
    write_text(dir / "sync.json", c.text);
    EXPECT_EQ(read_sync_spec(dir.path()), c.want);
    EXPECT_EQ(load_sync_spec(dir.path()), c.want);
  }
}

// A directory without sync.json and a directory that does not exist both read as no record rather
// than failing.
TEST(SyncRulesReader, MissingFileIsNone) {
  TempDir dir;
  EXPECT_EQ(read_sync_spec(dir.path()), std::nullopt);
  EXPECT_EQ(read_sync_spec(dir / "nowhere"), std::nullopt);
}

// The default record is written one item per line with two-space indents. The 32 lines are the
// opening brace, version and enabled, the "ignores": [ line, the 24 default patterns, the closing
// ], server_only and projects, and the closing brace. The last pattern has no trailing comma, and
// the text ends with } and no newline.
TEST(SyncRulesWriter, DefaultRulesFile) {
  auto text = sync_spec_json(default_sync_spec());
  ASSERT_TRUE(text);
  std::vector<std::string> lines;
  // Splits on '\n' and keeps the piece after the last newline, so a trailing newline would add an
  // empty line and break the count.
  for (std::size_t start = 0;;) {
    auto lf = text->find('\n', start);
    lines.push_back(text->substr(start, lf == std::string::npos ? std::string::npos : lf - start));
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  ASSERT_EQ(lines.size(), 1u + 2u + 1u + 24u + 1u + 2u + 1u);
  EXPECT_EQ(lines[0], "{");
  EXPECT_EQ(lines[1], "  \"version\": 0,");
  EXPECT_EQ(lines[2], "  \"enabled\": true,");
  EXPECT_EQ(lines[3], "  \"ignores\": [");
  EXPECT_EQ(lines[4], "    \"node_modules\",");
  EXPECT_EQ(lines[27], "    \"**/macos/Pods\"");
  EXPECT_EQ(lines[28], "  ],");
  EXPECT_EQ(lines[29], "  \"server_only\": [],");
  EXPECT_EQ(lines[30], "  \"projects\": []");
  EXPECT_EQ(lines[31], "}");
  EXPECT_EQ(text->back(), '}');
}

// Quotes, backslashes and tabs come out as JSON escapes, while the non-ASCII letter is written as
// raw UTF-8. write_sync_spec creates the missing parent folders a/b and writes exactly the text
// sync_spec_json gives, and reading it back yields an equal record.
TEST(SyncRulesWriter, EscapesAndRoundTrip) {
  SyncSpec s = spec(7, false, {"quote\"", "back\\slash", "tab\t", "ü"}, {"api"}, {"web", "api"});
  auto text = sync_spec_json(s);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"("quote\"")"), std::string::npos);
  EXPECT_NE(text->find(R"("back\\slash")"), std::string::npos);
  EXPECT_NE(text->find(R"("tab\t")"), std::string::npos);
  EXPECT_NE(text->find("\"ü\""), std::string::npos);
  EXPECT_NE(text->find("  \"projects\": [\n    \"web\",\n    \"api\"\n  ]\n}"), std::string::npos);
  TempDir dir;
  ASSERT_TRUE(write_sync_spec(dir / "a/b", s));
  EXPECT_EQ(read_text(dir / "a/b/sync.json"), *text);
  EXPECT_EQ(read_sync_spec(dir / "a/b"), s);
}

// The default has version 0, sharing on, and no server-only or project names; its ignore rules are
// the 24 patterns in exactly this order.
TEST(SyncRules, DefaultRules) {
  SyncSpec d = default_sync_spec();
  EXPECT_EQ(d.version, 0u);
  EXPECT_TRUE(d.enabled);
  EXPECT_TRUE(d.server_only.empty());
  EXPECT_TRUE(d.projects.empty());
  const std::vector<std::string> want = {
      "node_modules", "vendor", ".DS_Store", "._*", "target", ".phpunit.cache", "public/build", "public/hot",
      "storage/framework", "storage/logs", "**/bin/Debug", "**/bin/Release", "obj", ".gradle", ".ovik-compiled",
      ".dart_tool", ".flutter-plugins", ".flutter-plugins-dependencies", "Generated.xcconfig",
      "flutter_export_environment.sh", "local.properties", "**/flutter/ephemeral", "**/ios/Pods", "**/macos/Pods"};
  EXPECT_EQ(ignore_rules(d), want);
}

// As the rows show, a leading '-' or '_' is fine but a leading '.' is not, which also rules out
// "." and "..". Empty names, spaces, slashes, colons, wildcards and non-ASCII letters are refused.
TEST(SyncRules, SafeProjectNames) {
  const std::pair<const char*, bool> cases[] = {
      {"api", true},   {"-tmp", true},  {"_x", true},    {"a.b-c_D9", true}, {"", false},
      {".", false},    {"..", false},   {".cache", false}, {"a b", false},   {"a/b", false},
      {"ü", false},    {"a:b", false},  {"a*", false},
  };
  for (auto [name, want] : cases) EXPECT_EQ(is_safe_project_name(name), want) << name;
}

// ignore_rules copies ignores unchanged, duplicates and empties included, then appends each safe
// server_only name with a leading '/' in input order, silently dropping the rest. Here {"api",
// ".cache", "a b", "-tmp", "a/b", ""} adds just "/api" and "/-tmp".
TEST(SyncRules, IgnoreRulesAddOnlySafeServerOnlyNames) {
  SyncSpec s = spec(1, true, {"x", "", "x"}, {"api", ".cache", "a b", "-tmp", "a/b", ""});
  EXPECT_EQ(ignore_rules(s), (std::vector<std::string>{"x", "", "x", "/api", "/-tmp"}));
}

// The rules stay an ordered list rather than a set, so swapping two patterns changes the result.
TEST(SyncRules, OrderMatters) {
  SyncSpec a = spec(1, true, {"a", "b"});
  SyncSpec b = spec(1, true, {"b", "a"});
  EXPECT_NE(ignore_rules(a), ignore_rules(b));
}

}  // namespace
}  // namespace ovik::sync
