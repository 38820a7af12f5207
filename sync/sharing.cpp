/*
 * Sets up the two one-way share sessions between ~/ovik-share and Share/<name> on the server and
 * keeps both sides within the keep-days limit. setup_file_sharing holds the session lock, ends the
 * legacy session, ends the share sessions when sharing is off, and otherwise moves an old
 * ovik-shots folder, creates the local folders, cleans old local files, prepares the server folder
 * over ssh and creates any missing session. clean_share_folder and large_shared_files look at one
 * folder level through each_entry, and share_prepare_command builds the server shell line.
 */
#include "sync/sharing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fmt/format.h>

#include "laptop/files.hpp"
#include "sync/code_sync.hpp"
#include "sync/entries.hpp"
#include "sync/lock.hpp"
#include "sync/mutagen.hpp"
#include "sync/settings.hpp"
#include "sync/sync.hpp"

namespace ovik::sync {

using laptop::CoreError;
using laptop::Expected;
namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

fs::path share_folder(const fs::path& home) { return home / "ovik-share"; }
fs::path from_server_folder(const fs::path& home) { return share_folder(home) / "from-server"; }

// Shots moves to Share, leaving a Shots link, only when Shots is a real folder and Share is
// absent; mkdir -p of out also makes Share/<name>. With 7 days, files neither modified nor changed
// for over 10080 minutes go, keep/ pruned; 0 days deletes nothing.
std::string share_prepare_command(std::string_view name, std::uint32_t days) {
  std::string rel = fmt::format("Share/{}", name);
  std::string command = fmt::format(
      "cd && if [ -d Shots ] && [ ! -L Shots ] && [ ! -e Share ]; then mv Shots Share && ln -s Share Shots; fi && "
      "mkdir -p {}",
      laptop::shell_quote(rel + "/out"));
  if (days != 0) {
    // `mv` keeps a file's old modification time, so a file moved in just now
    // must also have an old status-change time before it goes.
    std::uint64_t minutes = static_cast<std::uint64_t>(days) * 1440;
    // The days are widened to 64 bits before multiplying, so UINT32_MAX days does not wrap; "{{}}"
    // prints as find's "{}".
    command += fmt::format(" && find {} -path {} -prune -o -type f -mmin +{} -cmin +{} -exec rm -f {{}} +",
                           laptop::shell_quote(rel), laptop::shell_quote(rel + "/keep"), minutes, minutes);
  }
  return command;
}

namespace {

Clock::time_point time_of(const struct timespec& ts) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                       std::chrono::nanoseconds(ts.tv_nsec)));
}

bool is_folder(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists_no_follow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// Folders such as keep and from-server are skipped, and files dated in the future stay. An age
// exactly equal to max_age survives, while 7 days plus 1 ns against 7 days is deleted; a failed
// unlink is ignored.
void clean_share_folder(const fs::path& folder, Clock::time_point now, std::chrono::seconds max_age) {
  each_entry(folder, [&](int dfd, const char* name, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return;
    // The later time counts, so a file moved in with an old modification time is judged by when it
    // arrived.
    Clock::time_point changed = std::max(time_of(st.st_mtim), time_of(st.st_ctim));
    if (changed > now) return;
    // Compared in whole seconds, then by the remainder: a limit of some
    // hundred thousand days does not fit the clock's nanoseconds and would
    // wrap round to "everything is too old".
    const Clock::duration age = now - changed;
    const auto whole = std::chrono::floor<std::chrono::seconds>(age);
    if (whole > max_age || (whole == max_age && age > whole)) (void)::unlinkat(dfd, name, 0);
  });
}

// The share folder comes before keep/; a file exactly at the limit is not listed.
std::vector<fs::path> large_shared_files(const fs::path& share) {
  std::vector<fs::path> out;
  for (const fs::path& folder : {share, share / "keep"}) {
    each_entry(folder, [&](int, const char* name, const struct stat& st) {
      if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > MAX_SHARED_FILE_SIZE)
        out.push_back(folder / name);
    });
  }
  return out;
}

// The lock is held for the whole pass; without a usable Mutagen nothing happens and the pass
// succeeds.
Expected<void> setup_file_sharing(laptop::System& system, const fs::path& home, laptop::Progress& progress) {
  auto lock = lock_sessions();
  if (!mutagen::usable(system)) return {};

  OVIK_TRY(legacy, mutagen::exists(system, kLegacyShotsSession));
  if (legacy) OVIK_CHECK(mutagen::terminate(system, kLegacyShotsSession));

  // Turning sharing off ends both sessions but leaves the local folders and their files.
  if (!sharing_enabled(home)) {
    for (auto session : {kShareSession, kShareOutSession}) {
      OVIK_TRY(present, mutagen::exists(system, session));
      if (present) OVIK_CHECK(mutagen::terminate(system, session));
    }
    return progress.write("  File sharing is off.\n");
  }

  const fs::path share = share_folder(home);
  const fs::path from_server = from_server_folder(home);
  // The old folder is renamed only when the new name is free, not even a dangling link; a failed
  // rename is ignored and the folders are created fresh.
  if (is_folder(home / "ovik-shots") && !exists_no_follow(share)) {
    std::error_code ignored;
    fs::rename(home / "ovik-shots", share, ignored);
  }
  OVIK_CHECK(laptop::create_dirs(from_server));
  OVIK_CHECK(laptop::create_dirs(share / "keep"));

  const std::uint32_t days = keep_days(home);
  // Days are widened before multiplying by 86400; 0 keeps files for ever.
  if (days != 0) clean_share_folder(share, Clock::now(), std::chrono::seconds(std::uint64_t{days} * 86400));

  OVIK_TRY(name, share_folder_name(system, home));

  // A failed server preparation is only a warning; the sessions are still created.
  auto prepared = system.run("ssh", {std::string(kHostAlias), share_prepare_command(name, days)});
  if (!prepared || !prepared->success) {
    OVIK_CHECK(progress.write(
        fmt::format("  warning: cannot prepare ~/Share/{} on the server: {}\n", name, run_error_text(prepared))));
  }

  const std::string share_text = path_text(share);
  const std::string from_server_text = path_text(from_server);
  const std::string remote = fmt::format("{}:Share/{}", kHostAlias, name);
  const std::string remote_out = fmt::format("{}/out", remote);

  // A non-zero Mutagen exit becomes an error carrying its trimmed stderr.
  auto create = [&](std::vector<std::string> args) -> Expected<void> {
    OVIK_TRY(out, mutagen::run(system, std::move(args)));
    if (!out.success) {
      return std::unexpected(CoreError::message(
          fmt::format("starting the file sharing sync failed: {}", laptop::trim(out.stderr))));
    }
    return {};
  };
  OVIK_TRY(share_present, mutagen::exists(system, kShareSession));
  if (!share_present) {
    // Only a missing session is created, so an existing one keeps its settings. In one-way-replica
    // mode the server mirrors ~/ovik-share, so ignoring /out keeps the server's outgoing folder
    // and ignoring /from-server keeps received files from going back.
    OVIK_CHECK(create({"sync", "create", "--name", std::string(kShareSession), "--mode", "one-way-replica", "--ignore",
                       "/from-server", "--ignore", "/out", share_text, remote}));
  }
  OVIK_TRY(out_present, mutagen::exists(system, kShareOutSession));
  if (!out_present) {
    // This session runs the other way: the server's out folder is the source and from-server the
    // replica.
    OVIK_CHECK(create({"sync", "create", "--name", std::string(kShareOutSession), "--mode", "one-way-replica",
                       remote_out, from_server_text}));
  }

  OVIK_CHECK(progress.write(
      fmt::format("  File sharing: {} -> {}/{} on the server\n", share_text, kServerShareRoot, name)));
  OVIK_CHECK(progress.write(
      fmt::format("  From the server: {}/{}/out -> {}\n", kServerShareRoot, name, from_server_text)));
  // Oversized files are only warned about here; they stay in the folder.
  for (const auto& big : large_shared_files(share)) {
    OVIK_CHECK(progress.write(
        fmt::format("  warning: {} is over 500 MB; move it another way (scp, rsync)\n", path_text(big))));
  }
  return {};
}

}  // namespace ovik::sync
