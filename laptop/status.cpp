/*
 * Builds the status report of a saved connection and the answer of the status command.
 * laptop_status reads the saved configuration and looks the server up. It then tries ssh through
 * the host alias, resolves the DNS probe name and lists the Mutagen sessions, adding one
 * fixed-column line per check. status_view wraps that report and derives healthy by searching the
 * report text for the SSH and DNS "ok" lines. It also gathers site names from the code folder and
 * the sync rules.
 */
#include "laptop/status.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "context/settings.hpp"
#include "laptop/config.hpp"
#include "laptop/ssh.hpp"
#include "laptop/tailscale.hpp"
#include "laptop/trust.hpp"
#include "sync/sync.hpp"

namespace ovik::laptop {

namespace fs = std::filesystem;

json::Json StatusView::to_json() const {
  json::Json out = json::Json::object();
  out["connected"] = connected;
  out["healthy"] = healthy;
  // A missing server becomes an explicit JSON null, so the key is always present.
  out["server"] = server ? json::Json(*server) : json::Json(nullptr);
  out["report"] = report;
  out["sites"] = sites;
  return out;
}

std::string StatusView::serialize() const {
  // The texts come from our own lossy-decoded outputs and UTF-8 names, so
  // the writer cannot refuse them; keep the answer whole if it ever does.
  auto text = json::compact(to_json());
  return text ? *text : std::string();
}

namespace {

// "Status:" of the first line that has it, else "running".
std::string sync_state(std::string_view listing) {
  // Starting with start <= size means an empty listing still checks one empty line. Each line
  // loses a trailing carriage return and surrounding white space before the prefix test. For
  // example, "  Status: Watching for changes\r" gives "Watching for changes", since substr(7)
  // drops the seven characters of "Status:".
  std::size_t start = 0;
  while (start <= listing.size()) {
    std::size_t end = listing.find('\n', start);
    std::string_view line = listing.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    if (line.starts_with("Status:")) return std::string(trim(line.substr(7)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return "running";
}

// For example, {"a", "b"} with ", " gives "a, b", and an empty list gives "".
std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace

Expected<std::string> laptop_status(System& system, const fs::path& home, Platform platform) {
  OVIK_TRY(saved, read_laptop_config(home));
  std::string report;

  // A server that cannot be found does not end the report: its error text takes the place of
  // "address, online" on the Server line.
  auto found = find_server(system, saved.server, platform);
  std::string server_value = found ? fmt::format("{}, online", *found) : found.error().text();
  report += fmt::format("Server:     {} ({})\n", saved.server, server_value);

  // The login goes through the alias, so it also exercises the managed ~/.ssh/config block.
  // BatchMode keeps ssh from prompting. Only a failure to start ssh ends the report; a refused
  // login reads "cannot log in".
  OVIK_TRY(ssh, system.run("ssh", {"-o", "BatchMode=yes", "-o", "ConnectTimeout=10", std::string(kHostAlias), "true"}));
  report += fmt::format("SSH:        {}\n", ssh.success ? "ok" : "cannot log in");

  // The DNS cases are tried in order. If the answers include the found server address, the line is
  // "ok". Any other answers are listed as not the server, which includes every case where the
  // server was not found. With no answers, the resolved hint is shown only when resolved is not in
  // use.
  std::vector<std::string> answered = system.resolve(context::dns_probe_name());
  std::string dns;
  if (found && std::find(answered.begin(), answered.end(), *found) != answered.end())
    dns = "ok";
  else if (!answered.empty())
    dns = fmt::format("*.{} resolves to {}, not the server", context::kSiteDomain, join(answered, ", "));
  else if (!resolved_in_use(system))
    dns = fmt::format("*.{} does not resolve: {}", context::kSiteDomain, kResolvedHint);
  else
    dns = fmt::format("*.{} does not resolve; run ovik laptop connect", context::kSiteDomain);
  report += fmt::format("DNS:        {}\n", dns);

  // An error from run is reported as Mutagen not being installed, and a non-zero exit as a missing
  // session. Otherwise the state comes from the first "Status:" line of the listing.
  auto code = system.run("mutagen", {"sync", "list", "ovik-code"});
  std::string file_sync = !code              ? "Mutagen is not installed"
                          : !code->success   ? "no session; run ovik laptop connect"
                                             : sync_state(code->stdout);
  report += fmt::format("File sync:  {}\n", file_sync);

  std::string sharing;
  // The sharing session is queried only when sharing is enabled. Any run error or non-zero exit
  // reads as no session.
  if (!sync::sharing_enabled(home)) {
    sharing = "off";
  } else {
    auto share = system.run("mutagen", {"sync", "list", "ovik-share"});
    sharing = share && share->success ? "ok" : "no session; run ovik laptop sync";
  }
  report += fmt::format("Sharing:    {}\n", sharing);
  return report;
}

std::vector<std::string> site_folders(fs::directory_iterator listing) {
  std::vector<std::string> out;
  std::error_code ec;
  // An error while advancing stops the listing and keeps the names gathered so far. An entry whose
  // type cannot be read counts as not a folder.
  for (auto it = std::move(listing); it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& entry = *it;
    std::error_code kind;
    if (!fs::is_directory(entry.path(), kind)) continue;
    std::string name = entry.path().filename().native();
    if (!json::valid_utf8(name) || name.empty() || name.front() == '_' || name.front() == '.') continue;
    out.push_back(std::move(name));
  }
  return out;
}

Expected<StatusView> status_view(System& system, const std::optional<fs::path>& home) {
  if (!home) return std::unexpected(CoreError::message(std::string(kHomeNotSet)));
  // This read is separate from the one inside laptop_status. When it fails, server and sites stay
  // empty, and connected and report still reflect laptop_status.
  auto saved = read_laptop_config(*home);
  StatusView view;
  auto report = laptop_status(system, *home, Platform::Linux);
  view.connected = report.has_value();
  view.report = report ? *report : report.error().text();
  // Health is found by matching the exact padded labels that laptop_status writes. Changing that
  // column spacing would make healthy always false.
  view.healthy = view.connected && view.report.find("SSH:        ok") != std::string::npos &&
                 view.report.find("DNS:        ok") != std::string::npos;
  if (saved) {
    view.server = saved->server;
    std::error_code ec;
    // An unreadable code folder leaves only the project names from the sync rules.
    fs::directory_iterator listing(saved->code_dir, ec);
    if (!ec) view.sites = site_folders(std::move(listing));
    // Project names are appended and then merged with the folders by sort and unique. For example,
    // folders {"b", "a"} and projects {"a", "c"} give {"a", "b", "c"}.
    if (auto rules = sync::load_sync_spec(config_dir_in(*home)))
      view.sites.insert(view.sites.end(), rules->projects.begin(), rules->projects.end());
    std::sort(view.sites.begin(), view.sites.end());
    view.sites.erase(std::unique(view.sites.begin(), view.sites.end()), view.sites.end());
  }
  return view;
}

}  // namespace ovik::laptop
