#pragma once
// Installing Mutagen: one pinned release downloaded with curl, checked against
// its built-in SHA-256 and unpacked into the private tool folder.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "laptop/error.hpp"
#include "laptop/progress.hpp"
#include "laptop/system.hpp"

namespace ovik::laptop {

// The release to install. The built-in one comes from the settings; tests
// pass their own origin and digests.
struct MutagenRelease {
  std::string version;
  std::string origin;  // scheme and host, no trailing "/"
  std::vector<std::pair<std::string, std::string>> digests;  // platform key -> sha256 hex

  // The archive's address for a platform key.
  std::string url(std::string_view platform) const;
  // The expected digest for a platform key, or nothing.
  const std::string* digest(std::string_view platform) const;
};

MutagenRelease pinned_mutagen_release();

// "{os}_{arch}" of this build, such as "linux_amd64".
std::string mutagen_platform_key();

// Makes sure `mutagen` runs: puts the tool folder on PATH, and when
// `mutagen version` still fails downloads, checks and unpacks the release.
Expected<void> install_mutagen(System& system, const std::filesystem::path& home, Progress& progress);
Expected<void> install_mutagen(System& system, const std::filesystem::path& home, Progress& progress,
                               const MutagenRelease& release);

// Checks the downloaded archive's SHA-256 against `expected_digest`, then
// copies `mutagen`, `mutagen.exe` and `mutagen-agents.tar.gz` out of it into
// `tools`, wherever they stand in the archive.
Expected<void> unpack_mutagen(const std::filesystem::path& archive, std::string_view expected_digest,
                              const std::filesystem::path& tools);

// The SHA-256 of the bytes as 64 lowercase hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

}  // namespace ovik::laptop
