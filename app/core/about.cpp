/*
 * Builds the About view from the application version and the command-line tool's version output,
 * and checks a link by its scheme prefix alone.
 */
#include "app/core/about.hpp"

#include <fmt/format.h>

#include "context/settings.hpp"

namespace ovik::app {

json::Json about_view(laptop::System& system) {
  json::Json out = json::Json::object();
  out["version"] = std::string(context::kAppVersion);
  // A failed start or an unsuccessful run gives "cli": null rather than an error.
  auto run = system.run("ovik", {"--version"});
  if (run && run->success)
    out["cli"] = std::string(laptop::trim(run->stdout));
  else
    out["cli"] = nullptr;
  return out;
}

std::optional<std::string> refuse_link(std::string_view url) {
  if (url.starts_with("https://") || url.starts_with("http://")) return std::nullopt;
  return fmt::format("not a web address: {}", url);
}

}  // namespace ovik::app
