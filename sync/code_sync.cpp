/*
 * Applies the server's sync rules to the laptop's Mutagen code session in one pass held under the
 * session lock. setup_file_sync fetches the rules over ssh, compares them with the laptop's saved
 * copy, and then leaves the session as it is, flushes and terminates it to re-create it, or leaves
 * the sync off. Projects that leave the server-only list have their older laptop copies moved into
 * a keep folder before the new session starts. The pass ends by saving the server's rules as the
 * laptop's copy, and the next pass compares against that copy.
 */
#include "sync/code_sync.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fmt/format.h>

#include "context/settings.hpp"
#include "json/json.hpp"
#include "laptop/files.hpp"
#include "sync/lock.hpp"
#include "sync/mutagen.hpp"
#include "sync/rules.hpp"

namespace ovik::sync {

using laptop::CoreError;
using laptop::Expected;
namespace fs = std::filesystem;

// Used both for user messages and for the laptop endpoint argument given to Mutagen.
std::string path_text(const fs::path& path) { return json::lossy_utf8(path.native()); }

namespace {

// The path without trailing separators or a trailing "." (the root stays).
fs::path without_trailing(const fs::path& path) {
  // Example: "/home/a/Code/./" loses "/" to give "/home/a/Code/.", then "/." to give
  // "/home/a/Code", and then stops.
  std::string text = path.native();
  while (text.size() > 1) {
    if (text.ends_with('/')) text.pop_back();
    else if (text.ends_with("/.")) text.resize(text.size() - 2);
    else break;
  }
  // "/." shrinks to the empty string, and an empty input stays empty; both come back as the root.
  return fs::path(text.empty() ? std::string("/") : text);
}

bool path_exists(const fs::path& path) {
  struct stat st {};
  // stat follows links, so a dangling link counts as missing.
  return ::stat(path.c_str(), &st) == 0;
}

bool is_folder(const fs::path& path) {
  struct stat st {};
  // A link to a folder counts as a folder here.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  return out;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  for (const auto& n : names)
    if (n == name) return true;
  return false;
}

std::uint64_t unix_seconds_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock before the epoch gives 0 rather than wrapping in the unsigned cast.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// The server's rules, or why they cannot be had. Only a server that says
// the file is missing gets the built-in rules: an unreachable server or an
// unreadable answer is no reason to re-create the session.
struct ServerRules {
  std::optional<SyncSpec> spec;
  std::string problem;  // set when spec is empty
};

bool reports_missing_file(const laptop::CommandOutput& out) {
  // Only the last line of the trimmed error output is checked, so warnings that ssh prints first
  // do not hide the missing-file report.
  std::string_view err = laptop::trim(out.stderr);
  auto last = err.rfind('\n');
  std::string_view line = last == std::string_view::npos ? err : err.substr(last + 1);
  return line.find("sync.json: No such file or directory") != std::string_view::npos;
}

// Every outcome comes back as a ServerRules value: a failure to start ssh or a non-zero exit sets
// the problem text, a missing file gives the defaults, and a successful run is parsed from its
// output.
Expected<ServerRules> fetch_server_rules(laptop::System& system) {
  auto out = system.run("ssh", {std::string(kHostAlias), std::string(kServerRulesCommand)});
  if (!out) return ServerRules{std::nullopt, out.error().text()};
  if (!out->success) {
    if (reports_missing_file(*out)) return ServerRules{default_sync_spec(), {}};
    std::string why(laptop::trim(out->stderr));
    // Keeps the problem text non-empty for the warning message.
    if (why.empty()) why = "ssh ovik failed";
    return ServerRules{std::nullopt, why};
  }
  auto spec = parse_sync_spec(out->stdout);
  if (!spec) {
    return ServerRules{std::nullopt,
                       fmt::format("the server's .config/ovik/sync.json is not valid: {}", spec.error().text())};
  }
  return ServerRules{std::move(*spec), {}};
}

}  // namespace

fs::path keep_folder(const fs::path& code_dir, std::uint64_t unix_seconds) {
  // Example: code folder "/home/a/Code/" and 42 seconds give "/home/a/Code-ovik-old/42"; the root
  // "/" gives "/Code-ovik-old/42".
  fs::path code = without_trailing(code_dir);
  fs::path parent = code.has_relative_path() ? code.parent_path() : code;
  // A one-component relative path has an empty parent, so the code path itself is used.
  if (parent.empty()) parent = code;
  fs::path last = code.filename();
  std::string name = last.empty() || last == ".." || last == "." ? std::string("Code") : path_text(last);
  return parent / fmt::format("{}-ovik-old", name) / std::to_string(unix_seconds);
}

// A name qualifies when it is safe, is no longer server-only on the server, and was server-only on
// the laptop (or the laptop's sync was off), and when it still exists in the code folder. Example:
// laptop server_only [web] and server projects [web, api] give [web] when Code/web exists.
std::vector<std::string> resync_projects(const SyncSpec& server, const SyncSpec& laptop, const fs::path& code_dir) {
  std::vector<std::string> out;
  for (const auto& name : server.projects) {
    if (!is_safe_project_name(name)) continue;
    if (contains(server.server_only, name)) continue;
    if (laptop.enabled && !contains(laptop.server_only, name)) continue;
    if (!path_exists(code_dir / name)) continue;
    out.push_back(name);
  }
  return out;
}

std::vector<std::string> code_session_create_args(const SyncSpec& server, const fs::path& code_dir) {
  // The laptop folder comes first as alpha and the server's Code folder second.
  std::vector<std::string> args = {"sync", "create", "--name", std::string(kCodeSession), "--mode", "two-way-resolved"};
  for (const auto& pattern : ignore_rules(server)) args.push_back("--ignore=" + pattern);
  args.push_back(path_text(code_dir));
  args.push_back(fmt::format("{}:Code", kHostAlias));
  return args;
}

Expected<void> setup_file_sync(laptop::System& system, const fs::path& config_dir, const fs::path& code_dir,
                               laptop::Progress& progress) {
  // Held until the pass returns, including the session create.
  auto lock = lock_sessions();
  const std::string code_text = path_text(code_dir);

  // Returning the write's result makes a missing Mutagen a warning, not an error; the laptop's
  // copy of the rules is not updated.
  if (!mutagen::usable(system)) {
    return progress.write(fmt::format(
        "  Mutagen is not installed, so nothing syncs yet. Install it (macOS: brew install "
        "mutagen-io/mutagen/mutagen; Linux: {}) and rerun ovik laptop connect.\n",
        context::kMutagenInstallPage));
  }

  OVIK_TRY(fetched, fetch_server_rules(system));
  // An unreadable server leaves both the session and the laptop's copy untouched.
  if (!fetched.spec) {
    return progress.write(fmt::format(
        "  warning: cannot read the sync rules on the server, so the sync stays as it is: {}\n", fetched.problem));
  }
  const SyncSpec server = std::move(*fetched.spec);
  const std::optional<SyncSpec> laptop_copy = read_sync_spec(config_dir);
  // A missing or unparsable laptop copy compares as the defaults.
  const SyncSpec laptop = laptop_copy.value_or(default_sync_spec());

  OVIK_TRY(existed, mutagen::exists(system, kCodeSession));

  enum class Next { up_to_date, resync, create, off };
  Next next;
  if (existed) {
    // The comparison uses enabled and the derived ignore rules, so a change only to the projects
    // list keeps the running session.
    if (server.enabled == laptop.enabled && ignore_rules(server) == ignore_rules(laptop)) {
      next = Next::up_to_date;
    } else {
      // A failed flush stops the pass while the session still runs.
      OVIK_TRY(flushed, mutagen::flush(system, kCodeSession));
      if (!flushed.success) {
        return std::unexpected(CoreError::message(fmt::format(
            "cannot finish syncing before applying the new rules: {}", laptop::trim(flushed.stderr))));
      }
      OVIK_CHECK(mutagen::terminate(system, kCodeSession));
      next = server.enabled ? Next::resync : Next::off;
    }
  } else if (!server.enabled) {
    next = Next::off;
  } else {
    // A laptop without a copy of the rules has nothing to re-sync.
    next = read_sync_spec(config_dir) ? Next::resync : Next::create;
  }

  if (next == Next::resync) {
    auto names = resync_projects(server, laptop, code_dir);
    if (!names.empty()) {
      fs::path keep = keep_folder(code_dir, unix_seconds_now());
      OVIK_CHECK(laptop::create_dirs(keep));
      for (const auto& name : names) {
        std::error_code ec;
        // On a failed rename the earlier moves stay and the laptop's copy stays old, so the next
        // pass finds the remaining names again.
        fs::rename(code_dir / name, keep / name, ec);
        if (ec) return std::unexpected(CoreError::from(ec));
      }
      OVIK_CHECK(progress.write(fmt::format("  Syncing again from the server: {}. The older laptop copies are in {}.\n",
                                            join(names), path_text(keep))));
    }
    // A re-sync always goes on to create the session.
    next = Next::create;
  }

  if (next == Next::up_to_date) {
    OVIK_CHECK(progress.write("  The sync session is up to date.\n"));
  } else if (next == Next::create) {
    OVIK_CHECK(laptop::create_dirs(code_dir));
    OVIK_TRY(created, mutagen::run(system, code_session_create_args(server, code_dir)));
    if (!created.success) {
      return std::unexpected(
          CoreError::message(fmt::format("starting the file sync failed: {}", laptop::trim(created.stderr))));
    }
    // A first creation prints nothing.
    if (existed) OVIK_CHECK(progress.write("  Applied the new sync rules.\n"));
  } else {
    OVIK_CHECK(progress.write(fmt::format(
        "  File sync is off for this server: open projects over SSH (ssh {}). Your copy in {} stays as it is.\n",
        kHostAlias, code_text)));
  }

  if (server.enabled) {
    std::vector<std::string> kept;
    for (const auto& name : server.server_only)
      if (is_folder(code_dir / name)) kept.push_back(name);
    if (!kept.empty()) {
      OVIK_CHECK(progress.write(fmt::format("  Server only, no longer synced: {}. The copies in {} can be deleted.\n",
                                            join(kept), code_text)));
    }
  }

  // Saved last, so any failure above leaves the old copy, and the next pass sees the difference
  // again.
  return write_sync_spec(config_dir, server);
}

}  // namespace ovik::sync
