#pragma once
// The command table: every command the pages may call, in one list.

#include <span>
#include <string_view>

#include "app/commands/row.hpp"

namespace ovik::app {

// All rows, in the order of their subsystems.
std::span<const Row> command_table();
// The row of a name (exact bytes), or nothing.
const Row* find_command(std::string_view name);

// The answer of a row whose subsystem is not part of this build.
Answer not_available(std::string_view name);

}  // namespace ovik::app
