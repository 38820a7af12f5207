/*
 * File helpers built directly on POSIX calls, each turning errno into a CoreError. write_with is
 * the shared writer, used by write_file, write_private_file and replace_file. replace_file writes
 * an exclusive temporary file and renames it over the target, so the target changes in one step.
 */
#include "laptop/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace ovik::laptop {

namespace {

Expected<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A short write advances the view and loops. EINTR retries the call.
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(CoreError::last_os());
    }
    // A zero-byte write is treated as failure, so the loop cannot spin forever.
    if (n == 0) return std::unexpected(CoreError::io("failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Expected<void> write_with(const std::filesystem::path& path, std::string_view bytes, int flags, mode_t mode,
                          bool force_mode = false) {
  // The mode applies only when the file is created, and the umask narrows it. O_CLOEXEC keeps the
  // descriptor out of child processes.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, mode);
  if (fd < 0) return std::unexpected(CoreError::last_os());
  // An older file keeps its permissions through O_TRUNC: narrow them before
  // the first byte is written.
  if (force_mode && ::fchmod(fd, mode) != 0) {
    auto error = CoreError::last_os();
    ::close(fd);
    return std::unexpected(error);
  }
  auto written = write_all(fd, bytes);
  // A close error is reported only if the writes succeeded; otherwise the write error is returned.
  if (::close(fd) != 0 && written) return std::unexpected(CoreError::last_os());
  return written;
}

}  // namespace

Expected<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(CoreError::last_os());
  std::string out;
  char buf[65536];
  while (true) {
    // Reads in 64 KiB blocks until read returns 0. EINTR retries the call.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto error = CoreError::last_os();
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Expected<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  // 0666 minus the umask, for example 0644 with a umask of 022.
  return write_with(path, bytes, O_TRUNC, 0666);
}

Expected<void> write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  // O_NOFOLLOW makes open fail if the final path component is a symbolic link.
  return write_with(path, bytes, O_TRUNC | O_NOFOLLOW, 0600, true);
}

Expected<void> replace_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  std::random_device random;
  auto temp = path;
  // A random suffix such as ".tmp-12345" sits in the same folder, so the rename stays on one file
  // system.
  temp += ".tmp-" + std::to_string(random());
  if (auto written = write_with(temp, bytes, O_EXCL | O_NOFOLLOW, mode, true); !written) {
    // Remove what we created, never a file that was there before us.
    if (written.error().os_error() != EEXIST) ::unlink(temp.c_str());
    return written;
  }
  // rename replaces the target in one step: readers see either the old file or the new one.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    auto error = CoreError::last_os();
    ::unlink(temp.c_str());
    return std::unexpected(error);
  }
  return {};
}

Expected<void> remove_file(const std::filesystem::path& path) {
  // A missing file counts as removed.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(CoreError::last_os());
  return {};
}

Expected<void> create_dirs(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // An existing folder is no error for create_directories.
  if (ec) return std::unexpected(CoreError::from(ec));
  return {};
}

}  // namespace ovik::laptop
