/*
 * Provides the page-facing entry points that look up the config directory where needed, call the
 * token, vendor, server and env helpers, and shape the results as JSON or text. All token work
 * uses the fixed kPlatform. sign_in hands the vendor's verification page to the browser opener
 * only after checking the address. account combines the vendor's server listing with the id read
 * from the server over ssh.
 */
#include "account/commands.hpp"

#include "account/server.hpp"
#include "account/token.hpp"
#include "account/vendor.hpp"
#include "context/settings.hpp"
#include "laptop/config.hpp"

namespace ovik::account {

namespace {

// Passed to every token call in this file; the token functions shown do not use this parameter.
constexpr laptop::Platform kPlatform = laptop::Platform::Linux;

std::string device_name(laptop::System& system) {
  // The short host name becomes the device name. A failed run, or blank output, falls back to
  // "laptop".
  auto out = system.run("hostname", {"-s"});
  if (!out) return "laptop";
  std::string name(laptop::trim(out->stdout));
  return name.empty() ? "laptop" : name;
}

}  // namespace

laptop::Expected<json::Json> account(laptop::System& system) {
  OVIK_TRY(dir, laptop::config_dir());
  // Without a stored token no vendor request is made.
  if (!token_load(system, kPlatform, dir)) return json::Json{{"signed_in", false}};
  OVIK_TRY(view, list_servers(system, kPlatform, dir));
  // A failed ssh read leaves `current` null instead of failing the whole answer.
  auto id = read_server_id(system);
  // The two members are added only when the listing is an object; any other listing is returned
  // unchanged.
  if (view.is_object()) {
    view["signed_in"] = true;
    view["current"] = id ? json::Json(*id) : json::Json(nullptr);
  }
  return view;
}

laptop::Expected<json::Json> sign_in(laptop::System& system, const BrowserOpener& open_in_browser) {
  OVIK_TRY(start, device_sign_in_start(system, device_name(system)));
  // The address comes from the vendor's answer and is checked before the opener sees it. On
  // refusal nothing is opened and no device code is returned.
  if (!is_vendor_page(start.verification_url)) {
    return std::unexpected(laptop::CoreError::message(
        "unexpected answer from " + context::vendor_host() + ": verification_url is not an https address on " +
        context::vendor_host()));
  }
  // A browser failure ends the command with the opener's error, and the DeviceStart object is not
  // returned.
  OVIK_CHECK(open_in_browser(start.verification_url));
  return device_start_json(start);
}

laptop::Expected<std::string> sign_in_poll(laptop::System& system, const std::string& device_code) {
  OVIK_TRY(dir, laptop::config_dir());
  OVIK_TRY(state, device_token_poll(system, kPlatform, dir, device_code));
  return std::string(sign_in_state_text(state));
}

laptop::Expected<std::monostate> sign_out(laptop::System& system) {
  OVIK_TRY(dir, laptop::config_dir());
  // revoke_token's outcome is not checked, so sign_out succeeds whenever the config directory is
  // found.
  revoke_token(system, kPlatform, dir);
  return std::monostate{};
}

laptop::Expected<json::Json> git_status(laptop::System& system) { return git_status_json(system); }

laptop::Expected<std::string> git_add_account(laptop::System& system, const std::string& name,
                                              const std::string& host, const std::vector<std::string>& owners,
                                              const std::optional<std::string>& token,
                                              const std::optional<std::string>& user) {
  std::optional<std::string_view> given;
  // A missing, empty or white-space-only token counts as none, so no --token is sent. Otherwise
  // the untrimmed text is passed on.
  if (token && !laptop::trim(*token).empty()) given = *token;
  // A missing user becomes an empty view, which adds no --user option.
  return git_account_add(system, name, host, owners, given, user ? std::string_view(*user) : std::string_view());
}

laptop::Expected<std::string> git_default_key(laptop::System& system) { return git_server_key(system); }

laptop::Expected<std::string> git_remove_account(laptop::System& system, const std::string& name) {
  return git_account_remove(system, name);
}

laptop::Expected<std::string> git_test(laptop::System& system, const std::string& url, bool write) {
  return git_test_url(system, url, write);
}

laptop::Expected<std::string> git_trust(laptop::System& system, const std::string& host,
                                        const std::string& fingerprint) {
  return git_trust_host(system, host, fingerprint);
}

laptop::Expected<std::vector<std::string>> env_projects(laptop::System& system) {
  return list_projects_remote(system);
}

laptop::Expected<json::Json> env_read(laptop::System& system, const std::string& project) {
  OVIK_TRY(vars, env_read_remote(system, project));
  return vars_json(vars);
}

laptop::Expected<std::monostate> env_save(laptop::System& system, const std::string& project,
                                          const std::vector<Var>& set, const std::vector<std::string>& unset) {
  OVIK_CHECK(env_save_remote(system, project, set, unset));
  return std::monostate{};
}

}  // namespace ovik::account
