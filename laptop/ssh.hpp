#pragma once
// SSH access to the server under the host alias `ovik`: the managed block in
// ~/.ssh/config, the laptop's key pair, the login probe, and the bodies of
// the setup commands `setup_ssh` and `setup_ssh_ready`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "laptop/error.hpp"
#include "laptop/platform.hpp"
#include "laptop/system.hpp"

namespace ovik::laptop {

inline constexpr std::string_view kHostAlias = "ovik";
inline constexpr std::string_view kServerUser = "dev";
inline constexpr std::string_view kBlockStart = "# >>> ovik >>>";
inline constexpr std::string_view kBlockEnd = "# <<< ovik <<<";
inline constexpr std::string_view kKeyComment = "ovik-laptop";

// home/.ssh and home/.ssh/config
std::filesystem::path ssh_dir(const std::filesystem::path& home);
std::filesystem::path ssh_config_path(const std::filesystem::path& home);

// The six lines of the managed block for the server's address.
std::string ssh_block(std::string_view address);

// The configuration text without the managed block: line feeds only, no
// leading empty lines. A start marker that no end marker closes before the
// next start marker drops only itself; the lines after it are kept.
std::string strip_ssh_block(std::string_view text);

// Puts the block for `address` at the top of ~/.ssh/config (~/.ssh 0700, the
// file written as 0600 through a temporary file and a rename).
Expected<void> write_ssh_config(const std::filesystem::path& home, std::string_view address);

// Takes the block out of ~/.ssh/config; a missing file is nothing to do.
Expected<void> remove_ssh_block(const std::filesystem::path& home);

// The laptop's public key (one line, trimmed): the first of id_ed25519,
// id_ecdsa and id_rsa whose public half reads and whose private half exists,
// else a new id_ed25519 made by ssh-keygen.
Expected<std::string> ensure_ssh_key(System& system, const std::filesystem::path& home);

// Whether a non-interactive login as dev on the server's tailnet address
// succeeds; the error when the server cannot be found.
Expected<bool> probe_server_ssh(System& system, std::string_view server, Platform platform);

// Command `setup_ssh`: "ready" when the laptop already gets in, else the
// state the key upload reports.
Expected<std::string> setup_ssh(std::uint64_t id, std::string_view server);
Expected<std::string> setup_ssh(System& system, const std::optional<std::filesystem::path>& home, std::uint64_t id,
                                std::string_view server);

// Command `setup_ssh_ready`: the login probe alone.
Expected<bool> setup_ssh_ready(std::string_view server);
Expected<bool> setup_ssh_ready(System& system, std::string_view server);

}  // namespace ovik::laptop
