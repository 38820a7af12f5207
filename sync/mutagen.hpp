#pragma once
// The uses of Mutagen's command line: each one run of `mutagen` through
// System::run, without standard input.

#include <string>
#include <string_view>
#include <vector>

#include "laptop/error.hpp"
#include "laptop/system.hpp"

namespace ovik::sync {

inline constexpr std::string_view kCodeSession = "ovik-code";
inline constexpr std::string_view kShareSession = "ovik-share";
inline constexpr std::string_view kShareOutSession = "ovik-share-out";
inline constexpr std::string_view kLegacyShotsSession = "ovik-shots";
// The host alias every server endpoint names.
inline constexpr std::string_view kHostAlias = "ovik";

// True for the sessions of this program, which never count as a conflict.
bool is_own_session(std::string_view name);

namespace mutagen {

laptop::Expected<laptop::CommandOutput> run(laptop::System& system, std::vector<std::string> args);
// `mutagen version` started and exited 0 (a failure to start counts as no).
bool usable(laptop::System& system);
// `mutagen sync list NAME` exited 0; a failure to start is the error.
laptop::Expected<bool> exists(laptop::System& system, std::string_view name);
laptop::Expected<laptop::CommandOutput> flush(laptop::System& system, std::string_view name);
// The outcome of a finished run is not looked at.
laptop::Expected<void> terminate(laptop::System& system, std::string_view name);

}  // namespace mutagen

// The trimmed standard error of a finished run, or the start error's text.
std::string run_error_text(const laptop::Expected<laptop::CommandOutput>& result);

}  // namespace ovik::sync
