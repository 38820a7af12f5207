#pragma once
// Release archives made at test time, and the release that points at them.

#include <filesystem>
#include <string>
#include <vector>

#include "laptop/mutagen.hpp"

namespace ovik::test {

struct ArchiveEntry {
  std::string path;     // path inside the archive; a trailing "/" makes a folder
  std::string content;  // for files
  int mode = 0644;
};

// A gzip-compressed tar archive of the entries, in order.
std::string make_tar_gz(const std::vector<ArchiveEntry>& entries);

// An archive laid out like a Mutagen release: the program (a shell script
// that answers `version`) and the agents bundle.
std::string release_archive();

// A release whose only row is this build's platform with `digest`.
laptop::MutagenRelease fixture_release(const std::string& digest, const std::string& origin = "https://releases.test");

// A fake `curl` for FakeBin: copies `archive` to the -o target, records its
// arguments (one per line, then "--") in `log`.
std::string fake_curl_script(const std::filesystem::path& archive, const std::filesystem::path& log);

}  // namespace ovik::test
