/*
 * Locates ovik's folders under `HOME`, edits `PATH` values so the tool folders appear once, turns
 * the user's code-folder answer into a path, checks project names, and writes and reads
 * `laptop.json`. `PATH` entries are matched through same_path, which compares normalized
 * components rather than raw text. `laptop.json` is produced by laptop_config_json and read back
 * by parse_laptop_config through the shared record reader, so its faults carry their line and
 * column.
 */
#include "laptop/config.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <mutex>

#include "json/json.hpp"
#include "laptop/environment.hpp"
#include "laptop/files.hpp"
#include "laptop/system.hpp"

namespace ovik::laptop {

// An empty `HOME` counts as unset, so config_dir reports kHomeNotSet rather than building a
// relative path.
std::optional<path> home_dir() {
  auto home = environment_value("HOME");
  if (!home || home->empty()) return std::nullopt;
  return path(*home);
}

path config_dir_in(const path& home) { return home / ".config/ovik"; }

Expected<path> config_dir() {
  auto home = home_dir();
  if (!home) return std::unexpected(CoreError::message(std::string(kHomeNotSet)));
  return config_dir_in(*home);
}

path tools_dir(const path& home) { return home / ".local/share/ovik/bin"; }

bool same_path(std::string_view a, std::string_view b) {
  // std::filesystem compares element by element, so "//" and a trailing "/"
  // only differ by an empty last element, which we drop.
  // "." components count for nothing except at the start ("./bin" stays relative).
  auto norm = [](std::string_view s) {
    // "/a//b/" iterates as "/", "a", "b" and an empty last part, giving "/a/b"; "a/./b" gives
    // "a/b"; ".." is not resolved.
    path p(s);
    path out;
    bool first = true;
    for (const auto& part : p) {
      if (!part.empty() && (first || part != ".")) out /= part;
      first = false;
    }
    return out;
  };
  return norm(a) == norm(b);
}

void prepend_tools_dir(const path& home) {
  // The static mutex serializes calls, so two threads cannot both read the old `PATH` and prepend
  // the folder twice.
  static std::mutex lock;
  std::lock_guard guard(lock);
  std::string tools = tools_dir(home).string();
  std::string current = environment_value("PATH").value_or("");
  std::size_t start = 0;
  while (true) {
    std::size_t colon = current.find(':', start);
    std::string_view entry = std::string_view(current).substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (same_path(entry, tools)) return;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  // A folder holding ':' would split into two entries, so `PATH` is then left unchanged.
  if (tools.find(':') != std::string::npos) return;
  // With an empty `PATH` only the folder is set, avoiding a trailing empty entry.
  set_search_path(current.empty() ? tools : tools + ":" + current);
}

// Empty entries are dropped and each missing extra is appended once: "/usr/bin::/bin" with
// {"/bin/", "/opt/x"} gives "/usr/bin:/bin:/opt/x".
std::string extend_search_path(std::string_view path_value, std::initializer_list<std::string_view> extra) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (true) {
    std::size_t colon = path_value.find(':', start);
    std::string_view entry = path_value.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    if (!entry.empty()) entries.emplace_back(entry);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  for (auto want : extra) {
    bool present = false;
    for (const auto& e : entries) present = present || same_path(e, want);
    if (!present) entries.emplace_back(want);
  }
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ':';
    out += entries[i];
  }
  return out;
}

// An absolute answer replaces `home` under the `/` rule of std::filesystem, so "/srv/code" stays
// "/srv/code"; "~/" and "~" both give `home` with a trailing separator.
path code_dir_arg(const path& home, std::string_view text) {
  std::string_view t = trim(text);
  if (t.size() > 1 && t.starts_with("~/")) return home / path(t.substr(2));
  if (t.empty()) return home / "Code";
  if (t == "~") return home / "";
  return home / path(t);
}

bool is_project_name(std::string_view name) {
  if (name.empty()) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  for (char c : name)
    if (!alnum(c) && c != '.' && c != '_' && c != '-') return false;
  // The first character must be a letter or digit, which refuses ".", ".." and names like "-x".
  return alnum(name.front());
}

std::optional<std::string> project_dir(std::string_view name) {
  if (!is_project_name(name)) return std::nullopt;
  return "~/Code/" + std::string(name);
}

Expected<std::string> laptop_config_json(const LaptopConfig& config) {
  const std::string& code_dir = config.code_dir.native();
  // Checked here so a bad path gets a path-specific message before the writer's own UTF-8 refusal.
  if (!json::valid_utf8(code_dir)) return std::unexpected(CoreError::io("path contains invalid UTF-8 characters"));
  json::Json doc = json::Json::object();
  doc["server"] = config.server;
  doc["address"] = config.address;
  doc["code_dir"] = code_dir;
  auto text = json::pretty(doc);
  if (!text) return std::unexpected(CoreError::io(text.error().reason));
  return *text;
}

Expected<LaptopConfig> parse_laptop_config(std::string_view text) {
  auto damaged = [](const json::Error& e) {
    return std::unexpected(CoreError::message(fmt::format("~/.config/ovik/laptop.json is damaged: {}", e.text())));
  };
  auto doc = json::parse(text);
  if (!doc) return damaged(doc.error());
  LaptopConfig config;
  std::string code_dir;
  // Other members are skipped; a duplicate or a missing `server`, `address` or `code_dir` is
  // refused.
  auto read = json::read_record(*doc, "struct LaptopConfig",
                                {json::text_field("server", config.server), json::text_field("address", config.address),
                                 json::text_field("code_dir", code_dir)});
  if (!read) return damaged(read.error());
  config.code_dir = code_dir;
  return config;
}

Expected<LaptopConfig> read_laptop_config(const path& home) {
  auto bytes = read_file(config_dir_in(home) / "laptop.json");
  if (!bytes) {
    // A missing file means the laptop is not connected; other read errors pass through unchanged.
    if (bytes.error().is_not_found()) return std::unexpected(CoreError::message(std::string(kNotConnected)));
    return std::unexpected(bytes.error());
  }
  return parse_laptop_config(*bytes);
}

}  // namespace ovik::laptop
