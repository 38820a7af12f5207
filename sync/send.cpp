/*
 * Copies local files, or the clipboard's image, into the laptop's share folder and then flushes
 * the share Mutagen session so they reach the server, answering their server paths. send_files
 * checks every path with stat first, copies each through copy_into (which makes a fresh exclusive
 * file with create_new_file and removes half copies), then hands the chosen names to
 * push_shared_files. send_clipboard reads the clipboard's uri-list through clipboard_file_paths
 * and parse_uri_list_line, and falls back to saving a PNG only when no listed path exists.
 * push_shared_files joins the server paths with line feeds and pipes them to the clipboard tool,
 * ignoring its result.
 */
#include "sync/send.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fmt/format.h>
#include <thread>

#include "json/json.hpp"
#include "laptop/files.hpp"
#include "sync/code_sync.hpp"
#include "sync/mutagen.hpp"
#include "sync/settings.hpp"
#include "sync/sharing.hpp"
#include "sync/sync.hpp"

namespace ovik::sync {

using laptop::CoreError;
using laptop::Expected;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSharingOff = "file sharing is off; turn it on with ovik laptop share on";

// Milliseconds since the Unix epoch, the prefix that makes a taken name unique; a clock set before
// the epoch gives 0 rather than a wrapped unsigned value.
std::uint64_t unix_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Owns one descriptor and closes it on scope exit; copying is deleted so no descriptor is closed
// twice, and setting fd to -1 hands the closing to the caller.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Creates `folder`/name as a new file, never replacing an entry and never
// following a link. A taken name becomes "{ms}-{name}"; should that be taken
// as well (the same millisecond), the next millisecond is tried.
Expected<std::pair<std::string, int>> create_new_file(const fs::path& folder, const std::string& name,
                                                      bool prefix_first) {
  struct stat st {};
  // The lstat is only a first guess: O_EXCL below decides, so a name taken between the two still
  // ends in EEXIST and a prefixed retry.
  bool prefixed = prefix_first || ::lstat((folder / name).c_str(), &st) == 0;
  // At most 1000 tries; after a prefixed clash the loop waits 1 ms so the prefix moves on, e.g.
  // "123-a.txt" taken leads to "124-a.txt".
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string candidate = prefixed ? fmt::format("{}-{}", unix_millis(), name) : name;
    // O_EXCL fails on any existing entry, a dangling link included, and O_NOFOLLOW keeps a link
    // from being followed; 0600 keeps the file private until copy_into sets the source's bits.
    int fd = ::open((folder / candidate).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return std::pair{candidate, fd};
    // Only a name clash retries; any other error, such as a missing folder or no permission, ends
    // at once.
    if (errno != EEXIST) return std::unexpected(CoreError::last_os());
    if (prefixed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    prefixed = true;
  }
  // After 1000 clashes the result is the EEXIST error.
  return std::unexpected(CoreError::os(EEXIST));
}

// Reads until read returns 0, retrying on EINTR; write may take fewer bytes than asked, so the
// inner loop resends the rest from buf + done.
Expected<void> copy_contents(int from, int to) {
  char buf[1 << 16];
  while (true) {
    ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(CoreError::last_os());
    }
    if (n == 0) return {};
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(to, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(CoreError::last_os());
      }
      done += w;
    }
  }
}

// Copies one file's contents and permission bits under a new name in the
// share folder; answers the name used.
Expected<std::string> copy_into(const fs::path& share, const std::string& source, const std::string& name) {
  // Opened without O_NOFOLLOW, so a link the caller names is read through to its target.
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return std::unexpected(CoreError::last_os());
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return std::unexpected(CoreError::last_os());
  // The bare name is tried first and gets the millisecond prefix only when taken.
  OVIK_TRY(created, create_new_file(share, name, false));
  Fd out(created.second);
  auto copied = copy_contents(in.fd, out.fd);
  // The 07777 mask passes only the permission, setuid, setgid and sticky bits of the source's
  // mode.
  if (copied && ::fchmod(out.fd, st.st_mode & 07777) != 0) copied = std::unexpected(CoreError::last_os());
  // Closing here rather than in Fd's destructor lets a close error count as a failed copy;
  // std::exchange leaves -1 so the destructor does not close again.
  if (copied && ::close(std::exchange(out.fd, -1)) != 0) copied = std::unexpected(CoreError::last_os());
  if (!copied) {
    // A half copy would reach the server as a broken file.
    (void)::unlink((share / created.first).c_str());
    return std::unexpected(copied.error());
  }
  return created.first;
}

}  // namespace

// Trailing "/" and "/." are stripped first: "dir/a.txt/./" becomes "dir/a.txt/." then "dir/a.txt",
// giving "a.txt". The size > 1 test keeps "/" itself, whose empty last part gives "file", as "."
// and ".." do.
std::string sent_file_name(std::string_view path) {
  std::string text(path);
  while (text.size() > 1) {
    if (text.ends_with('/')) text.pop_back();
    else if (text.ends_with("/.")) text.resize(text.size() - 2);
    else break;
  }
  std::size_t slash = text.rfind('/');
  std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return "file";
  return json::lossy_utf8(last);
}

// The path is quoted once for both redirections; xclip runs only when wl-paste fails, and ">"
// truncates the empty file send_clipboard made.
std::string image_line(const fs::path& image) {
  std::string quoted = laptop::shell_quote(image.native());
  return fmt::format(
      "wl-paste --no-newline --type image/png > {} 2>/dev/null || xclip -selection clipboard -t image/png -o > {}",
      quoted, quoted);
}

std::optional<std::string> parse_uri_list_line(std::string_view line) {
  if (line.starts_with("file://")) {
    std::string_view rest = line.substr(7);
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    rest = rest.substr(slash);
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    std::string bytes;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '%' && i + 2 < rest.size() && hex(rest[i + 1]) >= 0 && hex(rest[i + 2]) >= 0) {
        bytes += static_cast<char>(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
        i += 2;
      } else {
        bytes += rest[i];
      }
    }
    return json::lossy_utf8(bytes);
  }
  if (line.find("://") != std::string_view::npos) return std::nullopt;
  return std::string(line);
}

// Setting pos past the end after the last line stops the loop; the <= lets a text with no final
// line feed still yield its last line. Blank and "#" lines are skipped.
std::vector<std::string> clipboard_file_paths(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t lf = text.find('\n', pos);
    std::string_view line =
        laptop::trim(text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos));
    pos = lf == std::string_view::npos ? text.size() + 1 : lf + 1;
    if (line.empty() || line.starts_with('#')) continue;
    if (auto path = parse_uri_list_line(line)) out.push_back(std::move(*path));
  }
  return out;
}

Expected<std::string> push_shared_files(laptop::System& system, const fs::path& home, laptop::Platform,
                                        const std::vector<std::string>& names) {
  // Flushing first means the files are on the server before their paths are announced; a failed
  // flush leaves them in the local folder and says where.
  OVIK_TRY(flushed, mutagen::flush(system, kShareSession));
  if (!flushed.success) {
    return std::unexpected(CoreError::message(fmt::format("saved in {}, but it did not reach the server: {}",
                                                          path_text(share_folder(home)),
                                                          laptop::trim(flushed.stderr))));
  }
  OVIK_TRY(folder, share_folder_name(system, home));
  std::string answer;
  // Line-feed separated with none at the end, e.g. names a and b give ".../folder/a" and
  // ".../folder/b" on two lines.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) answer += '\n';
    answer += fmt::format("{}/{}/{}", kServerShareRoot, folder, names[i]);
  }
  (void)system.run("sh", {"-c", std::string(kClipboardLine)}, answer);
  return answer;
}

Expected<std::string> send_files(laptop::System& system, const fs::path& home, laptop::Platform platform,
                                 const std::vector<std::string>& paths) {
  // Every path is checked before anything is copied, so one bad path leaves the share folder
  // untouched; stat follows links.
  if (!sharing_enabled(home)) return std::unexpected(CoreError::message(std::string(kSharingOff)));
  for (const auto& path : paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      return std::unexpected(
          CoreError::message(fmt::format("cannot read {}: {}", path, CoreError::last_os().text())));
    }
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > MAX_SHARED_FILE_SIZE) {
      return std::unexpected(
          CoreError::message(fmt::format("{} is over 500 MB; move it another way (scp, rsync)", path)));
    }
    if (!S_ISREG(st.st_mode)) {
      return std::unexpected(CoreError::message(fmt::format("{} is a folder; send its files, or a zip of it", path)));
    }
  }
  const fs::path share = share_folder(home);
  OVIK_CHECK(laptop::create_dirs(share));
  std::vector<std::string> names;
  // A copy failing midway returns at once, leaving earlier copies in the folder unflushed.
  for (const auto& path : paths) {
    OVIK_TRY(name, copy_into(share, path, sent_file_name(path)));
    names.push_back(std::move(name));
  }
  return push_shared_files(system, home, platform, names);
}

Expected<std::string> send_clipboard(laptop::System& system, const fs::path& home, laptop::Platform platform) {
  if (!sharing_enabled(home)) return std::unexpected(CoreError::message(std::string(kSharingOff)));
  std::vector<std::string> listed;
  // A failing clipboard tool leaves the list empty instead of failing, so the image path is tried
  // next.
  auto list = system.run("sh", {"-c", std::string(kFileListLine)});
  if (list && list->success) listed = clipboard_file_paths(list->stdout);
  std::vector<std::string> paths;
  // Missing entries and ones neither file nor folder are dropped; a folder kept here is still
  // refused by send_files.
  for (auto& path : listed) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) paths.push_back(path);
  }
  if (!paths.empty()) return send_files(system, home, platform, paths);

  const fs::path share = share_folder(home);
  OVIK_CHECK(laptop::create_dirs(share));
  // The image file is made here first, so the tools' ">" writes into a new
  // file of ours and never into an entry that was there before.
  std::string name;
  int fd = -1;
  // Names follow the millisecond, e.g. "shot-123.png"; a clash waits 1 ms, and after 1000 clashes
  // or any other error the open's errno is returned.
  for (int attempt = 0; fd < 0; ++attempt) {
    name = fmt::format("shot-{}.png", unix_millis());
    fd = ::open((share / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt >= 1000)) return std::unexpected(CoreError::last_os());
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::close(fd);
  const fs::path image = share / name;
  auto saved = system.run("sh", {"-c", image_line(image)});
  // Only a failure to start the shell lands here; a command that runs and fails is judged below.
  if (!saved) {
    (void)::unlink(image.c_str());
    return std::unexpected(saved.error());
  }
  struct stat st {};
  // The regular, non-empty test tells a pasted image from the empty file left when neither tool
  // had a PNG.
  if (saved->success && ::lstat(image.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    return push_shared_files(system, home, platform, {name});
  }
  (void)::unlink(image.c_str());
  return std::unexpected(CoreError::message("the clipboard holds no image"));
}

}  // namespace ovik::sync
