/*
 * Starts and runs child processes, looks programs up along PATH, resolves host names, quotes for
 * the shell and trims Unicode white space. spawn finds the program in the command's own PATH and
 * wires each standard stream through posix_spawn file actions. run_command then drives the child's
 * pipes with poll, feeding input and collecting output until the pipes close or stay idle after
 * the child ends, and reaps it. RealSystem maps the System interface onto these functions.
 * ignore_broken_pipe runs before spawning, so a write to a child that has closed its input fails
 * with EPIPE instead of ending the program.
 */
#include "laptop/system.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "json/json.hpp"

namespace ovik::laptop {

// The disposition is process-wide and set only once; later calls do nothing.
void ignore_broken_pipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

Command system_command(std::string program) {
  Command command;
  command.program = std::move(program);
  // The child's environment also supplies the PATH that spawn searches.
  command.env = child_environment();
  return command;
}

Command clean_command(std::string program) { return system_command(std::move(program)); }

// Names containing a slash are returned unchecked. An empty PATH entry means the current folder,
// so "a::b" searches a, then ".", then b. The first regular, executable candidate wins. If some
// candidate existed but was not usable, the result is EACCES, otherwise ENOENT; an empty name is
// always ENOENT.
Expected<std::string> find_program(const std::string& program, const std::string& search_path) {
  if (program.empty()) return std::unexpected(CoreError::os(ENOENT));
  if (program.find('/') != std::string::npos) return program;
  bool denied = false;
  std::size_t start = 0;
  while (true) {
    std::size_t colon = search_path.find(':', start);
    std::string dir = search_path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
      denied = true;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return std::unexpected(CoreError::os(denied ? EACCES : ENOENT));
}

namespace {

// Owns one descriptor: a move hands it over, destruction or reset closes it, and release gives it
// up without closing.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd = std::exchange(o.fd, -1);
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int release() { return std::exchange(fd, -1); }
};

struct Pipe {
  Fd read, write;
};

Expected<Pipe> make_pipe() {
  int fds[2];
  // Close-on-exec keeps the pipe ends out of the child except where a dup2 action places them on
  // 0, 1 or 2.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(CoreError::last_os());
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

std::string search_path_of(const EnvironmentList& env) {
  for (const auto& [name, value] : env)
    if (name == "PATH") return value;
  // This fallback is used when the command's environment has no PATH.
  return "/usr/local/bin:/usr/bin:/bin";
}

}  // namespace

Expected<Child> spawn(const Command& command, Stdio in, Stdio out, Stdio err) {
  OVIK_TRY(path, find_program(command.program, search_path_of(command.env)));

  std::vector<std::string> argv_text;
  // argv[0] is the program as given, not the resolved path.
  argv_text.push_back(command.program);
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (const auto& [name, value] : command.env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Destroys both spawn objects on every return, including the early returns from OVIK_TRY.
  struct Cleanup {
    posix_spawn_file_actions_t* a;
    posix_spawnattr_t* b;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(a);
      posix_spawnattr_destroy(b);
    }
  } cleanup{&actions, &attr};

  Pipe pipes[3];
  Stdio modes[3] = {in, out, err};
  // Inherit leaves the stream alone. Null opens /dev/null, read-only for stdin and write-only
  // otherwise. Pipe duplicates the child's end onto the target: the read end for stdin, the write
  // end for outputs.
  for (int target = 0; target < 3; ++target) {
    switch (modes[target]) {
      case Stdio::inherit: break;
      case Stdio::null:
        posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stdio::pipe: {
        OVIK_TRY(p, make_pipe());
        pipes[target] = std::move(p);
        int child_end = target == 0 ? pipes[target].read.fd : pipes[target].write.fd;
        posix_spawn_file_actions_adddup2(&actions, child_end, target);
        break;
      }
    }
  }
  // Children see only 0, 1 and 2, whatever a library left open.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // Every signal is reset to default and the mask is emptied in the child, so the ignored SIGPIPE
  // and any blocked signals do not carry over.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
  // posix_spawn returns its error number instead of setting errno.
  if (rc != 0) return std::unexpected(CoreError::os(rc));

  Child child;
  child.pid = pid;
  // Only the parent's ends leave with the Child. The child's ends close when pipes goes out of
  // scope, so end of file arrives once the child closes its copies.
  if (in == Stdio::pipe) child.stdin_fd = pipes[0].write.release();
  if (out == Stdio::pipe) child.stdout_fd = pipes[1].read.release();
  if (err == Stdio::pipe) child.stderr_fd = pipes[2].read.release();
  return child;
}

Expected<int> wait_child(pid_t pid) {
  int status = 0;
  // Waiting resumes after a signal interruption; the raw status is returned for exited_ok.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(CoreError::last_os());
  }
  return status;
}

// A child ended by a signal, or exiting with any non-zero code, counts as failed.
bool exited_ok(int wait_status) { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

Expected<CommandOutput> run_command(const Command& command, std::optional<std::string_view> input,
                                    std::chrono::milliseconds idle_after_exit) {
  ignore_broken_pipe();
  // Without input, stdin is /dev/null, so the child never waits on the terminal.
  auto started = spawn(command, input ? Stdio::pipe : Stdio::null, Stdio::pipe, Stdio::pipe);
  if (!started) {
    // A missing program is not an error here but a failed output, for example stderr "mutagen: not
    // found".
    if (started.error().is_not_found()) {
      return CommandOutput{"", command.program + ": not found", false};
    }
    return std::unexpected(started.error());
  }
  Child child = *started;
  Fd in(child.stdin_fd), out(child.stdout_fd), err(child.stderr_fd);
  // Non-blocking ends let a read or write after poll return EAGAIN instead of stalling the loop.
  for (int fd : {in.fd, out.fd, err.fd})
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  Fd pidfd;
#ifdef SYS_pidfd_open
  // The pidfd becomes readable when the child ends, letting poll block without a timeout. If it is
  // unavailable, the fd stays negative and the loop falls back to 50 ms polls.
  pidfd = Fd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)));
#endif

  std::string_view pending = input.value_or(std::string_view{});
  // Empty input closes stdin at once, so the child sees end of file.
  if (in.fd >= 0 && pending.empty()) in.reset();

  std::string out_bytes, err_bytes;
  bool exited = false;
  int status = 0;
  std::optional<CoreError> failure;

  // Reaps without blocking and records the status only once; after that the pid is never waited on
  // again.
  auto check_exit = [&] {
    if (exited) return;
    int st = 0;
    pid_t r = ::waitpid(child.pid, &st, WNOHANG);
    if (r == child.pid) {
      exited = true;
      status = st;
    }
  };

  char buf[65536];
  while (!failure && (in.fd >= 0 || out.fd >= 0 || err.fd >= 0)) {
    pollfd fds[4];
    int n = 0;
    int in_at = -1, out_at = -1, err_at = -1, pid_at = -1;
    if (in.fd >= 0) { in_at = n; fds[n++] = {in.fd, POLLOUT, 0}; }
    if (out.fd >= 0) { out_at = n; fds[n++] = {out.fd, POLLIN, 0}; }
    if (err.fd >= 0) { err_at = n; fds[n++] = {err.fd, POLLIN, 0}; }
    if (!exited && pidfd.fd >= 0) { pid_at = n; fds[n++] = {pidfd.fd, POLLIN, 0}; }
    // After exit, the idle timeout bounds the wait for pipes that stay open, for example when a
    // descendant still holds them. A running child is awaited with no limit when a pidfd exists,
    // else in 50 ms rounds.
    int timeout = exited ? static_cast<int>(idle_after_exit.count()) : (pidfd.fd >= 0 ? -1 : 50);
    int ready = ::poll(fds, static_cast<nfds_t>(n), timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      failure = CoreError::last_os();
      break;
    }
    if (ready == 0) {
      if (exited) break;  // the pipes stayed idle after the child ended
      check_exit();
      continue;
    }
    if (in_at >= 0 && fds[in_at].revents) {
      // Each round writes at most 64 KiB, and a partial write advances pending by the bytes taken.
      ssize_t w = ::write(in.fd, pending.data(), std::min<std::size_t>(pending.size(), sizeof buf));
      if (w > 0) {
        pending.remove_prefix(static_cast<std::size_t>(w));
        if (pending.empty()) in.reset();
      } else if (w == 0) {
        failure = CoreError::io("failed to write whole buffer");
      } else if (errno != EAGAIN && errno != EINTR) {
        failure = CoreError::last_os();
      }
    }
    // Any event, including a hang-up, triggers a read; a zero-byte read marks end of file and
    // closes that end.
    for (auto [at, fd, sink] : {std::tuple{out_at, &out, &out_bytes}, std::tuple{err_at, &err, &err_bytes}}) {
      if (at < 0 || !fds[at].revents || failure) continue;
      ssize_t r = ::read(fd->fd, buf, sizeof buf);
      if (r > 0) sink->append(buf, static_cast<std::size_t>(r));
      else if (r == 0) fd->reset();
      else if (errno != EAGAIN && errno != EINTR) failure = CoreError::last_os();
    }
    if (pid_at >= 0 && fds[pid_at].revents) check_exit();
    // Without a pidfd, the exit is checked after every round.
    if (pidfd.fd < 0) check_exit();
  }
  // Input still pending when the loop ends means the child did not take it all.
  if (!failure && !pending.empty()) failure = CoreError::io("failed to write whole buffer");
  in.reset();
  out.reset();
  err.reset();
  // A child not reaped in the loop is awaited here; a wait error is reported only when nothing
  // failed before.
  if (!exited) {
    auto waited = wait_child(child.pid);
    if (!waited && !failure) failure = waited.error();
    if (waited) status = *waited;
  }
  if (failure) return std::unexpected(*failure);
  // Both outputs are decoded as lossy UTF-8, and success means exit code 0.
  return CommandOutput{json::lossy_utf8(out_bytes), json::lossy_utf8(err_bytes), exited_ok(status)};
}

Expected<CommandOutput> RealSystem::run(const std::string& program, const std::vector<std::string>& args,
                                        std::optional<std::string_view> input) {
  Command command = system_command(program);
  command.args = args;
  return run_command(command, input);
}

Expected<bool> RealSystem::run_status(const std::string& program, const std::vector<std::string>& args) {
  ignore_broken_pipe();
  Command command = system_command(program);
  command.args = args;
  // The child shares this process's terminal, so nothing is captured; only the exit result is
  // returned.
  OVIK_TRY(child, spawn(command, Stdio::inherit, Stdio::inherit, Stdio::inherit));
  OVIK_TRY(status, wait_child(child.pid));
  return exited_ok(status);
}

void RealSystem::sleep(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

// A lookup failure yields an empty list. SOCK_STREAM keeps each address from repeating once per
// socket type, and the service "0" only fills in a port.
std::vector<std::string> RealSystem::resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::vector<std::string> out;
  if (::getaddrinfo(host.c_str(), "0", &hints, &found) != 0) return out;
  for (addrinfo* a = found; a; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* addr = nullptr;
    if (a->ai_family == AF_INET) addr = &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr;
    else if (a->ai_family == AF_INET6) addr = &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr;
    if (addr && ::inet_ntop(a->ai_family, addr, text, sizeof text)) out.emplace_back(text);
  }
  ::freeaddrinfo(found);
  return out;
}

// Leading slashes collapse to one: "//a/b" gives "/a/b", and "" gives "/".
std::string RealSystem::host_path(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  return "/" + std::string(path);
}

// Each quote becomes '\'', which closes the quoted text, adds an escaped quote and reopens it. For
// example, it's becomes 'it'\''s'.
std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

namespace {

// Decodes the code point at s[i] (valid UTF-8 assumed up to n bytes); 0 length on invalid.
std::pair<char32_t, std::size_t> code_point_at(std::string_view s, std::size_t i) {
  // The lead byte gives the length: 110xxxxx means 2, 1110xxxx means 3, 11110xxx means 4. 0x7F >>
  // n masks its payload bits, and each continuation byte must be 10xxxxxx. For example, C2 A0
  // decodes as ((0xC2 & 0x1F) << 6) | (0xA0 & 0x3F) = 0xA0 with length 2.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return {c, 1};
  std::size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return {0, 0};
  char32_t cp = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  return {cp, n};
}

// These are the code points of the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string_view trim(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto [cp, n] = code_point_at(text, start);
    // Trimming from the front stops at the first invalid byte, so invalid bytes and everything
    // after them are kept.
    if (n == 0 || !is_white_space(cp)) break;
    start += n;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Step back to the first byte of the last code point.
    std::size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) --k;
    auto [cp, n] = code_point_at(text, k);
    // The step back must land on a code point that ends exactly at end, otherwise trimming stops.
    // For example, "a" followed by C2 A0 steps back to k = 1, decodes 0xA0 with n = 2, and 1 + 2 =
    // 3 = end, so the result is "a".
    if (n == 0 || k + n != end || !is_white_space(cp)) break;
    end = k;
  }
  return text.substr(start, end - start);
}

}  // namespace ovik::laptop
