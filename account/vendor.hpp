#pragma once
// The vendor web API: requests through curl, the authorized form with the
// stored token, and the vendor operations other subsystems call.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "laptop/error.hpp"
#include "laptop/platform.hpp"
#include "laptop/system.hpp"

namespace ovik::account {

// Uploads the laptop's public key to the vendor's server `server_id`;
// answers the vendor's status text ("queued" when it gives none).
laptop::Expected<std::string> upload_ssh_key(laptop::System& system, laptop::Platform platform,
                                             const std::filesystem::path& config_dir, std::uint64_t server_id,
                                             std::string_view public_key);

// Sends the Sync tab's form to the vendor's server `server_id` unchanged.
laptop::Expected<void> put_sync_rules(laptop::System& system, laptop::Platform platform,
                                      const std::filesystem::path& config_dir, std::uint64_t server_id,
                                      const json::Json& form);

}  // namespace ovik::account
