/*
 * Tests that AppImage variables are cleaned from the environment passed to child processes and
 * that set_search_path changes where children are looked up. A rule table drives
 * appimage_clean_env_from directly; RealSystem is then shown to apply the cleaning to real
 * children while the test process keeps its own values. The search path test creates a second
 * thread first and checks that the process PATH stays unchanged while child lookup follows the new
 * path.
 */
#include <gtest/gtest.h>

#include "laptop/environment.hpp"
#include "laptop/system.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovik::laptop {
namespace {

// Adapter so table rows can pass an EnvironmentList by value.
std::vector<EnvChange> changes_for(EnvironmentList env) { return appimage_clean_env_from(env); }

TEST(AppImageEnvironment, RuleTable) {
  struct Case {
    std::string name;
    EnvironmentList env;
    std::vector<EnvChange> expected;
  };
  const std::string appdir = "/tmp/.mount_x/";
  // The rows show the rules: with a usable APPDIR, APPDIR and GTK_THEME are unset, list entries
  // starting with APPDIR's text are dropped, and once a value is changed its empty entries go too.
  // For example "/tmp/.mount_x/usr/bin:/usr/bin::/bin" becomes "/usr/bin:/bin", and a value left
  // empty is unset. An APPDIR that is empty, only slashes or not UTF-8 turns off every rule.
  const Case cases[] = {
      {"path loses entries inside the image and empty ones",
       {{"APPDIR", appdir}, {"PATH", "/tmp/.mount_x/usr/bin:/usr/bin::/bin"}},
       {{"APPDIR", std::nullopt}, {"PATH", "/usr/bin:/bin"}}},
      {"a variable left empty is removed, GTK_THEME always",
       {{"LD_LIBRARY_PATH", "/tmp/.mount_x/usr/lib"}, {"GTK_THEME", "Adwaita"}, {"APPDIR", appdir}},
       {{"LD_LIBRARY_PATH", std::nullopt}, {"GTK_THEME", std::nullopt}, {"APPDIR", std::nullopt}}},
      {"values that do not mention the folder stay, empty entries too",
       {{"APPDIR", appdir}, {"X", "a::b"}, {"Y", "x/tmp/.mount_x:y"}},
       {{"APPDIR", std::nullopt}, {"Y", "x/tmp/.mount_x:y"}}},
      {"prefix test on text",
       {{"APPDIR", "/tmp/.mount_ab"}, {"P", "/tmp/.mount_abc/bin:/bin"}},
       {{"APPDIR", std::nullopt}, {"P", "/bin"}}},
      {"APPDIR of slashes only changes nothing", {{"APPDIR", "/"}, {"GTK_THEME", "x"}}, {}},
      {"empty APPDIR changes nothing", {{"APPDIR", ""}, {"GTK_THEME", "x"}}, {}},
      {"no APPDIR keeps GTK_THEME", {{"GTK_THEME", "x"}, {"PATH", "/bin"}}, {}},
      {"APPDIR that is not UTF-8", {{"APPDIR", "/tmp/\xff"}, {"GTK_THEME", "x"}}, {}},
      {"values that are not UTF-8 are left alone",
       {{"APPDIR", appdir}, {"Z", "/tmp/.mount_x/\xff"}},
       {{"APPDIR", std::nullopt}}},
  };
  // A std::nullopt in an EnvChange means the variable is unset; variables the rules leave alone
  // produce no entry.
  for (const auto& c : cases) EXPECT_EQ(changes_for(c.env), c.expected) << c.name;
}

TEST(AppImageEnvironment, AppliedToRealChildrenOnly) {
  test::ScopedEnv appdir("APPDIR", "/tmp/.mount_zz/");
  test::ScopedEnv theme("GTK_THEME", "Adwaita:dark");
  test::ScopedEnv list("OVIK_TEST_LIST", "/tmp/.mount_zz/lib:/usr/lib");
  RealSystem system;
  // ${VAR-unset} prints unset only when the variable is absent, so an empty but set value would
  // show here.
  auto r = system.run("sh", {"-c", "echo \"${APPDIR-unset} ${GTK_THEME-unset} $OVIK_TEST_LIST\""});
  ASSERT_TRUE(r);
  // The child lost APPDIR and GTK_THEME, and its list kept only /usr/lib.
  EXPECT_EQ(r->stdout, "unset unset /usr/lib\n");
  // The test process still has its own value.
  EXPECT_STREQ(std::getenv("GTK_THEME"), "Adwaita:dark");
}

TEST(SearchPath, ChangedAfterThreadsExistReachesChildrenOnly) {
  test::TempDir dir;
  test::write_text(dir / "ovik-probe", "#!/bin/sh\necho found\n", true);
  std::string saved = std::getenv("PATH");
  std::thread holder;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  // A waiting thread, so the process already has more than one thread when the search path
  // changes.
  holder = std::thread([&] {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
  });
  set_search_path(dir.path().string() + ":" + saved);
  EXPECT_EQ(std::string(std::getenv("PATH")), saved);  // the real environment is untouched
  RealSystem system;
  // Found only through the search path given above, since the process PATH was left unchanged.
  auto r = system.run("ovik-probe", {});
  EXPECT_EQ(r->stdout, "found\n");
  {
    std::lock_guard lock(m);
    done = true;
  }
  cv.notify_all();
  holder.join();
  set_search_path(saved);
  // With the old path restored the probe is not found; run still returns a result, whose success
  // is false.
  EXPECT_FALSE(system.run("ovik-probe", {})->success);
}

}  // namespace
}  // namespace ovik::laptop
