/*
 * A function-local static recursive mutex shared by every caller.
 */
#include "sync/lock.hpp"

namespace ovik::sync {

std::unique_lock<std::recursive_mutex> lock_sessions() {
  static std::recursive_mutex sessions;
  return std::unique_lock<std::recursive_mutex>(sessions);
}

}  // namespace ovik::sync
