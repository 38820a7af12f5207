/*
 * Entry points of the laptop commands: each builds a fresh RealSystem and hands it, with the
 * folder from `HOME`, to the `connect`, `status_view` or `disconnect` overload that takes a
 * System.
 */
#include "laptop/commands.hpp"

#include "laptop/config.hpp"
#include "laptop/connect.hpp"
#include "laptop/disconnect.hpp"
#include "laptop/status.hpp"

namespace ovik::laptop {

Expected<std::string> connect(std::string_view server, std::string_view code_dir, bool force) {
  RealSystem system;
  return connect(system, home_dir(), server, code_dir, force);
}

Expected<json::Json> status() {
  RealSystem system;
  OVIK_TRY(view, status_view(system, home_dir()));
  return view.to_json();
}

Expected<std::string> disconnect() {
  RealSystem system;
  return disconnect(system, home_dir());
}

}  // namespace ovik::laptop
