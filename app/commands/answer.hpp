/*
 * Turns body results into Answer values for the page. The to_json overloads map each result type
 * onto JSON. The answer overloads turn a failure into its text, and a success into that JSON, or
 * into null when there is no value.
 */
#pragma once
// Turning a body's result into the page's answer.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/commands/row.hpp"
#include "laptop/error.hpp"

namespace ovik::app {

inline json::Json to_json(const std::string& v) { return v; }
inline json::Json to_json(bool v) { return v; }
inline json::Json to_json(std::monostate) { return nullptr; }
inline json::Json to_json(std::uint32_t v) { return v; }
inline json::Json to_json(std::uint64_t v) { return v; }
inline json::Json to_json(std::int64_t v) { return v; }
inline json::Json to_json(const json::Json& v) { return v; }
inline json::Json to_json(const std::optional<std::string>& v) { return v ? json::Json(*v) : json::Json(nullptr); }
inline json::Json to_json(const std::vector<std::string>& v) { return v; }
template <class T>
Answer answer(laptop::Expected<T> result) {
  // The page shows the error's text(). The template compiles only for types that have a to_json
  // overload above, so a new result type needs one.
  if (!result) return std::unexpected(result.error().text());
  return to_json(*result);
}

inline Answer answer(laptop::Expected<void> result) {
  if (!result) return std::unexpected(result.error().text());
  return json::Json(nullptr);
}

inline Answer answer(Outcome result) {
  if (!result) return std::unexpected(result.error());
  return json::Json(nullptr);
}

}  // namespace ovik::app
