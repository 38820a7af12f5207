#pragma once
// The vendor web API through the outside program curl: one curl run per
// request, the whole request described in a curl configuration text on
// standard input, so a token never shows in a process argument list.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/json.hpp"
#include "laptop/error.hpp"
#include "laptop/platform.hpp"
#include "laptop/system.hpp"

namespace ovik::account {

// What one request that curl carried out came back with.
struct ApiAnswer {
  std::uint16_t http_status = 0;  // 0 when curl's status line was unreadable
  json::Value body;               // null when the body is not one JSON text
};

// Where curl's CA bundle comes from: the file named by OVIK_VENDOR_CA_BUNDLE
// when it is set and not empty (tests trust a throwaway CA this way), else
// curl's own default. Read here and nowhere else.
std::optional<std::string> vendor_ca_bundle();

// One request to the vendor address followed by `path`. Any HTTP status is a
// success; only a curl run that fails is an error ("cannot reach {}: {}").
laptop::Expected<ApiAnswer> api_request(laptop::System& system, std::string_view method, std::string_view path,
                                        std::optional<std::string_view> token,
                                        const std::optional<json::Json>& body);

// The same with the stored token as bearer token; succeeds only with 200.
// "not signed in" without a token; a 401 deletes the stored token and answers
// "signed out; sign in again".
laptop::Expected<json::Value> api_request_authorized(laptop::System& system, laptop::Platform platform,
                                                     const std::filesystem::path& config_dir,
                                                     std::string_view method, std::string_view path,
                                                     const std::optional<json::Json>& body);

// One value of curl's configuration text in double quotes, backslashes and
// quotes escaped. A carriage return, line feed or NUL would end the value and
// let the rest be read as further options, so such a value is refused.
laptop::Expected<std::string> curl_config_quote(std::string_view text);

// The error text for an unwanted answer: the body's "message" when it is a
// string, else "{host} answered HTTP {status}".
std::string api_error_text(const json::Value& body, std::uint16_t status);

// curl's standard output split at its last line feed: the body, then the
// status text (all of it the status text when there is no line feed).
std::pair<std::string_view, std::string_view> split_curl_output(std::string_view output);
// The status text as an unsigned 16-bit number (a single leading "+" allowed,
// white space around it ignored); 0 for anything else.
std::uint16_t parse_http_status(std::string_view text);

// The last member named `key` of an object (a repeated member counts with its
// last value, as in the pass-through answers), else nothing.
const json::Value* member(const json::Value& object, std::string_view key);

}  // namespace ovik::account
