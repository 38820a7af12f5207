#pragma once
// Progress sinks: long operations write their progress as UTF-8 lines
// ("==> step", "  detail", "Note: note") to a byte stream they do not read back.

#include <fmt/format.h>
#include <string>
#include <string_view>

#include "laptop/error.hpp"

namespace ovik::laptop {

class Progress {
 public:
  virtual ~Progress() = default;
  // A failed write ends the operation with that error.
  virtual Expected<void> write(std::string_view bytes) = 0;

  Expected<void> line(std::string_view text);          // text + "\n"
  Expected<void> step(std::string_view title);         // "==> {}\n"
  Expected<void> detail(std::string_view text);        // "  {}\n"
  Expected<void> note(std::string_view text);          // "Note: {}\n"
};

// The in-memory buffer the command bodies pass; never fails.
class MemoryProgress final : public Progress {
 public:
  Expected<void> write(std::string_view bytes) override {
    buffer_.append(bytes);
    return {};
  }
  const std::string& bytes() const { return buffer_; }
  // The content decoded as UTF-8 with invalid sequences replaced.
  std::string text() const;

 private:
  std::string buffer_;
};

// The sink of background passes: accepts and discards everything.
class DiscardProgress final : public Progress {
 public:
  Expected<void> write(std::string_view) override { return {}; }
};

}  // namespace ovik::laptop
