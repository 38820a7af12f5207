#pragma once
// Decoding of a page call's arguments into typed values, with the answer texts
// the pages see:
//   "invalid args `{key}` for command `{command}`: {reason}"
//   reason "command {command} missing required key {key}"
//   reason "command {command} expected a value for key {key} but the IPC call used a bytes payload"
//   or the strict JSON reader's reason ("invalid type: null, expected a string", ...).
// Types: std::string, bool, std::uint16_t, std::uint32_t, std::uint64_t,
// std::optional<bool>, std::optional<std::string>, std::vector<std::string>,
// AnyJson, ChannelId. Other types (the application's records) go through
// `get_with` with a reader built on ovik::json.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json.hpp"
#include "webview/core/page_message.hpp"

namespace ovik::webview {

// The body of a page call: JSON arguments, or a raw byte body.
struct CallBody {
  std::variant<json::Value, std::string> data;

  static CallBody from_json(json::Value value) { return CallBody{std::move(value)}; }
  static CallBody from_bytes(std::string bytes) { return CallBody{std::move(bytes)}; }
  // Parses the JSON text of the arguments (positions are not kept: reasons name no place).
  static json::Result<CallBody> parse(std::string_view text);

  bool is_bytes() const { return std::holds_alternative<std::string>(data); }
  const json::Value* json() const { return std::get_if<json::Value>(&data); }
  const std::string* bytes() const { return std::get_if<std::string>(&data); }
};

// Any JSON value, taken over unchanged.
struct AnyJson {
  json::Json value;
};

// A channel handle as the page passed it; the GTK side binds it to the calling view.
struct ChannelId {
  std::uint32_t id = 0;
};

template <class T>
using Reader = std::function<json::Result<T>(const json::Value&)>;

// The built-in value types' readers.
template <class T>
struct ValueReader;
template <> struct ValueReader<std::string> { static json::Result<std::string> read(const json::Value& v) { return json::as_string(v); } };
template <> struct ValueReader<bool> { static json::Result<bool> read(const json::Value& v) { return json::as_bool(v); } };
template <> struct ValueReader<std::uint16_t> { static json::Result<std::uint16_t> read(const json::Value& v) { return json::as_u16(v); } };
template <> struct ValueReader<std::uint32_t> { static json::Result<std::uint32_t> read(const json::Value& v) { return json::as_u32(v); } };
template <> struct ValueReader<std::uint64_t> { static json::Result<std::uint64_t> read(const json::Value& v) { return json::as_u64(v); } };
template <> struct ValueReader<std::vector<std::string>> {
  static json::Result<std::vector<std::string>> read(const json::Value& v) { return json::as_string_list(v); }
};
template <> struct ValueReader<AnyJson> { static json::Result<AnyJson> read(const json::Value& v) { return AnyJson{v.to_json()}; } };

class Args {
 public:
  Args(std::string_view command, const CallBody& body) : command_(command), body_(body) {}

  // A required value of a built-in type, or an optional one (std::optional<bool>,
  // std::optional<std::string>): absent or null is not given.
  template <class T>
  std::expected<T, std::string> get(std::string_view key) const;

  // The application's own types: `read` converts the value.
  template <class T>
  std::expected<T, std::string> get_with(std::string_view key, const Reader<T>& read) const {
    auto value = lookup(key, true);
    if (!value) return std::unexpected(value.error());
    auto out = read(**value);
    if (!out) return std::unexpected(invalid_args(key, out.error().reason));
    return std::move(*out);
  }
  template <class T>
  std::expected<std::optional<T>, std::string> get_optional_with(std::string_view key, const Reader<T>& read) const {
    auto value = lookup(key, false);
    if (!value) return std::unexpected(value.error());
    if (!*value || (*value)->is_null()) return std::optional<T>{};
    auto out = read(**value);
    if (!out) return std::unexpected(invalid_args(key, out.error().reason));
    return std::optional<T>(std::move(*out));
  }

  std::string_view command() const { return command_; }
  const CallBody& body() const { return body_; }

 private:
  // The value under `key`, nullptr when absent and not required; a failure text otherwise.
  std::expected<const json::Value*, std::string> lookup(std::string_view key, bool required) const;
  std::string invalid_args(std::string_view key, std::string_view reason) const;

  std::string command_;
  const CallBody& body_;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using type = T;
};

template <class T>
std::expected<T, std::string> Args::get(std::string_view key) const {
  if constexpr (std::is_same_v<T, ChannelId>) {
    auto text = get<std::string>(key);
    if (!text) return std::unexpected(text.error());
    auto id = parse_channel_text(*text);
    if (!id) return std::unexpected(invalid_channel_text(*text));
    return ChannelId{*id};
  } else if constexpr (IsOptional<T>::value) {
    using Inner = typename IsOptional<T>::type;
    return get_optional_with<Inner>(key, Reader<Inner>(&ValueReader<Inner>::read));
  } else {
    return get_with<T>(key, Reader<T>(&ValueReader<T>::read));
  }
}

}  // namespace ovik::webview
