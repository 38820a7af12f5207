#include "app/core/startup.hpp"

#include <cstdlib>

#include "laptop/config.hpp"
#include "laptop/environment.hpp"

namespace ovik::app {

std::string startup_search_path(std::string_view path_value) {
  return laptop::extend_search_path(
      path_value, {"/opt/homebrew/bin", "/usr/local/bin", "/Applications/Tailscale.app/Contents/MacOS"});
}

void prepare_search_path() {
  const char* current = std::getenv("PATH");
  laptop::set_search_path(startup_search_path(current ? current : ""));
  if (auto home = laptop::home_dir()) laptop::prepend_tools_dir(*home);
}

bool has_hidden_flag(std::span<const std::string> args) {
  for (const auto& arg : args)
    if (arg == "--hidden") return true;
  return false;
}

}  // namespace ovik::app
