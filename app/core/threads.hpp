#pragma once
// Blocking work off the GUI thread.

#include <functional>

namespace ovik::app {

// Runs `work` on a detached thread of its own; when no thread can be made,
// runs it here rather than dropping it (its answer must still arrive).
void off_main(std::function<void()> work);

}  // namespace ovik::app
