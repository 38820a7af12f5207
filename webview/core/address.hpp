#pragma once
// Web addresses as the opener's URL lists see them. Matching parses the address
// (scheme, host label by label, port, path) instead of comparing text, so an
// address cannot pass a pattern by carrying the pattern's text in its path or
// its user-info.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ovik::webview {

struct Address {
  std::string scheme;               // lower case
  std::string host;                 // lower case, no trailing dot; "[...]" for IPv6
  std::optional<std::uint16_t> port;  // none for the scheme's default port
  std::string path;                 // starts with "/", dot segments resolved
};

// Parses an absolute http(s) or other hierarchical address. Refused: user-info,
// percent signs, back slashes, blanks or control characters in the authority,
// hosts with characters outside letters, digits, "-", "_" and ".", empty labels.
std::expected<Address, std::string> parse_address(std::string_view text);

// Whether `address` is one the pattern allows. Patterns: "scheme://host[:port][/path]"
// where host may be "*" (any host and port, any path) or start with "*." (one or more
// labels in front of the rest), and path may hold "*" (any characters). A pattern
// without a path allows only the root path "/".
bool address_matches(std::string_view pattern, std::string_view address);

}  // namespace ovik::webview
