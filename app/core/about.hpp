#pragma once
// The About view and the check of web addresses the pages open.

#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "laptop/system.hpp"

namespace ovik::app {

// {"version": the application version, "cli": the trimmed output of
// `ovik --version` when it succeeded, else null}. Waits for the program.
json::Json about_view(laptop::System& system);

// "not a web address: {}" unless the text begins with "https://" or "http://".
std::optional<std::string> refuse_link(std::string_view url);

}  // namespace ovik::app
