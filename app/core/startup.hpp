#pragma once
// What start-up does before anything else exists: the search path, and the
// reading of the command line.

#include <span>
#include <string>
#include <string_view>

namespace ovik::app {

// The PATH value of start-up: the non-empty entries in order, then those of
// /opt/homebrew/bin, /usr/local/bin and the Tailscale app folder that it lacks.
std::string startup_search_path(std::string_view path_value);

// Rewrites PATH and puts the private tool folder in front when the home
// folder is known. Called while the process has one thread.
void prepare_search_path();

// True when an argument (the program's own name included) is exactly "--hidden".
bool has_hidden_flag(std::span<const std::string> args);

}  // namespace ovik::app
