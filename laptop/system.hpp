#pragma once
// The laptop core's interface to the operating system, and the process runner.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "laptop/environment.hpp"
#include "laptop/error.hpp"

namespace ovik::laptop {

// The captured result of one program run.
struct CommandOutput {
  std::string stdout;  // lossy UTF-8
  std::string stderr;  // lossy UTF-8
  bool success = false;  // a normal exit with code 0
};

class System {
 public:
  virtual ~System() = default;
  // Runs a program without a shell and captures its output. A program that
  // cannot be found answers success false with stderr "{}: not found".
  virtual Expected<CommandOutput> run(const std::string& program, const std::vector<std::string>& args,
                                      std::optional<std::string_view> input = std::nullopt) = 0;
  // Runs a program with the application's standard streams; true for exit 0.
  virtual Expected<bool> run_status(const std::string& program, const std::vector<std::string>& args) = 0;
  virtual std::string root() = 0;
  virtual void sleep(std::chrono::nanoseconds duration) = 0;
  // The addresses of a host name in resolver order; empty on any failure.
  virtual std::vector<std::string> resolve(const std::string& host) = 0;
  // An absolute path of the system's file tree, placed under root().
  virtual std::string host_path(std::string_view path) = 0;
};

// The real operating system; stateless, usable from any number of threads.
class RealSystem final : public System {
 public:
  Expected<CommandOutput> run(const std::string& program, const std::vector<std::string>& args,
                              std::optional<std::string_view> input = std::nullopt) override;
  Expected<bool> run_status(const std::string& program, const std::vector<std::string>& args) override;
  std::string root() override { return "/"; }
  void sleep(std::chrono::nanoseconds duration) override;
  std::vector<std::string> resolve(const std::string& host) override;
  std::string host_path(std::string_view path) override;
};

// A child process to start: program, arguments and its explicit environment.
struct Command {
  std::string program;
  std::vector<std::string> args;
  EnvironmentList env;

  Command& arg(std::string value) {
    args.push_back(std::move(value));
    return *this;
  }
  Command& args_from(const std::vector<std::string>& values) {
    args.insert(args.end(), values.begin(), values.end());
    return *this;
  }
};

// A child with the AppImage rule applied; RealSystem starts its programs so.
Command system_command(std::string program);
// The same, for the programs the application shell starts itself.
Command clean_command(std::string program);

enum class Stdio { inherit, null, pipe };

struct Child {
  pid_t pid = -1;
  int stdin_fd = -1;   // our ends of the pipes, close-on-exec
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// Starts a command. Children see only descriptors 0, 1 and 2, and get the
// default handling of every signal and an empty signal mask.
Expected<Child> spawn(const Command& command, Stdio in, Stdio out, Stdio err);
// Waits for a child; answers its wait status.
Expected<int> wait_child(pid_t pid);
// True for a normal exit with code 0.
bool exited_ok(int wait_status);

// Runs a command to its end, feeding `input` and draining both outputs at once.
// After the direct child has exited, reading stops once its pipes stay idle
// for `idle_after_exit` (a clipboard helper's background child may hold them).
Expected<CommandOutput> run_command(const Command& command, std::optional<std::string_view> input,
                                    std::chrono::milliseconds idle_after_exit = std::chrono::milliseconds(100));

// Where `program` would be found on `search_path`, execvp-style; a name with
// a "/" stands for itself. Answers ENOENT or EACCES as an os error.
Expected<std::string> find_program(const std::string& program, const std::string& search_path);

// The application ignores SIGPIPE for its whole life, so a write to a child
// that has gone fails with an error instead of ending the process.
void ignore_broken_pipe();

// The text as one word of a POSIX shell command line.
std::string shell_quote(std::string_view text);

// Unicode white space trimmed at both ends.
std::string_view trim(std::string_view text);

}  // namespace ovik::laptop
