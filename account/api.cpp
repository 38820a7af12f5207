/*
 * Builds each vendor API request as a curl configuration text, runs curl once with that text on
 * standard input, and reads back the body and the status. api_request assembles the options and
 * passes every variable value through curl_config_quote. It asks curl to write a line feed and the
 * HTTP code after the body; split_curl_output and parse_http_status take that tail back off, and
 * the body is parsed as JSON when it can be. api_request_authorized adds the stored token, turns
 * anything but 200 into an error, and deletes the token on 401.
 */
#include "account/api.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "account/token.hpp"
#include "context/settings.hpp"

namespace ovik::account {

namespace {

// Builds one `name = value` line of curl's configuration text; the value is written exactly as
// given, so quoting it is the caller's job.
std::string config_line(std::string_view name, std::string_view quoted) {
  return fmt::format("{} = {}\n", name, quoted);
}

}  // namespace

std::optional<std::string> vendor_ca_bundle() {
  const char* value = std::getenv("OVIK_VENDOR_CA_BUNDLE");
  // An empty variable counts as unset, so curl keeps its own CA bundle.
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

laptop::Expected<std::string> curl_config_quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // For example, `say "hi"` becomes `"say \"hi\""`, while `a\nb` is refused at its second
    // character and the partly built text is discarded.
    if (c == '\r' || c == '\n' || c == '\0') {
      return std::unexpected(laptop::CoreError::message("a request value holds a line break or NUL"));
    }
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  out += '"';
  return out;
}

std::pair<std::string_view, std::string_view> split_curl_output(std::string_view output) {
  // The last line feed is used because the body itself may hold line feeds; for example,
  // `{"a":1}\n200` splits into `{"a":1}` and `200`.
  auto last = output.rfind('\n');
  if (last == std::string_view::npos) return {std::string_view(), output};
  return {output.substr(0, last), output.substr(last + 1)};
}

std::uint16_t parse_http_status(std::string_view text) {
  text = laptop::trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  unsigned value = 0;
  for (char c : text) {
    // Any other character gives 0, including inner white space: "2 00" gives 0.
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after every digit, so a long digit string cannot overflow `unsigned`; "65536" gives
    // 0 on its last digit.
    if (value > 65535) return 0;
  }
  return static_cast<std::uint16_t>(value);
}

const json::Value* member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const json::Value* found = nullptr;
  for (std::size_t i = 0; i < object.keys.size(); ++i) {
    // There is no break here, so a later member with the same key overwrites `found`.
    if (object.keys[i] == key) found = &object.items[i];
  }
  return found;
}

std::string api_error_text(const json::Value& body, std::uint16_t status) {
  // Any other body, including one that did not parse, falls back to the host and status text.
  if (const auto* message = member(body, "message"); message && message->is_string()) return message->string;
  return fmt::format("{} answered HTTP {}", context::vendor_host(), status);
}

laptop::Expected<ApiAnswer> api_request(laptop::System& system, std::string_view method, std::string_view path,
                                        std::optional<std::string_view> token,
                                        const std::optional<json::Json>& body) {
  const std::string origin = context::vendor_origin();
  // The whole address is quoted, so a path with quotes stays one value, and a line break in it
  // fails the request before curl runs.
  OVIK_TRY(url, curl_config_quote(origin + std::string(path)));
  std::string config = config_line("url", url);
  config += config_line("request", method);
  // `silent` hides the progress meter, while `show-error` still writes failures to standard error,
  // which feeds the "cannot reach" message.
  config += "silent\n";
  config += "show-error\n";
  config += "max-time = 30\n";
  if (auto bundle = vendor_ca_bundle()) {
    OVIK_TRY(cacert, curl_config_quote(*bundle));
    config += config_line("cacert", cacert);
  }
  config += "header = \"Accept: application/json\"\n";
  // Makes curl write a line feed and the HTTP code after the body; split_curl_output separates
  // them again.
  config += "write-out = \"\\n%{http_code}\"\n";
  if (token) {
    // The bearer header travels in the configuration text, not in the argument list, and a token
    // holding a line break is refused here.
    OVIK_TRY(authorization, curl_config_quote(fmt::format("Authorization: Bearer {}", *token)));
    config += config_line("header", authorization);
  }
  if (body) {
    auto text = json::compact(*body);
    if (!text) return std::unexpected(laptop::CoreError::message(text.error().text()));
    OVIK_TRY(data, curl_config_quote(*text));
    config += "header = \"Content-Type: application/json\"\n";
    config += config_line("data-binary", data);
  }

  // `--config -` makes curl read its configuration from standard input, which is the third
  // argument.
  OVIK_TRY(out, system.run("curl", {"--config", "-"}, config));
  if (!out.success) {
    return std::unexpected(
        laptop::CoreError::message(fmt::format("cannot reach {}: {}", origin, laptop::trim(out.stderr))));
  }
  auto [body_text, status_text] = split_curl_output(out.stdout);
  ApiAnswer answer;
  answer.http_status = parse_http_status(status_text);
  // A body that does not parse leaves `body` default-constructed, so an empty body or a non-JSON
  // page is not an error here.
  if (auto parsed = json::parse(body_text, json::ParseOptions{.positions = false})) answer.body = std::move(*parsed);
  return answer;
}

laptop::Expected<json::Value> api_request_authorized(laptop::System& system, laptop::Platform platform,
                                                     const std::filesystem::path& config_dir,
                                                     std::string_view method, std::string_view path,
                                                     const std::optional<json::Json>& body) {
  auto token = token_load(system, platform, config_dir);
  // No request is sent without a stored token.
  if (!token) return std::unexpected(laptop::CoreError::message("not signed in"));
  OVIK_TRY(answer, api_request(system, method, path, std::string_view(*token), body));
  if (answer.http_status == 200) return std::move(answer.body);
  if (answer.http_status == 401) {
    // Clears the token from both the keyring and the file, so the next call answers "not signed
    // in".
    token_delete(system, platform, config_dir);
    return std::unexpected(laptop::CoreError::message("signed out; sign in again"));
  }
  return std::unexpected(laptop::CoreError::message(api_error_text(answer.body, answer.http_status)));
}

}  // namespace ovik::account
