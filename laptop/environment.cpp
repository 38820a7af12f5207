/*
 * Keeps one process-wide view of the environment behind a single mutex. While the process has one
 * thread, a PATH change goes into the real environment; after that it is stored as a pending value
 * and laid over every read. child_environment takes that view and applies the AppImage cleanup.
 * The cleanup drops GTK_THEME and removes colon-separated entries that lie under APPDIR.
 */
#include "laptop/environment.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "json/json.hpp"

extern char** environ;

namespace ovik::laptop {

namespace {

std::mutex& environment_lock() {
  // A function-local static is created once, on first use, in a thread-safe way.
  static std::mutex lock;
  return lock;
}

// The `PATH` children get once the process is no longer single-threaded.
std::optional<std::string>& pending_path() {
  static std::optional<std::string> value;
  return value;
}

EnvironmentList read_locked() {
  EnvironmentList out;
  // environ may be null. Entries with no '=' are skipped.
  for (char** entry = environ; entry && *entry; ++entry) {
    const char* eq = std::strchr(*entry, '=');
    if (!eq) continue;
    // Splits at the first '=', so "A=b=c" gives the name A and the value "b=c".
    out.emplace_back(std::string(*entry, static_cast<std::size_t>(eq - *entry)), std::string(eq + 1));
  }
  if (const auto& path = pending_path()) {
    bool found = false;
    for (auto& [name, value] : out) {
      // Every PATH entry is replaced, not just the first. If there is none, PATH is appended at
      // the end.
      if (name == "PATH") {
        value = *path;
        found = true;
      }
    }
    if (!found) out.emplace_back("PATH", *path);
  }
  return out;
}

}  // namespace

bool single_threaded() {
  // Each thread has one entry in /proc/self/task, and the "." and ".." entries are skipped. If the
  // folder cannot be opened the answer is false, so set_search_path keeps the change pending.
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return false;
  int threads = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++threads;
  }
  closedir(dir);
  return threads == 1;
}

EnvironmentList process_environment() {
  std::lock_guard guard(environment_lock());
  return read_locked();
}

std::optional<std::string> environment_value(const std::string& name) {
  std::lock_guard guard(environment_lock());
  // A pending PATH takes precedence over the real variable.
  if (name == "PATH" && pending_path()) return *pending_path();
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

void set_search_path(const std::string& value) {
  std::lock_guard guard(environment_lock());
  // The real environment is changed only with one thread. Clearing the pending value then makes
  // later reads use the real one.
  if (single_threaded()) {
    ::setenv("PATH", value.c_str(), 1);
    pending_path().reset();
  } else {
    pending_path() = value;
  }
}

std::vector<EnvChange> appimage_clean_env_from(const EnvironmentList& env) {
  std::vector<EnvChange> changes;
  const std::string* appdir = nullptr;
  for (const auto& [name, value] : env)
    if (name == "APPDIR") appdir = &value;
  // With no APPDIR, or one that is not valid UTF-8, no change is made.
  if (!appdir || !json::valid_utf8(*appdir)) return changes;
  std::string folder = *appdir;
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  if (folder.empty()) return changes;

  for (const auto& [name, value] : env) {
    // GTK_THEME is removed whatever its value, whenever APPDIR is usable.
    if (name == "GTK_THEME") {
      changes.push_back({name, std::nullopt});
      continue;
    }
    // Values that do not contain the folder, or are not valid UTF-8, are left as they are.
    if (!json::valid_utf8(value) || value.find(folder) == std::string::npos) continue;
    std::string kept;
    bool any = false;
    std::size_t start = 0;
    while (true) {
      std::size_t colon = value.find(':', start);
      std::string_view entry = std::string_view(value).substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      // Keeps non-empty entries that do not start with the folder. For example, with APPDIR /a,
      // "/a/bin:/usr/bin::" becomes "/usr/bin". If nothing is kept, the variable is removed.
      if (!entry.empty() && !entry.starts_with(folder)) {
        if (any) kept += ':';
        kept += entry;
        any = true;
      }
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
    changes.push_back({name, any ? std::optional<std::string>(kept) : std::nullopt});
  }
  return changes;
}

std::vector<EnvChange> appimage_clean_env() { return appimage_clean_env_from(process_environment()); }

EnvironmentList apply_changes(EnvironmentList env, const std::vector<EnvChange>& changes) {
  for (const auto& change : changes) {
    // A removal erases every entry with that name. A new value overwrites every matching entry but
    // never adds a name that is absent.
    std::erase_if(env, [&](const auto& entry) { return entry.first == change.name && !change.value; });
    if (change.value) {
      for (auto& [name, value] : env)
        if (name == change.name) value = *change.value;
    }
  }
  return env;
}

EnvironmentList child_environment() {
  // One snapshot is used both to compute the changes and to apply them.
  auto env = process_environment();
  auto changes = appimage_clean_env_from(env);
  return apply_changes(std::move(env), changes);
}

}  // namespace ovik::laptop
