#pragma once
// The status report of a saved connection (server, SSH, DNS, file sync,
// sharing) and the `status` command's answer with the site folders.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "laptop/error.hpp"
#include "laptop/platform.hpp"
#include "laptop/system.hpp"

namespace ovik::laptop {

// The answer of `status`.
struct StatusView {
  bool connected = false;             // laptop_status produced a report
  bool healthy = false;               // and its SSH and DNS lines are "ok"
  std::optional<std::string> server;  // the saved machine name
  std::string report;                 // the report, or laptop_status's error
  std::vector<std::string> sites;     // site folder names, sorted, unique

  // {"connected":…,"healthy":…,"server":…,"report":…,"sites":[…]}
  json::Json to_json() const;
  std::string serialize() const;
  friend bool operator==(const StatusView&, const StatusView&) = default;
};

// Five fixed-column lines about the saved connection; fails only when
// laptop.json cannot be read or ssh cannot be started.
Expected<std::string> laptop_status(System& system, const std::filesystem::path& home, Platform platform);

// The names of the listing's entries that are folders (links followed) with
// a UTF-8 name not beginning with "_" or ".", in listing order.
std::vector<std::string> site_folders(std::filesystem::directory_iterator listing);

// The command body behind `status`, for a given System and home folder.
Expected<StatusView> status_view(System& system, const std::optional<std::filesystem::path>& home);

}  // namespace ovik::laptop
