/*
 * Tests the JSON layer. The parser's error texts name a line and column. Parsed values keep exact
 * 64-bit integers, key order and duplicate keys. Typed readers and the record reader report
 * "invalid type" or "invalid value" reasons. The writers produce pretty and compact forms and
 * escape strings. The UTF-8 helpers replace or reject malformed bytes.
 */
#include <gtest/gtest.h>

#include "json/json.hpp"

namespace ovik::json {
namespace {

// Returns "parsed" on success so that a case expecting an error fails with a readable difference.
std::string fault(std::string_view text) {
  auto v = parse(text);
  return v ? "parsed" : v.error().text();
}

TEST(JsonParse, SyntaxFaultsNameTheirPlace) {
  struct Case { std::string_view text, expected; };
  // Lines and columns are 1-based, and the column is that of the last character read. In {"a" 1}
  // the column is 6, the '1'. For empty input the column is 0.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"\n\n  nux", "expected ident at line 3 column 5"},
      {"01", "invalid number at line 1 column 2"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"1e999", "number out of range at line 1 column 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault(c.text), c.expected) << c.text;
  // Two hundred '[' fail at column 129, so the 129th nested opening is the first one refused.
  EXPECT_EQ(fault(std::string(200, '[')), "recursion limit exceeded at line 1 column 129");
}

TEST(JsonParse, KeepsValuesExactAndInOrder) {
  // Both extremes are kept exactly in their own integer fields, and keys stay in document order
  // rather than being sorted.
  auto v = parse(R"({"b": 18446744073709551615, "a": -9223372036854775808, "c": "\u00e9\ud83d\ude00", "d": [1.5, true, null]})");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->keys, (std::vector<std::string>{"b", "a", "c", "d"}));
  EXPECT_EQ(v->find("b")->unsigned_integer, UINT64_MAX);
  EXPECT_EQ(v->find("a")->integer, INT64_MIN);
  // The surrogate-pair escape combines into one four-byte UTF-8 character, and the writer below
  // emits it raw, not escaped.
  EXPECT_EQ(v->find("c")->string, "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(v->to_json().dump(), R"({"b":18446744073709551615,"a":-9223372036854775808,"c":"é😀","d":[1.5,true,null]})");
  // Duplicate keys survive parsing so that record readers can refuse them.
  auto dup = parse(R"({"x": 1, "x": 2})");
  ASSERT_TRUE(dup);
  EXPECT_EQ(dup->keys.size(), 2u);
}

TEST(JsonTyped, ReasonsForEachType) {
  struct Case { std::string_view text; std::function<Result<void>(const Value&)> read; std::string_view expected; };
  // Adapts each typed reader to Result<void> so that readers of different value types fit one
  // table. Only the error is kept.
  auto discard = [](auto f) {
    return [f](const Value& v) -> Result<void> {
      auto r = f(v);
      if (!r) return std::unexpected(r.error());
      return {};
    };
  };
  // The position is at the end of the offending value, for example column 5 for 70000. A wrong
  // JSON kind gives "invalid type", while a number of the right kind but outside the range gives
  // "invalid value". 1e2 is shown as 100.0.
  const Case cases[] = {
      {"null", discard(as_string), "invalid type: null, expected a string at line 1 column 4"},
      {"5", discard(as_string), "invalid type: integer `5`, expected a string at line 1 column 1"},
      {"\"x\"", discard(as_bool), "invalid type: string \"x\", expected a boolean at line 1 column 3"},
      {"70000", discard(as_u16), "invalid value: integer `70000`, expected u16 at line 1 column 5"},
      {"-1", discard(as_u16), "invalid value: integer `-1`, expected u16 at line 1 column 2"},
      {"1.5", discard(as_u32), "invalid type: floating point `1.5`, expected u32 at line 1 column 3"},
      {"1e2", discard(as_u32), "invalid type: floating point `100.0`, expected u32 at line 1 column 3"},
      {"4294967296", discard(as_u32), "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"true", discard(as_u64), "invalid type: boolean `true`, expected u64 at line 1 column 4"},
      {"[\"a\", 1]", discard(as_string_list), "invalid type: integer `1`, expected a string at line 1 column 7"},
      {"{}", discard(as_string_list), "invalid type: map, expected a sequence at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text;
    auto r = c.read(*v);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.expected);
  }
  auto max = parse("18446744073709551615");
  EXPECT_EQ(*as_u64(*max), UINT64_MAX);
  // Without positions (command arguments) the reason stands alone.
  auto bare = parse("null", {.positions = false});
  EXPECT_EQ(as_string(*bare).error().text(), "invalid type: null, expected a string");
}

TEST(JsonRecord, MissingDuplicateAndUnknownMembers) {
  auto read = [](std::string_view text) -> std::string {
    auto v = parse(text);
    if (!v) return v.error().text();
    std::string a, b;
    // The final false makes b optional, so when b is missing it stays empty. Members that are not
    // listed, such as "future", are ignored.
    auto r = read_record(*v, "struct Pair", {text_field("a", a), text_field("b", b, false)});
    return r ? "a=" + a + " b=" + b : r.error().text();
  };
  EXPECT_EQ(read("{\"a\": \"1\", \"future\": {\"x\": [1]}}"), "a=1 b=");
  EXPECT_EQ(read("{\n  \"b\": \"2\"\n}"), "missing field `a` at line 3 column 1");
  EXPECT_EQ(read("{\"a\": \"1\",\n \"a\": \"2\"}"), "duplicate field `a` at line 2 column 4");
  EXPECT_EQ(read("[]"), "invalid type: sequence, expected struct Pair at line 1 column 2");
  EXPECT_EQ(read("{\"a\": null}"), "invalid type: null, expected a string at line 1 column 10");
}

TEST(JsonWriter, PrettyFormAndUtf8) {
  Json doc = Json::object();
  doc["server"] = "ovik";
  doc["list"] = Json::array();
  doc["quote"] = "a\"b\\c\n\x01é";
  EXPECT_EQ(*pretty(doc), "{\n  \"server\": \"ovik\",\n  \"list\": [],\n  \"quote\": \"a\\\"b\\\\c\\n\\u0001é\"\n}");
  EXPECT_EQ(*compact(doc), "{\"server\":\"ovik\",\"list\":[],\"quote\":\"a\\\"b\\\\c\\n\\u0001é\"}");
  // A string that is not valid UTF-8 makes the writer fail rather than emit it.
  EXPECT_FALSE(pretty(Json("\xff")));
}

TEST(JsonUtf8, LossyDecoding) {
  // Each invalid byte becomes one U+FFFD replacement character, and valid text passes through
  // unchanged.
  EXPECT_EQ(lossy_utf8("ok\xff!"), "ok\xEF\xBF\xBD!");
  EXPECT_EQ(lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD");  // a truncated sequence is one replacement
  EXPECT_EQ(lossy_utf8("é"), "é");
  EXPECT_TRUE(valid_utf8("é😀"));
  // A UTF-8 sequence that encodes a surrogate is rejected even though its byte pattern is well
  // formed.
  EXPECT_FALSE(valid_utf8("\xED\xA0\x80"));  // an encoded surrogate
}

}  // namespace
}  // namespace ovik::json
