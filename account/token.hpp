#pragma once
// The vendor sign-in token between runs: the desktop keyring through
// secret-tool, and a private file `app-token` in the configuration directory
// when the keyring cannot be used.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "laptop/error.hpp"
#include "laptop/platform.hpp"
#include "laptop/system.hpp"

namespace ovik::account {

// Printable ASCII without the space (0x21 to 0x7E) only: a token is written
// into curl's configuration text, where a line break would start a new option.
bool is_token_text(std::string_view token);

// The stored token, or nothing; never fails. A keyring that answers decides
// alone; the file is read only when the lookup does not succeed. A candidate
// counts when it begins with the vendor's token prefix and is token text.
std::optional<std::string> token_load(laptop::System& system, laptop::Platform platform,
                                      const std::filesystem::path& config_dir);

// Stores the token in the keyring and then removes an older fallback file, or,
// when the keyring refuses, writes the fallback file (mode 0600 from the start,
// never through a symbolic link).
laptop::Expected<void> token_store(laptop::System& system, laptop::Platform platform,
                                   const std::filesystem::path& config_dir, std::string_view token);

// Clears the keyring entry and removes the file; never fails.
void token_delete(laptop::System& system, laptop::Platform platform, const std::filesystem::path& config_dir);

}  // namespace ovik::account
