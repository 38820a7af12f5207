/*
 * Gives each test a private temporary folder and lets it swap environment variables for one scope.
 * Each constructor records the state it changes, and the matching destructor puts that state back.
 * TempDir creates a unique folder with mkdtemp and deletes it, contents included, on destruction.
 * TempHome owns a TempDir, so the folder exists before HOME points at it and is removed only after
 * HOME is restored. The read_text and write_text helpers move whole files as raw bytes.
 */
#include "tests/support/temp_dir.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ovik::test {

TempDir::TempDir() {
  // mkdtemp overwrites the trailing six X characters in place, so the pattern must be a writable
  // buffer; non-const data() provides one.
  std::string pattern = (std::filesystem::temp_directory_path() / "ovik-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  // canonical leaves path_ free of symlinks and relative parts.
  path_ = std::filesystem::canonical(pattern);
}

TempDir::~TempDir() {
  // Only the error_code overloads are used, so the destructor never throws; on an error the walk
  // stops and removal is attempted anyway.
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Symlinked folders are skipped so chmod never touches anything outside the tree; 0700 lets
    // remove_all list and delete the contents.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // saved_ stays empty when the variable was unset, so the destructor unsets it instead of setting
  // it to an empty string.
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  if (value) ::setenv(name_.c_str(), value->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (saved_) ::setenv(name_.c_str(), saved_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

TempHome::TempHome() {
  if (const char* old = std::getenv("HOME")) saved_ = old;
  ::setenv("HOME", dir_.path().c_str(), 1);
}

TempHome::~TempHome() {
  if (saved_) ::setenv("HOME", saved_->c_str(), 1);
  else ::unsetenv("HOME");
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // A file that cannot be opened inserts nothing, so the result is an empty string.
  out << in.rdbuf();
  return out.str();
}

void write_text(const std::filesystem::path& path, const std::string& text, bool executable) {
  std::filesystem::create_directories(path.parent_path());
  {
    // The inner scope closes the stream, flushing the text before chmod runs.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  if (executable) ::chmod(path.c_str(), 0755);
}

}  // namespace ovik::test
