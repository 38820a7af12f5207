/*
 * Installs throwaway shell scripts in a temporary folder that is placed first on the program
 * search path, so commands run by the code under test find these scripts before real programs of
 * the same name. The constructor saves PATH and prepends the folder, and the destructor puts the
 * saved value back. Recorder scripts log each argument on its own line and end each call with a
 * "--" line; calls() reads that log back into one argument list per call.
 */
#include "tests/support/fake_bin.hpp"

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "laptop/environment.hpp"
#include "laptop/system.hpp"

#ifndef OVIK_TEST_SUPPORT_DIR
#error "OVIK_TEST_SUPPORT_DIR must name tests/support"
#endif

namespace ovik::test {

FakeBin::FakeBin() {
  const char* old = std::getenv("PATH");
  // An unset PATH is saved as the empty string, so the destructor restores an empty search path
  // rather than leaving the folder in place.
  saved_path_ = old ? old : "";
  laptop::set_search_path(dir_.path().string() + ":" + saved_path_);
}

FakeBin::~FakeBin() { laptop::set_search_path(saved_path_); }

void FakeBin::add(const std::string& name, const std::string& script) {
  // A script without a shebang gets "#!/bin/sh\n" in front; "echo hi" becomes "#!/bin/sh\necho
  // hi".
  std::string text = script.starts_with("#!") ? script : "#!/bin/sh\n" + script;
  write_text(dir_ / name, text, true);
}

void FakeBin::add_recorder(const std::string& name, const std::string& out, int status, bool keep_input) {
  std::string script = fmt::format(
      "#!/bin/sh\n"
      "for a in \"$@\"; do printf '%s\\n' \"$a\" >> {log}; done\n"
      "echo -- >> {log}\n"
      "{input}"
      "printf '%s' {out}\n"
      "exit {status}\n",
      fmt::arg("log", laptop::shell_quote(log_path(name).string())),
      fmt::arg("input", keep_input ? "cat >> " + laptop::shell_quote(input_path(name).string()) + "\n" : ""),
      fmt::arg("out", laptop::shell_quote(out)), fmt::arg("status", status));
  add(name, script);
}

std::vector<std::vector<std::string>> FakeBin::calls(const std::string& name) const {
  std::vector<std::vector<std::string>> out;
  std::ifstream in(log_path(name));
  std::vector<std::string> current;
  // Lines after the last "--" are dropped, and a missing log gives an empty result because the
  // stream never opens.
  for (std::string line; std::getline(in, line);) {
    if (line == "--") {
      out.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(line);
    }
  }
  return out;
}

std::filesystem::path support_file(const std::string& name) {
  return std::filesystem::path(OVIK_TEST_SUPPORT_DIR) / name;
}

}  // namespace ovik::test
