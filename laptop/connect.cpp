/*
 * Connects this laptop to the server in a fixed order, and each step needs the one before it. The
 * SSH alias block is written before the login probe and the certificate fetch, because both reach
 * the server through kHostAlias. ca.pem is saved before the trust script is built from its path.
 * The sync sessions are set up and laptop.json is written while the session lock is held, and
 * laptop.json comes last. connect wraps connect_laptop in a MemoryProgress and returns the
 * collected text, with the default platform and elevation.
 */
#include "laptop/connect.hpp"

#include <fmt/format.h>

#include "context/settings.hpp"
#include "json/json.hpp"
#include "laptop/config.hpp"
#include "laptop/files.hpp"
#include "laptop/ssh.hpp"
#include "laptop/tailscale.hpp"
#include "laptop/trust.hpp"
#include "sync/lock.hpp"
#include "sync/sync.hpp"

namespace ovik::laptop {

namespace {

// Wraps a user-facing text as a message-kind CoreError, which is shown exactly as written.
CoreError message(std::string text) { return CoreError::message(std::move(text)); }

// Steps 5 and 6: the login probe through the alias, then the certificate
// fetch, answering the server's certificate as checked PEM.
Expected<void> probe_login(System& system, std::string_view address) {
  // BatchMode makes ssh fail at once instead of asking for a password. The timeout caps the wait
  // at 15 seconds. accept-new records an unknown host key but refuses one that has changed.
  // Running `true` tests only the login.
  OVIK_TRY(probe, system.run("ssh", {"-o", "BatchMode=yes", "-o", "ConnectTimeout=15", "-o",
                                     "StrictHostKeyChecking=accept-new", std::string(kHostAlias), "true"}));
  // A failure to start ssh at all has already returned through OVIK_TRY. Here only the exit status
  // decides.
  if (probe.success) return {};
  return std::unexpected(message(fmt::format(
      "cannot log in as {}@{}: {}\nThis laptop's SSH key is not on the server yet. Add its public key (for example "
      "~/.ssh/id_ed25519.pub; no key yet? run ssh-keygen -t ed25519) on your server's page at {} under SSH keys, "
      "then rerun.",
      kServerUser, address, trim(probe.stderr), context::vendor_host())));
}

Expected<std::string> fetch_certificate(System& system) {
  // The remote shell tries the main path and runs the fallback only if that cat fails. The first
  // cat's stderr is discarded, so a failure message comes from the fallback alone.
  OVIK_TRY(fetch, system.run("ssh", {std::string(kHostAlias),
                                     fmt::format("cat {} 2>/dev/null || cat {}", kServerCaPath, kServerCaFallback)}));
  // Success alone is not enough. For example, cat on an empty file exits 0 with empty stdout, and
  // the missing PEM marker rejects it.
  if (!fetch.success || fetch.stdout.find("BEGIN CERTIFICATE") == std::string::npos)
    return std::unexpected(message(fmt::format(
        "the server has no local CA yet ({}); check that the environment is running with 'sudo ovik host status' "
        "on the server",
        trim(fetch.stderr))));
  // It becomes a trusted root of the whole laptop: only one clean CA
  // certificate is saved.
  return check_ca_certificate(fetch.stdout);
}

}  // namespace

Expected<void> connect_laptop(System& system, const ConnectOptions& options, Progress& progress) {
  const auto& home = options.home;

  // 1. Another sync session on the code folder.
  if (!options.force) {
    // check_sync_conflict answers text only when a conflict exists. That text becomes the error,
    // with a hint added.
    if (auto conflict = sync::check_sync_conflict(system, options.code_dir))
      return std::unexpected(message(fmt::format(
          "{}\nPick a folder of its own with --code-dir <folder>, or run again with --force to sync it anyway.",
          *conflict)));
  }
  // 2. Size note.
  if (auto note = sync::size_warning(options.code_dir)) OVIK_CHECK(progress.note(*note));

  // 3 and 4. The server on the tailnet.
  OVIK_CHECK(progress.step("Finding your server on Tailscale"));
  // Tailscale is made ready before find_server resolves the name. The address it answers is used
  // later for the SSH block, the DNS script and laptop.json.
  OVIK_CHECK(ensure_tailscale(system, options.platform, progress));
  OVIK_TRY(address, find_server(system, options.server, options.platform));
  OVIK_CHECK(progress.write(fmt::format("  {} is {}\n", options.server, address)));

  // 5. SSH.
  OVIK_CHECK(progress.step("SSH"));
  // The alias block must exist before the probe and the fetch, which connect by alias name, not by
  // address.
  OVIK_CHECK(write_ssh_config(home, address));
  OVIK_CHECK(probe_login(system, address));

  // 6 and 7. The environment's certificate, saved as ca.pem.
  OVIK_CHECK(progress.step("Fetching the environment's certificate"));
  // certificate holds the PEM text already checked by check_ca_certificate.
  OVIK_TRY(certificate, fetch_certificate(system));
  const auto config = config_dir_in(home);
  OVIK_CHECK(create_dirs(config));
  const auto ca_pem = config / "ca.pem";
  // The temporary file and rename mean ca.pem is never seen half-written. Mode 0644 lets other
  // users read it.
  OVIK_CHECK(replace_file(ca_pem, certificate, 0644));

  // 8. Trust and DNS, one administrator script.
  OVIK_CHECK(progress.step(fmt::format(
      "Trusting the certificate and sending *.{} to your server (asks for your password once)", context::kSiteDomain)));
  // Both the trust and DNS work go into one script, so run_privileged asks for elevation once. An
  // error here means the script could not be run. A false result means it ran and failed or was
  // cancelled.
  OVIK_TRY(script, build_trust_script(system, options.platform, ca_pem, address, progress));
  OVIK_TRY(trusted, run_privileged(options.elevation, system, script));
  if (!trusted)
    return std::unexpected(
        message("trusting the certificate and setting up DNS failed or was cancelled; see the output above"));
  OVIK_CHECK(clipboard_tools_note(system, options.platform, progress));
  OVIK_CHECK(trust_nss(system, options.platform, ca_pem, home, progress));

  // 9. File sync.
  OVIK_CHECK(progress.step("File sync"));
  // Installs from options.mutagen, but returns at once when a working mutagen is already on PATH.
  OVIK_CHECK(install_mutagen(system, home, progress, options.mutagen));
  {
    // The sessions and the saved connection change together: a background
    // refresh or a disconnect waits until both are in place.
    auto sessions = sync::lock_sessions();
    OVIK_CHECK(sync::setup_file_sync(system, config, options.code_dir, progress));
    OVIK_CHECK(sync::setup_file_sharing(system, home, progress));

    // 10. Save the connection.
    OVIK_TRY(saved, laptop_config_json(LaptopConfig{options.server, address, options.code_dir}));
    OVIK_CHECK(write_file(config / "laptop.json", saved));
  }

  // 11. Summary.
  OVIK_CHECK(progress.write("\n"));
  OVIK_CHECK(progress.write("Your laptop is connected.\n"));
  // lossy_utf8 keeps a path with non-UTF-8 bytes printable.
  OVIK_CHECK(progress.write(
      fmt::format("  Code: {} <-> {}:~/Code\n", json::lossy_utf8(options.code_dir.native()), kHostAlias)));
  OVIK_CHECK(progress.write(fmt::format("  Sites: https://<folder>.{} for each folder in it\n", context::kSiteDomain)));
  OVIK_CHECK(progress.write(fmt::format("  Terminal and agents: ssh {}\n", kHostAlias)));
  return {};
}

Expected<std::string> connect(System& system, const std::optional<std::filesystem::path>& home,
                              std::string_view server, std::string_view code_dir, bool force) {
  // Without a home folder no step runs at all.
  if (!home) return std::unexpected(message(std::string(kHomeNotSet)));
  ConnectOptions options;
  options.home = *home;
  options.code_dir = code_dir_arg(*home, code_dir);
  std::string_view name = trim(server);
  // A blank or all-space name trims to empty and falls back to kHostAlias. For example, "  "
  // becomes kHostAlias.
  options.server = name.empty() ? std::string(kHostAlias) : std::string(name);
  options.force = force;
  // Collects every progress line in memory, so the text can be returned or put in front of an
  // error.
  MemoryProgress progress;
  auto result = connect_laptop(system, options, progress);
  // On failure the caller gets what was done so far, a line feed, then the error text.
  if (!result) return std::unexpected(message(fmt::format("{}\n{}", progress.text(), result.error().text())));
  return progress.text();
}

}  // namespace ovik::laptop
