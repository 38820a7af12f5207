#pragma once
// Selectors the core's operations take; the application always passes the
// Linux and pkexec values.

namespace ovik::laptop {

enum class Platform { Linux, MacOS };
enum class Elevation { Pkexec, Sudo };

}  // namespace ovik::laptop
