#pragma once
// One cycle of the sync refresh thread, for tests.

#include <string>
#include <vector>

#include "laptop/system.hpp"

namespace ovik::sync {

// Runs one cycle (nothing at all while the laptop is not connected); answers
// the lines it prints to standard error, without their line feeds.
std::vector<std::string> sync_refresh_cycle(laptop::System& system);

}  // namespace ovik::sync
