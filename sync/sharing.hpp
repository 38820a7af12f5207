#pragma once
// The share sessions `ovik-share` and `ovik-share-out`, their folders on both
// sides and the keep-days clean-up.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "laptop/error.hpp"
#include "laptop/system.hpp"

namespace ovik::sync {

// "/home/dev/Share", the server's share root as the messages show it.
inline constexpr std::string_view kServerShareRoot = "/home/dev/Share";

// ~/ovik-share and its from-server and keep folders.
std::filesystem::path share_folder(const std::filesystem::path& home);
std::filesystem::path from_server_folder(const std::filesystem::path& home);

// The server command line that prepares Share/<name> and, with keep days,
// deletes the files there (outside keep/) that are older than that.
std::string share_prepare_command(std::string_view name, std::uint32_t days);

// Deletes the regular files directly in `folder` whose age, judged by the
// later of modification and status-change time, is over `max_age`.
void clean_share_folder(const std::filesystem::path& folder, std::chrono::system_clock::time_point now,
                        std::chrono::seconds max_age);

// Regular files over the size limit directly in the share folder, then in keep/.
std::vector<std::filesystem::path> large_shared_files(const std::filesystem::path& share);

}  // namespace ovik::sync
