/*
 * Reads, writes and derives from SyncSpec, the rules kept in sync.json, which parses from either
 * an object or a positional array. Reading goes through parse_sync_spec, and writing always
 * produces the object form with all five fields. ignore_rules folds the server-only projects into
 * the ignore list.
 */
#include "sync/rules.hpp"

#include "laptop/files.hpp"

namespace ovik::sync {

SyncSpec default_sync_spec() {
  SyncSpec spec;
  // The defaults are version 0 and enabled, with the built-in ignores and empty server_only and
  // projects lists.
  spec.version = 0;
  spec.enabled = true;
  spec.ignores.assign(DEFAULT_IGNORES.begin(), DEFAULT_IGNORES.end());
  return spec;
}

namespace {

json::Result<void> read_list(const json::Value& value, std::vector<std::string>& out) {
  auto list = json::as_string_list(value);
  if (!list) return std::unexpected(list.error());
  out = std::move(*list);
  return {};
}

// version, enabled and ignores are required fields; server_only and projects may be left out.
json::Result<SyncSpec> from_object(const json::Value& value) {
  SyncSpec spec;
  auto read = json::read_record(
      value, "struct SyncSpec",
      {json::Field{"version", true,
                   [&](const json::Value& v) -> json::Result<void> {
                     auto n = json::as_u64(v);
                     if (!n) return std::unexpected(n.error());
                     spec.version = *n;
                     return {};
                   }},
       json::bool_field("enabled", spec.enabled),
       json::Field{"ignores", true, [&](const json::Value& v) { return read_list(v, spec.ignores); }},
       json::Field{"server_only", false, [&](const json::Value& v) { return read_list(v, spec.server_only); }},
       json::Field{"projects", false, [&](const json::Value& v) { return read_list(v, spec.projects); }}});
  if (!read) return std::unexpected(read.error());
  return spec;
}

// The sequence form: the five values in field order, the last two optional.
json::Result<SyncSpec> from_array(const json::Value& value) {

  const auto& items = value.items;
  // Example: a two-item array fails with "invalid length 2, expected struct SyncSpec with 5
  // elements".
  if (items.size() < 3) {
    return std::unexpected(json::Error{
        fmt::format("invalid length {}, expected struct SyncSpec with 5 elements", items.size()), value.end});
  }
  // Six or more items fail as trailing characters.
  if (items.size() > 5) {
    return std::unexpected(json::Error{"trailing characters", value.end});
  }
  SyncSpec spec;
  auto version = json::as_u64(items[0]);
  if (!version) return std::unexpected(version.error());
  spec.version = *version;
  auto enabled = json::as_bool(items[1]);
  if (!enabled) return std::unexpected(enabled.error());
  spec.enabled = *enabled;
  std::vector<std::string>* lists[] = {&spec.ignores, &spec.server_only, &spec.projects};
  // Items from index 2 on fill ignores, server_only and projects in order; with three items only
  // ignores is read.
  for (std::size_t i = 2; i < items.size(); ++i) {
    if (auto r = read_list(items[i], *lists[i - 2]); !r) return std::unexpected(r.error());
  }

  return spec;
}

}  // namespace

json::Result<SyncSpec> parse_sync_spec(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::unexpected(doc.error());
  // Anything that is not an array goes to the object reader, which reports the error.
  if (doc->is_array()) return from_array(*doc);
  return from_object(*doc);
}

std::optional<SyncSpec> read_sync_spec(const std::filesystem::path& config_dir) {
  auto bytes = laptop::read_file(config_dir / "sync.json");
  // A missing file and an invalid file both give nothing, so callers cannot tell them apart.
  if (!bytes) return std::nullopt;
  auto spec = parse_sync_spec(*bytes);
  if (!spec) return std::nullopt;
  return std::move(*spec);
}

std::optional<SyncSpec> load_sync_spec(const std::filesystem::path& config_dir) { return read_sync_spec(config_dir); }

laptop::Expected<std::string> sync_spec_json(const SyncSpec& spec) {
  // Always the object form, so a file read from an array is written back as an object.
  json::Json doc = json::Json::object();
  doc["version"] = spec.version;
  doc["enabled"] = spec.enabled;
  doc["ignores"] = spec.ignores;
  doc["server_only"] = spec.server_only;
  doc["projects"] = spec.projects;
  auto text = json::pretty(doc);
  if (!text) return std::unexpected(laptop::CoreError::io(text.error().reason));
  return *text;
}

laptop::Expected<void> write_sync_spec(const std::filesystem::path& config_dir, const SyncSpec& spec) {
  OVIK_TRY(text, sync_spec_json(spec));
  OVIK_CHECK(laptop::create_dirs(config_dir));
  return laptop::write_file(config_dir / "sync.json", text);
}

bool is_safe_project_name(std::string_view name) {
  // Example: "my-app.v2" passes, while "", ".git" and "a/b" fail; no name can hold a separator or
  // start with a dot.
  if (name.empty() || name.front() == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string> ignore_rules(const SyncSpec& spec) {
  std::vector<std::string> rules = spec.ignores;
  for (const auto& name : spec.server_only)
    if (is_safe_project_name(name)) rules.push_back("/" + name);
  return rules;
}

}  // namespace ovik::sync
