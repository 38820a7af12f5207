// The command bodies as the command table sees them: one header, plain
// functions, the real System and the user's HOME.

#include <gtest/gtest.h>

#include "laptop/commands.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovik::laptop {
namespace {

TEST(LaptopCommands, AnswerWithoutHome) {
  test::TempDir empty;
  test::ScopedEnv path("PATH", empty.path().string());  // nothing to run
  test::ScopedEnv home("HOME", std::nullopt);
  const std::string not_set = "the home directory is not set";
  EXPECT_EQ(connect("devbox", "", false).error().text(), not_set);
  EXPECT_EQ(status().error().text(), not_set);
  EXPECT_EQ(disconnect().error().text(), not_set);
  EXPECT_EQ(setup_ssh(42, "devbox").error().text(), not_set);
  auto tailnet = setup_tailnet();
  ASSERT_TRUE(tailnet);
  EXPECT_EQ(tailnet->dump(), R"({"state":"missing"})");
  auto ready = setup_ssh_ready("devbox");
  ASSERT_FALSE(ready);
  EXPECT_TRUE(ready.error().text().starts_with("Tailscale is not installed; install it from ")) << ready.error().text();
}

TEST(LaptopCommands, StatusOfALaptopNeverConnected) {
  test::TempDir empty;
  test::ScopedEnv path("PATH", empty.path().string());
  test::TempHome home;
  auto view = status();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->dump(), R"({"connected":false,"healthy":false,"server":null,)"
                          R"("report":"this laptop is not connected yet; run ovik laptop connect","sites":[]})");
}

}  // namespace
}  // namespace ovik::laptop
