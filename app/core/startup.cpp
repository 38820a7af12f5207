/*
 * Prepares PATH at start-up and builds the application context on a pthread with a chosen stack
 * size, waiting for it to finish. A job struct carries the factory in and the optional context
 * out. The calling thread reads the context only after the join.
 */
#include "app/core/startup.hpp"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "laptop/config.hpp"
#include "laptop/environment.hpp"

namespace ovik::app {

std::string startup_search_path(std::string_view path_value) {
  return laptop::extend_search_path(
      path_value, {"/opt/homebrew/bin", "/usr/local/bin", "/Applications/Tailscale.app/Contents/MacOS"});
}

void prepare_search_path() {
  const char* current = std::getenv("PATH");
  // An unset PATH counts as empty, which leaves only the added folders.
  laptop::set_search_path(startup_search_path(current ? current : ""));
  // The tools folder is put in front after the rewrite, so it comes before every other entry.
  if (auto home = laptop::home_dir()) laptop::prepend_tools_dir(*home);
}

namespace {

struct ContextJob {
  std::function<context::AppContext()> create;
  std::optional<context::AppContext> context;
};

void* context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  // Nothing may escape the thread; a failure leaves it without a context.
  try {
    job->context = job->create();
  } catch (...) {
  }
  return nullptr;
}

}  // namespace

std::expected<context::AppContext, std::string> context_on_thread(std::function<context::AppContext()> create,
                                                                  std::size_t stack_bytes) {
  ContextJob job{std::move(create), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // If setting the stack size fails, no thread is created and rc keeps that error.
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread, &job);
  // The attribute object is destroyed whether or not the thread was created.
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  // The thread holds a pointer to job, which lives in this frame, so the join must come before any
  // return.
  pthread_join(thread, nullptr);
  if (!job.context) return std::unexpected(std::string("the generated application context failed during its creation"));
  return std::move(*job.context);
}

bool has_hidden_flag(std::span<const std::string> args) {
  // Only an exact match counts; "--hidden=1" does not.
  for (const auto& arg : args)
    if (arg == "--hidden") return true;
  return false;
}

}  // namespace ovik::app
