#include "laptop/tailscale.hpp"

namespace ovik::laptop {

namespace {
CoreError not_yet() { return CoreError::message("not built yet"); }
}  // namespace

json::Result<Status> parse_tailscale_status(std::string_view) { return std::unexpected(json::Error{"not built yet", {}}); }
Expected<std::optional<Status>> tailscale_status(System&, Platform) { return std::unexpected(not_yet()); }
std::string machine_name(std::string_view dns_name) { return std::string(dns_name.substr(0, dns_name.find('.'))); }
const Peer* find_peer(const Status&, std::string_view) { return nullptr; }
std::optional<std::string> first_ipv4(const Peer&) { return std::nullopt; }
std::string no_machine_error(const Status&, std::string_view) { return {}; }
Expected<std::string> find_server(System&, std::string_view, Platform) { return std::unexpected(not_yet()); }
json::Json TailnetState::to_json() const { return json::Json::object(); }
Expected<TailnetState> tailnet_machines(System&, Platform) { return std::unexpected(not_yet()); }
TailscaleInstall pinned_tailscale_install() { return {}; }
std::string tailscale_missing_error(const TailscaleInstall&) { return {}; }
Expected<void> ensure_tailscale(System& system, Platform platform, Progress& progress) {
  return ensure_tailscale(system, platform, progress, pinned_tailscale_install());
}
Expected<void> ensure_tailscale(System&, Platform, Progress&, const TailscaleInstall&) { return std::unexpected(not_yet()); }
bool command_exists(System&, std::string_view) { return false; }
std::string sha256_digest_hex(std::string_view) { return {}; }
Expected<json::Json> setup_tailnet() {
  RealSystem system;
  return setup_tailnet(system);
}
Expected<json::Json> setup_tailnet(System&) { return std::unexpected(not_yet()); }

}  // namespace ovik::laptop
