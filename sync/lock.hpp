#pragma once
// One process-wide lock over the Mutagen sessions. Mutagen accepts two
// sessions of the same name, so two passes that both find a session missing
// would each create one; every pass that changes sessions holds this lock.

#include <mutex>

namespace ovik::sync {

// Recursive, so a connect that holds it may run the sync passes inside.
std::unique_lock<std::recursive_mutex> lock_sessions();

}  // namespace ovik::sync
