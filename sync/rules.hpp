#pragma once
// The sync rules file: the record, its reader and writer, the built-in rules
// and the Mutagen ignore patterns a record turns into.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "laptop/error.hpp"
#include "sync/sync.hpp"

namespace ovik::sync {

// The patterns the built-in rules leave out of the code sync.
inline constexpr std::array<std::string_view, 24> DEFAULT_IGNORES = {
    "node_modules",
    "vendor",
    ".DS_Store",
    "._*",
    "target",
    ".phpunit.cache",
    "public/build",
    "public/hot",
    "storage/framework",
    "storage/logs",
    "**/bin/Debug",
    "**/bin/Release",
    "obj",
    ".gradle",
    ".ovik-compiled",
    ".dart_tool",
    ".flutter-plugins",
    ".flutter-plugins-dependencies",
    "Generated.xcconfig",
    "flutter_export_environment.sh",
    "local.properties",
    "**/flutter/ephemeral",
    "**/ios/Pods",
    "**/macos/Pods",
};

// The rules that stand in for a missing or unusable copy.
SyncSpec default_sync_spec();

// A record from the text of a copy (object or five-element array form).
json::Result<SyncSpec> parse_sync_spec(std::string_view text);

// `config_dir`/sync.json; nothing on any failure.
std::optional<SyncSpec> read_sync_spec(const std::filesystem::path& config_dir);

// The file content: two-space pretty JSON, no line feed at the end.
laptop::Expected<std::string> sync_spec_json(const SyncSpec& spec);

// Writes the laptop's copy, creating the configuration directory first.
laptop::Expected<void> write_sync_spec(const std::filesystem::path& config_dir, const SyncSpec& spec);

// A name that may become an anchored ignore pattern: ASCII letters, digits,
// "-", "." and "_", not empty and not starting with ".".
bool is_safe_project_name(std::string_view name);

// The ignore patterns: `ignores` as they stand, then "/name" for every safe
// `server_only` name.
std::vector<std::string> ignore_rules(const SyncSpec& spec);

}  // namespace ovik::sync
