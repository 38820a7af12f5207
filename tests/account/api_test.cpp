// The vendor client against a scripted System: the configuration text curl
// receives, the split of its output, and the authorized request's outcomes.

#include <gtest/gtest.h>

#include "account/api.hpp"
#include "context/settings.hpp"
#include "tests/support/fake_system.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovik::account {
namespace {

using test::FakeSystem;

// The token that the keyring lookup answers (with a trailing line feed) and that the token file
// holds; the Authorization header must carry it without the line feed.
const std::string kToken = "ovik_app_secret";

// Keyring answers with the token; curl answers `output`.
void script(FakeSystem& system, std::string curl_stdout, bool signed_in = true) {
  // With the lookup failing and the token file removed further down, no token is left anywhere.
  if (signed_in) system.on_prefix("secret-tool", {"lookup"}, FakeSystem::ok(kToken + "\n"));
  else system.on_prefix("secret-tool", {"lookup"}, FakeSystem::failed("No such secret"));
  // Clearing is scripted in every case so a 401 can be checked against the recorded calls; nothing
  // else should reach it.
  system.on_prefix("secret-tool", {"clear"}, FakeSystem::ok());
  // curl is matched on its exact arguments: the whole request goes on standard input, so the token
  // and body never appear as arguments.
  system.on("curl", {"--config", "-"}, FakeSystem::ok(std::move(curl_stdout)));
}

// Only the last line feed counts. The body is everything before it and the status everything after
// it. With no line feed at all, as in "404", the whole output is the status. For "a\nb\nc" the
// body keeps its own line feed and is "a\nb".
TEST(CurlOutput, SplitsAtTheLastLineFeed) {
  struct Case {
    std::string output, body, status;
  } cases[] = {
      {"{\"a\":\n1}\n200", "{\"a\":\n1}", "200"},
      {"404", "", "404"},
      {"{}\n", "{}", ""},
      {"\n204", "", "204"},
      {"a\nb\nc", "a\nb", "c"},
  };
  for (const auto& c : cases) {
    auto [body, status] = split_curl_output(c.output);
    EXPECT_EQ(body, c.body) << c.output;
    EXPECT_EQ(status, c.status) << c.output;
  }
}

// Spaces and a carriage return around the number are trimmed, and one leading plus and leading
// zeros are allowed. Anything else reads as 0. "99999999999999999999" gives 0 rather than the
// 65535 that reducing it modulo 65536 would leave.
TEST(CurlOutput, ReadsTheStatusAsAnUnsigned16BitNumber) {
  struct Case {
    std::string text;
    std::uint16_t status;
  } cases[] = {
      {"200", 200}, {" 404 \r", 404}, {"+201", 201}, {"0200", 200}, {"65535", 65535}, {"65536", 0},
      {"", 0},      {"+", 0},         {"-1", 0},     {"-0", 0},     {"++1", 0},      {"2x0", 0},
      {"abc", 0},   {"99999999999999999999", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_http_status(c.text), c.status) << c.text;
}

// Each value is wrapped in double quotes, with backslash and double quote each escaped by a
// backslash, so a"b\c becomes "a\"b\\c". Line feed, carriage return and NUL have no escape and
// yield no value, so a value can never spill onto another config line.
TEST(CurlConfig, QuotesBackslashesAndQuotesAndRefusesLineBreaks) {
  EXPECT_EQ(curl_config_quote("plain").value(), "\"plain\"");
  EXPECT_EQ(curl_config_quote(R"(a"b\c)").value(), R"("a\"b\\c")");
  EXPECT_EQ(curl_config_quote(R"(\")").value(), R"("\\\"")");
  EXPECT_EQ(curl_config_quote("").value(), "\"\"");
  // The length 3 keeps the NUL; built from the bare literal, the string would stop after the a.
  for (std::string bad : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(curl_config_quote(bad).has_value());
  }
}

// The fixed options come first. The Authorization header follows only when a token is given, and
// Content-Type and data-binary only with a body. The body is compacted JSON and then quoted again,
// so the quote and backslash inside the name are escaped twice.
TEST(CurlConfig, DescribesTheRequestOnStandardInput) {
  FakeSystem system;
  system.on("curl", {"--config", "-"}, FakeSystem::ok("{}\n200"));
  json::Json body = {{"name", "my \"laptop\" \\ x"}};
  // The double quote in the token must reach the header escaped instead of closing the quoted
  // value.
  auto answer = api_request(system, "POST", "/api/v1/app/device", std::string_view("ovik_app_t\"k"), body);
  ASSERT_TRUE(answer) << answer.error().text();
  ASSERT_EQ(system.calls.size(), 1u);
  const auto& call = system.calls[0];
  EXPECT_EQ(call.args, (std::vector<std::string>{"--config", "-"}));
  std::string origin = context::vendor_origin();
  // write-out makes curl print a line feed and the status after the body, which is the shape
  // split_curl_output takes apart.
  EXPECT_EQ(call.input.value(),
            "url = \"" + origin + "/api/v1/app/device\"\n"
            "request = POST\n"
            "silent\n"
            "show-error\n"
            "max-time = 30\n"
            "header = \"Accept: application/json\"\n"
            "write-out = \"\\n%{http_code}\"\n"
            "header = \"Authorization: Bearer ovik_app_t\\\"k\"\n"
            "header = \"Content-Type: application/json\"\n"
            "data-binary = \"{\\\"name\\\":\\\"my \\\\\\\"laptop\\\\\\\" \\\\\\\\ x\\\"}\"\n");
}

// With neither token nor body, only the fixed lines and the method are written.
TEST(CurlConfig, AListingHasNoTokenOrBodyLines) {
  FakeSystem system;
  system.on("curl", {"--config", "-"}, FakeSystem::ok("[]\n200"));
  ASSERT_TRUE(api_request(system, "GET", "/api/v1/app/servers", std::nullopt, std::nullopt));
  const std::string& text = system.calls[0].input.value();
  EXPECT_NE(text.find("request = GET\n"), std::string::npos);
  EXPECT_EQ(text.find("Authorization"), std::string::npos);
  EXPECT_EQ(text.find("data-binary"), std::string::npos);
  EXPECT_EQ(text.find("Content-Type"), std::string::npos);
}

// The line break would start a second config line, here an output option. The request is refused
// before any process starts, so no calls are recorded.
TEST(CurlConfig, ATokenWithALineBreakNeverReachesCurl) {
  FakeSystem system;
  system.on("curl", {"--config", "-"}, FakeSystem::ok("{}\n200"));
  auto answer = api_request(system, "GET", "/x", std::string_view("ovik_app_a\noutput = /tmp/x"), std::nullopt);
  EXPECT_FALSE(answer);
  EXPECT_TRUE(system.calls.empty());
}

// A body that does not parse gives null while the status is still read, and a missing or
// non-numeric status gives 0 while the body still parses. "{} x" fails on trailing text. "{}
// \n\n200" parses, because the body "{}  \n" ends in whitespace only.
TEST(ApiRequest, ReadsStatusAndBody) {
  struct Case {
    std::string output;
    std::uint16_t status;
    json::Json body;
  } cases[] = {
      {"{\"a\": [1,\n2]}\n200", 200, {{"a", {1, 2}}}},
      {"404", 404, nullptr},
      {"{}\n", 0, json::Json::object()},
      {"{}\nabc", 0, json::Json::object()},
      {"not json\n500", 500, nullptr},
      {"{} x\n200", 200, nullptr},
      {"{}  \n\n200", 200, json::Json::object()},
  };
  for (auto& c : cases) {
    FakeSystem system;
    system.on("curl", {"--config", "-"}, FakeSystem::ok(c.output));
    auto answer = api_request(system, "GET", "/x", std::nullopt, std::nullopt);
    ASSERT_TRUE(answer) << c.output;
    EXPECT_EQ(answer->http_status, c.status) << c.output;
    EXPECT_EQ(answer->body.to_json(), c.body) << c.output;
  }
}

// 128 opening brackets parse into an array and 129 give a null body. The two rules answer in the
// order added, one call each, so the deep text comes first.
TEST(ApiRequest, NestingDeeperThan128IsNoJson) {
  FakeSystem system;
  std::string deep = std::string(129, '[') + std::string(129, ']');
  std::string fine = std::string(128, '[') + std::string(128, ']');
  system.on("curl", {"--config", "-"}, FakeSystem::ok(deep + "\n200"), 1);
  system.on("curl", {"--config", "-"}, FakeSystem::ok(fine + "\n200"), 1);
  EXPECT_TRUE(api_request(system, "GET", "/x", std::nullopt, std::nullopt)->body.is_null());
  EXPECT_TRUE(api_request(system, "GET", "/x", std::nullopt, std::nullopt)->body.is_array());
}

// curl's message is trimmed of surrounding spaces and its line feed, then put after "cannot reach
// <origin>: ".
TEST(ApiRequest, ACurlFailureNamesTheVendorAndCurlsReason) {
  FakeSystem system;
  system.on("curl", {"--config", "-"}, FakeSystem::failed("  curl: (6) Could not resolve host: x\n"), 1);
  auto answer = api_request(system, "GET", "/x", std::nullopt, std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(),
            "cannot reach " + context::vendor_origin() + ": curl: (6) Could not resolve host: x");

  FakeSystem missing;  // no rule: curl is not installed
  auto none = api_request(missing, "GET", "/x", std::nullopt, std::nullopt);
  // A program that cannot be found reads as "curl: not found", in the same form as a failure curl
  // reports.
  EXPECT_EQ(none.error().text(), "cannot reach " + context::vendor_origin() + ": curl: not found");

  FakeSystem broken;
  // A system error while starting curl keeps the os kind instead of becoming a reach message.
  broken.fail("curl", EACCES);
  auto os = api_request(broken, "GET", "/x", std::nullopt, std::nullopt);
  EXPECT_EQ(os.error().kind(), laptop::CoreError::Kind::os);
}

// The message member is used only when the body is an object and the member is a string, even an
// empty one. Every other body gives the host and the status, for example "<host> answered HTTP 0"
// for a status of 0.
TEST(ApiErrorText, UsesAStringMessageElseTheHostAndStatus) {
  std::string host = context::vendor_host();
  struct Case {
    std::string body;
    std::uint16_t status;
    std::string text;
  } cases[] = {
      {R"({"message": "nope"})", 403, "nope"},
      {R"({"message": ""})", 400, ""},
      {R"({"message": 5})", 400, host + " answered HTTP 400"},
      {R"({"message": null})", 500, host + " answered HTTP 500"},
      {R"(["message"])", 500, host + " answered HTTP 500"},
      {R"("message")", 0, host + " answered HTTP 0"},
      {"null", 204, host + " answered HTTP 204"},
  };
  for (const auto& c : cases) {
    auto body = json::parse(c.body).value();
    EXPECT_EQ(api_error_text(body, c.status), c.text) << c.body;
  }
}

// Only status 200 succeeds, so 201 and 204 are errors. For each case the test also checks whether
// curl ran, that the stored token was sent, and that only a 401 clears the keyring and deletes the
// token file.
TEST(ApiRequestAuthorized, Outcomes) {
  std::string host = context::vendor_host();
  struct Case {
    std::string name;
    bool signed_in;
    std::string curl_stdout;
    std::optional<std::string> error;  // nothing: success
  } cases[] = {
      {"no token", false, "{}\n200", "not signed in"},
      {"200", true, "{\"ok\":true}\n200", std::nullopt},
      {"401", true, "{\"message\":\"expired\"}\n401", "signed out; sign in again"},
      {"204", true, "\n204", host + " answered HTTP 204"},
      {"201", true, "{}\n201", host + " answered HTTP 201"},
      {"500 message", true, "{\"message\":\"down for maintenance\"}\n500", "down for maintenance"},
      {"empty message", true, "{\"message\":\"\"}\n400", ""},
      {"number message", true, "{\"message\":5}\n400", host + " answered HTTP 400"},
      {"unreadable status", true, "{}\n", host + " answered HTTP 0"},
      {"not a number", true, "{}\nOK", host + " answered HTTP 0"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    test::write_text(dir / "app-token", kToken);
    FakeSystem system;
    script(system, c.curl_stdout, c.signed_in);
    // The file is removed after scripting, so the not-signed-in case has neither a keyring entry
    // nor a file.
    if (!c.signed_in) std::filesystem::remove(dir / "app-token");
    auto answer =
        api_request_authorized(system, laptop::Platform::Linux, dir.path(), "GET", "/api/v1/app/servers", std::nullopt);
    if (!c.error) {
      ASSERT_TRUE(answer) << c.name << ": " << answer.error().text();
      EXPECT_EQ(answer->to_json(), json::Json({{"ok", true}})) << c.name;
    } else {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error().text(), *c.error) << c.name;
    }
    // Without a token curl must never run.
    bool requested = !system.calls_of("curl").empty();
    EXPECT_EQ(requested, c.signed_in) << c.name;
    if (requested) {
      EXPECT_NE(system.calls_of("curl")[0].input->find("Authorization: Bearer " + kToken), std::string::npos);
    }
    // Only the last secret-tool call is checked: after a 401 the clear comes after the lookup.
    bool cleared = !system.calls_of("secret-tool").empty() && system.calls_of("secret-tool").back().args[0] == "clear";
    bool is401 = c.name == "401";
    EXPECT_EQ(cleared, is401) << c.name;
    // The file stays except after a 401 or when it was removed for the no-token case.
    EXPECT_EQ(std::filesystem::exists(dir / "app-token"), c.signed_in && !is401) << c.name;
  }
}

}  // namespace
}  // namespace ovik::account
