#pragma once
// Connecting the laptop to the server: tailnet, SSH block and login probe,
// the environment's certificate, trust and DNS, Mutagen and the sync
// sessions, then the saved connection and the closing summary.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "laptop/error.hpp"
#include "laptop/mutagen.hpp"
#include "laptop/platform.hpp"
#include "laptop/progress.hpp"
#include "laptop/system.hpp"

namespace ovik::laptop {

struct ConnectOptions {
  std::string server;                // the machine name; "ovik" when the user gave none
  std::filesystem::path code_dir;    // synced with the server's ~/Code
  std::filesystem::path home;
  bool force = false;                // skip the check for another sync session
  Platform platform = Platform::Linux;
  Elevation elevation = Elevation::Pkexec;
  MutagenRelease mutagen = pinned_mutagen_release();  // what to install when `mutagen` is missing
};

// Where the environment keeps its certificate on the server, relative to the
// server user's home; the first is tried first.
inline constexpr std::string_view kServerCaPath = ".local/share/ovik/ca.cert.pem";
inline constexpr std::string_view kServerCaFallback = ".local/share/quol/ca.cert.pem";

// Runs the whole connect, writing its progress as it goes. Every failure
// ends the flow at once; nothing done before it is undone, and laptop.json
// is written only after every other step succeeded.
Expected<void> connect_laptop(System& system, const ConnectOptions& options, Progress& progress);

// The command body behind `connect`, for a given System and home folder:
// the progress text, or the progress text, a line feed and the error.
Expected<std::string> connect(System& system, const std::optional<std::filesystem::path>& home,
                              std::string_view server, std::string_view code_dir, bool force);

}  // namespace ovik::laptop
