#include "tests/account/keyring.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace ovik::test {

namespace {

// Runs inside the private bus; holds it open until its standard input closes,
// which also happens when the test process dies.
constexpr const char* kScript =
    "cd \"$HOME\"\n"
    "if [ \"$1\" = unlocked ]; then\n"
    "  printf '%s' test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1\n"
    "else\n"
    "  gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1\n"
    "fi\n"
    "printf '%s\\n' \"$DBUS_SESSION_BUS_ADDRESS\"\n"
    "read -r _ || true\n";

}  // namespace

Keyring::Keyring(State state) {
  ::chmod(runtime_.path().c_str(), 0700);
  runtime_env_.emplace("XDG_RUNTIME_DIR", runtime_.path().string());
  // No prompt window may open, and the keyring files stay under HOME.
  display_.emplace("DISPLAY", std::nullopt);
  wayland_.emplace("WAYLAND_DISPLAY", std::nullopt);
  data_home_.emplace("XDG_DATA_HOME", std::nullopt);
  bus_.emplace("DBUS_SESSION_BUS_ADDRESS", std::nullopt);

  auto command = laptop::system_command("dbus-run-session");
  command.arg("--").arg("sh").arg("-c").arg(kScript).arg("sh").arg(state == State::unlocked ? "unlocked" : "locked");
  auto child = laptop::spawn(command, laptop::Stdio::pipe, laptop::Stdio::pipe, laptop::Stdio::null);
  if (!child) throw std::runtime_error("dbus-run-session: " + child.error().text());
  child_ = *child;
  std::string address;
  char c;
  while (::read(child_.stdout_fd, &c, 1) == 1 && c != '\n') address += c;
  if (address.empty()) throw std::runtime_error("the keyring's session bus did not start");
  bus_.reset();
  bus_.emplace("DBUS_SESSION_BUS_ADDRESS", address);
}

Keyring::~Keyring() {
  // End of input ends the script, then the bus, and the daemon with it.
  ::close(child_.stdin_fd);
  ::close(child_.stdout_fd);
  (void)laptop::wait_child(child_.pid);
}

}  // namespace ovik::test
