/*
 * Turns address text into an Address and decides whether a pattern allows it by comparing parsed
 * parts rather than raw text. parse_address checks every byte, splits scheme, authority and tail,
 * validates host labels and port, drops the scheme's default port and resolves dot segments in the
 * path. parse_pattern splits pattern text the same way but accepts wildcard hosts and checks no
 * characters. address_matches parses both, then compares scheme, port and host (exactly or as a
 * subdomain suffix), and finally globs the pattern path against the resolved path.
 */
#include "webview/core/address.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

namespace ovik::webview {
namespace {

// Goes through unsigned char so bytes above 0x7f never reach std::tolower as negative values.
std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Only these four schemes have a default; for any other scheme the comparison with an explicit
// port never matches, so that port is kept.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

// The only characters an unbracketed host may hold; '@', '%' and '\' are refused earlier in
// parse_address.
bool host_char(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == '.'; }

// Resolves "." and ".." segments (also written %2e), as the browser will.
std::string resolve_dots(std::string_view path) {
  std::vector<std::string> segments;
  // Starts at 1 because the caller's path always begins with '/', so the empty text before it is
  // never taken as a segment.
  std::size_t start = 1;
  bool trailing = false;
  // The <= lets a path ending in '/' yield a final empty segment, which is kept and reproduces the
  // slash: "/a/" gives segments "a" and "" and comes out as "/a/".
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string raw(path.substr(start, end - start));
    // Only the lower-cased copy is decoded, and only to test for dot segments; a kept segment is
    // pushed in its raw spelling, so "/A%2E" stays "/A%2E".
    std::string low = lower(raw);
    std::string seg;
    for (std::size_t i = 0; i < low.size(); ++i) {
      if (low.compare(i, 3, "%2e") == 0) {
        seg.push_back('.');
        i += 2;
      } else {
        seg.push_back(low[i]);
      }
    }
    trailing = false;
    // A dot segment leaves the result ending in a directory: "/a/b/.." becomes "/a/", not "/a".
    if (seg == ".") {
      trailing = true;
    } else if (seg == "..") {
      // ".." at the root is dropped instead of climbing above it, so "/../x" resolves to "/x".
      if (!segments.empty()) segments.pop_back();
      trailing = true;
    } else {
      segments.push_back(raw);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& s : segments) {
    out.push_back('/');
    out.append(s);
  }
  // An empty result is the root, so "/." and "/.." both give "/".
  if (out.empty() || trailing) out += "/";
  return out;
}

// Glob where "*" matches any run of characters.
bool glob(std::string_view pattern, std::string_view text) {
  // Backtracking match: star holds the last '*' seen and mark the text position it was last tried
  // at; on a mismatch the star absorbs one more character. E.g. "/a*c" against "/abc": '*' first
  // matches nothing, 'c' fails against 'b', then '*' takes "b" and 'c' matches. Unlike the label
  // glob there is no '?'.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

struct Pattern {
  std::string scheme;
  // Set by an authority of exactly "*"; host, port and subdomains then stay unset.
  bool any_host = false;
  bool subdomains = false;  // "*.rest": at least one label before `host`
  std::string host;
  std::optional<std::uint16_t> port;
  // Absent when nothing follows the authority.
  std::optional<std::string> path;
};

// Empty text is an absent port and leaves ok true; otherwise the whole text must be decimal digits
// up to 65535, so "8080" gives 8080 while "80x" or "70000" set ok to false.
std::optional<std::uint16_t> parse_port(std::string_view text, bool& ok) {
  ok = true;
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) {
    ok = false;
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<Pattern> parse_pattern(std::string_view text) {
  auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  Pattern p;
  p.scheme = lower(text.substr(0, sep));
  std::string_view rest = text.substr(sep + 3);
  auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) p.path = std::string(rest.substr(slash));
  if (authority == "*") {
    p.any_host = true;
    return p;
  }
  auto colon = authority.rfind(':');
  std::string_view host = authority;
  // A port is split off at the last ':' only when there is no ']', so a bracketed IPv6 pattern
  // host keeps its colons and takes no port.
  if (colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
    bool ok = false;
    p.port = parse_port(authority.substr(colon + 1), ok);
    if (!ok) return std::nullopt;
    host = authority.substr(0, colon);
  }
  if (host.starts_with("*.")) {
    p.subdomains = true;
    host.remove_prefix(2);
  }
  p.host = lower(host);
  if (p.host.ends_with('.')) p.host.pop_back();
  if (p.port == default_port(p.scheme)) p.port.reset();
  return p;
}

}  // namespace

std::expected<Address, std::string> parse_address(std::string_view text) {
  for (unsigned char c : text) {
    // Any blank, control byte or DEL anywhere, path and query included, refuses the whole text.
    if (c <= 0x20 || c == 0x7f) return std::unexpected("the address holds a blank or control character");
  }
  auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::unexpected("not an absolute address");
  Address a;
  a.scheme = lower(text.substr(0, sep));
  // scheme[0] exists because sep is at least 1.
  if (!std::isalpha(static_cast<unsigned char>(a.scheme[0])) ||
      !std::ranges::all_of(a.scheme, [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }))
    return std::unexpected("invalid scheme");
  std::string_view rest = text.substr(sep + 3);
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  // Refusing '@' keeps user-info from putting other text in front of the real host.
  if (authority.find('@') != std::string_view::npos) return std::unexpected("user-info is not allowed");
  if (authority.find_first_of("\\%") != std::string_view::npos)
    return std::unexpected("invalid characters in the host");
  std::string_view host = authority;
  std::string_view port_text;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected("invalid host");
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::unexpected("invalid host");
      port_text = after.substr(1);
    }
    // Only hex digits, ':' and '.' may sit between the brackets; the host keeps its brackets.
    if (!std::ranges::all_of(host.substr(1, host.size() - 2),
                             [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; }))
      return std::unexpected("invalid host");
  } else {
    // Splits at the first ':'; any further colon lands in the port text and fails parse_port, e.g.
    // "a:1:2".
    auto colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port_text = authority.substr(colon + 1);
    }
    if (!std::ranges::all_of(host, [](unsigned char c) { return host_char(c); }))
      return std::unexpected("invalid characters in the host");
  }
  a.host = lower(host);
  // One trailing dot is dropped so "a.com." equals "a.com"; a lone "." is kept and then fails the
  // label check.
  if (a.host.ends_with('.') && a.host.size() > 1) a.host.pop_back();
  if (a.host.empty()) return std::unexpected("the address has no host");
  if (!a.host.starts_with('[')) {
    std::size_t start = 0;
    while (true) {
      auto dot = a.host.find('.', start);
      // Each label must be non-empty: in "a..b" or ".a" the next dot sits at the label's start.
      if ((dot == std::string::npos ? a.host.size() : dot) == start) return std::unexpected("empty host label");
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
  }
  bool ok = false;
  a.port = parse_port(port_text, ok);
  if (!ok) return std::unexpected("invalid port");
  if (a.port == default_port(a.scheme)) a.port.reset();
  // The query and fragment are cut before the back slash check, so only the path is tested.
  std::string_view path = tail.substr(0, tail.find_first_of("?#"));
  if (path.find('\\') != std::string_view::npos) return std::unexpected("back slash in the path");
  a.path = path.empty() ? "/" : resolve_dots(path);
  return a;
}

bool address_matches(std::string_view pattern_text, std::string_view address_text) {
  auto pattern = parse_pattern(pattern_text);
  auto address = parse_address(address_text);
  // A pattern or address that fails to parse simply does not match.
  if (!pattern || !address) return false;
  if (pattern->scheme != address->scheme) return false;
  // Any-host patterns skip the port and host checks, and with no path they allow every path.
  if (pattern->any_host) return !pattern->path || glob(*pattern->path, address->path);
  if (pattern->port != address->port) return false;
  if (pattern->subdomains) {
    const std::string& h = address->host;
    std::string suffix(1, '.');
    suffix.append(pattern->host);
    // The host must be strictly longer than "." plus the pattern host and end with it: "*.a.com"
    // allows "x.a.com" but not "a.com" or "xa.com".
    if (h.size() <= suffix.size() || !h.ends_with(suffix)) return false;
  } else if (address->host != pattern->host) {
    return false;
  }
  // Without a pattern path only "/" passes; '*' in a path also matches '/'.
  return glob(pattern->path.value_or("/"), address->path);
}

}  // namespace ovik::webview
