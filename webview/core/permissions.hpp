#pragma once
// Which of the framework's plugin commands a window may call. The application
// hands over its capability lists as data; the framework's own manifest turns
// permission sets ("core:default", "dialog:allow-open", ...) into commands.

#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ovik::webview {

// One permission set of a capability, with the address patterns of a scoped one
// (the opener's "allow-open-url").
struct Permission {
  std::string id;
  std::vector<std::string> urls;
};

// A capability: windows by label glob ("terminal-*"), and what they are granted.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<Permission> permissions;
};

// Glob over window labels: "*" any run of characters, "?" one character.
bool label_matches(std::string_view pattern, std::string_view label);

// "plugin:NAME|cmd" split into NAME and cmd; nothing for other names.
struct PluginCommand {
  std::string plugin;
  std::string command;
};
std::optional<PluginCommand> split_plugin_command(std::string_view name);

class Permissions {
 public:
  // Refuses a permission set the manifest does not know.
  static std::expected<Permissions, std::string> resolve(std::vector<Capability> capabilities);

  // Every "plugin:NAME|cmd" the window may call.
  std::set<std::string> commands_for(std::string_view label) const;
  bool allows(std::string_view label, std::string_view plugin, std::string_view command) const;
  // The address patterns granted to the window for a scoped command (all capabilities
  // that match the label together).
  std::vector<std::string> url_scope(std::string_view label, std::string_view plugin,
                                     std::string_view command) const;

 private:
  struct Resolved {
    std::vector<std::string> windows;
    std::set<std::string> commands;
    std::vector<std::pair<std::string, std::string>> scopes;  // command, pattern
  };
  std::vector<Resolved> resolved_;
};

}  // namespace ovik::webview
