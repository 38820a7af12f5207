// Placeholders until the real passes land.
#include <thread>

#include "sync/sync.hpp"

namespace ovik::sync {

// Answers no rules, so callers see the copy as missing.
std::optional<SyncSpec> load_sync_spec(const std::filesystem::path&) { return std::nullopt; }
// No conflict, no size note, and success without touching Mutagen or any folder.
std::optional<std::string> check_sync_conflict(laptop::System&, const std::filesystem::path&) { return std::nullopt; }
std::optional<std::string> size_warning(const std::filesystem::path&) { return std::nullopt; }
laptop::Expected<void> setup_file_sync(laptop::System&, const std::filesystem::path&, const std::filesystem::path&,
                                       laptop::Progress&) {
  return {};
}
laptop::Expected<void> setup_file_sharing(laptop::System&, const std::filesystem::path&, laptop::Progress&) {
  return {};
}
// Sharing always reads as on here.
bool sharing_enabled(const std::filesystem::path&) { return true; }
// Sleeps in 300-second steps for ever and runs no sync pass.
void sync_refresh_loop() {
  while (true) std::this_thread::sleep_for(std::chrono::seconds(300));
}

}  // namespace ovik::sync
