/*
 * Names the value types a page argument may have, and ties each C++ argument type to one of them
 * through ValueTraits. Built-in types carry only their tag and two flags. Var lists and Gotify
 * settings set builtin to false and add a static read that parses them from JSON. GotifySettings
 * holds the defaults that a member missing from the page's record keeps.
 */
#pragma once
// The value types of page arguments and how each is read from JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/env.hpp"
#include "json/json.hpp"
#include "webview/core/args.hpp"

namespace ovik::app {

// Every enumerator except none is named by one ValueTraits specialisation below, and
// value_type_name gives each one its text.
enum class ValueType {
  none,  // not a page argument
  text,
  boolean,
  u16,
  u32,
  u64,
  optional_boolean,
  optional_text,
  text_list,
  var_list,
  any_json,
  settings,
  channel,
};

std::string_view value_type_name(ValueType type);

using account::Var;

// The Gotify settings as the page sends them; every member optional.
struct GotifySettings {
  bool enabled = false;
  std::string server;
  std::string client_token;
  std::string app_token;
  // Defaults to true, unlike enabled, so a record that leaves out sound keeps sound on.
  bool sound = true;
  std::int64_t min_priority = 0;
  // The defaulted equality compares all six members in order.
  friend bool operator==(const GotifySettings&, const GotifySettings&) = default;
};

json::Result<GotifySettings> read_gotify_settings(const json::Value& value);

// Only declared here, so an argument type without a specialisation fails to compile.
template <class T>
struct ValueTraits;

// Each use writes one specialisation with builtin true and no read function. OPTIONAL is true only
// for the two std::optional types.
#define OVIK_BUILTIN_VALUE(T, TYPE, OPTIONAL)       \
  template <>                                       \
  struct ValueTraits<T> {                           \
    static constexpr ValueType type = TYPE;         \
    static constexpr bool builtin = true;           \
    static constexpr bool optional = OPTIONAL;      \
  };
OVIK_BUILTIN_VALUE(std::string, ValueType::text, false)
OVIK_BUILTIN_VALUE(bool, ValueType::boolean, false)
OVIK_BUILTIN_VALUE(std::uint16_t, ValueType::u16, false)
OVIK_BUILTIN_VALUE(std::uint32_t, ValueType::u32, false)
OVIK_BUILTIN_VALUE(std::uint64_t, ValueType::u64, false)
OVIK_BUILTIN_VALUE(std::optional<bool>, ValueType::optional_boolean, true)
OVIK_BUILTIN_VALUE(std::optional<std::string>, ValueType::optional_text, true)
OVIK_BUILTIN_VALUE(std::vector<std::string>, ValueType::text_list, false)
OVIK_BUILTIN_VALUE(webview::AnyJson, ValueType::any_json, false)
OVIK_BUILTIN_VALUE(webview::ChannelId, ValueType::channel, false)
#undef OVIK_BUILTIN_VALUE

template <>
struct ValueTraits<std::vector<Var>> {
  // Var lists are not builtin, so the traits give their own read, which passes straight to
  // account::read_vars.
  static constexpr ValueType type = ValueType::var_list;
  static constexpr bool builtin = false;
  static constexpr bool optional = false;
  static json::Result<std::vector<Var>> read(const json::Value& v) { return account::read_vars(v); }
};

template <>
struct ValueTraits<GotifySettings> {
  // The same pattern for the settings record, read through read_gotify_settings.
  static constexpr ValueType type = ValueType::settings;
  static constexpr bool builtin = false;
  static constexpr bool optional = false;
  static json::Result<GotifySettings> read(const json::Value& v) { return read_gotify_settings(v); }
};

}  // namespace ovik::app
