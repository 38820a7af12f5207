// The vendor operations and the account commands against a scripted System.

#include <gtest/gtest.h>

#include <map>

#include "account/commands.hpp"
#include "account/vendor.hpp"
#include "context/settings.hpp"
#include "tests/support/fake_system.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovik::account {
namespace {

using test::FakeSystem;
// Tests the vendor HTTP operations and the account commands built on them. vendor() answers every
// curl call by reading the method and URL from the curl configuration text sent on standard input
// and looking up a scripted answer. Each scripted answer is a response body followed by a line
// with the HTTP status, the form the code under test parses. Tests then check that configuration
// text through stdin_of, the secret-tool and ssh calls that follow, and the JSON or error text
// returned. WithHome gives commands that find the token under HOME a private home.
constexpr auto kLinux = laptop::Platform::Linux;

// "METHOD /path" -> curl's standard output, read from the configuration text.
void vendor(FakeSystem& system, std::map<std::string, std::string> answers) {
  // Every curl call reaches this handler, whatever its arguments; the configuration must be on
  // standard input, or value() throws.
  system.on_any("curl", [answers](const FakeSystem::Call& call) -> laptop::Expected<laptop::CommandOutput> {
    const std::string& text = call.input.value();
    auto value = [&text](std::string_view name) {
      // Returns the text after "name = " up to the next line break.
      auto start = text.find(std::string(name) + " = ");
      auto end = text.find('\n', start);
      return text.substr(start + name.size() + 3, end - start - name.size() - 3);
    };
    std::string url = value("url");
    // The url value is quoted, so one character is dropped at each end along with the origin: a
    // quoted ORIGIN/api/v1/app/device leaves /api/v1/app/device.
    std::string path = url.substr(1 + context::vendor_origin().size(), url.size() - 2 - context::vendor_origin().size());
    auto it = answers.find(value("request") + " " + path);
    // An unscripted request gets status 599 with a message, so an unexpected request fails
    // visibly.
    if (it == answers.end()) return FakeSystem::ok("{\"message\":\"unscripted\"}\n599");
    return FakeSystem::ok(it->second);
  });
}

// The configuration text of the curl call at that index, counting from 0.
std::string stdin_of(const FakeSystem& system, std::size_t curl_call) {
  return system.calls_of("curl").at(curl_call).input.value();
}

TEST(DeviceStart, ReadsAnObjectOrAnArrayOfFour) {
  std::string host = context::vendor_host();
  DeviceStart expected{"a", "b", "c", 5};
  struct Case {
    std::string body;
    std::optional<std::string> error;  // the reason after "unexpected answer from {host}: "
  } cases[] = {
      {R"({"device_code":"a","user_code":"b","verification_url":"c","interval":5,"extra":1})", std::nullopt},
      {R"(["a","b","c",5])", std::nullopt},
      {R"(["a","b","c"])", "invalid length 3, expected struct DeviceStart with 4 elements"},
      {R"(["a","b","c",5,6])", "invalid length 5, expected fewer elements in array"},
      {R"([])", "invalid length 0, expected struct DeviceStart with 4 elements"},
      {R"([1,"b"])", "invalid type: integer `1`, expected a string"},
      {R"(["a","b","c",-1,6])", "invalid value: integer `-1`, expected u64"},
      {R"({"device_code":"a","user_code":"b","verification_url":"c","interval":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"device_code":"a","user_code":"b","verification_url":"c","interval":2.5})",
       "invalid type: floating point `2.5`, expected u64"},
      {R"({"device_code":"a","user_code":"b","verification_url":"c"})", "missing field `interval`"},
      {R"({"device_code":"a","device_code":"a","user_code":"b","verification_url":"c","interval":5})",
       "duplicate field `device_code`"},
      {R"({"device_code":1,"user_code":"b","verification_url":"c","interval":5})",
       "invalid type: integer `1`, expected a string"},
      {"not json", "invalid type: null, expected struct DeviceStart"},
  };
  // An object with the four keys (extra keys ignored) and a four-element array in the same order
  // are both read, and each error text follows "unexpected answer from HOST: ". Duplicate keys, a
  // negative or fractional interval, wrong types and a missing interval are refused, and a body
  // that is not JSON reads as null.
  for (const auto& c : cases) {
    FakeSystem system;
    vendor(system, {{"POST /api/v1/app/device", c.body + "\n200"}});
    auto start = device_sign_in_start(system, "box");
    if (!c.error) {
      ASSERT_TRUE(start) << c.body << ": " << start.error().text();
      EXPECT_EQ(*start, expected);
    } else {
      ASSERT_FALSE(start) << c.body;
      EXPECT_EQ(start.error().text(), "unexpected answer from " + host + ": " + *c.error) << c.body;
    }
    // The device name goes as a JSON body, and no Authorization header is sent at this step.
    EXPECT_NE(stdin_of(system, 0).find(R"(data-binary = "{\"name\":\"box\"}")"), std::string::npos);
    EXPECT_EQ(stdin_of(system, 0).find("Authorization"), std::string::npos);
  }
}

TEST(DeviceStart, ARefusalIsTheVendorsErrorText) {
  FakeSystem system;
  vendor(system, {{"POST /api/v1/app/device", "{\"message\":\"too many devices\"}\n429"}});
  // A refusal's message field becomes the whole error text, without the host prefix.
  EXPECT_EQ(device_sign_in_start(system, "box").error().text(), "too many devices");
}

TEST(DeviceStart, WrittenWithTheFourKeysInOrder) {
  // Keys are written in struct order, not sorted.
  auto text = json::compact(device_start_json(DeviceStart{"d", "u", "https://x/y", 5})).value();
  EXPECT_EQ(text, R"({"device_code":"d","user_code":"u","verification_url":"https://x/y","interval":5})");
}

TEST(DevicePoll, Answers) {
  std::string host = context::vendor_host();
  struct Case {
    std::string output;
    std::optional<std::string> state;  // else the error
    std::string error;
    bool stored;
  } cases[] = {
      {"{\"token\":\"ovik_app_new\"}\n200", "approved", "", true},
      {"{\"token\":7}\n200", std::nullopt, host + " answered HTTP 200", false},
      {"{}\n200", std::nullopt, host + " answered HTTP 200", false},
      {"{\"token\":\"ovik_app_new\"}\n202", "pending", "", false},
      {"\n202", "pending", "", false},
      {"{\"message\":\"gone\"}\n410", "expired", "", false},
      {"{\"message\":\"slow down\"}\n429", std::nullopt, "slow down", false},
      {"{}\n500", std::nullopt, host + " answered HTTP 500", false},
  };
  // A 200 with a string token stores it and means approved; a 200 without one is an HTTP error. A
  // 202 is pending whatever its body, and a 410 is expired. Another status gives the message field
  // when there is one, else "HOST answered HTTP N".
  for (const auto& c : cases) {
    test::TempDir dir;
    FakeSystem system;
    vendor(system, {{"POST /api/v1/app/token", c.output}});
    // Any secret-tool store succeeds, so an approved token ends up in the keyring rather than a
    // file in dir.
    system.on_prefix("secret-tool", {"store"}, FakeSystem::ok());
    auto state = device_token_poll(system, kLinux, dir.path(), "dev-1");
    if (c.state) {
      ASSERT_TRUE(state) << c.output << ": " << state.error().text();
      EXPECT_EQ(sign_in_state_text(*state), *c.state);
    } else {
      ASSERT_FALSE(state) << c.output;
      EXPECT_EQ(state.error().text(), c.error);
    }
    auto stores = system.calls_of("secret-tool");
    // Only the approved case calls secret-tool at all, so polling never looks up the keyring.
    EXPECT_EQ(stores.size(), c.stored ? 1u : 0u) << c.output;
    if (c.stored) {
      EXPECT_EQ(stores[0].input, "ovik_app_new");
    }
    EXPECT_NE(stdin_of(system, 0).find(R"(data-binary = "{\"device_code\":\"dev-1\"}")"), std::string::npos);
  }
}

TEST(DevicePoll, ATokenThatCannotBeStoredIsAnError) {
  test::TempDir dir;
  FakeSystem system;
  // The JSON escape gives the token a real line break, which token_store refuses; the poll fails
  // and secret-tool is never run.
  vendor(system, {{"POST /api/v1/app/token", "{\"token\":\"ovik_app_a\\nb\"}\n200"}});
  EXPECT_FALSE(device_token_poll(system, kLinux, dir.path(), "dev-1"));
  EXPECT_TRUE(system.calls_of("secret-tool").empty());
}

TEST(VendorPage, OnlyHttpsOnTheVendorsHost) {
  std::string host = context::vendor_host();
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {"https://" + host + "/device", true},
      {"https://" + host, true},
      {"HTTPS://" + host + "/device?code=1#x", true},
      {"https://" + host + ":8443/device", true},
      {"http://" + host + "/device", false},
      {"https://" + host + ".evil.example/device", false},
      {"https://evil.example/" + host, false},
      {"https://" + host + "@evil.example/", false},
      {"https://user@" + host + "/", false},
      {"https://evil.example\\@" + host + "/", false},
      {"https://" + host + "/a b", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  // Accepted: https in any letter case, the vendor host exactly, an optional port, path, query and
  // fragment. Refused: http, the host as a prefix of another host or inside a path, any user part,
  // a backslash before @, a space, other schemes and empty text.
  for (const auto& c : cases) EXPECT_EQ(is_vendor_page(c.url), c.ok) << c.url;
}

// Records each URL sign-in asks to open and returns result, which is success unless a test sets an
// error.
struct Opener {
  std::vector<std::string> opened;
  laptop::Expected<void> result;
  BrowserOpener fn() {
    // The lambda captures this, so the Opener must outlive the returned function.
    return [this](const std::string& url) {
      opened.push_back(url);
      return result;
    };
  }
};

TEST(SignIn, SendsTheShortHostNameAndOpensTheVendorsPage) {
  std::string page = "https://" + context::vendor_host() + "/device";
  FakeSystem system;
  // The hostname -s output is trimmed before it becomes the device name.
  system.on("hostname", {"-s"}, FakeSystem::ok("  box-1 \n"));
  vendor(system, {{"POST /api/v1/app/device",
                   R"({"device_code":"d","user_code":"U-1","verification_url":")" + page + R"(","interval":5})" "\n200"}});
  Opener opener;
  auto answer = sign_in(system, opener.fn());
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ((*answer)["user_code"], "U-1");
  // The page is opened once, after the answer passed is_vendor_page.
  EXPECT_EQ(opener.opened, std::vector<std::string>{page});
  EXPECT_NE(stdin_of(system, 0).find(R"({\"name\":\"box-1\"})"), std::string::npos);
}

TEST(SignIn, TheDeviceNameFallsBackToLaptop) {
  // Whether hostname is missing or answers only white space, the name sent is laptop; the request
  // is refused, so nothing is opened.
  for (bool missing : {true, false}) {
    FakeSystem system;
    if (!missing) system.on("hostname", {"-s"}, FakeSystem::failed("", " \n"));
    vendor(system, {{"POST /api/v1/app/device", "{\"message\":\"no\"}\n400"}});
    Opener opener;
    EXPECT_EQ(sign_in(system, opener.fn()).error().text(), "no");
    EXPECT_NE(stdin_of(system, 0).find(R"({\"name\":\"laptop\"})"), std::string::npos);
    EXPECT_TRUE(opener.opened.empty());
  }
}

TEST(SignIn, APageElsewhereIsNotOpened) {
  FakeSystem system;
  vendor(system, {{"POST /api/v1/app/device",
                   R"({"device_code":"d","user_code":"u","verification_url":"https://evil.example/","interval":5})"
                   "\n200"}});
  Opener opener;
  auto answer = sign_in(system, opener.fn());
  // The address check runs after a good answer and before opening, and its failure uses the same
  // unexpected-answer form.
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(), "unexpected answer from " + context::vendor_host() +
                                       ": verification_url is not an https address on " + context::vendor_host());
  EXPECT_TRUE(opener.opened.empty());
}

TEST(SignIn, TheOpenersErrorIsTheAnswer) {
  FakeSystem system;
  vendor(system, {{"POST /api/v1/app/device", R"({"device_code":"d","user_code":"u","verification_url":"https://)" +
                                                  context::vendor_host() + R"(/","interval":5})" "\n200"}});
  Opener opener;
  opener.result = std::unexpected(laptop::CoreError::message("cannot open the browser: gone"));
  // The opener's error is returned as it is.
  EXPECT_EQ(sign_in(system, opener.fn()).error().text(), "cannot open the browser: gone");
}

class WithHome : public ::testing::Test {
 protected:
  test::TempHome home;
  std::filesystem::path config() const { return home / ".config/ovik"; }
};

using Account = WithHome;

TEST_F(Account, SignedOutWithoutAToken) {
  FakeSystem system;
  auto view = account(system);
  ASSERT_TRUE(view);
  EXPECT_EQ(*view, json::Json({{"signed_in", false}}));
  // With no token file and no secret-tool rule, the answer is signed_in false, and no vendor
  // request is made.
  EXPECT_TRUE(system.calls_of("curl").empty());
}

TEST_F(Account, TheListingWithTheCurrentServer) {
  struct Case {
    std::string listing;
    laptop::CommandOutput id;
    json::Json expected;
  } cases[] = {
      {R"({"servers":[{"id":1}],"current":"old"})", FakeSystem::ok("0123456789abcdefABCDEF0123456789\n"),
       {{"servers", {{{"id", 1}}}}, {"current", "0123456789abcdefABCDEF0123456789"}, {"signed_in", true}}},
      {R"({"servers":[]})", FakeSystem::ok("0123456789abcdefABCDEF012345678\n"),
       {{"servers", json::Json::array()}, {"signed_in", true}, {"current", nullptr}}},
      {R"({"servers":[]})", FakeSystem::ok("0123456789abcdefABCDEF012345678g"),
       {{"servers", json::Json::array()}, {"signed_in", true}, {"current", nullptr}}},
      {R"({"servers":[]})", FakeSystem::failed("cat: /var/lib/ovik/server_id: No such file or directory"),
       {{"servers", json::Json::array()}, {"signed_in", true}, {"current", nullptr}}},
      {R"([1,2])", FakeSystem::ok("0123456789abcdefABCDEF0123456789"), {1, 2}},
  };
  // The listing passes through with signed_in true added. current is replaced by the server id
  // from ssh when that is 32 hex digits, or by null otherwise, and a listing that is not an object
  // is returned unchanged. ssh is called once in each case.
  for (const auto& c : cases) {
    // The token file sits in the shared home and is rewritten for each case; secret-tool has no
    // rule, so the file is the token.
    test::write_text(config() / "app-token", "ovik_app_x");
    FakeSystem system;
    vendor(system, {{"GET /api/v1/app/servers", c.listing + "\n200"}});
    system.on("ssh", {"ovik", "cat /var/lib/ovik/server_id"}, c.id);
    auto view = account(system);
    ASSERT_TRUE(view) << view.error().text();
    EXPECT_EQ(*view, c.expected) << c.listing;
    EXPECT_EQ(system.calls_of("ssh").size(), 1u);
  }
}

TEST_F(Account, A401SignsOut) {
  test::write_text(config() / "app-token", "ovik_app_x");
  FakeSystem system;
  vendor(system, {{"GET /api/v1/app/servers", "{}\n401"}});
  // A 401 deletes the stored token and skips reading the server id.
  EXPECT_EQ(account(system).error().text(), "signed out; sign in again");
  EXPECT_FALSE(std::filesystem::exists(config() / "app-token"));
  EXPECT_TRUE(system.calls_of("ssh").empty());
}

TEST(AccountCommands, WithoutHome) {
  test::ScopedEnv no_home("HOME", std::nullopt);
  FakeSystem system;
  // Each command checks HOME before running anything, so no program is called.
  EXPECT_EQ(account(system).error().text(), "the home directory is not set");
  EXPECT_EQ(sign_in_poll(system, "d").error().text(), "the home directory is not set");
  EXPECT_EQ(sign_out(system).error().text(), "the home directory is not set");
  EXPECT_TRUE(system.calls.empty());
}

using SignOut = WithHome;

TEST_F(SignOut, RevokesTheTokenAndClearsBothStores) {
  test::write_text(config() / "app-token", "ovik_app_x");
  FakeSystem system;
  // The revoke request is answered with 401, and sign-out still succeeds.
  vendor(system, {{"DELETE /api/v1/app/token", "{}\n401"}});
  ASSERT_TRUE(sign_out(system));
  ASSERT_EQ(system.calls_of("curl").size(), 1u);
  EXPECT_NE(stdin_of(system, 0).find("request = DELETE\n"), std::string::npos);
  EXPECT_NE(stdin_of(system, 0).find("Authorization: Bearer ovik_app_x"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(config() / "app-token"));
  auto keyring = system.calls_of("secret-tool");
  // The last secret-tool call clears the keyring entry.
  EXPECT_EQ(keyring.back().args[0], "clear");
}

TEST_F(SignOut, WhileSignedOutSendsNothing) {
  FakeSystem system;
  // A failed lookup and no file mean there is no token, so no revoke request is sent, but the
  // keyring is still cleared.
  system.on_prefix("secret-tool", {"lookup"}, FakeSystem::failed());
  ASSERT_TRUE(sign_out(system));
  EXPECT_TRUE(system.calls_of("curl").empty());
  EXPECT_EQ(system.calls_of("secret-tool").back().args[0], "clear");
}

TEST_F(SignOut, AFailedRequestStillDeletesTheToken) {
  test::write_text(config() / "app-token", "ovik_app_x");
  FakeSystem system;
  // curl fails to connect; the token file is deleted anyway, and sign-out reports success.
  system.on("curl", {"--config", "-"}, FakeSystem::failed("curl: (7) Failed to connect"));
  ASSERT_TRUE(sign_out(system));
  EXPECT_FALSE(std::filesystem::exists(config() / "app-token"));
}

TEST(UploadSshKey, AnswersTheStatusOrQueued) {
  struct Case {
    std::string output;
    std::string status;
  } cases[] = {
      {R"({"status":"added"})" "\n200", "added"},
      {R"({"status":""})" "\n200", ""},
      {"{}\n200", "queued"},
      {R"({"status":3})" "\n200", "queued"},
      {"not json\n200", "queued"},
  };
  // A string status is returned as it is, even when empty; a missing or non-string status, or a
  // body that is not JSON, gives queued.
  for (const auto& c : cases) {
    test::TempDir dir;
    test::write_text(dir / "app-token", "ovik_app_x");
    FakeSystem system;
    // UINT64_MAX appears in the path as 18446744073709551615, so the full 64-bit id is printed
    // without sign or truncation.
    vendor(system, {{"POST /api/v1/app/servers/18446744073709551615/ssh-keys", c.output}});
    auto status = upload_ssh_key(system, kLinux, dir.path(), UINT64_MAX, "ssh-ed25519 AAAA me@box");
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(*status, c.status);
    // The key is sent as a JSON object under "key".
    EXPECT_NE(stdin_of(system, 0).find(R"({\"key\":\"ssh-ed25519 AAAA me@box\"})"), std::string::npos);
  }
}

TEST(PutSyncRules, SendsTheFormUnchanged) {
  test::TempDir dir;
  test::write_text(dir / "app-token", "ovik_app_x");
  FakeSystem system;
  vendor(system, {{"PUT /api/v1/app/servers/7/sync", "\n200"}});
  // The form goes through the JSON parser and back, and the body keeps the escaped quote
  // unchanged.
  json::Json form = json::parse(R"({"enabled":true,"ignores":["a\"b"],"synced_projects":[]})").value().to_json();
  ASSERT_TRUE(put_sync_rules(system, kLinux, dir.path(), 7, form));
  EXPECT_NE(stdin_of(system, 0).find(R"(data-binary = "{\"enabled\":true,\"ignores\":[\"a\\\"b\"],\"synced_projects\":[]}")"),
            std::string::npos);

  FakeSystem refused;
  vendor(refused, {{"PUT /api/v1/app/servers/7/sync", "{\"message\":\"not yours\"}\n403"}});
  // A 403 with a message gives that message as the error.
  EXPECT_EQ(put_sync_rules(refused, kLinux, dir.path(), 7, form).error().text(), "not yours");
}

}  // namespace
}  // namespace ovik::account
