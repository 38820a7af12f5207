/*
 * Bodies of the sync and file-sharing commands: each public entry finds the home folder, builds a
 * RealSystem, and calls an operation that takes both as parameters. Sharing changes are recorded
 * as files in the config folder, an empty marker for off and the day count as text, and are then
 * applied by the file-sharing pass under the session lock. save_sync sends the form for a server
 * and, when the laptop is connected, re-applies the code sync rules after a pause.
 */
#include "sync/commands.hpp"

#include <cstdio>
#include <fmt/format.h>
#include <thread>

#include "account/vendor.hpp"
#include "laptop/config.hpp"
#include "laptop/files.hpp"
#include "laptop/platform.hpp"
#include "sync/lock.hpp"
#include "sync/send.hpp"
#include "sync/settings.hpp"
#include "sync/sharing.hpp"
#include "sync/sync.hpp"

namespace ovik::sync {

using laptop::CoreError;
using laptop::Expected;
namespace fs = std::filesystem;

namespace {

Expected<fs::path> home_or_error() {
  auto home = laptop::home_dir();
  if (!home) return std::unexpected(CoreError::message(std::string(laptop::kHomeNotSet)));
  return *home;
}

// Trimmed so the reply carries no trailing line feed.
std::string trimmed(const laptop::MemoryProgress& progress) { return std::string(laptop::trim(progress.text())); }

}  // namespace

Expected<void> set_sharing(laptop::System& system, const fs::path& home, bool on, laptop::Progress& progress) {
  // Held across the marker change and the pass, so a refresh cycle cannot run between them.
  auto lock = lock_sessions();
  if (on) {
    (void)laptop::remove_file(sharing_off_file(home));
  } else {
    OVIK_CHECK(laptop::create_dirs(laptop::config_dir_in(home)));
    // The config folder is created first so the empty marker file can be written.
    OVIK_CHECK(laptop::write_file(sharing_off_file(home), ""));
  }
  return setup_file_sharing(system, home, progress);
}

Expected<void> set_keep_days(laptop::System& system, const fs::path& home, std::uint32_t days,
                             laptop::Progress& progress) {
  auto lock = lock_sessions();
  OVIK_CHECK(laptop::create_dirs(laptop::config_dir_in(home)));
  // Stored as decimal text, for example 7 as "7".
  OVIK_CHECK(laptop::write_file(keep_days_file(home), std::to_string(days)));
  return setup_file_sharing(system, home, progress);
}

Expected<void> set_mac_screenshot_folder(laptop::System& system, const fs::path& home) {
  const fs::path share = share_folder(home);
  OVIK_CHECK(laptop::create_dirs(share));
  OVIK_TRY(out, system.run("defaults", {"write", "com.apple.screencapture", "location", share.string()}));
  // A failed write stops here; the share folder stays created.
  if (!out.success) {
    return std::unexpected(
        CoreError::message(fmt::format("cannot change the screenshot folder: {}", laptop::trim(out.stderr))));
  }
  (void)system.run("killall", {"SystemUIServer"});
  return {};
}

// Sends the form, then re-applies the rules only while connected, reading the connection again
// after the wait under the lock.
Expected<std::string> save_sync_in(laptop::System& system, const fs::path& home, std::uint64_t server,
                                   const json::Json& form, const std::function<void()>& wait) {
  const fs::path config = laptop::config_dir_in(home);
  OVIK_CHECK(account::put_sync_rules(system, laptop::Platform::Linux, config, server, form));
  // Not connected: nothing to re-apply and no wait.
  if (!laptop::read_laptop_config(home)) return std::string("Saved.");
  wait();
  // A disconnect during the wait has ended the sessions; the pass must not
  // bring the code sync back, so the connection is read again under the lock.
  auto lock = lock_sessions();
  auto connection = laptop::read_laptop_config(home);
  if (!connection) return std::string("Saved.");
  laptop::MemoryProgress progress;
  // The connection's code folder is the one the running session syncs.
  OVIK_CHECK(setup_file_sync(system, config, connection->code_dir, progress));
  return fmt::format("Saved.\n{}", trimmed(progress));
}

Expected<std::string> save_sync(std::uint64_t server, const json::Json& form) {
  OVIK_TRY(home, home_or_error());
  laptop::RealSystem system;
  // The real wait is a 3-second sleep on the calling thread.
  return save_sync_in(system, home, server, form, [] { std::this_thread::sleep_for(std::chrono::seconds(3)); });
}

Expected<std::optional<std::string>> setup_folder_check(std::string_view code_dir) {
  OVIK_TRY(home, home_or_error());
  laptop::RealSystem system;
  // The answer is null when the ovik-code session already exists or Mutagen's listing cannot be
  // had.
  return check_sync_conflict(system, laptop::code_dir_arg(home, code_dir));
}

Expected<std::string> shots_send() {
  OVIK_TRY(home, home_or_error());
  laptop::RealSystem system;
  OVIK_TRY(paths, send_clipboard(system, home, laptop::Platform::Linux));
  // The agent is given the paths that send_clipboard returned.
  return fmt::format("Sent. Paste into the agent: {}", paths);
}

Expected<std::string> shots_send_files(const std::vector<std::string>& paths) {
  OVIK_TRY(home, home_or_error());
  laptop::RealSystem system;
  OVIK_TRY(sent, send_files(system, home, laptop::Platform::Linux, paths));
  return fmt::format("Sent. Paste into the agent: {}", sent);
}

Expected<bool> shots_enabled() {
  OVIK_TRY(home, home_or_error());
  return sharing_enabled(home);
}

Expected<std::string> shots_set(bool on) {
  OVIK_TRY(home, home_or_error());
  laptop::RealSystem system;
  laptop::MemoryProgress progress;
  OVIK_CHECK(set_sharing(system, home, on, progress));
  return trimmed(progress);
}

Expected<std::uint32_t> shots_keep_days() {
  OVIK_TRY(home, home_or_error());
  return keep_days(home);
}

Expected<std::string> shots_set_keep(std::uint32_t days) {
  OVIK_TRY(home, home_or_error());
  laptop::RealSystem system;
  laptop::MemoryProgress progress;
  OVIK_CHECK(set_keep_days(system, home, days, progress));
  return trimmed(progress);
}

Expected<std::string> shots_use_for_mac() {
  OVIK_TRY(home, home_or_error());
  laptop::RealSystem system;
  OVIK_CHECK(set_mac_screenshot_folder(system, home));
  // The folder named in the reply is the one share_folder derived from home.
  return std::string("macOS now saves screenshots into ~/ovik-share.");
}

}  // namespace ovik::sync
