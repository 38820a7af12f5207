#pragma once
// The vendor operations: device sign-in, the server listing, sign-out, and
// the uploads that the laptop core and the sync rules call.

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

// The vendor's answer to the start of a device sign-in.
struct DeviceStart {
  std::string device_code;
  std::string user_code;
  std::string verification_url;
  std::uint64_t interval = 0;
  friend bool operator==(const DeviceStart&, const DeviceStart&) = default;
};

// An object with the four members, or an array of exactly four elements in
// that order; other members are ignored, a repeated one is refused.
json::Result<DeviceStart> read_device_start(const json::Value& value);
// The object the page receives, keys in the order above.
json::Json device_start_json(const DeviceStart& start);

enum class SignInState { pending, approved, expired };
std::string_view sign_in_state_text(SignInState state);

// True for an https address on the vendor's own host (any port, no user part):
// the only sign-in pages the application opens.
bool is_vendor_page(std::string_view url);

// POST /api/v1/app/device with the device name.
laptop::Expected<DeviceStart> device_sign_in_start(laptop::System& system, std::string_view name);

// POST /api/v1/app/token with the device code; stores an issued token.
laptop::Expected<SignInState> device_token_poll(laptop::System& system, laptop::Platform platform,
                                                const std::filesystem::path& config_dir,
                                                std::string_view device_code);

// GET /api/v1/app/servers with the stored token; the vendor's answer as it is.
laptop::Expected<json::Json> list_servers(laptop::System& system, laptop::Platform platform,
                                          const std::filesystem::path& config_dir);

// Revokes the stored token at the vendor (the answer is ignored) and deletes
// it locally; never fails.
void revoke_token(laptop::System& system, laptop::Platform platform, const std::filesystem::path& config_dir);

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
