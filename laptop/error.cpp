/*
 * Implements CoreError's conversions and its text, describing OS errors through strerror_r.
 */
#include "laptop/error.hpp"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

namespace ovik::laptop {

std::string os_error_description(int number) {
  char buf[256];
  // GNU strerror_r answers a pointer that may or may not be buf.
  const char* text = strerror_r(number, buf, sizeof buf);
  return text ? std::string(text) : fmt::format("Unknown error {}", number);
}

CoreError CoreError::last_os() { return os(errno); }

CoreError CoreError::from(const std::error_code& code) {
  // System and generic categories become os errors by number, so is_not_found and os_error work on
  // them. Any other category keeps its message as an io error.
  if (code.category() == std::system_category() || code.category() == std::generic_category())
    return os(code.value());
  return io(code.message());
}

bool CoreError::is_not_found() const { return kind_ == Kind::os && number_ == ENOENT; }

std::string CoreError::text() const {
  // The description is looked up on each call. For example, ENOENT gives "No such file or
  // directory (os error 2)".
  if (kind_ == Kind::os) return fmt::format("{} (os error {})", os_error_description(number_), number_);
  return text_;
}

}  // namespace ovik::laptop
