#pragma once
// The one error type of the laptop core, and the early-return helpers used
// with std::expected throughout the code base.

#include <expected>
#include <string>
#include <system_error>
#include <utility>

namespace ovik::laptop {

class CoreError {
 public:
  enum class Kind { message, os, io };

  // An English text written for the user, shown as it stands.
  static CoreError message(std::string text) { return CoreError(Kind::message, 0, std::move(text)); }
  // An operating-system error, shown as "{description} (os error {number})".
  static CoreError os(int number) { return CoreError(Kind::os, number, {}); }
  // The current errno.
  static CoreError last_os();
  // Another input/output failure with its own message ("failed to write whole buffer").
  static CoreError io(std::string text) { return CoreError(Kind::io, 0, std::move(text)); }
  static CoreError from(const std::error_code& code);

  Kind kind() const { return kind_; }
  // The error number of an operating-system error, else 0.
  int os_error() const { return kind_ == Kind::os ? number_ : 0; }
  bool is_not_found() const;  // ENOENT
  std::string text() const;

 private:
  CoreError(Kind kind, int number, std::string text) : kind_(kind), number_(number), text_(std::move(text)) {}
  Kind kind_;
  int number_;
  std::string text_;
};

template <class T>
using Expected = std::expected<T, CoreError>;

// The system's description of an error number, as strerror gives it.
std::string os_error_description(int number);

}  // namespace ovik::laptop

// Early return of the error of an expected value: OVIK_CHECK(expr) for
// expected<void, E>, OVIK_TRY(name, expr) to bind the value.
#define OVIK_CHECK(expr)                                             \
  do {                                                               \
    if (auto ovik_check_ = (expr); !ovik_check_)                     \
      return std::unexpected(std::move(ovik_check_).error());        \
  } while (0)

#define OVIK_TRY(name, expr)                                         \
  auto name##_ovik_try_ = (expr);                                    \
  if (!name##_ovik_try_)                                             \
    return std::unexpected(std::move(name##_ovik_try_).error());     \
  auto name = std::move(*name##_ovik_try_)
