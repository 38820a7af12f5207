#pragma once
// A real OpenSSH server on 127.0.0.1 for the life of a test (see sshd-fixture).
// While it runs, its `ssh` wrapper is first on PATH, so `ssh ovik <command>`
// from the test's HOME runs <command> in server_home().

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.hpp"

namespace ovik::test {

class Sshd {
 public:
  Sshd();
  ~Sshd();
  int port() const { return port_; }
  std::filesystem::path server_home() const { return dir_ / "home"; }
  // Folder of the ssh wrapper (already first on PATH).
  std::filesystem::path bin_dir() const { return dir_ / "bin"; }
  std::filesystem::path dir() const { return dir_.path(); }
  // By default the wrapper also offers the fixture's own client key; turn that
  // off to test with the laptop's key only, and authorize that key instead.
  void use_client_key(bool on);
  void authorize(const std::string& public_key_line);

 private:
  TempDir dir_;
  int port_ = 0;
  std::string saved_path_;
};

}  // namespace ovik::test
