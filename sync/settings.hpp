#pragma once
// The sharing settings in the configuration directory, and this laptop's
// folder name under Share on the server.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "laptop/error.hpp"
#include "laptop/system.hpp"

namespace ovik::sync {

// A shared file larger than this (500 MiB) is refused or warned about.
inline constexpr std::uint64_t MAX_SHARED_FILE_SIZE = 524'288'000;
inline constexpr std::uint32_t kDefaultKeepDays = 7;

// The settings files, in the configuration directory under `home`.
std::filesystem::path sharing_off_file(const std::filesystem::path& home);
std::filesystem::path keep_days_file(const std::filesystem::path& home);
std::filesystem::path share_folder_file(const std::filesystem::path& home);

// Days to keep shared files (0: for ever); 7 when the file is missing or unusable.
std::uint32_t keep_days(const std::filesystem::path& home);
// The rule of `share-keep-days`: trimmed, an optional "+", decimal digits.
std::optional<std::uint32_t> parse_keep_days(std::string_view text);

// The folder name goes into a server command line and a Mutagen address, so
// only ASCII letters, digits, "-" and "_" pass, and no leading "-".
bool is_safe_share_folder_name(std::string_view name);

// The name derived from a host name: its first label, lower-cased, with
// other characters turned into single inner "-"; "laptop" when nothing is left.
std::string folder_name_from_host(std::string_view host);

// This laptop's folder under Share on the server: `shots-folder` when it holds
// a name, else derived from `hostname` and stored there.
laptop::Expected<std::string> share_folder_name(laptop::System& system, const std::filesystem::path& home);

}  // namespace ovik::sync
