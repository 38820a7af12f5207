/*
 * Starts an SSH server with the sshd-fixture script in a temporary folder, reads its port from the
 * script's output, and puts bin_dir() first on the search path. The destructor restores the path
 * and stops the fixture. Client-key use and authorized keys are set through files in that folder.
 */
#include "tests/support/sshd.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "laptop/environment.hpp"
#include "laptop/system.hpp"
#include "tests/support/fake_bin.hpp"

namespace ovik::test {

Sshd::Sshd() {
  auto command = laptop::system_command("sh");
  command.arg(support_file("sshd-fixture").string()).arg("start").arg(dir_.path().string());
  auto out = laptop::run_command(command, std::nullopt);
  // The exception leaves the search path untouched, because PATH is changed only after the fixture
  // has started.
  if (!out || !out->success) {
    throw std::runtime_error("sshd fixture did not start: " + (out ? out->stderr : out.error().text()));
  }
  // std::stoi throws if the fixture prints no leading number.
  port_ = std::stoi(out->stdout);
  const char* old = std::getenv("PATH");
  saved_path_ = old ? old : "";
  laptop::set_search_path(bin_dir().string() + ":" + saved_path_);
}

Sshd::~Sshd() {
  laptop::set_search_path(saved_path_);
  auto command = laptop::system_command("sh");
  command.arg(support_file("sshd-fixture").string()).arg("stop").arg(dir_.path().string());
  (void)laptop::run_command(command, std::nullopt);
}

void Sshd::use_client_key(bool on) {
  auto flag = dir_ / "use-client-key";
  // The empty file's presence is the switch, and removing it turns the switch off.
  if (on) write_text(flag, "");
  else std::filesystem::remove(flag);
}

void Sshd::authorize(const std::string& public_key_line) {
  // Append mode keeps keys authorized earlier.
  std::ofstream out(dir_ / "authorized_keys", std::ios::app);
  out << public_key_line << "\n";
}

}  // namespace ovik::test
