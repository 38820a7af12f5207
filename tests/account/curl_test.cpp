// The vendor client through real curl against the local stand-in of the
// vendor API. The keyring is absent here (no session bus), so the token lives
// in the fallback file.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "account/api.hpp"
#include "account/commands.hpp"
#include "account/vendor.hpp"
#include "context/settings.hpp"
#include "tests/account/standin.hpp"
#include "tests/support/fake_bin.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovik::account {
namespace {

using test::VendorStandin;

// Shared by every test in the binary; it is created in the environment's SetUp and deleted in its
// TearDown, so it is null until the tests start.
VendorStandin* standin = nullptr;

// One stand-in for the whole binary: the vendor origin is read once per process.
class StandinEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    standin = new VendorStandin();
    ::setenv("OVIK_VENDOR_ORIGIN", standin->origin().c_str(), 1);
    ::unsetenv("OVIK_VENDOR_CA_BUNDLE");
  }
  void TearDown() override { delete standin; }
};
// Registration happens at namespace scope, so the environment is in place before main runs the
// tests, and gtest owns and deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new StandinEnvironment);

// Each test gets a fresh home, an unreachable bus and no display, so the client keeps the token in
// the file under config(). Members are built in the order listed and restored in reverse.
class Curl : public ::testing::Test {
 protected:
  void SetUp() override {
    // Rules and the request log are cleared so each test sees only its own traffic.
    standin->reset();
    ASSERT_EQ(context::vendor_origin(), standin->origin());
  }
  std::filesystem::path config() const { return home / ".config/ovik"; }
  // The token is written straight into the fallback file, which the client reads when the keyring
  // cannot be reached.
  void sign_in_with(const std::string& token) { test::write_text(config() / "app-token", token); }

  test::TempHome home;
  // A bus address pointing at a missing socket makes keyring calls fail instead of reaching a real
  // session.
  test::ScopedEnv no_bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ovik-test-bus"};
  test::ScopedEnv no_display{"DISPLAY", std::nullopt};
  test::FakeBin bin;  // ssh and hostname stand-ins: nothing leaves the machine
  laptop::RealSystem system;
};

// The token holds a quote and a backslash, and the form holds a quote, a backslash and a line feed
// inside strings. All of them must survive quoting in the curl config and arrive as sent.
TEST_F(Curl, AnAuthorizedRequestCarriesTheTokenAndTheBodyUnchanged) {
  const std::string token = R"(ovik_app_q"uo\te)";
  sign_in_with(token);
  standin->add_rules(json::Json::parse(R"([{"method":"PUT","path":"/api/v1/app/servers/42/sync","json":{}}])"));
  json::Json form = json::Json::parse(R"({"enabled":true,"ignores":["a\"b","c\\d","line\nfeed"]})");
  auto put = put_sync_rules(system, laptop::Platform::Linux, config(), 42, form);
  ASSERT_TRUE(put) << put.error().text();

  auto log = standin->log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "PUT");
  EXPECT_EQ(log[0]["path"], "/api/v1/app/servers/42/sync");
  EXPECT_EQ(VendorStandin::header(log[0], "Authorization"), "Bearer " + token);
  EXPECT_EQ(VendorStandin::header(log[0], "Accept"), "application/json");
  EXPECT_EQ(VendorStandin::header(log[0], "Content-Type"), "application/json");
  EXPECT_EQ(json::Json::parse(log[0]["body"].get<std::string>()), form);
}

// The answer spans several lines and ends in a line feed before curl's own line feed and status.
// Only the last line feed may split it. A GET sends an empty body.
TEST_F(Curl, AMultiLineBodyAndItsStatus) {
  sign_in_with("ovik_app_x");
  standin->add_rules(json::Json::parse(
      R"([{"method":"GET","path":"/api/v1/app/servers","raw":"{\n  \"servers\": [\n    {\"id\": 1}\n  ]\n}\n"}])"));
  auto listing = list_servers(system, laptop::Platform::Linux, config());
  ASSERT_TRUE(listing) << listing.error().text();
  EXPECT_EQ(*listing, json::Json::parse(R"({"servers":[{"id":1}]})"));
  EXPECT_EQ(standin->log()[0]["body"], "");
}

TEST_F(Curl, UnwantedAnswers) {
  std::string host = context::vendor_host();
  struct Case {
    std::string rule, error;
  } cases[] = {
      {R"({"status":204})", host + " answered HTTP 204"},
      {R"({"status":500,"raw":"<html>oops</html>"})", host + " answered HTTP 500"},
      {R"({"status":403,"json":{"message":"not your server"}})", "not your server"},
      {R"({"status":400,"json":{"message":""}})", ""},
      {R"({"status":400,"json":{"message":5}})", host + " answered HTTP 400"},
  };
  for (const auto& c : cases) {
    standin->reset();
    sign_in_with("ovik_app_x");
    auto rule = json::Json::parse(c.rule);
    rule["path"] = "/api/v1/app/servers/1/ssh-keys";
    standin->add_rules(json::Json::array({rule}));
    auto status = upload_ssh_key(system, laptop::Platform::Linux, config(), 1, "ssh-ed25519 AAAA me");
    ASSERT_FALSE(status) << c.rule;
    EXPECT_EQ(status.error().text(), c.error) << c.rule;
    // A failure other than a 401 keeps the stored token.
    EXPECT_TRUE(std::filesystem::exists(config() / "app-token"));
  }
}

// account reads the server listing. A 401 there deletes the token file and gives the fixed
// sign-out text, whatever message the body carried.
TEST_F(Curl, A401RemovesTheStoredToken) {
  sign_in_with("ovik_app_x");
  standin->add_rules(json::Json::parse(R"([{"path":"/api/v1/app/servers","status":401,"json":{"message":"revoked"}}])"));
  auto view = account(system);
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error().text(), "signed out; sign in again");
  EXPECT_FALSE(std::filesystem::exists(config() / "app-token"));
}

TEST_F(Curl, AnInjectedOptionLineNeverReachesCurl) {
  auto stolen = home / "stolen";
  sign_in_with("ovik_app_a\noutput = " + stolen.string());
  standin->add_rules(json::Json::parse(R"([{"json":{"servers":[]}}])"));
  EXPECT_EQ(list_servers(system, laptop::Platform::Linux, config()).error().text(), "not signed in");
  auto direct = api_request(system, "GET", "/api/v1/app/servers",
                            std::string_view("ovik_app_a\noutput = " + stolen.string()), std::nullopt);
  EXPECT_FALSE(direct);
  EXPECT_TRUE(standin->log().empty());
  EXPECT_FALSE(std::filesystem::exists(stolen));
}

// Start posts the hostname and opens the verification page. The first poll gets 202 and answers
// pending without writing a token. The second poll stores the issued token with mode 0600. account
// then lists servers with that token and adds the server id read over ssh.
TEST_F(Curl, DeviceSignInFromStartToAccount) {
  bin.add_recorder("hostname", "box-7\n");
  bin.add_recorder("ssh", "0123456789abcdef0123456789abcdef\n");
  std::string page = "https://" + context::vendor_host() + "/device?code=WXYZ";
  json::Json rules = json::Json::array();
  rules.push_back({{"method", "POST"},
                   {"path", "/api/v1/app/device"},
                   {"json",
                    {{"device_code", "dev-1"}, {"user_code", "WXYZ"}, {"verification_url", page}, {"interval", 5}}}});
  // This rule answers only the first poll; the second poll falls through to the rule below.
  rules.push_back({{"method", "POST"}, {"path", "/api/v1/app/token"}, {"status", 202}, {"times", 1}});
  rules.push_back({{"method", "POST"}, {"path", "/api/v1/app/token"}, {"json", {{"token", "ovik_app_issued"}}}});
  rules.push_back({{"method", "GET"},
                   {"path", "/api/v1/app/servers"},
                   {"json", {{"user", {{"email", "me@example.test"}}}, {"servers", json::Json::array()}}}});
  standin->add_rules(rules);

  std::vector<std::string> opened;
  // The opener is a callback, so the page is recorded instead of opening a browser.
  auto start = sign_in(system, [&opened](const std::string& url) -> laptop::Expected<void> {
    opened.push_back(url);
    return {};
  });
  ASSERT_TRUE(start) << start.error().text();
  EXPECT_EQ(json::compact(*start).value(),
            R"({"device_code":"dev-1","user_code":"WXYZ","verification_url":")" + page + R"(","interval":5})");
  EXPECT_EQ(opened, std::vector<std::string>{page});

  EXPECT_EQ(sign_in_poll(system, "dev-1").value(), "pending");
  EXPECT_FALSE(std::filesystem::exists(config() / "app-token"));
  EXPECT_EQ(sign_in_poll(system, "dev-1").value(), "approved");
  EXPECT_EQ(test::read_text(config() / "app-token"), "ovik_app_issued");
  struct stat st {};
  ASSERT_EQ(::stat((config() / "app-token").c_str(), &st), 0);
  // Only the permission bits are compared: 0600 leaves the token readable and writable by its
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto view = account(system);
  ASSERT_TRUE(view) << view.error().text();
  // The listing's members come first, followed by signed_in and current. current is the ssh output
  // with its line feed trimmed.
  EXPECT_EQ(json::compact(*view).value(),
            R"({"user":{"email":"me@example.test"},"servers":[],"signed_in":true,)"
            R"("current":"0123456789abcdef0123456789abcdef"})");
  EXPECT_EQ(bin.calls("ssh"), (std::vector<std::vector<std::string>>{{"ovik", "cat /var/lib/ovik/server_id"}}));

  auto log = standin->log();
  // Four requests are logged: start, two polls and the listing. Start and the first poll carry no
  // Authorization header.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(json::Json::parse(log[0]["body"].get<std::string>()), json::Json({{"name", "box-7"}}));
  EXPECT_EQ(VendorStandin::header(log[0], "Authorization"), std::nullopt);
  EXPECT_EQ(json::Json::parse(log[1]["body"].get<std::string>()), json::Json({{"device_code", "dev-1"}}));
  EXPECT_EQ(VendorStandin::header(log[1], "Authorization"), std::nullopt);
  EXPECT_EQ(VendorStandin::header(log[3], "Authorization"), "Bearer ovik_app_issued");
}

// The DELETE carries the stored token, and the file goes even though the vendor answers 401. With
// no token left, a second sign-out succeeds without any request.
TEST_F(Curl, SignOutRevokesAtTheVendorAndLocally) {
  sign_in_with("ovik_app_x");
  standin->add_rules(json::Json::parse(R"([{"method":"DELETE","path":"/api/v1/app/token","status":401}])"));
  ASSERT_TRUE(sign_out(system));
  auto log = standin->log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "DELETE");
  EXPECT_EQ(VendorStandin::header(log[0], "Authorization"), "Bearer ovik_app_x");
  EXPECT_FALSE(std::filesystem::exists(config() / "app-token"));

  standin->reset();
  ASSERT_TRUE(sign_out(system));
  EXPECT_TRUE(standin->log().empty());
}

}  // namespace
}  // namespace ovik::account
