/*
 * Installs the Mutagen binaries into the tools folder when no working mutagen is found.
 * install_mutagen first puts the tools folder on PATH and probes `mutagen version`. On failure it
 * picks this build's platform key, looks up that key's pinned digest, and downloads the release
 * with curl into a .part file. unpack_mutagen hashes the whole download before parsing it. It then
 * copies only mutagen, mutagen.exe and mutagen-agents.tar.gz into tools and makes mutagen
 * executable. The .part file is deleted whatever the outcome.
 */
#include "laptop/mutagen.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <memory>

#include "context/settings.hpp"
#include "json/json.hpp"
#include "laptop/config.hpp"
#include "laptop/files.hpp"

namespace ovik::laptop {

namespace fs = std::filesystem;

std::string MutagenRelease::url(std::string_view platform) const {
  // With version X and platform linux_amd64, the path after origin ends in
  // "vX/mutagen_linux_amd64_vX.tar.gz".
  return fmt::format("{}/mutagen-io/mutagen/releases/download/v{}/mutagen_{}_v{}.tar.gz", origin, version, platform,
                     version);
}

const std::string* MutagenRelease::digest(std::string_view platform) const {
  // Linear search in which the first match wins. nullptr means the platform has no digest, which
  // install_mutagen reports as an error.
  for (const auto& [key, value] : digests)
    if (key == platform) return &value;
  return nullptr;
}

MutagenRelease pinned_mutagen_release() {
  MutagenRelease release;
  release.version = std::string(context::kMutagenVersion);
  release.origin = std::string(context::kMutagenReleaseOrigin);
  // The digest table is copied into the release, so callers can also pass a release of their own.
  for (const auto& row : context::kMutagenDigests) release.digests.emplace_back(row.platform, row.sha256);
  return release;
}

// Chosen at compile time. For example, Linux on x86_64 gives "linux_amd64", and an unlisted CPU
// gives "linux_unknown".
std::string mutagen_platform_key() {
#if defined(__APPLE__)
  std::string os = "darwin";
#elif defined(_WIN32)
  std::string os = "windows";
#else
  std::string os = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  std::string arch = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  std::string arch = "arm64";
#elif defined(__i386__)
  std::string arch = "386";
#elif defined(__arm__)
  std::string arch = "arm";
#else
  std::string arch = "unknown";
#endif
  return os + "_" + arch;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // For SHA-256 length becomes 32, so the result is 64 lowercase hex characters.
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

namespace {

struct ArchiveFree {
  // Through ArchivePtr the reader is freed on every return path.
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

// libarchive's own message names the fault better than its error number.
CoreError archive_failure(archive* a) {
  const char* text = archive_error_string(a);
  if (text) return CoreError::io(text);
  int number = archive_errno(a);
  // Falls back from libarchive's text to its errno, then to a generic message.
  return number > 0 ? CoreError::os(number) : CoreError::io("cannot read the archive");
}

Expected<void> write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(CoreError::last_os());
    }
    if (n == 0) return std::unexpected(CoreError::io("failed to write whole buffer"));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// Copies the current entry's content into `target`, created or emptied.
Expected<void> copy_entry(archive* a, const fs::path& target) {
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(CoreError::last_os());
  Expected<void> result;
  while (result) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int status = archive_read_data_block(a, &block, &size, &offset);
    if (status == ARCHIVE_EOF) break;
    // ARCHIVE_WARN and better keep reading; only worse statuses stop the copy.
    if (status < ARCHIVE_WARN) {
      result = std::unexpected(archive_failure(a));
      break;
    }
    // Sparse entries are not expected in a release archive; keep the offset anyway.
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
      result = std::unexpected(CoreError::last_os());
      break;
    }
    result = write_all(fd, static_cast<const char*>(block), size);
  }
  // A close error is reported only when the copy itself succeeded.
  if (::close(fd) != 0 && result) return std::unexpected(CoreError::last_os());
  return result;
}

// The last component of an entry's path as text; empty for a folder entry.
std::string entry_file_name(archive_entry* entry) {
  const char* raw = archive_entry_pathname(entry);
  if (!raw) return {};
  fs::path name = fs::path(raw).filename();
  // Only the last path component is kept, so "dir/mutagen" lands in tools as "mutagen". A folder
  // path has an empty name.
  if (name == "." || name == "..") return {};
  return json::lossy_utf8(name.native());
}

}  // namespace

Expected<void> unpack_mutagen(const fs::path& archive_path, std::string_view expected_digest, const fs::path& tools) {
  OVIK_TRY(bytes, read_file(archive_path));
  // The checksum covers the whole download before any parsing. A mismatch returns before anything
  // is written to tools.
  std::string digest = sha256_hex(bytes);
  if (digest != expected_digest)
    return std::unexpected(CoreError::message(
        fmt::format("the Mutagen download does not match its checksum (got {}); nothing was installed", digest)));

  ArchivePtr reader(archive_read_new());
  // A null reader from archive_read_new is reported as out of memory.
  if (!reader) return std::unexpected(CoreError::os(ENOMEM));
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  // The reader reads straight from bytes. bytes is declared earlier, so it is destroyed after the
  // reader.
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return std::unexpected(archive_failure(reader.get()));

  while (true) {
    archive_entry* entry = nullptr;
    int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return std::unexpected(archive_failure(reader.get()));
    // Only file content is copied; folders and links have none.
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    std::string name = entry_file_name(entry);
    // Only these three names are copied. A later entry with the same name overwrites an earlier
    // one.
    if (name != "mutagen" && name != "mutagen.exe" && name != "mutagen-agents.tar.gz") continue;
    OVIK_CHECK(copy_entry(reader.get(), tools / name));
  }

  fs::path program = tools / "mutagen";
  std::error_code ec;
  // A verified archive without a mutagen file is still a failure.
  if (!fs::is_regular_file(program, ec))
    return std::unexpected(CoreError::message("the Mutagen download has no mutagen binary"));
  // EINTR retries the call. Mode 0755 lets anyone run the binary.
  while (::chmod(program.c_str(), 0755) != 0) {
    if (errno != EINTR) return std::unexpected(CoreError::last_os());
  }
  return {};
}

Expected<void> install_mutagen(System& system, const fs::path& home, Progress& progress) {
  return install_mutagen(system, home, progress, pinned_mutagen_release());
}

Expected<void> install_mutagen(System& system, const fs::path& home, Progress& progress,
                               const MutagenRelease& release) {
  // The tools folder goes on PATH first, so a copy installed by an earlier run passes the version
  // probe.
  prepend_tools_dir(home);
  // Both a failure to start mutagen and a nonzero exit fall through to the install.
  if (auto version = system.run("mutagen", {"version"}); version && version->success) return {};

  std::string key = mutagen_platform_key();
  const std::string* digest = release.digest(key);
  if (!digest) return std::unexpected(CoreError::message(fmt::format("no file sync build for {}", key)));

  OVIK_CHECK(progress.write(fmt::format("  Installing Mutagen {}\n", release.version)));
  fs::path tools = tools_dir(home);
  OVIK_CHECK(create_dirs(tools));

  fs::path target = tools / "mutagen.tar.gz.part";
  // -f turns an HTTP error into a failing exit, which is reported with curl's stderr.
  OVIK_TRY(download, system.run("curl", {"-fsSL", "--retry", "2", "-o", target.string(), release.url(key)}));
  Expected<void> result;
  if (!download.success)
    result = std::unexpected(
        CoreError::message(fmt::format("downloading Mutagen failed: {}", trim(download.stderr))));
  else
    result = unpack_mutagen(target, *digest, tools);
  std::error_code ec;
  // Errors from the removal are ignored, so the result reflects only the download and unpack.
  fs::remove(target, ec);
  return result;
}

}  // namespace ovik::laptop
