#pragma once
// Finding the server on the tailnet: the Tailscale client's status report,
// the server's machine by name, its IPv4 tailnet address; the list of
// machines for the setup page; installing the client when it is missing.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.hpp"
#include "laptop/error.hpp"
#include "laptop/platform.hpp"
#include "laptop/progress.hpp"
#include "laptop/system.hpp"

namespace ovik::laptop {

// One other machine of the tailnet, as `tailscale status --json` reports it.
struct Peer {
  std::string host_name;                    // HostName
  std::string dns_name;                     // DNSName
  std::vector<std::string> tailscale_ips;   // TailscaleIPs
  bool online = false;                      // Online
  friend bool operator==(const Peer&, const Peer&) = default;
};

// The part of the status report that is read; other members are skipped.
struct Status {
  std::string backend_state;                   // BackendState
  std::optional<std::map<std::string, Peer>> peer;  // Peer; nothing for null or absent
};

// Reads the client's JSON report; the fault is the JSON reader's description.
json::Result<Status> parse_tailscale_status(std::string_view text);

// `tailscale status --json`: nothing when the client cannot be run (or failed
// without printing anything), else the report, or "cannot read 'tailscale
// status': {}".
Expected<std::optional<Status>> tailscale_status(System& system, Platform platform);

// The first label of a DNS name: "devbox" of "devbox.tail1234.ts.net.".
std::string machine_name(std::string_view dns_name);

// The first peer, in key order, whose machine name or host name equals
// `wanted` (ASCII case folded) or which has `wanted` as a tailnet address.
const Peer* find_peer(const Status& status, std::string_view wanted);

// The first of the peer's addresses that holds a ".".
std::optional<std::string> first_ipv4(const Peer& peer);

// "no machine called '{}' on your tailnet (found: {}); pass --server <name>"
std::string no_machine_error(const Status& status, std::string_view wanted);

// The server's IPv4 tailnet address, checked to be digits and dots only.
Expected<std::string> find_server(System& system, std::string_view name, Platform platform);

// The answer of `setup_tailnet`.
struct TailnetState {
  enum class Kind { missing, logged_out, running };
  Kind state = Kind::missing;
  std::string backend;                                // logged_out
  std::vector<std::pair<std::string, bool>> peers;   // running: (machine name, online), sorted

  // {"state":"missing"} / {"state":"logged_out","backend":…} / {"state":"running","peers":[[name,online],…]}
  json::Json to_json() const;
  friend bool operator==(const TailnetState&, const TailnetState&) = default;
};

Expected<TailnetState> tailnet_machines(System& system, Platform platform);

// Where the Tailscale client comes from when connect installs it. The
// install script runs only when its SHA-256 equals `script_sha256`.
struct TailscaleInstall {
  std::string download_page;
  std::string script_url;
  std::string script_sha256;  // 64 lowercase hexadecimal characters
};

// The built-in one, from the settings.
TailscaleInstall pinned_tailscale_install();

// "Tailscale is not installed; install it from … and log in with …"
std::string tailscale_missing_error(const TailscaleInstall& install = pinned_tailscale_install());

// Installs and starts the client when `tailscale` is not on the search path:
// the install script is downloaded to a private file, checked against the
// pinned digest and run as administrator through pkexec, then `tailscale up`.
Expected<void> ensure_tailscale(System& system, Platform platform, Progress& progress);
Expected<void> ensure_tailscale(System& system, Platform platform, Progress& progress,
                                const TailscaleInstall& install);

// Whether the shell finds the program on the search path (the name is quoted).
bool command_exists(System& system, std::string_view program);

// Command `setup_tailnet`: the tailnet's machines for the setup page.
Expected<json::Json> setup_tailnet();
Expected<json::Json> setup_tailnet(System& system);

}  // namespace ovik::laptop
