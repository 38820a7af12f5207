/*
 * Runs development-server commands through ssh to the host alias `ovik`, one run per command.
 * remote_command is the shared path: it answers the trimmed output, or the trimmed error text as
 * the error. The Git helpers build command lines with user values single-quoted, refuse names,
 * hosts and addresses that begin with "-", and pass a token only on standard input. read_server_id
 * reads the server's id file directly.
 */
#include "account/server.hpp"

#include <fmt/format.h>

namespace ovik::account {

namespace {

// The error names `what`, for example "the host must not start with "-"".
laptop::Expected<void> no_option(std::string_view what, std::string_view word) {
  if (word.starts_with('-')) {
    return std::unexpected(laptop::CoreError::message(fmt::format("the {} must not start with \"-\"", what)));
  }
  return {};
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

laptop::Expected<std::string> remote_command(laptop::System& system, std::string_view line,
                                             std::optional<std::string_view> input) {
  OVIK_TRY(out, system.run("ssh", {"ovik", std::string(line)}, input));
  if (out.success) return std::string(laptop::trim(out.stdout));
  std::string_view error = laptop::trim(out.stderr);
  // Only the standard-error text becomes the error: "ovik: no such account" becomes "no such
  // account".
  if (error.starts_with("ovik: ")) error.remove_prefix(6);
  return std::unexpected(laptop::CoreError::message(std::string(error)));
}

std::string single_quote(std::string_view text) { return laptop::shell_quote(text); }

std::optional<std::string> read_server_id(laptop::System& system) {
  auto out = system.run("ssh", {"ovik", "cat /var/lib/ovik/server_id"});
  // A failed or unsuccessful run gives no id instead of an error; the same holds for text that is
  // not exactly 32 hex digits after trimming.
  if (!out || !out->success) return std::nullopt;
  std::string_view id = laptop::trim(out->stdout);
  if (id.size() != 32) return std::nullopt;
  for (char c : id) {
    if (!is_hex_digit(c)) return std::nullopt;
  }
  return std::string(id);
}

laptop::Expected<json::Json> git_status_json(laptop::System& system) {
  OVIK_TRY(out, remote_command(system, "ovik git status --json"));
  // Parsed to confirm the server sent JSON; the parsed value is what gets returned.
  auto value = json::parse(out, json::ParseOptions{.positions = false});
  if (!value) {
    return std::unexpected(
        laptop::CoreError::message("the server sent an unreadable Git status; update ovik on the server"));
  }
  return value->to_json();
}

std::string git_account_add_line(std::string_view name, std::string_view host,
                                 const std::vector<std::string>& owners, bool with_token, std::string_view user) {
  std::string line = fmt::format("ovik git account add {} --host {}", single_quote(name), single_quote(host));
  for (const auto& owner : owners) {
    auto trimmed = laptop::trim(owner);
    // Blank owners are dropped; the others are trimmed, then quoted.
    if (!trimmed.empty()) line += " --owner " + single_quote(trimmed);
  }
  if (with_token) {
    line += " --token";
    auto trimmed_user = laptop::trim(user);
    // A blank user adds nothing.
    if (!trimmed_user.empty()) line += " --user " + single_quote(trimmed_user);
  }
  return line;
}

laptop::Expected<std::string> git_account_add(laptop::System& system, std::string_view name, std::string_view host,
                                              const std::vector<std::string>& owners,
                                              std::optional<std::string_view> token, std::string_view user) {
  OVIK_CHECK(no_option("name", name));
  OVIK_CHECK(no_option("host", host));
  // Only the presence of a token reaches the command line; its text becomes ssh's standard input.
  return remote_command(system, git_account_add_line(name, host, owners, token.has_value(), user), token);
}

laptop::Expected<std::string> git_server_key(laptop::System& system) {
  OVIK_TRY(out, remote_command(system, "ovik git key"));
  // Only the first line of the key output is kept, without a trailing carriage return.
  std::string_view first = out;
  first = first.substr(0, first.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  return std::string(first);
}

laptop::Expected<std::string> git_account_remove(laptop::System& system, std::string_view name) {
  OVIK_CHECK(no_option("name", name));
  return remote_command(system, "ovik git account remove " + single_quote(name));
}

laptop::Expected<std::string> git_test_url(laptop::System& system, std::string_view url, bool write) {
  OVIK_CHECK(no_option("address", url));
  std::string line = "ovik git test " + single_quote(url);
  if (write) line += " --write";
  return remote_command(system, line);
}

laptop::Expected<std::string> git_trust_host(laptop::System& system, std::string_view host,
                                             std::string_view fingerprint) {
  OVIK_CHECK(no_option("host", host));
  return remote_command(system,
                        fmt::format("ovik git trust {} --fingerprint {}", single_quote(host), single_quote(fingerprint)));
}

}  // namespace ovik::account
