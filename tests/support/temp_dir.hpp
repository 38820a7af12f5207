#pragma once
// Temporary folders and a temporary HOME for tests; nothing here touches the
// real home folder.

#include <filesystem>
#include <optional>
#include <string>

namespace ovik::test {

// A fresh folder under the system's temporary folder, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rest) const { return path_ / rest; }

 private:
  std::filesystem::path path_;
};

// Sets HOME to a fresh folder for the test's life, then restores it.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path operator/(const std::string& rest) const { return dir_ / rest; }

 private:
  TempDir dir_;
  std::optional<std::string> saved_;
};

// Sets or unsets one environment variable for a scope (tests are single-threaded
// when they use it).
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text, bool executable = false);

}  // namespace ovik::test
