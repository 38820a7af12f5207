#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/startup.hpp"

namespace ovik::app {
namespace {

constexpr const char* kAdded = "/opt/homebrew/bin:/usr/local/bin:/Applications/Tailscale.app/Contents/MacOS";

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
  for (const auto& c : cases) EXPECT_EQ(startup_search_path(c.in), c.out) << "PATH=" << c.in;
}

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
    for (const auto& a : c.args) joined += "[" + a + "]";
    EXPECT_EQ(has_hidden_flag(c.args), c.hidden) << joined;
  }
}

}  // namespace
}  // namespace ovik::app
