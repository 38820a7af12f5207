// The framework's GTK-free parts: argument decoding, permissions, address matching,
// the asset table and the page messages.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <string>

#include "webview/core/address.hpp"
#include "webview/core/args.hpp"
#include "webview/core/assets.hpp"
#include "webview/core/page_message.hpp"
#include "webview/core/permissions.hpp"

using namespace ovik::webview;
namespace json = ovik::json;

namespace {

// Parses a call body and marks the test failed on bad JSON, returning an empty body so the
// remaining checks still run.
CallBody body(std::string_view text) {
  auto parsed = CallBody::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? std::move(*parsed) : CallBody{};
}

// Strings are quoted and lists keep a trailing comma. The last branch takes any other T as an
// optional: "none" when empty, otherwise it shows the contained value.
template <class T>
std::string show(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) return "\"" + v + "\"";
  else if constexpr (std::is_same_v<T, bool>) return v ? "true" : "false";
  else if constexpr (std::is_integral_v<T>) return std::to_string(v);
  else if constexpr (std::is_same_v<T, AnyJson>) return v.value.dump();
  else if constexpr (std::is_same_v<T, ChannelId>) return "channel " + std::to_string(v.id);
  else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    std::string out = "[";
    for (auto& s : v) out += "\"" + s + "\",";
    return out + "]";
  } else {
    return v ? show(*v) : "none";
  }
}

// A reader for key "k" that gives "ok " plus the shown value or "err " plus the decode error.
template <class T>
std::function<std::string(const Args&)> decode() {
  return [](const Args& args) {
    auto v = args.get<T>("k");
    return v ? "ok " + show(*v) : "err " + v.error();
  };
}

struct DecodeCase {
  const char* type;
  std::function<std::string(const Args&)> run;
  const char* args;
  std::string expected;
};

// Every argument error starts with this, naming key k and command cmd.
const std::string bad = "err invalid args `k` for command `cmd`: ";

}  // namespace

// Key lookup is case-sensitive, and a body that is not an object reports the key as missing. null
// is a type error for a required string but "none" for an optional. Integers are range-checked:
// 70000 exceeds u16 and -1 is negative. A float such as 1e3 is refused and shown as 1000.0. A bad
// channel text gets its own message without the common prefix.
TEST(Decoding, TypesAndBadValues) {
  const std::vector<DecodeCase> cases = {
      {"text", decode<std::string>(), R"({"k":"x"})", "ok \"x\""},
      {"text", decode<std::string>(), R"({"k":""})", "ok \"\""},
      {"text", decode<std::string>(), R"({})", bad + "command cmd missing required key k"},
      {"text", decode<std::string>(), R"({"K":"x"})", bad + "command cmd missing required key k"},
      {"text", decode<std::string>(), R"({"k":null})", bad + "invalid type: null, expected a string"},
      {"text", decode<std::string>(), R"({"k":5})", bad + "invalid type: integer `5`, expected a string"},
      {"text", decode<std::string>(), R"([1])", bad + "command cmd missing required key k"},
      {"bool", decode<bool>(), R"({"k":true})", "ok true"},
      {"bool", decode<bool>(), R"({"k":1})", bad + "invalid type: integer `1`, expected a boolean"},
      {"u16", decode<std::uint16_t>(), R"({"k":65535})", "ok 65535"},
      {"u16", decode<std::uint16_t>(), R"({"k":70000})", bad + "invalid value: integer `70000`, expected u16"},
      {"u16", decode<std::uint16_t>(), R"({"k":-1})", bad + "invalid value: integer `-1`, expected u16"},
      {"u16", decode<std::uint16_t>(), R"({"k":1.5})", bad + "invalid type: floating point `1.5`, expected u16"},
      {"u16", decode<std::uint16_t>(), R"({"k":"7"})", bad + "invalid type: string \"7\", expected u16"},
      {"u32", decode<std::uint32_t>(), R"({"k":4294967295})", "ok 4294967295"},
      {"u32", decode<std::uint32_t>(), R"({"k":4294967296})", bad + "invalid value: integer `4294967296`, expected u32"},
      {"u64", decode<std::uint64_t>(), R"({"k":18446744073709551615})", "ok 18446744073709551615"},
      {"u64", decode<std::uint64_t>(), R"({"k":0})", "ok 0"},
      {"u64", decode<std::uint64_t>(), R"({"k":-5})", bad + "invalid value: integer `-5`, expected u64"},
      {"u64", decode<std::uint64_t>(), R"({"k":1e3})", bad + "invalid type: floating point `1000.0`, expected u64"},
      {"optional bool", decode<std::optional<bool>>(), R"({})", "ok none"},
      {"optional bool", decode<std::optional<bool>>(), R"({"k":null})", "ok none"},
      {"optional bool", decode<std::optional<bool>>(), R"({"k":false})", "ok false"},
      {"optional bool", decode<std::optional<bool>>(), R"({"k":"x"})", bad + "invalid type: string \"x\", expected a boolean"},
      {"optional text", decode<std::optional<std::string>>(), R"({"k":""})", "ok \"\""},
      {"optional text", decode<std::optional<std::string>>(), R"({"k":null})", "ok none"},
      {"optional text", decode<std::optional<std::string>>(), R"({"k":[]})", bad + "invalid type: sequence, expected a string"},
      {"list of texts", decode<std::vector<std::string>>(), R"({"k":["a","b"]})", "ok [\"a\",\"b\",]"},
      {"list of texts", decode<std::vector<std::string>>(), R"({"k":["a",1]})", bad + "invalid type: integer `1`, expected a string"},
      {"list of texts", decode<std::vector<std::string>>(), R"({"k":"a"})", bad + "invalid type: string \"a\", expected a sequence"},
      {"any JSON", decode<AnyJson>(), R"({"k":{"b":[1,null],"a":2}})", R"(ok {"b":[1,null],"a":2})"},
      {"any JSON", decode<AnyJson>(), R"({"k":null})", "ok null"},
      {"any JSON", decode<AnyJson>(), R"({})", bad + "command cmd missing required key k"},
      {"channel", decode<ChannelId>(), R"({"k":"__CHANNEL__:7"})", "ok channel 7"},
      {"channel", decode<ChannelId>(), R"({"k":"__CHANNEL__:x"})",
       "err invalid channel value `__CHANNEL__:x`, expected a string in the `__CHANNEL__:ID` format"},
      {"channel", decode<ChannelId>(), R"({"k":"7"})",
       "err invalid channel value `7`, expected a string in the `__CHANNEL__:ID` format"},
      {"channel", decode<ChannelId>(), R"({"k":7})", bad + "invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    CallBody b = body(c.args);
    Args args("cmd", b);
    EXPECT_EQ(c.run(args), c.expected) << c.type << " with " << c.args;
  }
}

// With a bytes body every keyed read fails with the bytes-payload message; in a JSON body, unknown
// keys are ignored.
TEST(Decoding, RawBytesBodyAndIgnoredKeys) {
  CallBody bytes = CallBody::from_bytes("\x01\x02");
  EXPECT_EQ(decode<std::string>()(Args("cmd", bytes)),
            bad + "command cmd expected a value for key k but the IPC call used a bytes payload");
  CallBody extra = body(R"({"k":"x","app":1,"other":[]})");
  EXPECT_EQ(decode<std::string>()(Args("cmd", extra)), "ok \"x\"");
}

TEST(Decoding, ApplicationRecordsThroughTheHook) {
  struct Var {
    std::string key, value;
  };
  // The custom reader builds each Var with read_record, which reports a missing field and also a
  // repeated one, rather than keeping the last value.
  Reader<std::vector<Var>> vars = [](const json::Value& v) {
    return json::as_list<Var>(v, [](const json::Value& item) -> json::Result<Var> {
      Var var;
      auto r = json::read_record(item, "struct Var",
                                 {json::text_field("key", var.key), json::text_field("value", var.value)});
      if (!r) return std::unexpected(r.error());
      return var;
    });
  };
  CallBody ok = body(R"({"vars":[{"key":"A","value":"1"}]})");
  auto got = Args("env_set", ok).get_with<std::vector<Var>>("vars", vars);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ((*got)[0].key, "A");
  CallBody missing = body(R"({"vars":[{"key":"A"}]})");
  EXPECT_EQ(Args("env_set", missing).get_with<std::vector<Var>>("vars", vars).error(),
            "invalid args `vars` for command `env_set`: missing field `value`");
  CallBody twice = body(R"({"vars":[{"key":"A","value":"1","key":"B"}]})");
  EXPECT_EQ(Args("env_set", twice).get_with<std::vector<Var>>("vars", vars).error(),
            "invalid args `vars` for command `env_set`: duplicate field `key`");
}

namespace {

// Like the test application's sets, except that main's opener list has six patterns, which
// url_scope is checked against.
std::vector<Capability> app_capabilities() {
  std::vector<std::string> list_a = {"https://vendor.example", "https://vendor.example/*", "https://*.site.example",
                                     "https://*.site.example/*", "https://tailscale.com/download",
                                     "https://github.com/settings/ssh/new"};
  return {
      {"main", {"main"}, {{"core:default", {}}, {"notification:default", {}}, {"dialog:allow-open", {}},
                          {"opener:allow-open-url", list_a}}},
      {"terminals", {"terminal-*"}, {{"core:default", {}}, {"notification:default", {}},
                                     {"opener:allow-open-url", {"https://*", "http://*"}}}},
  };
}

}  // namespace

// terminal-* matches "terminal-1" and even "terminal-" with nothing after the dash, but not
// "terminal". Labels are case-sensitive. Main's list is one longer, matching its extra
// dialog:allow-open.
TEST(Permissions, ResolvesTheListsByWindowLabel) {
  auto perms = Permissions::resolve(app_capabilities());
  ASSERT_TRUE(perms.has_value());
  EXPECT_EQ(perms->commands_for("main").size(), 111u);
  EXPECT_EQ(perms->commands_for("terminal-1").size(), 110u);
  EXPECT_EQ(perms->commands_for("terminal-").size(), 110u);
  EXPECT_TRUE(perms->commands_for("terminal").empty());
  EXPECT_TRUE(perms->commands_for("other").empty());
  EXPECT_TRUE(perms->commands_for("Main").empty());

  struct Case {
    const char* label;
    const char* plugin;
    const char* command;
    bool allowed;
  };
  for (auto c : std::vector<Case>{{"main", "dialog", "open", true},
                                  {"terminal-3", "dialog", "open", false},
                                  {"main", "dialog", "save", false},
                                  {"main", "updater", "check", false},
                                  {"terminal-1", "updater", "check", false},
                                  {"main", "notification", "notify", true},
                                  {"terminal-9", "notification", "notify", true},
                                  {"main", "window", "close", false},
                                  {"main", "window", "inner_size", true},
                                  {"main", "opener", "open_path", false},
                                  {"xterminal-1", "notification", "notify", false}}) {
    // For example, window close is refused but inner_size is allowed, and the dialog open command
    // exists only for main.
    EXPECT_EQ(perms->allows(c.label, c.plugin, c.command), c.allowed) << c.label << " " << c.plugin << "|" << c.command;
  }
  EXPECT_EQ(perms->url_scope("main", "opener", "open_url").size(), 6u);
  EXPECT_EQ(perms->url_scope("terminal-2", "opener", "open_url"), (std::vector<std::string>{"https://*", "http://*"}));
  EXPECT_TRUE(perms->url_scope("other", "opener", "open_url").empty());
}

// An unknown permission name fails the whole resolve. split_plugin_command needs the "plugin:"
// prefix, a non-empty plugin, a "|" and a non-empty command.
TEST(Permissions, RefusesUnknownSetsAndSplitsNames) {
  EXPECT_FALSE(Permissions::resolve({{"x", {"main"}, {{"dialog:allow-everything", {}}}}}).has_value());
  auto pc = split_plugin_command("plugin:dialog|open");
  ASSERT_TRUE(pc.has_value());
  EXPECT_EQ(pc->plugin, "dialog");
  EXPECT_EQ(pc->command, "open");
  EXPECT_FALSE(split_plugin_command("dialog|open").has_value());
  EXPECT_FALSE(split_plugin_command("plugin:|open").has_value());
  EXPECT_FALSE(split_plugin_command("plugin:dialog|").has_value());
  EXPECT_FALSE(split_plugin_command("plugin:dialog").has_value());
}

TEST(AddressMatcher, PatternsAndAttacks) {
  struct Case {
    const char* pattern;
    const char* address;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"https://*.site.example/*", "https://app.site.example/", true},
      {"https://*.site.example/*", "https://a.b.site.example/x/y?q=1#f", true},
      {"https://*.site.example/*", "HTTPS://APP.Site.Example/Path", true},
      {"https://*.site.example", "https://app.site.example", true},
      {"https://*.site.example", "https://app.site.example/", true},
      {"https://*.site.example", "https://app.site.example/deeper", false},
      // The pattern's text elsewhere in the address is not the host.
      {"https://*.site.example/*", "https://evil.example/a.site.example/", false},
      {"https://*.site.example/*", "https://evil.example/?x=https://a.site.example/", false},
      {"https://*.site.example/*", "https://evil.example#a.site.example", false},
      {"https://*.site.example/*", "https://app.site.example.evil.example/", false},
      {"https://*.site.example/*", "https://evilsite.example/", false},
      {"https://*.site.example/*", "https://site.example/", false},
      // No user-info: "a.site.example@evil.example" goes to evil.example.
      {"https://*.site.example/*", "https://a.site.example@evil.example/", false},
      {"https://*.site.example/*", "https://user:pw@a.site.example/", false},
      {"https://*.site.example/*", "https://evil.example\\@a.site.example/", false},
      {"https://*.site.example/*", "https://evil.example\\.site.example/", false},
      {"https://*.site.example/*", "https://evil%2eexample.site.example/", false},
      {"https://*.site.example/*", "https://a.site.example:8443/", false},
      {"https://*.site.example/*", "https://a.site.example:443/", true},
      {"https://*.site.example/*", "http://a.site.example/", false},
      {"https://*.site.example/*", "https://a..site.example/", false},
      {"https://*.site.example/*", "https:// a.site.example/", false},
      {"https://*.site.example/*", "https://a.site.example./x", true},
      {"https://*.site.example/*", "javascript:alert(1)//a.site.example/", false},
      {"https://tailscale.com/download", "https://tailscale.com/download", true},
      {"https://tailscale.com/download", "https://tailscale.com/download/../evil", false},
      {"https://tailscale.com/download", "https://tailscale.com/download/%2e%2e/evil", false},
      {"https://tailscale.com/download", "https://tailscale.com/x/../download", true},
      {"https://tailscale.com/download", "https://tailscale.com/downloads", false},
      {"https://vendor.example", "https://vendor.example/", true},
      {"https://vendor.example", "https://vendor.example/account", false},
      {"https://vendor.example/*", "https://vendor.example/account", true},
      {"https://vendor.example/*", "https://vendor.example.evil.example/account", false},
      {"https://*", "https://anything.example/any/path?q", true},
      {"https://*", "https://localhost:8443/", true},
      {"https://*", "http://anything.example/", false},
      {"https://*", "https://user@anything.example/", false},
      {"http://*", "http://[::1]:8080/x", true},
      {"http://*", "file:///etc/passwd", false},
  };
  // Dot segments in the path are resolved before the exact path comparison, so x/../download
  // matches /download.
  for (const auto& c : cases)
    EXPECT_EQ(address_matches(c.pattern, c.address), c.matches) << c.pattern << " vs " << c.address;
}

// The query string is dropped, the CSP header is attached only to HTML, and "/" serves index.html.
// Directory names, dot segments, encoded dots and a doubled slash all give 404.
TEST(AssetTable, ServesEmbeddedFilesByPath) {
  AssetTable table("/webview-test/fixture", "default-src 'self'");
  EXPECT_EQ(table.paths(), (std::vector<std::string>{"/index.html", "/logo.png", "/sub/app.js"}));

  auto html = table.serve("/index.html?project=my.app");
  EXPECT_EQ(html.status, 200);
  EXPECT_EQ(html.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(html.data(), "<!doctype html><p>fixture</p>\n");
  ASSERT_EQ(html.headers.size(), 1u);
  EXPECT_EQ(html.headers[0].first, "Content-Security-Policy");
  EXPECT_EQ(html.headers[0].second, "default-src 'self'");

  auto js = table.serve("/sub/app.js");
  EXPECT_EQ(js.content_type, "text/javascript; charset=utf-8");
  EXPECT_TRUE(js.headers.empty());
  EXPECT_EQ(js.data(), "console.log(1);\n");
  EXPECT_EQ(table.serve("/logo.png").content_type, "image/png");
  EXPECT_EQ(table.serve("/").data(), html.data());

  for (const char* missing : {"/nope.html", "/sub", "/sub/../index.html", "/%2e%2e/index.html", "//index.html"}) {
    auto r = table.serve(missing);
    EXPECT_EQ(r.status, 404) << missing;
    EXPECT_TRUE(r.data().starts_with("not found: ")) << missing;
  }
}

// The extension is matched case-insensitively; a name with no known extension gets
// application/octet-stream.
TEST(AssetTable, ContentTypes) {
  EXPECT_EQ(content_type_for("/a/b.CSS"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("/logo.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("/LICENSE"), "application/octet-stream");
  EXPECT_EQ(content_type_for("/x.woff2"), "font/woff2");
}

// Parsing needs the exact, case-sensitive prefix followed only by digits whose value fits in 32
// bits.
TEST(PageMessages, ChannelTextAndEncoding) {
  EXPECT_EQ(channel_text(12), "__CHANNEL__:12");
  EXPECT_EQ(parse_channel_text("__CHANNEL__:4294967295"), 4294967295u);
  for (const char* bad_text : {"__CHANNEL__:", "__CHANNEL__:-1", "__CHANNEL__:4294967296", "__CHANNEL__:1x",
                               "__channel__:1", " __CHANNEL__:1"})
    EXPECT_FALSE(parse_channel_text(bad_text).has_value()) << bad_text;

  // Standard padded base64: one input byte gives two characters and "==", two bytes give three
  // characters and "=".
  for (auto [raw, encoded] : std::vector<std::pair<std::string, std::string>>{
           {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\0\xff\x10", 3), "AP8Q"}}) {
    std::string out;
    append_base64(out, raw);
    EXPECT_EQ(out, encoded);
  }

  // The batch becomes one guarded call to __receive. Byte payloads are base64-encoded, JSON
  // payloads are inlined as they are, and the event name is escaped; an empty batch gives no
  // script.
  std::vector<PageMessage> batch = {ChannelBytes{3, "foo"}, ChannelJson{3, R"({"exit":0})"},
                                    EventMessage{"a\"b\n", "null"}, DragDropMessage{R"({"type":"leave"})"}};
  EXPECT_EQ(receive_script(batch),
            R"(window.__OVIK__&&window.__OVIK__.__receive({"type":"batch","messages":[)"
            R"({"type":"channel","id":3,"bytes":"Zm9v"},{"type":"channel","id":3,"json":{"exit":0}},)"
            R"({"type":"event","event":"a\"b\n","payload":null},{"type":"dragdrop","payload":{"type":"leave"}}]});)");
  EXPECT_EQ(receive_script({}), "");
  std::string s;
  append_json_string(s, std::string("\x01\t", 2));
  EXPECT_EQ(s, "\"\\u0001\\t\"");
}

// JSON-carried messages, here the event and the channel JSON, are joined into texts first, and
// byte payloads follow in order after them. Entries keep the batch order, with the offset and
// length of each part. The event text is 42 bytes, so the channel JSON starts at 42. JSON entries
// carry channel 0, and the empty chunk gets a zero-length entry at the current offset.
TEST(PageMessages, FramesForTheExtension) {
  std::vector<PageMessage> batch = {ChannelBytes{3, "foo"}, EventMessage{"e", "[1]"}, ChannelBytes{4, ""},
                                    ChannelJson{3, R"({"exit":0})"}, ChannelBytes{3, std::string("\0\xff", 2)}};
  FrameBatch frames = plan_frames(batch);
  const std::string texts =
      R"({"type":"event","event":"e","payload":[1]})"
      R"({"type":"channel","id":3,"json":{"exit":0}})";
  EXPECT_EQ(frames.texts, texts);
  ASSERT_EQ(frames.size, texts.size() + 5);
  using K = FrameEntry::Kind;
  std::vector<std::tuple<K, std::uint32_t, std::uint64_t, std::uint64_t>> want = {
      {K::bytes, 3, texts.size(), 3},     {K::json, 0, 0, 42}, {K::bytes, 4, texts.size() + 3, 0},
      {K::json, 0, 42, texts.size() - 42}, {K::bytes, 3, texts.size() + 3, 2}};
  ASSERT_EQ(frames.entries.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& e = frames.entries[i];
    EXPECT_EQ(std::tuple(e.kind, e.channel, e.offset, e.length), want[i]) << i;
  }
  // The buffer is pre-filled with '?' so any byte write_frames skips would show up in the
  // comparison.
  std::string out(frames.size, '?');
  write_frames(frames, batch, out.data());
  EXPECT_EQ(out, texts + "foo" + std::string("\0\xff", 2));

  // An empty batch and a batch with only an empty byte chunk both need no buffer.
  EXPECT_EQ(plan_frames({}).size, 0u);
  EXPECT_EQ(plan_frames(std::vector<PageMessage>{ChannelBytes{1, ""}}).size, 0u);
}
