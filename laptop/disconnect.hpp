#pragma once
// Disconnecting: ends the sync sessions, stops routing the site domain to the
// server, removes the SSH block and forgets the saved connection.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "laptop/error.hpp"
#include "laptop/platform.hpp"
#include "laptop/progress.hpp"
#include "laptop/system.hpp"

namespace ovik::laptop {

// Ended in this order; "ovik-shots" in case an older one is left on the laptop.
inline constexpr std::array<std::string_view, 4> kSyncSessions{"ovik-code", "ovik-share", "ovik-share-out",
                                                               "ovik-shots"};
inline constexpr std::string_view kDisconnected =
    "Disconnected. Your files stay on both sides; the certificate stays trusted.\n";

// The administrator script that removes the DNS drop-in.
std::string dns_undo_script();

// Runs the disconnect. When the administrator step fails or is cancelled the
// rest still runs, and a warning says the DNS routing is still in place.
Expected<void> disconnect_laptop(System& system, const std::filesystem::path& home, Platform platform,
                                 Elevation elevation, Progress& progress);

// The command body behind `disconnect`, for a given System and home folder:
// the progress text, or the error text alone.
Expected<std::string> disconnect(System& system, const std::optional<std::filesystem::path>& home);

}  // namespace ovik::laptop
