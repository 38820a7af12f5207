#pragma once
// The code sync session `ovik-code`: helpers of one pass, exposed for tests.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sync/sync.hpp"

namespace ovik::sync {

// The remote command of the rules fetch.
inline constexpr std::string_view kServerRulesCommand = "cat .config/ovik/sync.json";

// "{parent}/{name}-ovik-old/{seconds}" for the code folder.
std::filesystem::path keep_folder(const std::filesystem::path& code_dir, std::uint64_t unix_seconds);

// The server's projects that come back into the sync and still have an older
// copy on the laptop.
std::vector<std::string> resync_projects(const SyncSpec& server, const SyncSpec& laptop,
                                         const std::filesystem::path& code_dir);

// The arguments of `mutagen` that create the code sync session.
std::vector<std::string> code_session_create_args(const SyncSpec& server, const std::filesystem::path& code_dir);

// A path as text, invalid UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

}  // namespace ovik::sync
