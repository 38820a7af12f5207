#pragma once
// A real gnome-keyring-daemon on a private session bus (dbus-run-session) for
// the life of a test, so secret-tool talks to it. HOME must already be a
// temporary folder: the keyring files go under it.

#include <optional>

#include "laptop/system.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovik::test {

class Keyring {
 public:
  // unlocked: the login keyring is unlocked with a password on standard input
  // (and created when it does not exist yet); locked: the daemon starts
  // without it, so every lookup and store is refused.
  enum class State { unlocked, locked };
  explicit Keyring(State state);
  ~Keyring();
  Keyring(const Keyring&) = delete;
  Keyring& operator=(const Keyring&) = delete;

 private:
  TempDir runtime_;
  std::optional<ScopedEnv> runtime_env_, display_, wayland_, data_home_, bus_;
  laptop::Child child_;
};

}  // namespace ovik::test
