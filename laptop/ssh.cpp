#include "laptop/ssh.hpp"

namespace ovik::laptop {

namespace {
CoreError not_yet() { return CoreError::message("not built yet"); }
}  // namespace

std::filesystem::path ssh_dir(const std::filesystem::path& home) { return home / ".ssh"; }
std::filesystem::path ssh_config_path(const std::filesystem::path& home) { return ssh_dir(home) / "config"; }
std::string ssh_block(std::string_view) { return {}; }
std::string strip_ssh_block(std::string_view text) { return std::string(text); }
Expected<void> write_ssh_config(const std::filesystem::path&, std::string_view) { return std::unexpected(not_yet()); }
Expected<void> remove_ssh_block(const std::filesystem::path&) { return std::unexpected(not_yet()); }
Expected<std::string> ensure_ssh_key(System&, const std::filesystem::path&) { return std::unexpected(not_yet()); }
Expected<bool> probe_server_ssh(System&, std::string_view, Platform) { return std::unexpected(not_yet()); }
Expected<std::string> setup_ssh(std::uint64_t, std::string_view) { return std::unexpected(not_yet()); }
Expected<std::string> setup_ssh(System&, const std::optional<std::filesystem::path>&, std::uint64_t, std::string_view) {
  return std::unexpected(not_yet());
}
Expected<bool> setup_ssh_ready(std::string_view) { return std::unexpected(not_yet()); }
Expected<bool> setup_ssh_ready(System&, std::string_view) { return std::unexpected(not_yet()); }

}  // namespace ovik::laptop
