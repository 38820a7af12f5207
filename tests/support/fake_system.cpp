/*
 * Implements the scripted System. Rules from on, on_prefix, on_any, fail and on_status are tried
 * in the order they were added, and the first live match answers. run and run_status append each
 * call to calls before matching, so unanswered calls are logged too. A rule's remaining count
 * drops by one per answer; -1 never runs out. An unmatched run looks like a missing program, and
 * an unmatched run_status returns an OS error.
 */
#include "tests/support/fake_system.hpp"

#include <fmt/format.h>

namespace ovik::test {

using laptop::CommandOutput;
using laptop::CoreError;
using laptop::Expected;

std::string FakeSystem::Call::line() const {
  std::string out = program;
  for (const auto& a : args) out += " " + a;
  return out;
}

FakeSystem& FakeSystem::on(const std::string& program, std::vector<std::string> args, CommandOutput output,
                           int times) {
  // A times of 0 is stored as -1, which makes the rule unlimited; the arguments and output are
  // captured by value.
  rules_.push_back({program, [args](const Call& c) { return c.args == args; },
                    [output](const Call&) -> Expected<CommandOutput> { return output; }, times ? times : -1});
  return *this;
}

FakeSystem& FakeSystem::on_prefix(const std::string& program, std::vector<std::string> prefix, CommandOutput output,
                                  int times) {
  rules_.push_back({program,
                    [prefix](const Call& c) {
                      // A prefix of {"sync","list"} matches {"sync","list","x"} and
                      // {"sync","list"}, but not {"sync"}.
                      return c.args.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), c.args.begin());
                    },
                    [output](const Call&) -> Expected<CommandOutput> { return output; }, times ? times : -1});
  return *this;
}

FakeSystem& FakeSystem::on_any(const std::string& program, Answer answer, int times) {
  rules_.push_back({program, [](const Call&) { return true; }, std::move(answer), times ? times : -1});
  return *this;
}

FakeSystem& FakeSystem::fail(const std::string& program, int error_number, int times) {
  return on_any(program, [error_number](const Call&) -> Expected<CommandOutput> {
    return std::unexpected(CoreError::os(error_number));
  }, times);
}

FakeSystem& FakeSystem::on_status(const std::string& program, Expected<bool> answer, int times) {
  // The answer is left null because find only returns status rules to run_status, which reads
  // status_answer instead.
  Rule rule{program, [](const Call&) { return true; }, nullptr, times ? times : -1};
  rule.for_status = true;
  rule.status_answer = std::move(answer);
  rules_.push_back(std::move(rule));
  return *this;
}

FakeSystem::Rule* FakeSystem::find(const Call& call, bool for_status) {
  for (auto& rule : rules_) {
    // Because the first match wins, on(p, a, x, 2) followed by on(p, a, y) answers the first two
    // calls with x and every later call with y. An earlier unlimited rule would hide later rules
    // entirely.
    if (rule.for_status != for_status || rule.program != call.program || rule.remaining == 0) continue;
    if (!rule.match(call)) continue;
    // Only counted rules decrement; a rule that reaches 0 is skipped by the check above from then
    // on.
    if (rule.remaining > 0) --rule.remaining;
    return &rule;
  }
  return nullptr;
}

Expected<CommandOutput> FakeSystem::run(const std::string& program, const std::vector<std::string>& args,
                                        std::optional<std::string_view> input) {
  // The input view is copied into an owned string so the logged call outlives the caller's buffer.
  Call call{program, args, input ? std::optional<std::string>(std::string(*input)) : std::nullopt, false};
  calls.push_back(call);
  if (Rule* rule = find(call, false)) return rule->answer(call);
  // Unscripted programs look like programs that are not installed.
  return CommandOutput{"", program + ": not found", false};
}

Expected<bool> FakeSystem::run_status(const std::string& program, const std::vector<std::string>& args) {
  Call call{program, args, std::nullopt, true};
  calls.push_back(call);
  if (Rule* rule = find(call, true)) return rule->status_answer;
  return std::unexpected(CoreError::os(2));
}

std::vector<std::string> FakeSystem::resolve(const std::string& host) {
  auto it = resolve_table.find(host);
  // An unknown host resolves to an empty list.
  return it == resolve_table.end() ? std::vector<std::string>{} : it->second;
}

std::string FakeSystem::host_path(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  return root() + "/" + std::string(path);
}

std::vector<FakeSystem::Call> FakeSystem::calls_of(const std::string& program) const {
  std::vector<Call> out;
  for (const auto& c : calls)
    if (c.program == program) out.push_back(c);
  return out;
}

std::vector<std::string> FakeSystem::call_lines() const {
  std::vector<std::string> out;
  for (const auto& c : calls) out.push_back(c.line());
  return out;
}

}  // namespace ovik::test
