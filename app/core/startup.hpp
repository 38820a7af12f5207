#pragma once
// What start-up does before anything else exists: the search path, and the
// reading of the command line.

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "context/context.hpp"

namespace ovik::app {

// The PATH value of start-up: the non-empty entries in order, then those of
// /opt/homebrew/bin, /usr/local/bin and the Tailscale app folder that it lacks.
std::string startup_search_path(std::string_view path_value);

// Rewrites PATH and puts the private tool folder in front when the home
// folder is known. Called while the process has one thread.
void prepare_search_path();

// Runs `create` on a thread with a stack of `stack_bytes` (8 MiB) and waits
// for it. Answers the context, or the line to print before ending with status
// 101: the thread could not be made, or `create` failed on it.
inline constexpr std::size_t kContextStackBytes = std::size_t(8) << 20;
std::expected<context::AppContext, std::string> context_on_thread(std::function<context::AppContext()> create,
                                                                  std::size_t stack_bytes = kContextStackBytes);

// True when an argument (the program's own name included) is exactly "--hidden".
bool has_hidden_flag(std::span<const std::string> args);

}  // namespace ovik::app
