#pragma once
// The bodies of the sync and file-sharing commands, as the command table
// calls them with decoded arguments. Each uses the real System.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "laptop/error.hpp"
#include "laptop/progress.hpp"
#include "laptop/system.hpp"

namespace ovik::sync {

// Sends the Sync tab's form for server `server`; when connected, waits 3 s and
// re-applies the rules. "Saved." or "Saved.\n{progress}".
laptop::Expected<std::string> save_sync(std::uint64_t server, const json::Json& form);
// The conflict message for the chosen code folder, or null.
laptop::Expected<std::optional<std::string>> setup_folder_check(std::string_view code_dir);
laptop::Expected<std::string> shots_send();
laptop::Expected<std::string> shots_send_files(const std::vector<std::string>& paths);
laptop::Expected<bool> shots_enabled();
laptop::Expected<std::string> shots_set(bool on);
laptop::Expected<std::uint32_t> shots_keep_days();
laptop::Expected<std::string> shots_set_keep(std::uint32_t days);
laptop::Expected<std::string> shots_use_for_mac();

// The operations behind them, with the System and home folder given.
laptop::Expected<void> set_sharing(laptop::System& system, const std::filesystem::path& home, bool on,
                                   laptop::Progress& progress);
laptop::Expected<void> set_keep_days(laptop::System& system, const std::filesystem::path& home, std::uint32_t days,
                                     laptop::Progress& progress);
laptop::Expected<void> set_mac_screenshot_folder(laptop::System& system, const std::filesystem::path& home);
// save_sync with its parts given; `wait` stands for the 3-second pause.
laptop::Expected<std::string> save_sync_in(laptop::System& system, const std::filesystem::path& home,
                                           std::uint64_t server, const json::Json& form,
                                           const std::function<void()>& wait);

}  // namespace ovik::sync
