#pragma once
// Small programs first on PATH, for integration tests that run the real
// System against fakes of what cannot run here (tailscale, mutagen, pkexec).

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace ovik::test {

class FakeBin {
 public:
  // Puts a fresh folder first on PATH until destruction.
  FakeBin();
  ~FakeBin();
  const std::filesystem::path& dir() const { return dir_.path(); }

  // Adds an executable script (a "#!/bin/sh" line is added when missing).
  void add(const std::string& name, const std::string& script);
  // Adds a program that appends its arguments (one per line, then "--") to
  // log_path(name), copies its standard input to input_path(name) when asked,
  // prints `out`, and exits with `status`.
  void add_recorder(const std::string& name, const std::string& out = "", int status = 0, bool keep_input = false);
  std::filesystem::path log_path(const std::string& name) const { return dir_ / (name + ".log"); }
  std::filesystem::path input_path(const std::string& name) const { return dir_ / (name + ".stdin"); }
  // The recorded calls: each call's argument list.
  std::vector<std::vector<std::string>> calls(const std::string& name) const;

 private:
  TempDir dir_;
  std::string saved_path_;
};

// Path of a file of tests/support in the source tree.
std::filesystem::path support_file(const std::string& name);

}  // namespace ovik::test
