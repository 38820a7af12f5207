// The sync refresh thread: while the laptop is connected, the code sync and
// the file sharing are re-applied at once and 300 seconds after each cycle.
#include <cstdio>
#include <fmt/format.h>
#include <thread>

#include "laptop/config.hpp"
#include "sync/lock.hpp"
#include "sync/refresh.hpp"
#include "sync/sync.hpp"

namespace ovik::sync {

std::vector<std::string> sync_refresh_cycle(laptop::System& system) {
  std::vector<std::string> errors;
  auto home = laptop::home_dir();
  if (!home) return errors;
  // Under the lock, so a connect or disconnect in progress finishes first and
  // this cycle sees the connection as it left it.
  auto lock = lock_sessions();
  auto connection = laptop::read_laptop_config(*home);
  if (!connection) return errors;
  laptop::DiscardProgress discard;
  if (auto pass = setup_file_sync(system, laptop::config_dir_in(*home), connection->code_dir, discard); !pass)
    errors.push_back(fmt::format("ovik: sync rules: {}", pass.error().text()));
  if (auto sharing = setup_file_sharing(system, *home, discard); !sharing)
    errors.push_back(fmt::format("ovik: file sharing: {}", sharing.error().text()));
  return errors;
}

void sync_refresh_loop() {
  laptop::RealSystem system;
  while (true) {
    for (const auto& line : sync_refresh_cycle(system)) std::fprintf(stderr, "%s\n", line.c_str());
    std::this_thread::sleep_for(std::chrono::seconds(300));
  }
}

}  // namespace ovik::sync
