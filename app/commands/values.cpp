/*
 * Gives each value type the name used in messages, and reads the Gotify settings record from JSON
 * field by field into one struct.
 */
#include "app/commands/values.hpp"

namespace ovik::app {

std::string_view value_type_name(ValueType type) {
  switch (type) {
    case ValueType::none: return "none";
    case ValueType::text: return "text";
    case ValueType::boolean: return "boolean";
    case ValueType::u16: return "u16";
    case ValueType::u32: return "u32";
    case ValueType::u64: return "u64";
    case ValueType::optional_boolean: return "optional boolean";
    case ValueType::optional_text: return "optional text";
    case ValueType::text_list: return "list of texts";
    case ValueType::var_list: return "list of Var";
    case ValueType::any_json: return "any JSON";
    case ValueType::settings: return "Settings";
    case ValueType::channel: return "channel";
  }
  // Reached only by a value outside the listed enumerators, since the switch has no default.
  return "?";
}

json::Result<GotifySettings> read_gotify_settings(const json::Value& value) {
  GotifySettings out;
  // Every field passes false, which matches the header's "every member optional", so a missing
  // member keeps the struct default: sound stays true and min_priority stays 0. min_priority has
  // its own reader that takes a signed 64-bit integer. A failure in it or in any other field ends
  // the whole read with that error.
  auto read = json::read_record(
      value, "struct Settings",
      {json::bool_field("enabled", out.enabled, false), json::text_field("server", out.server, false),
       json::text_field("client_token", out.client_token, false),
       json::text_field("app_token", out.app_token, false), json::bool_field("sound", out.sound, false),
       json::Field{"min_priority", false, [&](const json::Value& v) -> json::Result<void> {
                     auto n = json::as_i64(v);
                     if (!n) return std::unexpected(n.error());
                     out.min_priority = *n;
                     return {};
                   }}});
  if (!read) return std::unexpected(read.error());
  return out;
}

}  // namespace ovik::app
