/*
 * Wraps the vendor's HTTP API for the account layer. Each operation builds a JSON body, sends it
 * through api_request or api_request_authorized, and maps the HTTP status and body onto an
 * Expected result. device_sign_in_start and device_token_poll make up the device sign-in. The poll
 * stores an issued token through token_store, and the authorized calls later rely on that token.
 * The JSON readers and is_vendor_page check vendor answers and sign-in addresses before they reach
 * the page or the browser.
 */
#include "account/vendor.hpp"

#include <fmt/format.h>

#include "account/api.hpp"
#include "account/token.hpp"
#include "context/settings.hpp"

namespace ovik::account {

namespace {

// Compares byte by byte after folding only ASCII A to Z, so "Example.COM" matches "example.com".
// Texts of different length never match, and bytes outside ASCII are compared as they are.
bool same_host(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The host of "host[:port]"; an address in brackets keeps them.
std::string_view host_of(std::string_view authority) {
  // A bracketed host such as "[::1]:8443" gives "[::1]". With no closing bracket, the whole
  // authority is returned.
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
  }
  // Without a colon, find gives npos and substr keeps the whole text: "host:443" gives "host", and
  // "host" stays "host".
  return authority.substr(0, authority.find(':'));
}

}  // namespace

// One lambda reads interval for both the array and the object form, so both report the same error
// for a value that is not an unsigned integer.
json::Result<DeviceStart> read_device_start(const json::Value& value) {
  DeviceStart start;
  auto interval_field = [&start](const json::Value& v) -> json::Result<void> {
    auto n = json::as_u64(v);
    if (!n) return std::unexpected(n.error());
    start.interval = *n;
    return {};
  };
  if (value.is_array()) {
    // Element by element, as a reader walks the sequence: a bad element is
    // reported before a missing or a surplus one.
    const auto& items = value.items;
    std::string* texts[] = {&start.device_code, &start.user_code, &start.verification_url};
    // A short array fills only what it has, so ["a", 5] fails on the 5 before the length is
    // checked.
    for (std::size_t i = 0; i < 3 && i < items.size(); ++i) {
      auto text = json::as_string(items[i]);
      if (!text) return std::unexpected(text.error());
      *texts[i] = std::move(*text);
    }
    if (items.size() >= 4) {
      if (auto r = interval_field(items[3]); !r) return std::unexpected(r.error());
    }
    // Three elements give "invalid length 3, expected struct DeviceStart with 4 elements", and
    // five give "invalid length 5, expected fewer elements in array"; the reported position is
    // value.end.
    if (items.size() != 4) {
      std::string_view expected = items.size() < 4 ? "struct DeviceStart with 4 elements" : "fewer elements in array";
      return std::unexpected(
          json::Error{fmt::format("invalid length {}, expected {}", items.size(), expected), value.end});
    }
    return start;
  }
  // The object form names all four fields with their readers; read_record decides how missing,
  // extra or repeated members are treated.
  auto read = json::read_record(value, "struct DeviceStart",
                                {json::text_field("device_code", start.device_code),
                                 json::text_field("user_code", start.user_code),
                                 json::text_field("verification_url", start.verification_url),
                                 json::Field{"interval", true, interval_field}});
  if (!read) return std::unexpected(read.error());
  return start;
}

json::Json device_start_json(const DeviceStart& start) {
  json::Json out = json::Json::object();
  out["device_code"] = start.device_code;
  out["user_code"] = start.user_code;
  out["verification_url"] = start.verification_url;
  out["interval"] = start.interval;
  return out;
}

std::string_view sign_in_state_text(SignInState state) {
  switch (state) {
    case SignInState::pending: return "pending";
    case SignInState::approved: return "approved";
    case SignInState::expired: return "expired";
  }
  // Reached only for a value outside the three enumerators, which then reads as "pending".
  return "pending";
}

bool is_vendor_page(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() < scheme.size() || !same_host(url.substr(0, scheme.size()), scheme)) return false;
  for (unsigned char c : url) {
    // Browsers read a backslash as a slash; nothing else outside printable
    // ASCII belongs in an address either.
    if (c < 0x21 || c > 0x7E || c == '\\') return false;
  }
  auto rest = url.substr(scheme.size());
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  auto host = host_of(authority);
  return !host.empty() && same_host(host, host_of(context::vendor_host()));
}

laptop::Expected<DeviceStart> device_sign_in_start(laptop::System& system, std::string_view name) {
  json::Json body = json::Json::object();
  body["name"] = std::string(name);
  OVIK_TRY(answer, api_request(system, "POST", "/api/v1/app/device", std::nullopt, body));
  // Any status other than 200, including other 2xx codes, becomes the vendor's error text.
  if (answer.http_status != 200) {
    return std::unexpected(laptop::CoreError::message(api_error_text(answer.body, answer.http_status)));
  }
  auto start = read_device_start(answer.body);
  if (!start) {
    return std::unexpected(laptop::CoreError::message(
        fmt::format("unexpected answer from {}: {}", context::vendor_host(), start.error().text())));
  }
  return std::move(*start);
}

laptop::Expected<SignInState> device_token_poll(laptop::System& system, laptop::Platform platform,
                                                const std::filesystem::path& config_dir,
                                                std::string_view device_code) {
  json::Json body = json::Json::object();
  body["device_code"] = std::string(device_code);
  OVIK_TRY(answer, api_request(system, "POST", "/api/v1/app/token", std::nullopt, body));
  if (answer.http_status == 200) {
    // A 200 without a string token member does not count as approval and falls through to the
    // error below. The state is approved only after token_store succeeds; a storage failure is
    // returned instead.
    if (const auto* token = member(answer.body, "token"); token && token->is_string()) {
      OVIK_CHECK(token_store(system, platform, config_dir, token->string));
      return SignInState::approved;
    }
  } else if (answer.http_status == 202) {
    return SignInState::pending;
  } else if (answer.http_status == 410) {
    return SignInState::expired;
  }
  // Reached for any other status, and for a 200 that carries no token.
  return std::unexpected(laptop::CoreError::message(api_error_text(answer.body, answer.http_status)));
}

laptop::Expected<json::Json> list_servers(laptop::System& system, laptop::Platform platform,
                                          const std::filesystem::path& config_dir) {
  // api_request_authorized attaches the stored token; the answer body is converted as it is.
  OVIK_TRY(body, api_request_authorized(system, platform, config_dir, "GET", "/api/v1/app/servers", std::nullopt));
  return body.to_json();
}

void revoke_token(laptop::System& system, laptop::Platform platform, const std::filesystem::path& config_dir) {
  // Without a stored token nothing is revoked remotely, but the local copies are still deleted.
  // The DELETE result is dropped, so a failed request never stops the local deletion.
  if (auto token = token_load(system, platform, config_dir)) {
    (void)api_request(system, "DELETE", "/api/v1/app/token", std::string_view(*token), std::nullopt);
  }
  token_delete(system, platform, config_dir);
}

laptop::Expected<std::string> upload_ssh_key(laptop::System& system, laptop::Platform platform,
                                             const std::filesystem::path& config_dir, std::uint64_t server_id,
                                             std::string_view public_key) {
  json::Json body = json::Json::object();
  body["key"] = std::string(public_key);
  OVIK_TRY(answer, api_request_authorized(system, platform, config_dir, "POST",
                                          fmt::format("/api/v1/app/servers/{}/ssh-keys", server_id), body));
  // A missing status member, or one that is not a string, gives "queued".
  if (const auto* status = member(answer, "status"); status && status->is_string()) return status->string;
  return std::string("queued");
}

laptop::Expected<void> put_sync_rules(laptop::System& system, laptop::Platform platform,
                                      const std::filesystem::path& config_dir, std::uint64_t server_id,
                                      const json::Json& form) {
  // Only the request's success matters; the answer body is discarded.
  OVIK_TRY(answer, api_request_authorized(system, platform, config_dir, "PUT",
                                          fmt::format("/api/v1/app/servers/{}/sync", server_id), form));
  (void)answer;
  return {};
}

}  // namespace ovik::account
