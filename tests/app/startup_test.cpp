/*
 * Tests three startup helpers. startup_search_path appends three fixed directories to a PATH value
 * unless they are already present. has_hidden_flag looks for an exact flag among the arguments.
 * context_on_thread runs a context builder once on a separate thread with a large stack and turns
 * any failure into error text.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/core/startup.hpp"

namespace ovik::app {
namespace {

// The directories that startup_search_path appends, in this order and joined by ':'. When PATH is
// empty the result is exactly this string, with no leading colon.
constexpr const char* kAdded = "/opt/homebrew/bin:/usr/local/bin:/Applications/Tailscale.app/Contents/MacOS";

// Presence is judged per path, not per text: a trailing slash and doubled slashes still match an
// added directory, but a longer name such as bin2 does not. Empty entries are dropped wherever
// they sit.
TEST(StartupSearchPath, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", kAdded},
      {"/usr/bin:/bin", std::string("/usr/bin:/bin:") + kAdded},
      // A trailing slash and an empty entry: present, and the empty entry goes.
      {"/usr/bin::/usr/local/bin/", "/usr/bin:/usr/local/bin/:/opt/homebrew/bin:/Applications/Tailscale.app/Contents/MacOS"},
      // All present: only the empty entries disappear, the order stays.
      {":/usr/local/bin:/Applications/Tailscale.app/Contents/MacOS::/opt/homebrew/bin:",
       "/usr/local/bin:/Applications/Tailscale.app/Contents/MacOS:/opt/homebrew/bin"},
      // Doubled slashes count as the same path.
      {"/opt//homebrew//bin", "/opt//homebrew//bin:/usr/local/bin:/Applications/Tailscale.app/Contents/MacOS"},
      // A prefix of an entry is another path.
      {"/usr/local/bin2", std::string("/usr/local/bin2:") + kAdded},
  };
  // Worked case: "/usr/bin:/bin" holds none of the three, so all of them follow after a single
  // colon. The PATH value is streamed into the failure message to show which row broke.
  for (const auto& c : cases) EXPECT_EQ(startup_search_path(c.in), c.out) << "PATH=" << c.in;
}

// A match must be an exact, case-sensitive element equal to "--hidden". Suffixes, "=value", a
// trailing space or a single dash do not count. An empty argument list gives false.
TEST(HiddenFlag, WholeArgumentAnyPosition) {
  struct Case {
    std::vector<std::string> args;
    bool hidden;
  };
  const Case cases[] = {
      {{"ovik"}, false},
      {{"ovik", "--hidden"}, true},
      {{"ovik", "--automation", "--hidden", "x"}, true},
      {{"--hidden"}, true},  // the program's own name counts too
      {{"ovik", "--hidden=1"}, false},
      {{"ovik", "--HIDDEN"}, false},
      {{"ovik", "--hidden "}, false},
      {{"ovik", "-hidden"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    std::string joined;
    // Each argument is bracketed so that stray spaces show in the failure message.
    for (const auto& a : c.args) joined += "[" + a + "]";
    EXPECT_EQ(has_hidden_flag(c.args), c.hidden) << joined;
  }
}

TEST(ContextThread, BuiltOnceOnAThreadWithAnEightMebibyteStack) {
  int calls = 0;
  std::size_t stack = 0;
  std::thread::id on;
  // The builder records how many times it ran, on which thread, and that thread's stack size, so
  // the assertions below can check all three.
  auto built = context_on_thread([&] {
    ++calls;
    on = std::this_thread::get_id();
    pthread_attr_t attr;
    // pthread_getattr_np is a glibc extension. If it fails, stack stays 0 and the size check below
    // fails instead of passing silently.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack);
      pthread_attr_destroy(&attr);
    }
    return context::generate_context(context::Assets{"/ovik/ui"});
  });
  // The result behaves like std::expected: it converts to bool and error() holds the failure text.
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->package.name, "ovik");
  EXPECT_EQ(calls, 1);
  EXPECT_NE(on, std::this_thread::get_id());
  // 8388608 is 8 × 1024 × 1024 bytes. GE rather than EQ lets the system report a larger stack.
  EXPECT_GE(stack, std::size_t(8388608));
}

TEST(ContextThread, NoContextMeansTheLineBeforeStatus101) {
  // An exception from the builder does not escape. It becomes a fixed message, and the exception's
  // own text ("broken") is not carried over.
  auto failed = context_on_thread([]() -> context::AppContext { throw std::runtime_error("broken"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "the generated application context failed during its creation");

  // A stack that no system can give: the thread cannot be made.
  bool ran = false;
  // The second argument overrides the stack size. A request of 1 << 62 bytes cannot be satisfied,
  // so thread creation itself fails.
  auto refused = context_on_thread(
      [&] {
        ran = true;
        return context::generate_context(context::Assets{});
      },
      std::size_t(1) << 62);
  ASSERT_FALSE(refused);
  // Only the prefix is fixed; the rest of the text is the system's reason, which varies.
  EXPECT_TRUE(refused.error().starts_with("unable to create thread with 8MiB stack: ")) << refused.error();
  // When the thread cannot be created, the builder must never run.
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace ovik::app
