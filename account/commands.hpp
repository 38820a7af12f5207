#pragma once
// The page commands of the account and the server services. The command
// table decodes the page arguments, passes a RealSystem (and for sign_in the
// shell's browser opener) and turns the answer into the page's JSON.

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "account/env.hpp"
#include "json/json.hpp"
#include "laptop/error.hpp"
#include "laptop/system.hpp"

namespace ovik::account {

// Opens a web address in the user's browser; the error is the opener's own
// text (for example "cannot open the browser: …").
using BrowserOpener = std::function<laptop::Expected<void>(const std::string& url)>;

// {"signed_in": false}, or the vendor's server listing with `signed_in` true
// and `current` (the connected server's id or null) set.
laptop::Expected<json::Json> account(laptop::System& system);
// Starts a device sign-in and opens its page; answers the DeviceStart object.
laptop::Expected<json::Json> sign_in(laptop::System& system, const BrowserOpener& open_in_browser);
// "pending", "approved" or "expired".
laptop::Expected<std::string> sign_in_poll(laptop::System& system, const std::string& device_code);
laptop::Expected<std::monostate> sign_out(laptop::System& system);

laptop::Expected<json::Json> git_status(laptop::System& system);
laptop::Expected<std::string> git_add_account(laptop::System& system, const std::string& name,
                                              const std::string& host, const std::vector<std::string>& owners,
                                              const std::optional<std::string>& token,
                                              const std::optional<std::string>& user);
laptop::Expected<std::string> git_default_key(laptop::System& system);
laptop::Expected<std::string> git_remove_account(laptop::System& system, const std::string& name);
laptop::Expected<std::string> git_test(laptop::System& system, const std::string& url, bool write);
laptop::Expected<std::string> git_trust(laptop::System& system, const std::string& host,
                                        const std::string& fingerprint);

laptop::Expected<std::vector<std::string>> env_projects(laptop::System& system);
// The list of {"key", "value"} objects.
laptop::Expected<json::Json> env_read(laptop::System& system, const std::string& project);
laptop::Expected<std::monostate> env_save(laptop::System& system, const std::string& project,
                                          const std::vector<Var>& set, const std::vector<std::string>& unset);

}  // namespace ovik::account
