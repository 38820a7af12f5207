/*
 * Runs work on a detached thread and catches every exception, so a failure prints one line to
 * standard error instead of ending the process.
 */
#include "app/core/threads.hpp"

#include <cstdio>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

namespace ovik::app {

namespace {
void run_guarded(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ovik: background work failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "ovik: background work failed\n");
  }
}
}  // namespace

void off_main(std::function<void()> work) {
  // The function is kept in a shared_ptr so it is still there for the fallback call if
  // constructing the thread throws.
  auto shared = std::make_shared<std::function<void()>>(std::move(work));
  try {
    std::thread([shared] { run_guarded(*shared); }).detach();
  } catch (const std::system_error&) {
    // If the thread cannot be created, the work runs synchronously on the caller's thread.
    run_guarded(*shared);
  }
}

}  // namespace ovik::app
