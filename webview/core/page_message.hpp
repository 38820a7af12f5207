#pragma once
// Messages from the native side to a page, and the script text that hands a
// batch of them to the bridge's `__receive` (see bridge.js). Channel bytes travel
// as base64, which the page turns into a Uint8Array.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace ovik::webview {

// The text form of a channel handle in command arguments: "__CHANNEL__:<id>".
inline constexpr std::string_view channel_prefix = "__CHANNEL__:";
std::string channel_text(std::uint32_t id);
std::optional<std::uint32_t> parse_channel_text(std::string_view text);
// "invalid channel value `{}`, expected a string in the `__CHANNEL__:ID` format"
std::string invalid_channel_text(std::string_view text);

struct EventMessage {
  std::string event;
  std::string payload_json;  // JSON text
};
struct DragDropMessage {
  std::string payload_json;
};
struct ChannelBytes {
  std::uint32_t id = 0;
  std::string bytes;
};
struct ChannelJson {
  std::uint32_t id = 0;
  std::string json;  // JSON text
};
using PageMessage = std::variant<EventMessage, DragDropMessage, ChannelBytes, ChannelJson>;

// Appends the JSON form of one message to `out`.
void append_message(std::string& out, const PageMessage& message);
// The whole script for a batch (in order); empty for no messages.
std::string receive_script(std::span<const PageMessage> messages);

void append_base64(std::string& out, std::string_view bytes);
void append_json_string(std::string& out, std::string_view text);

}  // namespace ovik::webview
