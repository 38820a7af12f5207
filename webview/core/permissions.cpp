/*
 * Turns capabilities into the commands each window label may call and the URL scopes attached to
 * them. resolve expands each permission id through a fixed manifest, with "core:default" standing
 * for nine module sets, into "plugin:<plugin>|<command>" names. The queries glob each capability's
 * window patterns against a label and look those names up. Permissions keeps only the resolved
 * list, so every query walks it in capability order.
 */
#include "webview/core/permissions.hpp"

#include <array>
#include <map>
#include <optional>

namespace ovik::webview {
namespace {

struct Set {
  std::string_view plugin;
  std::vector<std::string_view> commands;
};

// The default sets of the framework's own modules.
const std::map<std::string_view, Set>& manifest() {
  // Built once on first call; keys and command names are string literals, so the string_views stay
  // valid for the whole program.
  static const std::map<std::string_view, Set> sets = [] {
    std::map<std::string_view, Set> m;
    m["app:default"] = {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                                "supports_multiple_windows", "version", "framework_version"}};
    m["event:default"] = {"event", {"emit", "emit_to", "listen", "unlisten"}};
    m["image:default"] = {"image", {"from_bytes", "from_path", "new", "rgba", "size"}};
    m["menu:default"] = {"menu",
                         {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
                          "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
                          "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                          "set_checked", "set_enabled", "set_icon", "set_text", "text"}};
    m["path:default"] = {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                                  "resolve_directory"}};
    m["resources:default"] = {"resources", {"close"}};
    m["tray:default"] = {"tray",
                         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                          "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                          "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}};
    m["webview:default"] = {"webview",
                            {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}};
    m["window:default"] = {"window",
                           {"activity_name", "available_monitors", "current_monitor", "cursor_position",
                            "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
                            "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                            "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
                            "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
                            "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}};
    m["notification:default"] = {"notification",
                                 {"batch", "cancel", "check_permissions", "create_channel", "delete_channel",
                                  "get_active", "get_pending", "is_permission_granted", "list_channels", "notify",
                                  "permission_state", "register_action_types", "register_listener",
                                  "remove_active", "remove_listener", "request_permission", "show"}};
    // These sets each cover one command rather than a module's defaults.
    m["dialog:allow-open"] = {"dialog", {"open"}};
    m["dialog:allow-save"] = {"dialog", {"save"}};
    m["dialog:allow-message"] = {"dialog", {"message"}};
    m["dialog:allow-ask"] = {"dialog", {"ask"}};
    m["dialog:allow-confirm"] = {"dialog", {"confirm"}};
    m["opener:allow-open-url"] = {"opener", {"open_url"}};
    return m;
  }();
  return sets;
}

// "core:default" is the union of the framework modules' default sets.
constexpr std::array<std::string_view, 9> core_default = {
    "app:default", "event:default", "image:default", "menu:default",  "path:default",
    "resources:default", "tray:default", "webview:default", "window:default"};

// E.g. plugin "dialog" and command "open" give "plugin:dialog|open", the form split_plugin_command
// takes apart.
std::string full_name(std::string_view plugin, std::string_view command) {
  return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

// Same backtracking as the address glob, plus '?' for any single character: "main-*" matches
// "main-" and "main-2", "win?" matches "win2" but not "win". A '*' in the label is matched
// literally before it is taken as a wildcard.
bool glob(std::string_view p, std::string_view t) {
  std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

bool label_matches(std::string_view pattern, std::string_view label) { return glob(pattern, label); }

// Splits at the first '|', so the command may hold further bars; no bar, or an empty plugin or
// command, gives nothing.
std::optional<PluginCommand> split_plugin_command(std::string_view name) {
  if (!name.starts_with("plugin:")) return std::nullopt;
  // Seven is the length of "plugin:".
  name.remove_prefix(7);
  auto bar = name.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size()) return std::nullopt;
  return PluginCommand{std::string(name.substr(0, bar)), std::string(name.substr(bar + 1))};
}

std::expected<Permissions, std::string> Permissions::resolve(std::vector<Capability> capabilities) {
  Permissions out;
  for (auto& cap : capabilities) {
    Resolved r;
    // capabilities is taken by value, so its windows can be moved.
    r.windows = std::move(cap.windows);
    for (const auto& perm : cap.permissions) {
      std::vector<std::string_view> ids;
      if (perm.id == "core:default") {
        ids.assign(core_default.begin(), core_default.end());
      } else {
        ids.push_back(perm.id);
      }
      for (auto id : ids) {
        auto it = manifest().find(id);
        // Any unknown id fails the whole call with the id as written and the capability's
        // identifier; nothing partial is returned.
        if (it == manifest().end())
          return std::unexpected("unknown permission `" + perm.id + "` in capability `" + cap.identifier + "`");
        for (auto command : it->second.commands) {
          auto name = full_name(it->second.plugin, command);
          r.commands.insert(name);
          // Each URL of the permission is attached to every command its id expands to, so a scope
          // on "core:default" repeats across all of them; duplicates are kept.
          for (const auto& url : perm.urls) r.scopes.emplace_back(name, url);
        }
      }
    }
    out.resolved_.push_back(std::move(r));
  }
  return out;
}

// Unions the commands of every capability with at least one window pattern matching; the break
// only stops after the first match.
std::set<std::string> Permissions::commands_for(std::string_view label) const {
  std::set<std::string> out;
  for (const auto& r : resolved_) {
    for (const auto& w : r.windows) {
      if (label_matches(w, label)) {
        out.insert(r.commands.begin(), r.commands.end());
        break;
      }
    }
  }
  return out;
}

// True once one capability both lists the command and has a window pattern matching the label.
bool Permissions::allows(std::string_view label, std::string_view plugin, std::string_view command) const {
  auto name = full_name(plugin, command);
  for (const auto& r : resolved_) {
    if (!r.commands.contains(name)) continue;
    for (const auto& w : r.windows)
      if (label_matches(w, label)) return true;
  }
  return false;
}

// Gathers scopes from every matching capability in capability order, keeping duplicates; empty
// when none match.
std::vector<std::string> Permissions::url_scope(std::string_view label, std::string_view plugin,
                                                std::string_view command) const {
  auto name = full_name(plugin, command);
  std::vector<std::string> out;
  for (const auto& r : resolved_) {
    bool matches = false;
    for (const auto& w : r.windows) matches = matches || label_matches(w, label);
    if (!matches) continue;
    for (const auto& [cmd, url] : r.scopes)
      if (cmd == name) out.push_back(url);
  }
  return out;
}

}  // namespace ovik::webview
