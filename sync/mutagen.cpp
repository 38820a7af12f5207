/*
 * Thin wrappers that run `mutagen` subcommands through System::run and read only the exit status.
 */
#include "sync/mutagen.hpp"

namespace ovik::sync {

bool is_own_session(std::string_view name) {
  // Matches the four fixed session names exactly.
  return name == kCodeSession || name == kShareSession || name == kShareOutSession || name == kLegacyShotsSession;
}

namespace mutagen {

laptop::Expected<laptop::CommandOutput> run(laptop::System& system, std::vector<std::string> args) {
  return system.run("mutagen", args);
}

bool usable(laptop::System& system) {
  auto out = run(system, {"version"});
  // A failure to start and a non-zero exit both answer false.
  return out && out->success;
}

laptop::Expected<bool> exists(laptop::System& system, std::string_view name) {
  OVIK_TRY(out, run(system, {"sync", "list", std::string(name)}));
  // Only the exit status is read, not the listing.
  return out.success;
}

laptop::Expected<laptop::CommandOutput> flush(laptop::System& system, std::string_view name) {
  return run(system, {"sync", "flush", std::string(name)});
}

laptop::Expected<void> terminate(laptop::System& system, std::string_view name) {
  OVIK_TRY(out, run(system, {"sync", "terminate", std::string(name)}));
  (void)out;
  return {};
}

}  // namespace mutagen

std::string run_error_text(const laptop::Expected<laptop::CommandOutput>& result) {
  // Gives a message for both ways a run can fail.
  if (!result) return result.error().text();
  return std::string(laptop::trim(result->stderr));
}

}  // namespace ovik::sync
