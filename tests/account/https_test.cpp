// The vendor client over HTTPS: a throwaway CA made at test time, the stand-in
// serving a certificate for 127.0.0.1 signed by it, and curl told to trust it
// through OVIK_VENDOR_CA_BUNDLE.

#include <gtest/gtest.h>

#include <memory>

#include "account/api.hpp"
#include "context/settings.hpp"
#include "tests/account/standin.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovik::account {
namespace {

using test::VendorStandin;

test::TempDir* tls_dir = nullptr;
test::TestTls tls;
VendorStandin* standin = nullptr;

class HttpsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    tls_dir = new test::TempDir();
    tls = test::make_test_tls(tls_dir->path());
    standin = new VendorStandin(tls);
    ::setenv("OVIK_VENDOR_ORIGIN", standin->origin().c_str(), 1);
  }
  void TearDown() override {
    delete standin;
    delete tls_dir;
  }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new HttpsEnvironment);

TEST(Https, TheTestCaIsTrustedThroughTheBundleSetting) {
  ASSERT_TRUE(context::vendor_origin().starts_with("https://127.0.0.1:"));
  test::TempHome home;  // curl reads ~/.curlrc: never the real one
  standin->reset();
  standin->add_rules(json::Json::parse(R"([{"method":"GET","path":"/api/v1/app/servers","json":{"servers":[]}}])"));
  laptop::RealSystem system;

  {
    test::ScopedEnv bundle("OVIK_VENDOR_CA_BUNDLE", tls.ca.string());
    auto answer = api_request(system, "GET", "/api/v1/app/servers", std::string_view("ovik_app_x"), std::nullopt);
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(answer->http_status, 200);
    EXPECT_EQ(answer->body.to_json(), json::Json::parse(R"({"servers":[]})"));
  }
  {
    // Without it the system's CAs decide, and they do not know this one.
    test::ScopedEnv bundle("OVIK_VENDOR_CA_BUNDLE", std::nullopt);
    auto answer = api_request(system, "GET", "/api/v1/app/servers", std::nullopt, std::nullopt);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().text().starts_with("cannot reach " + context::vendor_origin() + ": curl: (60)"))
        << answer.error().text();
  }
  auto log = standin->log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(VendorStandin::header(log[0], "Authorization"), "Bearer ovik_app_x");
}

}  // namespace
}  // namespace ovik::account
