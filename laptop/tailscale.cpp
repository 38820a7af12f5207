/*
 * Runs `tailscale status --json` through the System interface and parses the report into Status
 * and Peer values. From that report it either picks the server's IPv4 tailnet address or builds
 * the machine list for the setup page. tailscale_status is the one path both find_server and
 * tailnet_machines take; a client that cannot be run gives an empty optional, which find_server
 * turns into the install hint and tailnet_machines into the missing state. ensure_tailscale, on
 * Linux only, downloads the pinned install script into a PrivateTempDir, compares its SHA-256 and
 * runs the checked text through pkexec before `tailscale up`.
 */
#include "laptop/tailscale.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "context/settings.hpp"
#include "laptop/files.hpp"
#include "laptop/mutagen.hpp"  // sha256_hex

namespace ovik::laptop {

namespace {

// Only A–Z are folded to lowercase, so "DevBox" equals "devbox" while every other byte, including
// UTF-8, must match exactly; texts of different lengths never match.
bool ascii_equal_fold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Fills one Peer from a value of the report's Peer map; TailscaleIPs must be a list of strings,
// and the first reading fault is passed back unchanged.
json::Result<Peer> read_peer(const json::Value& value) {
  Peer peer;
  auto read = json::read_record(
      value, "struct Peer",
      {json::text_field("HostName", peer.host_name, false), json::text_field("DNSName", peer.dns_name, false),
       json::Field{"TailscaleIPs", false,
                   [&peer](const json::Value& v) -> json::Result<void> {
                     auto list = json::as_string_list(v);
                     if (!list) return std::unexpected(list.error());
                     peer.tailscale_ips = std::move(*list);
                     return {};
                   }},
       json::bool_field("Online", peer.online, false)});
  if (!read) return std::unexpected(read.error());
  return peer;
}

// A private folder for one download, removed with its content at the end.
class PrivateTempDir {
 public:
  // mkdtemp replaces the XXXXXX in pattern's own buffer, so pattern holds the created name on
  // success; on failure path_ stays empty, which ensure_tailscale treats as a failed install.
  PrivateTempDir() {
    std::error_code ec;
    auto base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "ovik-tailscale-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;  // mode 0700
  }
  // Runs on every exit from ensure_tailscale, so the downloaded script never outlives the call;
  // removal errors go to ec instead of throwing from a destructor.
  ~PrivateTempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // Copying is removed so two objects can never both delete the same folder.
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

// The whole text is parsed before any member is read; a null Peer leaves status.peer empty, a
// non-object Peer is a type fault, and the first peer that fails to read ends the read.
json::Result<Status> parse_tailscale_status(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::unexpected(doc.error());
  Status status;
  auto read = json::read_record(
      *doc, "struct Status",
      {json::text_field("BackendState", status.backend_state),
       json::Field{"Peer", false, [&status](const json::Value& v) -> json::Result<void> {
                     if (v.is_null()) return {};
                     if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
                     std::map<std::string, Peer> peers;
                     for (std::size_t i = 0; i < v.keys.size(); ++i) {
                       auto peer = read_peer(v.items[i]);
                       if (!peer) return std::unexpected(peer.error());
                       // keys and items are parallel, so items[i] is the value of keys[i].
                       peers[v.keys[i]] = std::move(*peer);  // a repeated key keeps its last value
                     }
                     status.peer = std::move(peers);
                     return {};
                   }}});
  if (!read) return std::unexpected(read.error());
  return status;
}

// A run that could not start and a failing run with empty stdout both count as no client; a
// failing run that still printed output is parsed like a successful one.
Expected<std::optional<Status>> tailscale_status(System& system, Platform) {
  auto out = system.run("tailscale", {"status", "--json"});
  if (!out) return std::optional<Status>{};
  if (!out->success && out->stdout.empty()) return std::optional<Status>{};
  auto status = parse_tailscale_status(out->stdout);
  if (!status) {
    return std::unexpected(CoreError::message(fmt::format("cannot read 'tailscale status': {}", status.error().text())));
  }
  return std::optional<Status>(std::move(*status));
}

// Cuts at the first dot; a name without a dot comes back whole, and an empty DNSName gives "".
std::string machine_name(std::string_view dns_name) { return std::string(dns_name.substr(0, dns_name.find('.'))); }

// The map is walked in key order, so when two peers match, the smaller key wins; address
// comparison is exact and case-sensitive.
const Peer* find_peer(const Status& status, std::string_view wanted) {
  if (!status.peer) return nullptr;
  for (const auto& [key, peer] : *status.peer) {
    if (ascii_equal_fold(machine_name(peer.dns_name), wanted) || ascii_equal_fold(peer.host_name, wanted) ||
        std::find(peer.tailscale_ips.begin(), peer.tailscale_ips.end(), wanted) != peer.tailscale_ips.end()) {
      return &peer;
    }
  }
  return nullptr;
}

std::optional<std::string> first_ipv4(const Peer& peer) {
  for (const auto& ip : peer.tailscale_ips)
    if (ip.find('.') != std::string::npos) return ip;
  return std::nullopt;
}

// Names are sorted and duplicates kept; peers "b.x." and "a.y." give "found: a, b", and no peers
// gives "found: none".
std::string no_machine_error(const Status& status, std::string_view wanted) {
  std::vector<std::string> names;
  if (status.peer)
    for (const auto& [key, peer] : *status.peer) names.push_back(machine_name(peer.dns_name));
  std::sort(names.begin(), names.end());
  std::string found = names.empty() ? "none" : fmt::format("{}", fmt::join(names, ", "));
  return fmt::format("no machine called '{}' on your tailnet (found: {}); pass --server <name>", wanted, found);
}

std::string tailscale_missing_error(const TailscaleInstall& install) {
  return fmt::format("Tailscale is not installed; install it from {} and log in with the account your server uses",
                     install.download_page);
}

// Checks run in order: client present, backend Running, peer found, peer online, an IPv4 address,
// digits and dots only; each step has its own message telling the user what to do.
Expected<std::string> find_server(System& system, std::string_view name, Platform platform) {
  OVIK_TRY(status, tailscale_status(system, platform));
  if (!status) return std::unexpected(CoreError::message(tailscale_missing_error()));
  if (status->backend_state != "Running") {
    return std::unexpected(CoreError::message(
        fmt::format("Tailscale is {}; open it and log in with the account your server uses", status->backend_state)));
  }
  const Peer* peer = find_peer(*status, name);
  if (!peer) return std::unexpected(CoreError::message(no_machine_error(*status, name)));
  if (!peer->online) {
    return std::unexpected(CoreError::message(
        fmt::format("{} is offline on your tailnet; check the server with 'sudo ovik host status'", name)));
  }
  auto address = first_ipv4(*peer);
  if (!address) return std::unexpected(CoreError::message(fmt::format("{} has no IPv4 tailnet address", name)));
  bool plain = std::all_of(address->begin(), address->end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
  if (!plain) return std::unexpected(CoreError::message(fmt::format("unexpected tailnet address '{}'", *address)));
  return *address;
}

// Only the members of the current state are written; each peer becomes a two-element array [name,
// online].
json::Json TailnetState::to_json() const {
  json::Json out = json::Json::object();
  switch (state) {
    case Kind::missing: out["state"] = "missing"; break;
    case Kind::logged_out:
      out["state"] = "logged_out";
      out["backend"] = backend;
      break;
    case Kind::running: {
      out["state"] = "running";
      json::Json rows = json::Json::array();
      for (const auto& [name, online] : peers) rows.push_back(json::Json::array({name, online}));
      out["peers"] = std::move(rows);
      break;
    }
  }
  return out;
}

// No client leaves the default missing state; any backend other than "Running" is reported as
// logged_out with its text. Peer map keys are dropped and only machine names are kept.
Expected<TailnetState> tailnet_machines(System& system, Platform platform) {
  OVIK_TRY(status, tailscale_status(system, platform));
  TailnetState state;
  if (!status) return state;
  if (status->backend_state != "Running") {
    state.state = TailnetState::Kind::logged_out;
    state.backend = status->backend_state;
    return state;
  }
  state.state = TailnetState::Kind::running;
  if (status->peer)
    for (const auto& [key, peer] : *status->peer) state.peers.emplace_back(machine_name(peer.dns_name), peer.online);
  // Pairs sort by name, then offline before online for equal names.
  std::stable_sort(state.peers.begin(), state.peers.end());
  return state;
}

TailscaleInstall pinned_tailscale_install() {
  return {std::string(context::kTailscaleDownloadUrl), std::string(context::kTailscaleInstallScriptUrl),
          std::string(context::kTailscaleInstallScriptSha256)};
}

Expected<void> ensure_tailscale(System& system, Platform platform, Progress& progress) {
  return ensure_tailscale(system, platform, progress, pinned_tailscale_install());
}

Expected<void> ensure_tailscale(System& system, Platform platform, Progress& progress,
                                const TailscaleInstall& install) {
  // Nothing to do off Linux or when tailscale is already found, so callers can call this
  // unconditionally.
  if (platform != Platform::Linux) return {};
  if (command_exists(system, "tailscale")) return {};
  OVIK_CHECK(progress.detail("Installing Tailscale from its official repository (asks for your password)"));
  // Every failure gives the same message pointing at the download page; the curl, digest or pkexec
  // detail is not passed on.
  auto failed = [&install] {
    return std::unexpected(CoreError::message("installing Tailscale failed; install it from " + install.download_page));
  };

  // The script is fetched to a private file and checked before anything runs
  // as administrator; what runs is the checked text itself, so swapping the
  // file afterwards changes nothing.
  PrivateTempDir dir;
  if (dir.path().empty()) return failed();
  auto file = dir.path() / "install.sh";
  // -f turns an HTTP error into a failed run, -sS stays quiet but still shows errors, and -L
  // follows redirects.
  auto fetched = system.run("curl", {"-fsSL", "-o", file.string(), install.script_url});
  if (!fetched || !fetched->success) return failed();
  auto script = read_file(file);
  if (!script || script->empty()) return failed();
  // Only the pinned digest is lowercased before the exact comparison with sha256_hex's text.
  std::string expected = install.script_sha256;
  std::transform(expected.begin(), expected.end(), expected.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (sha256_hex(*script) != expected) return failed();

  // A GUI has no terminal for sudo to ask on; pkexec shows its own dialog.
  OVIK_TRY(installed, system.run_status("pkexec", {"sh", "-c", *script}));
  // The install counts only when the script exited 0 and the shell now finds tailscale.
  if (!installed || !command_exists(system, "tailscale")) return failed();

  OVIK_CHECK(progress.detail("Sign in with the Tailscale account your server uses:"));
  OVIK_TRY(up, system.run_status("pkexec", {"tailscale", "up"}));
  (void)up;  // the server lookup that follows reports a client that is still not running
  return {};
}

// shell_quote makes the name one shell word; a run that cannot start counts as not found.
bool command_exists(System& system, std::string_view program) {
  auto out = system.run("sh", {"-c", "command -v " + shell_quote(program)});
  return out && out->success;
}

Expected<json::Json> setup_tailnet() {
  RealSystem system;
  return setup_tailnet(system);
}

// Linux is passed for the platform, which tailscale_status does not read.
Expected<json::Json> setup_tailnet(System& system) {
  OVIK_TRY(state, tailnet_machines(system, Platform::Linux));
  return state.to_json();
}

}  // namespace ovik::laptop
