/*
 * Builds the single administrator shell script that installs the clipboard and NSS tools, adds the
 * server's CA certificate to the system store and routes the site domain to the server through
 * systemd-resolved. build_trust_script rereads and rechecks the saved certificate, embeds its
 * lines as quoted printf arguments and joins the tool, certificate and DNS pieces with &&, so a
 * failing piece stops the ones after it; run_privileged then runs the script with sudo or pkexec.
 * resolved_in_use reads resolv.conf and nsswitch.conf through host_path with the words and
 * lines_of helpers. trust_nss adds the certificate to the user's NSS databases with certutil,
 * without administrator rights.
 */
#include "laptop/trust.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "context/settings.hpp"
#include "laptop/files.hpp"
#include "laptop/tailscale.hpp"

namespace ovik::laptop {

namespace fs = std::filesystem;

namespace {

// The first package manager found is used; the trailing `|| true` keeps a failed install from
// stopping the && chain it is joined into.
constexpr std::string_view kPackageLine =
    "(if command -v apt-get >/dev/null; then apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y "
    "-qq wl-clipboard xclip libnss3-tools; elif command -v dnf >/dev/null; then dnf install -y -q wl-clipboard xclip "
    "nss-tools; elif command -v zypper >/dev/null; then zypper --non-interactive install wl-clipboard xclip "
    "mozilla-nss-tools; elif command -v pacman >/dev/null; then pacman -S --needed --noconfirm wl-clipboard xclip "
    "nss; fi) || true";

// The brace group gives the whole alternative chain one status, which `|| true` makes 0; it
// installs only when certutil is missing and hides the installers' output.
constexpr std::string_view kNssToolsLine =
    "{ command -v certutil >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libnss3-tools "
    ">/dev/null 2>&1 || dnf install -y -q nss-tools >/dev/null 2>&1 || pacman -S --needed --noconfirm nss "
    ">/dev/null 2>&1 || true; }";

// The length of the Unicode white-space character at the start of `s`, or 0.
std::size_t white_space_at(std::string_view s) {
  // b answers 0 past the end, so a sequence cut short by the end of s never matches and nothing is
  // read out of range; the answer is the byte length 1, 2 or 3.
  if (s.empty()) return 0;
  auto b = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  unsigned c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
  if (c == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
    return 3;
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  return 0;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (auto n = white_space_at(text.substr(i)); n > 0) {
      i += n;
      continue;
    }
    std::size_t start = i;
    while (i < text.size() && white_space_at(text.substr(i)) == 0) ++i;
    out.push_back(text.substr(start, i - start));
  }
  return out;
}

// One "\r" is removed only from lines ended by "\n"; a final newline gives a last empty line, so
// "a\r\nb\n" gives ["a", "b", ""] and "" gives [""].
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto lf = text.find('\n', start);
    auto line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return out;
}

std::string_view trim_start(std::string_view text) {
  while (auto n = white_space_at(text)) text.remove_prefix(n);
  return text;
}

// The error_code overload makes a missing or unreadable path answer false instead of throwing.
bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Only the characters are checked, and empty text is rejected.
bool plain_ipv4_text(std::string_view address) {
  return !address.empty() &&
         std::all_of(address.begin(), address.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// The certificate-store line. The checked certificate is written by the
// script itself into a fresh root-owned temporary file, so nothing the user
// can swap is ever read as administrator.
std::string cert_store_line(const std::string& pem) {
  // Each non-empty PEM line becomes one quoted argument; printf repeats '%s\n' for every argument,
  // so the certificate is rewritten line by line with no empty lines.
  std::string printf_args;
  for (auto line : lines_of(pem))
    if (!line.empty()) printf_args += " " + shell_quote(line);
  // "$t" is the mktemp file, quoted so its path stays one word.
  const std::string q = "\"$t\"";
  std::vector<std::string> rows;
  // The rows become an if/elif chain: the first existing anchor folder gets the file with mode
  // 0644 and its refresh command, and when none exists `trust anchor --store` is used.
  for (const auto& store : kCertStores)
    rows.push_back(fmt::format("[ -d {} ]; then install -m 0644 {} {}/{} && {}", store.anchor_dir, q,
                               store.anchor_dir, store.file_name, store.refresh));
  auto stores = fmt::format("if {}; else trust anchor --store {}; fi", fmt::join(rows, "; elif "), q);
  // The store status is saved in s so the temporary file is removed whether or not storing worked,
  // then s decides the group's result; `{{` is fmt's escape for a literal brace.
  return fmt::format("t=$(mktemp) && printf '%s\\n'{} > {} && {{ {}; s=$?; rm -f {}; [ \"$s\" -eq 0 ]; }} && {}",
                     printf_args, q, stores, q, kNssToolsLine);
}

}  // namespace

// The certificate is checked before the address, and DNS warnings are written before the script is
// assembled.
Expected<std::string> build_trust_script(System& system, Platform platform, const fs::path& cert,
                                         std::string_view address, Progress& progress) {
  // The certificate is read back and checked again: the script embeds what
  // passed the check, never the file.
  OVIK_TRY(bytes, read_file(cert));
  OVIK_TRY(pem, check_ca_certificate(bytes));
  // The address stands unquoted in the script; it must be a dotted IPv4 text.
  if (!plain_ipv4_text(address))
    return std::unexpected(CoreError::message(fmt::format("unexpected tailnet address '{}'", address)));
  const auto domain = context::kSiteDomain;

  std::string dns_line;
  // Without the resolved run folder there is no DNS piece; the script still installs tools and
  // trusts the certificate.
  if (!is_dir(system.host_path(kResolvedRunDir))) {
    OVIK_CHECK(progress.write(fmt::format(
        "  WARNING: systemd-resolved is not running, so *.{} is not sent to your server ({}) and sites will not "
        "open.\n",
        domain, address)));
    OVIK_CHECK(progress.write("  Turn it on and connect again (it may be masked, as on some VM images):\n"));
    OVIK_CHECK(progress.write(
        "    sudo systemctl unmask systemd-resolved && sudo systemctl enable --now systemd-resolved\n"));
    OVIK_CHECK(progress.write("    sudo ln -sf /run/systemd/resolve/stub-resolv.conf /etc/resolv.conf\n"));
    OVIK_CHECK(progress.write(fmt::format("  Or send *.{} to {} in the resolver you use.\n", domain, address)));
  } else {
    // resolved is running but possibly unused: the user is warned, and the drop-in is still
    // written.
    if (!resolved_in_use(system)) {
      OVIK_CHECK(progress.write(
          fmt::format("  WARNING: *.{} is sent to your server through systemd-resolved, but this computer's "
                      "/etc/resolv.conf does not use it, so sites will not open.\n",
                      domain)));
      OVIK_CHECK(progress.write(fmt::format("  {}\n", kResolvedHint)));
    }
    // The "~" prefix makes the site domain routing-only, so only its names are sent to address.
    dns_line = fmt::format(
        "mkdir -p /etc/systemd/resolved.conf.d && printf '[Resolve]\\nDNS={}\\nDomains=~{}\\n' > {} && systemctl "
        "restart systemd-resolved",
        address, domain, kDnsDropIn);
  }

  // Pieces run in order, tools first, and none runs after one that fails.
  std::vector<std::string> pieces;
  if (auto line = tool_install_line(system, platform)) pieces.push_back(std::move(*line));
  pieces.push_back(cert_store_line(pem));
  if (!dns_line.empty()) pieces.push_back(std::move(dns_line));
  return fmt::format("{}", fmt::join(pieces, " && "));
}

// Elevation::Sudo uses sudo and every other value pkexec; the script is one `sh -c` argument and
// needs no further quoting.
Expected<bool> run_privileged(Elevation elevation, System& system, std::string_view script) {
  std::string program = elevation == Elevation::Sudo ? "sudo" : "pkexec";
  return system.run_status(program, {"sh", "-c", std::string(script)});
}

// The first missing tool ends the check, and the one package line installs all of them.
std::optional<std::string> tool_install_line(System& system, Platform) {
  for (std::string_view tool : {"wl-paste", "wl-copy", "xclip", "certutil"})
    if (!command_exists(system, tool)) return std::string(kPackageLine);
  return std::nullopt;
}

Expected<void> clipboard_tools_note(System& system, Platform, Progress& progress) {
  // Either tool is enough for clipboard screenshots, so the note is written only when both are
  // missing.
  if (command_exists(system, "wl-paste") || command_exists(system, "xclip")) return {};
  return progress.write(
      "  Sending clipboard screenshots needs wl-clipboard or xclip, which could not be installed; install one with "
      "your package manager.\n");
}

bool resolved_in_use(System& system) {
  auto resolv = read_file(system.host_path(kResolvConf));
  if (!resolv) return true;
  bool stub = false;
  for (auto line : lines_of(*resolv)) {
    auto w = words(line);
    if (w.size() >= 2 && w[0] == "nameserver" && w[1] == kResolvedStub) stub = true;
  }
  auto nsswitch = read_file(system.host_path(kNsswitchConf));
  if (!nsswitch) return stub;
  for (auto line : lines_of(*nsswitch)) {
    auto rest = trim_start(line);
    // The six characters are "hosts:"; words after it may follow without a space, so
    // "hosts:resolve" also matches.
    if (rest.size() < 6 || !rest.starts_with("hosts:")) continue;
    for (auto word : words(rest.substr(6)))
      if (word == "resolve") return true;
  }
  return stub;
}

// A profile is any subfolder holding a regular cert9.db; a listing error ends that root but keeps
// its profiles found so far, and sorting makes the order independent of listing order.
std::vector<fs::path> nss_databases(const fs::path& home) {
  std::vector<fs::path> out;
  if (is_dir(home / ".pki/nssdb")) out.push_back(home / ".pki/nssdb");
  for (std::string_view root :
       {".mozilla/firefox", "snap/firefox/common/.mozilla/firefox", ".var/app/org.mozilla.firefox/.mozilla/firefox"}) {
    std::error_code ec;
    fs::directory_iterator it(home / root, ec);
    if (ec) continue;
    std::vector<fs::path> profiles;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (is_regular(it->path() / "cert9.db")) profiles.push_back(it->path());
    }
    std::stable_sort(profiles.begin(), profiles.end());
    out.insert(out.end(), profiles.begin(), profiles.end());
  }
  return out;
}

namespace {

// Empty parts from a trailing slash and the root "/" are skipped: "/home/u/.pki/nssdb/" gives
// true, "/home/u/.mozilla/firefox/x.default" false.
bool ends_with_shared_db(const fs::path& dir) {
  std::vector<std::string> parts;
  for (const auto& part : dir)
    if (!part.empty() && part != "/") parts.push_back(part.string());
  return parts.size() >= 2 && parts[parts.size() - 2] == ".pki" && parts.back() == "nssdb";
}

}  // namespace

// A failing database does not stop the loop; "C,," trusts the certificate as a CA for TLS servers
// only. With no databases, nothing is written.
Expected<void> trust_nss(System& system, Platform, const fs::path& cert, const fs::path& home, Progress& progress) {
  bool failed = false;
  int firefox = 0;
  for (const auto& db : nss_databases(home)) {
    auto out = system.run("certutil", {"-d", "sql:" + db.string(), "-A", "-t", std::string(kNssTrustFlags), "-n",
                                       std::string(kNssNickname), "-i", cert.string()});
    if (!out || !out->success) {
      failed = true;
      continue;
    }
    // ~/.pki/nssdb may hold cert9.db too, so the name check keeps it out of the Firefox count.
    if (is_regular(db / "cert9.db") && !ends_with_shared_db(db)) ++firefox;
  }
  // The certutil note takes the place of the Firefox restart note whenever any database failed.
  if (failed) {
    return progress.write(
        "  Browsers: install certutil (libnss3-tools) and rerun to trust the certificate in Chrome and Firefox "
        "too.\n");
  }
  if (firefox > 0) return progress.write("  Firefox trusts the certificate after a restart.\n");
  return {};
}

}  // namespace ovik::laptop
