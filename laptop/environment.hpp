#pragma once
// The process environment as children see it.
//
// Changing the real environment once other threads exist is unsafe (GLib,
// GTK and WebKit read it without our lock), so after start-up a change of
// `PATH` is kept here and applied to every child's explicit environment.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ovik::laptop {

using EnvironmentList = std::vector<std::pair<std::string, std::string>>;

// One change to a child's environment: a new value, or removal (no value).
struct EnvChange {
  std::string name;
  std::optional<std::string> value;
  friend bool operator==(const EnvChange&, const EnvChange&) = default;
};

// The application's environment in process order, with a pending `PATH`
// change applied.
EnvironmentList process_environment();

// The value of one variable as children would see it (the pending `PATH`
// included); nothing when unset.
std::optional<std::string> environment_value(const std::string& name);

// Sets `PATH`: in the real environment while the process is single-threaded,
// else for children only.
void set_search_path(const std::string& value);

// The AppImage rule: the changes every child gets when `APPDIR` is set.
std::vector<EnvChange> appimage_clean_env();
std::vector<EnvChange> appimage_clean_env_from(const EnvironmentList& env);

// The full environment of a child: the process environment with the AppImage
// rule applied.
EnvironmentList child_environment();
EnvironmentList apply_changes(EnvironmentList env, const std::vector<EnvChange>& changes);

// True while the process has one thread.
bool single_threaded();

}  // namespace ovik::laptop
