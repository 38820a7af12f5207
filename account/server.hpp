#pragma once
// Commands on the development server: one `ssh ovik <line>` run per command,
// the server's own `ovik` tool doing the work, and the server's id.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "laptop/error.hpp"
#include "laptop/system.hpp"

namespace ovik::account {

// Runs one command line on the server through the host alias `ovik`; answers
// its trimmed output, or its trimmed standard error without a leading "ovik: ".
laptop::Expected<std::string> remote_command(laptop::System& system, std::string_view line,
                                             std::optional<std::string_view> input = std::nullopt);

// The text as one single-quoted word of the server's shell.
std::string single_quote(std::string_view text);

// The id of the connected server (32 hexadecimal digits), or nothing.
std::optional<std::string> read_server_id(laptop::System& system);

// The Git accounts. Names, hosts and addresses that begin with "-" are
// refused: single quotes keep them one word, but the tool would still read
// them as options.
laptop::Expected<json::Json> git_status_json(laptop::System& system);
// `token` is sent on standard input only; `user` goes with a token only.
std::string git_account_add_line(std::string_view name, std::string_view host,
                                 const std::vector<std::string>& owners, bool with_token, std::string_view user);
laptop::Expected<std::string> git_account_add(laptop::System& system, std::string_view name, std::string_view host,
                                              const std::vector<std::string>& owners,
                                              std::optional<std::string_view> token, std::string_view user);
laptop::Expected<std::string> git_server_key(laptop::System& system);
laptop::Expected<std::string> git_account_remove(laptop::System& system, std::string_view name);
laptop::Expected<std::string> git_test_url(laptop::System& system, std::string_view url, bool write);
laptop::Expected<std::string> git_trust_host(laptop::System& system, std::string_view host,
                                             std::string_view fingerprint);

}  // namespace ovik::account
