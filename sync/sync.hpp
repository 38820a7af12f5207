#pragma once
// What the laptop core calls of file sync and sharing: the conflict check and
// size warning before connecting, the code sync and share passes, the laptop's
// copy of the sync rules, the sharing switch and the refresh thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "laptop/error.hpp"
#include "laptop/progress.hpp"
#include "laptop/system.hpp"

namespace ovik::sync {

// The sync rules as the server keeps them in .config/ovik/sync.json, and as
// the laptop keeps the copy it applied last.
struct SyncSpec {
  std::uint64_t version = 0;
  bool enabled = true;
  std::vector<std::string> ignores;
  std::vector<std::string> server_only;
  std::vector<std::string> projects;
  friend bool operator==(const SyncSpec&, const SyncSpec&) = default;
};

// The laptop's copy in `config_dir`/sync.json; nothing when it is missing or
// unusable.
std::optional<SyncSpec> load_sync_spec(const std::filesystem::path& config_dir);

// Another Mutagen session that already syncs `code_dir` (or a folder inside
// it, or one holding it): the message naming it. Never fails.
std::optional<std::string> check_sync_conflict(laptop::System& system, const std::filesystem::path& code_dir);

// A note once the code folder holds more than 5 GiB. Never fails.
std::optional<std::string> size_warning(const std::filesystem::path& code_dir);

// One pass over the code sync session `ovik-code` under the server's rules.
laptop::Expected<void> setup_file_sync(laptop::System& system, const std::filesystem::path& config_dir,
                                       const std::filesystem::path& code_dir, laptop::Progress& progress);

// Brings the share sessions `ovik-share` and `ovik-share-out` and their
// folders into the state the settings ask for.
laptop::Expected<void> setup_file_sharing(laptop::System& system, const std::filesystem::path& home,
                                          laptop::Progress& progress);

// False while `shots-off` exists in the configuration directory under `home`.
bool sharing_enabled(const std::filesystem::path& home);

// The body of the sync refresh thread: while the laptop is connected, one
// code sync pass and one share set-up at once and 300 seconds after each
// cycle. Never returns.
[[noreturn]] void sync_refresh_loop();

}  // namespace ovik::sync
