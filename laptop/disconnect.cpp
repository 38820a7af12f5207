/*
 * Undoes a connection while holding the session lock. It ends the sync sessions, runs the DNS undo
 * script with elevation, removes the SSH block and deletes laptop.json. The DNS warning and the
 * closing line are written after the lock is released. disconnect runs this for Linux with pkexec
 * and collects the text in memory.
 */
#include "laptop/disconnect.hpp"

#include <fmt/format.h>

#include "context/settings.hpp"
#include "laptop/config.hpp"
#include "laptop/files.hpp"
#include "laptop/ssh.hpp"
#include "laptop/trust.hpp"
#include "sync/lock.hpp"

namespace ovik::laptop {

std::string dns_undo_script() {
  // The path is shell-quoted. A failed resolver restart is ignored through `|| true`, so only the
  // removal decides the script's result.
  return fmt::format("rm -f {} && (systemctl restart systemd-resolved || true)", shell_quote(kDnsDropIn));
}

Expected<void> disconnect_laptop(System& system, const std::filesystem::path& home, Platform, Elevation elevation,
                                 Progress& progress) {
  bool dns_undone = true;
  {
    // Until laptop.json is gone a background refresh would start the
    // sessions again; it waits here instead.
    auto sessions = sync::lock_sessions();
    // Results are ignored, so a session that does not exist does not stop the disconnect.
    for (auto name : kSyncSessions) (void)system.run("mutagen", {"sync", "terminate", std::string(name)});

    // A false result only records the failure for the warning. An error from run_privileged itself
    // returns at once, before the SSH block and laptop.json are removed.
    OVIK_TRY(ran, run_privileged(elevation, system, dns_undo_script()));
    dns_undone = ran;

    OVIK_CHECK(remove_ssh_block(home));
    (void)remove_file(config_dir_in(home) / "laptop.json");
  }
  if (!dns_undone)
    OVIK_CHECK(progress.write(fmt::format(
        "  warning: the administrator step failed or was cancelled, so *.{} is still sent to your server; run "
        "disconnect again to remove {}.\n",
        context::kSiteDomain, kDnsDropIn)));
  OVIK_CHECK(progress.write(kDisconnected));
  return {};
}

Expected<std::string> disconnect(System& system, const std::optional<std::filesystem::path>& home) {
  if (!home) return std::unexpected(CoreError::message(std::string(kHomeNotSet)));
  MemoryProgress progress;
  // On failure only the error is returned; the progress text is dropped.
  OVIK_CHECK(disconnect_laptop(system, *home, Platform::Linux, Elevation::Pkexec, progress));
  return progress.text();
}

}  // namespace ovik::laptop
