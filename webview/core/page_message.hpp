#pragma once
// Messages from the native side to a page, in the two forms a batch of them can
// take: the layout in a buffer shared with the web-process extension (channel bytes
// as they are), and the script text that hands the batch to the bridge's `__receive`
// (see bridge.js; channel bytes as base64), used when the extension is not there.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

// The batch as the web-process extension receives it: the JSON text of every message
// that is not channel bytes, one after the other at the start of the buffer, then each
// message's bytes; one entry per message, in order.
struct FrameEntry {
  enum class Kind : std::uint8_t { bytes = 0, json = 1 };
  Kind kind = Kind::bytes;
  std::uint32_t channel = 0;  // bytes only
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};
struct FrameBatch {
  std::vector<FrameEntry> entries;
  std::string texts;     // the JSON texts, as they go at the start of the buffer
  std::size_t size = 0;  // bytes of buffer the batch takes
};
FrameBatch plan_frames(std::span<const PageMessage> messages);
// Copies the texts and bytes to `out`, which holds at least `batch.size` bytes.
void write_frames(const FrameBatch& batch, std::span<const PageMessage> messages, char* out);

void append_base64(std::string& out, std::string_view bytes);
void append_json_string(std::string& out, std::string_view text);

}  // namespace ovik::webview
