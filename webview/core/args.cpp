/*
 * Holds the out-of-line parts of call argument decoding: parsing a JSON body and finding a key's
 * value with the failure texts pages see. The header's template getters all go through lookup and
 * invalid_args.
 */
#include "webview/core/args.hpp"

namespace ovik::webview {

json::Result<CallBody> CallBody::parse(std::string_view text) {
  auto value = json::parse(text, json::ParseOptions{.positions = false});
  if (!value) return std::unexpected(value.error());
  return CallBody::from_json(std::move(*value));
}

std::string Args::invalid_args(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reason);
}

std::expected<const json::Value*, std::string> Args::lookup(std::string_view key, bool required) const {
  if (body_.is_bytes()) {
    // A bytes body fails every key lookup, required or not.
    return std::unexpected(invalid_args(key, "command " + command_ + " expected a value for key " +
                                                 std::string(key) + " but the IPC call used a bytes payload"));
  }
  // json() is non-null here because a body that is not bytes holds a json::Value.
  const json::Value* value = body_.json()->find(key);
  if (!value && required) {
    return std::unexpected(
        invalid_args(key, "command " + command_ + " missing required key " + std::string(key)));
  }
  return value;
}

}  // namespace ovik::webview
