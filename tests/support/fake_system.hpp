#pragma once
// A scripted System for unit tests: answers per program and arguments, a log
// of every call, a temporary folder as the file-system root, recorded sleeps
// and a resolve table.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "laptop/system.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovik::test {

class FakeSystem : public laptop::System {
 public:
  struct Call {
    std::string program;
    std::vector<std::string> args;
    std::optional<std::string> input;
    bool status = false;  // made through run_status
    // "program arg1 arg2 …", for readable assertions.
    std::string line() const;
  };
  using Answer = std::function<laptop::Expected<laptop::CommandOutput>(const Call&)>;

  // Exact arguments. `times` 0 means every matching call; otherwise the rule
  // answers that many calls, and later rules (or the default) answer the rest.
  FakeSystem& on(const std::string& program, std::vector<std::string> args, laptop::CommandOutput output,
                 int times = 0);
  // Arguments that begin with `prefix`.
  FakeSystem& on_prefix(const std::string& program, std::vector<std::string> prefix, laptop::CommandOutput output,
                        int times = 0);
  // Any arguments, answered by a function (which may also fail).
  FakeSystem& on_any(const std::string& program, Answer answer, int times = 0);
  // An operating-system error for a program.
  FakeSystem& fail(const std::string& program, int error_number, int times = 0);
  // run_status answers for a program (any arguments).
  FakeSystem& on_status(const std::string& program, laptop::Expected<bool> answer, int times = 0);

  // Convenience outputs.
  static laptop::CommandOutput ok(std::string out = "", std::string err = "") {
    return {std::move(out), std::move(err), true};
  }
  static laptop::CommandOutput failed(std::string err = "", std::string out = "") {
    return {std::move(out), std::move(err), false};
  }

  std::map<std::string, std::vector<std::string>> resolve_table;
  std::vector<Call> calls;
  std::vector<std::chrono::nanoseconds> sleeps;

  // Calls of one program, in order.
  std::vector<Call> calls_of(const std::string& program) const;
  std::vector<std::string> call_lines() const;

  laptop::Expected<laptop::CommandOutput> run(const std::string& program, const std::vector<std::string>& args,
                                              std::optional<std::string_view> input = std::nullopt) override;
  laptop::Expected<bool> run_status(const std::string& program, const std::vector<std::string>& args) override;
  std::string root() override { return root_.path().string(); }
  void sleep(std::chrono::nanoseconds duration) override { sleeps.push_back(duration); }
  std::vector<std::string> resolve(const std::string& host) override;
  std::string host_path(std::string_view path) override;

 private:
  struct Rule {
    std::string program;
    std::function<bool(const Call&)> match;
    Answer answer;
    int remaining;  // -1: unlimited
    bool for_status = false;
    laptop::Expected<bool> status_answer = false;
  };
  Rule* find(const Call& call, bool for_status);
  std::vector<Rule> rules_;
  TempDir root_;
};

}  // namespace ovik::test
