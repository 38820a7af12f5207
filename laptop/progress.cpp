/*
 * Builds the formatted progress lines on top of each sink's own write. Each helper adds its prefix
 * and a line feed, and a failed write comes back as that helper's error.
 */
#include "laptop/progress.hpp"

#include "json/json.hpp"

namespace ovik::laptop {

Expected<void> Progress::line(std::string_view text) {
  std::string out(text);
  out += '\n';
  return write(out);
}

Expected<void> Progress::step(std::string_view title) { return line(fmt::format("==> {}", title)); }
Expected<void> Progress::detail(std::string_view text) { return line(fmt::format("  {}", text)); }
Expected<void> Progress::note(std::string_view text) { return line(fmt::format("Note: {}", text)); }

// Invalid UTF-8 in the buffer is replaced here, while bytes() keeps the raw stream as written.
std::string MemoryProgress::text() const { return json::lossy_utf8(buffer_); }

}  // namespace ovik::laptop
