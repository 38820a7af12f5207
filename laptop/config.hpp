#pragma once
// Where ovik keeps its files, and the saved connection (`laptop.json`).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "laptop/error.hpp"

namespace ovik::laptop {

using std::filesystem::path;

// `HOME` as it stands; nothing when it is unset or empty.
std::optional<path> home_dir();
// home/.config/ovik
path config_dir_in(const path& home);
// The current user's configuration directory, or "the home directory is not set".
Expected<path> config_dir();
// home/.local/share/ovik/bin, where downloaded tools live.
path tools_dir(const path& home);
// Puts the tool folder first on `PATH` unless it is already an entry.
void prepend_tools_dir(const path& home);
// The code folder for the user's answer ("", "~", "~/x", "x" or "/x").
path code_dir_arg(const path& home, std::string_view text);
// "~/Code/{name}" for a valid project folder name, else nothing.
std::optional<std::string> project_dir(std::string_view name);
bool is_project_name(std::string_view name);

inline constexpr std::string_view kHomeNotSet = "the home directory is not set";
inline constexpr std::string_view kNotConnected = "this laptop is not connected yet; run ovik laptop connect";

// The saved connection; its presence means "this laptop is connected".
struct LaptopConfig {
  std::string server;
  std::string address;
  path code_dir;
  friend bool operator==(const LaptopConfig&, const LaptopConfig&) = default;
};

// The five-line pretty JSON of `laptop.json`.
Expected<std::string> laptop_config_json(const LaptopConfig& config);
// Reads configuration directory/laptop.json under `home`.
Expected<LaptopConfig> read_laptop_config(const path& home);
// The record reader behind it, for text already in hand.
Expected<LaptopConfig> parse_laptop_config(std::string_view text);

// The PATH rewrite of start-up: the non-empty entries in order, then the
// missing ones of `extra`, compared as paths.
std::string extend_search_path(std::string_view path_value, std::initializer_list<std::string_view> extra);
// Two paths equal component by component ("/a//b/" equals "/a/b").
bool same_path(std::string_view a, std::string_view b);

}  // namespace ovik::laptop
