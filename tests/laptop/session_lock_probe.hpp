#pragma once
// For tests of the passes that must hold the Mutagen session lock.

#include <mutex>
#include <thread>

#include "sync/lock.hpp"

namespace ovik::test {

// Whether another thread could take the session lock right now.
inline bool lock_is_free() {
  std::recursive_mutex* mutex = sync::lock_sessions().mutex();
  bool free = false;
  std::thread([&] {
    if (mutex->try_lock()) {
      free = true;
      mutex->unlock();
    }
  }).join();
  return free;
}

}  // namespace ovik::test
