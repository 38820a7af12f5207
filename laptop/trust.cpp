#include "laptop/trust.hpp"

namespace ovik::laptop {

namespace {
CoreError not_yet() { return CoreError::message("not built yet"); }
}  // namespace

Expected<std::string> check_ca_certificate(std::string_view) { return std::unexpected(not_yet()); }
Expected<std::string> build_trust_script(System&, Platform, const std::filesystem::path&, std::string_view, Progress&) {
  return std::unexpected(not_yet());
}
Expected<bool> run_privileged(Elevation, System&, std::string_view) { return std::unexpected(not_yet()); }
std::optional<std::string> tool_install_line(System&, Platform) { return std::nullopt; }
Expected<void> clipboard_tools_note(System&, Platform, Progress&) { return {}; }
bool resolved_in_use(System&) { return true; }
std::vector<std::filesystem::path> nss_databases(const std::filesystem::path&) { return {}; }
Expected<void> trust_nss(System&, Platform, const std::filesystem::path&, const std::filesystem::path&, Progress&) {
  return {};
}

}  // namespace ovik::laptop
