// Every row of the command list against the command vocabulary: names, kinds,
// parameters in decoding order, and how each page argument decodes.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/commands/table.hpp"
#include "tests/app/fake_host.hpp"

namespace ovik::app {
namespace {

using T = ValueType;

// Page parameters are read from the call's JSON body. They are required unless their type is
// optional_boolean or optional_text.
ParamSpec page(std::string_view key, ValueType type) {
  bool optional = type == T::optional_boolean || type == T::optional_text;
  return {Sort::page, key, type, !optional};
}
// State parameters use the state field name as the key, carry no value type and are always
// required.
ParamSpec state(std::string_view field) { return {Sort::state, field, T::none, true}; }
// App and window parameters come from the host, not from the body, so they also have no value
// type.
const ParamSpec app{Sort::app, "app", T::none, true};
const ParamSpec window{Sort::window, "window", T::none, true};

// One expected table row: command name, thread kind and parameters in the order the table decodes
// them.
struct Expected {
  std::string_view name;
  Kind kind;
  std::vector<ParamSpec> params;
};

constexpr Kind M = Kind::main_thread;
constexpr Kind K = Kind::task;

// Index i here must describe row i of command_table(), so the order of entries matters as much as
// their contents.
const std::vector<Expected> kVocabulary = {
    {"connect", K, {page("server", T::text), page("codeDir", T::text), page("force", T::optional_boolean)}},
    {"status", K, {}},
    {"disconnect", K, {}},
    {"setup_tailnet", K, {}},
    {"setup_ssh", K, {page("id", T::u64), page("server", T::text)}},
    {"setup_ssh_ready", K, {page("server", T::text)}},
    {"about", M, {}},
    {"open_link", M, {app, page("url", T::text)}},
    {"tray_icon", M, {}},
    {"tray_icon_choose", M, {app, page("colored", T::boolean)}},
    {"set_tray_labels", M, {state("items"), page("labels", T::text_list)}},
    {"desktop_prefs", K, {}},
    {"desktop_prefs_set", K, {page("openAtLogin", T::optional_boolean), page("closeToTray", T::optional_boolean)}},
    {"save_sync", K, {page("server", T::u64), page("form", T::any_json)}},
    {"setup_folder_check", K, {page("codeDir", T::text)}},
    {"shots_send", K, {}},
    {"shots_send_files", K, {page("paths", T::text_list)}},
    {"shots_enabled", K, {}},
    {"shots_set", K, {page("on", T::boolean)}},
    {"shots_keep_days", K, {}},
    {"shots_set_keep", K, {page("days", T::u32)}},
    {"shots_use_for_mac", K, {}},
    {"account", K, {}},
    {"sign_in", K, {app}},
    {"sign_in_poll", K, {page("deviceCode", T::text)}},
    {"sign_out", K, {}},
    {"git_status", K, {}},
    {"git_add_account",
     K,
     {page("name", T::text), page("host", T::text), page("owners", T::text_list), page("token", T::optional_text),
      page("user", T::optional_text)}},
    {"git_default_key", K, {}},
    {"git_remove_account", K, {page("name", T::text)}},
    {"git_test", K, {page("url", T::text), page("write", T::boolean)}},
    {"git_trust", K, {page("host", T::text), page("fingerprint", T::text)}},
    {"env_read", K, {page("project", T::text)}},
    {"env_save", K, {page("project", T::text), page("set", T::var_list), page("unset", T::text_list)}},
    {"env_projects", K, {}},
    {"term_open",
     M,
     {window, state("sessions"), page("events", T::channel), page("cols", T::u16), page("rows", T::u16),
      page("project", T::optional_text)}},
    {"term_write", M, {state("sessions"), page("id", T::u32), page("data", T::text)}},
    {"term_resize", M, {state("sessions"), page("id", T::u32), page("cols", T::u16), page("rows", T::u16)}},
    {"term_close", M, {state("sessions"), page("id", T::u32)}},
    {"term_copy", K, {page("text", T::text)}},
    {"term_paste", K, {}},
    {"terminals", M, {}},
    {"terminal_choose", M, {page("id", T::text), page("external", T::optional_text)}},
    {"open_terminal", M, {app}},
    {"open_project_terminal", M, {app, page("name", T::text)}},
    {"open_external_terminal", M, {}},
    {"gotify_get", M, {}},
    {"gotify_save", M, {page("settings", T::settings)}},
    {"gotify_test", M, {page("settings", T::settings)}},
    {"gotify_status", M, {state("status")}},
    {"update_check", K, {app}},
    {"update_install", K, {app}},
    {"update_cli_in_terminal", K, {}},
};

// Renders each spec as one bracketed string: sort as a number, key, type name and required flag. A
// mismatch in any field then shows as a readable string difference.
std::string describe(const std::vector<ParamSpec>& params) {
  std::string out;
  for (const auto& p : params)
    out += fmt::format("[{} {} {} {}]", static_cast<int>(p.sort), p.key, value_type_name(p.type), p.required);
  return out;
}

TEST(CommandTable, MatchesTheVocabulary) {
  auto table = command_table();
  // Both sizes are asserted first so that the loop can index both vectors without going out of
  // range.
  ASSERT_EQ(table.size(), 53u);
  ASSERT_EQ(kVocabulary.size(), 53u);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& want = kVocabulary[i];
    const auto& row = table[i];
    EXPECT_EQ(row.name, want.name);
    EXPECT_EQ(row.kind, want.kind) << want.name;
    EXPECT_EQ(describe(row.params), describe(want.params)) << want.name;
  }
}

TEST(CommandTable, NamesAndKinds) {
  std::set<std::string_view> names;
  int main = 0;
  // Names must be unique. Their lengths are checked against fixed bounds: 5 to 22, excluding 19
  // and 20.
  for (const auto& row : command_table()) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_GE(row.name.size(), 5u);
    EXPECT_LE(row.name.size(), 22u);
    EXPECT_NE(row.name.size(), 19u);
    EXPECT_NE(row.name.size(), 20u);
    if (row.kind == Kind::main_thread) ++main;
  }
  // 18 is the number of M rows in kVocabulary, so this cross-checks the kinds independently of the
  // row order.
  EXPECT_EQ(main, 18);
  for (const char* name : {"connect", "about", "update_cli_in_terminal"}) EXPECT_NE(find_command(name), nullptr);
  // Lookup is exact: no case folding, no trimming, no prefix matching, and the empty name is
  // absent.
  for (const char* name : {"Connect", "connect ", " connect", "connec", "connectx", ""})
    EXPECT_EQ(find_command(name), nullptr) << "[" << name << "]";
}

// A valid JSON value for each argument type.
json::Json valid_value(ValueType type) {
  // Integer types get their largest value, which shows the upper bound is accepted. optional_text
  // gets "", so an empty string counts as present and valid.
  switch (type) {
    case T::text: return "x";
    case T::boolean: return true;
    case T::u16: return 65535;
    case T::u32: return 4294967295u;
    case T::u64: return 18446744073709551615ull;
    case T::optional_boolean: return false;
    case T::optional_text: return "";
    case T::text_list: return json::Json::array({"a", "b"});
    case T::var_list: return json::Json::parse(R"([{"key":"A","value":"b"}])");
    case T::any_json: return json::Json::parse(R"({"any":[1,null]})");
    case T::settings: return json::Json::parse(R"({"server":"https://g","min_priority":4})");
    case T::channel: return "__CHANNEL__:7";
    case T::none: break;
  }
  // Reached only for none, which no page parameter uses.
  return nullptr;
}

// Values the type refuses, each with the start of the reason.
std::vector<std::pair<std::string, std::string>> bad_values(ValueType type) {
  std::vector<std::pair<std::string, std::string>> out;
  // Every unsigned width refuses one past its maximum, negatives, any float (even 4.0 and 1e2) and
  // numeric strings. Range errors and wrong kinds give different reason texts.
  auto integers = [&](std::string too_big) {
    out.push_back({too_big, "invalid"});
    out.push_back({"-1", "invalid"});
    out.push_back({"1.5", "invalid type: floating point"});
    out.push_back({"1e2", "invalid type: floating point"});
    out.push_back({"4.0", "invalid type: floating point"});
    out.push_back({"\"7\"", "invalid type: string"});
  };
  switch (type) {
    case T::text:
    case T::optional_text: out.push_back({"5", "invalid type: integer `5`, expected a string"}); break;
    case T::boolean:
    case T::optional_boolean: out.push_back({"\"true\"", "invalid type: string \"true\""}); break;
    case T::u16: integers("65536"); break;
    case T::u32: integers("4294967296"); break;
    case T::u64: integers("18446744073709551616"); break;
    case T::text_list:
      out.push_back({"[\"a\",1]", "invalid type: integer `1`, expected a string"});
      out.push_back({"\"a\"", "invalid type: string"});
      break;
    case T::var_list:
      out.push_back({R"([{"key":"A"}])", "missing field `value`"});
      out.push_back({R"([{"key":"A","value":"b","key":"C"}])", "duplicate field `key`"});
      out.push_back({R"([{"key":"A","value":1}])", "invalid type: integer `1`"});
      out.push_back({R"({"key":"A","value":"b"})", "invalid type: map"});
      break;
    case T::settings:
      out.push_back({R"({"min_priority":4.0})", "invalid type: floating point"});
      out.push_back({R"({"enabled":null})", "invalid type: null"});
      out.push_back({R"({"sound":true,"sound":false})", "duplicate field `sound`"});
      // An integer too large for the field is reported as an invalid value, not an invalid type.
      out.push_back({R"({"min_priority":9223372036854775808})", "invalid value"});
      out.push_back({"[]", "invalid type: sequence"});
      break;
    case T::channel: out.push_back({"7", "invalid type: integer `7`, expected a string"}); break;
    case T::any_json:
    case T::none: break;
  }
  return out;
}

// Serialising and reparsing makes the body arrive as the same kind of payload a real call carries.
// The window label is "main". The result is nullopt on success, or else the full error text.
std::optional<std::string> check(test::FakeHost& host, const Row& row, const json::Json& args) {
  webview::CallBody body = *webview::CallBody::parse(args.dump());
  return row.check(host, Call{row.name, body, "main"});
}

// Only page parameters become keys. State, app and window values come from the host.
json::Json valid_args(const Row& row) {
  json::Json args = json::Json::object();
  for (const auto& p : row.params)
    if (p.sort == Sort::page) args[std::string(p.key)] = valid_value(p.type);
  return args;
}

TEST(CommandTable, DecodingOfEveryRow) {
  test::FakeHost host;
  // Every state is managed, so these checks fail only on argument decoding.
  host.manage_all();
  for (const auto& row : command_table()) {
    SCOPED_TRACE(std::string(row.name));
    json::Json args = valid_args(row);
    EXPECT_EQ(check(host, row, args), std::nullopt);

    // Extra keys, and a key named `app`, are ignored.
    json::Json extra = args;
    extra["zzz"] = json::Json::array();
    // Because the app parameter has sort app, a body key named "app" is never consulted.
    extra["app"] = "not the application";
    EXPECT_EQ(check(host, row, extra), std::nullopt);

    for (const auto& p : row.params) {
      if (p.sort != Sort::page) continue;
      std::string key(p.key);
      std::string prefix = fmt::format("invalid args `{}` for command `{}`: ", key, row.name);
      json::Json without = args;
      without.erase(key);
      json::Json null = args;
      null[key] = nullptr;
      // Null has three outcomes. any_json keeps it as a value, required types refuse it with a
      // type error, and optional types treat it as absent.
      if (p.type == T::any_json) {
        // Any value is taken over unchanged, null included.
        EXPECT_EQ(check(host, row, null), std::nullopt);
      } else if (p.required) {
        auto refused = check(host, row, null);
        ASSERT_TRUE(refused) << key;
        EXPECT_TRUE(refused->starts_with(prefix + "invalid type: null")) << *refused;
      } else {
        EXPECT_EQ(check(host, row, null), std::nullopt) << key;
      }
      // A missing required key gives the exact message below, after the "invalid args" prefix
      // naming the key and command.
      if (p.required) {
        EXPECT_EQ(check(host, row, without),
                  prefix + fmt::format("command {} missing required key {}", row.name, key));
      } else {
        EXPECT_EQ(check(host, row, without), std::nullopt) << key;
      }
      for (const auto& [text, reason] : bad_values(p.type)) {
        // The value's text is spliced in as it stands (exact big integers,
        // repeated keys).
        json::Json bad = args;
        // The quoted placeholder is replaced textually so that raw text such as 4294967296 or a
        // repeated key reaches the parser. Json could not hold or emit those. Example:
        // {"days":"@@"} becomes {"days":4294967296}.
        bad[key] = "@@";
        std::string body_text = bad.dump();
        auto at = body_text.find("\"@@\"");
        if (at != std::string::npos) body_text.replace(at, 4, text);
        webview::CallBody body = *webview::CallBody::parse(body_text);
        auto refused = row.check(host, Call{row.name, body, "main"});
        ASSERT_TRUE(refused) << key << " = " << text;
        EXPECT_TRUE(refused->starts_with(prefix + reason)) << key << " = " << text << ": " << *refused;
      }
    }
  }
}

TEST(CommandTable, RawBytesBody) {
  test::FakeHost host;
  host.manage_all();
  for (const auto& row : command_table()) {
    // A raw bytes body has no keys at all.
    webview::CallBody body = webview::CallBody::from_bytes("\x01\x02");
    auto result = row.check(host, Call{row.name, body, "main"});
    const ParamSpec* first = nullptr;
    for (const auto& p : row.params)
      if (p.sort == Sort::page && !first) first = &p;
    // Rows without page parameters never look at the body, so they accept it. Otherwise decoding
    // stops at the first page parameter, and only that one is named in the error.
    if (!first) {
      EXPECT_EQ(result, std::nullopt) << row.name;
    } else {
      EXPECT_EQ(result, fmt::format("invalid args `{}` for command `{}`: command {} expected a value for key {} but "
                                    "the IPC call used a bytes payload",
                                    first->key, row.name, row.name, first->key))
          << row.name;
    }
  }
}

// Arrays, null, strings and numbers hold no keys, so open_link reports its required key as
// missing. status has no page parameters and accepts even [1].
TEST(CommandTable, NonObjectArgumentsHoldNoKeys) {
  test::FakeHost host;
  host.manage_all();
  const Row* row = find_command("open_link");
  for (const char* text : {"[]", "null", "\"url\"", "5"}) {
    webview::CallBody body = *webview::CallBody::parse(text);
    EXPECT_EQ(row->check(host, Call{row->name, body, "main"}),
              "invalid args `url` for command `open_link`: command open_link missing required key url");
  }
  webview::CallBody body = *webview::CallBody::parse("[1]");
  EXPECT_EQ(find_command("status")->check(host, Call{"status", body, "main"}), std::nullopt);
}

TEST(CommandTable, ChannelHandle) {
  test::FakeHost host;
  host.manage_all();
  const Row* row = find_command("term_open");
  // The ID must follow the exact uppercase prefix and must be numeric. Note that this error has no
  // "invalid args" prefix.
  for (const char* text : {"nope", "__CHANNEL__:", "__CHANNEL__:x", "__channel__:1"}) {
    json::Json args = valid_args(*row);
    args["events"] = text;
    EXPECT_EQ(check(host, *row, args),
              fmt::format("invalid channel value `{}`, expected a string in the `__CHANNEL__:ID` format", text));
  }
}

// This host manages nothing, so each command fails on its first state field. The failures below
// depend on that.
TEST(CommandTable, StateNotManaged) {
  test::FakeHost host;
  struct Case {
    const char* name;
    const char* field;
  };
  for (auto c : {Case{"term_write", "sessions"}, Case{"term_open", "sessions"}, Case{"gotify_status", "status"},
                 Case{"set_tray_labels", "items"}}) {
    const Row* row = find_command(c.name);
    // Managed state is looked up before the page arguments.
    webview::CallBody body = *webview::CallBody::parse("{}");
    EXPECT_EQ(row->check(host, Call{row->name, body, "main"}),
              fmt::format("state not managed for field `{}` on command `{}`. You must call `.manage()` before "
                          "using this command",
                          c.field, c.name));
  }
}

// run reports a decoding failure through the callback as an error Answer. "server" is present, so
// the first missing parameter, codeDir, is the one reported.
TEST(CommandTable, ABadArgumentKeepsTheBodyFromRunning) {
  test::FakeHost host;
  const Row* row = find_command("connect");
  webview::CallBody body = *webview::CallBody::parse(R"({"server":"ovik"})");
  std::optional<Answer> got;
  row->run(host, Call{row->name, body, "main"}, [&](Answer a) { got = std::move(a); });
  ASSERT_TRUE(got);
  ASSERT_FALSE(*got);
  EXPECT_EQ(got->error(), "invalid args `codeDir` for command `connect`: command connect missing required key codeDir");
}

// These rows decode their arguments successfully, but their bodies answer only with a fixed "not
// available" error naming the command.
TEST(CommandTable, LaterSubsystemsAnswerOneText) {
  test::FakeHost host;
  host.manage_all();
  for (const char* name : {"term_close", "terminals", "gotify_get", "gotify_status", "update_check",
                           "update_cli_in_terminal", "open_external_terminal"}) {
    const Row* row = find_command(name);
    json::Json args = valid_args(*row);
    webview::CallBody body = *webview::CallBody::parse(args.dump());
    std::optional<Answer> got;
    row->run(host, Call{row->name, body, "main"}, [&](Answer a) { got = std::move(a); });
    ASSERT_TRUE(got && !*got) << name;
    EXPECT_EQ(got->error(), fmt::format("{} is not available in this build", name));
  }
}

}  // namespace
}  // namespace ovik::app
