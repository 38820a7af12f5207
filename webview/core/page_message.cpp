/*
 * Encodes native-to-page messages and handles channel handle text. append_message writes each
 * variant as one JSON object, channel bytes as base64, and receive_script wraps a batch of those
 * objects in one bridge call. For the shared buffer, plan_frames first lays out the JSON of every
 * message that is not bytes, then places each bytes message after all the texts; write_frames must
 * get the same messages in the same order to copy them. Payload and json fields are inserted as
 * given, so they must already be JSON text.
 */
#include "webview/core/page_message.hpp"

#include <charconv>
#include <cstring>

namespace ovik::webview {

std::string channel_text(std::uint32_t id) { return std::string(channel_prefix) + std::to_string(id); }

std::optional<std::uint32_t> parse_channel_text(std::string_view text) {
  if (!text.starts_with(channel_prefix)) return std::nullopt;
  text.remove_prefix(channel_prefix.size());
  // Ten digits is the width of the largest uint32; from_chars then refuses larger values, and the
  // bare prefix or a sign fails.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint32_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // Trailing characters refuse the text, e.g. "__CHANNEL__:12x".
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

std::string invalid_channel_text(std::string_view text) {
  return "invalid channel value `" + std::string(text) + "`, expected a string in the `" +
         std::string(channel_prefix) + "ID` format";
}

void append_base64(std::string& out, std::string_view bytes) {
  static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  std::size_t at = out.size();
  // (n + 2) / 3 * 4 rounds up to whole groups of four: 4 bytes take 8 characters.
  out.resize(at + (n + 2) / 3 * 4);
  char* o = out.data() + at;
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    // Three bytes form 24 bits, written as four 6-bit table indexes.
    std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    *o++ = table[v >> 18];
    *o++ = table[(v >> 12) & 63];
    *o++ = table[(v >> 6) & 63];
    *o++ = table[v & 63];
  }
  // One leftover byte gives two characters plus "==", two give three characters plus "=".
  if (i < n) {
    std::uint32_t v = p[i] << 16;
    if (i + 1 < n) v |= p[i + 1] << 8;
    *o++ = table[v >> 18];
    *o++ = table[(v >> 12) & 63];
    *o++ = i + 1 < n ? table[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void append_message(std::string& out, const PageMessage& message) {
  struct Visitor {
    std::string& out;
    void operator()(const EventMessage& m) {
      out += R"({"type":"event","event":)";
      append_json_string(out, m.event);
      out += R"(,"payload":)";
      // An empty payload is sent as null; the dragdrop payload below has no such fallback.
      out += m.payload_json.empty() ? "null" : m.payload_json;
      out += '}';
    }
    void operator()(const DragDropMessage& m) {
      out += R"({"type":"dragdrop","payload":)";
      out += m.payload_json;
      out += '}';
    }
    void operator()(const ChannelBytes& m) {
      out += R"({"type":"channel","id":)";
      out += std::to_string(m.id);
      out += R"(,"bytes":")";
      append_base64(out, m.bytes);
      out += "\"}";
    }
    void operator()(const ChannelJson& m) {
      out += R"({"type":"channel","id":)";
      out += std::to_string(m.id);
      out += R"(,"json":)";
      out += m.json;
      out += '}';
    }
  };
  std::visit(Visitor{out}, message);
}

FrameBatch plan_frames(std::span<const PageMessage> messages) {
  FrameBatch batch;
  batch.entries.reserve(messages.size());
  std::size_t bytes = 0;
  for (const auto& m : messages) {
    if (auto* b = std::get_if<ChannelBytes>(&m)) {
      // The offset is first counted from the start of the bytes area because the total text length
      // is not known yet.
      batch.entries.push_back({FrameEntry::Kind::bytes, b->id, bytes, b->bytes.size()});
      bytes += b->bytes.size();
    } else {
      std::size_t at = batch.texts.size();
      append_message(batch.texts, m);
      // JSON entries carry channel 0 and an offset into texts, which is already the buffer offset.
      batch.entries.push_back({FrameEntry::Kind::json, 0, at, batch.texts.size() - at});
    }
  }
  // Shifts bytes offsets past the texts: with 30 bytes of text and bytes messages of 5 and 7,
  // offsets become 30 and 35 and size is 42.
  for (auto& e : batch.entries)
    if (e.kind == FrameEntry::Kind::bytes) e.offset += batch.texts.size();
  batch.size = batch.texts.size() + bytes;
  return batch;
}

void write_frames(const FrameBatch& batch, std::span<const PageMessage> messages, char* out) {
  if (!batch.texts.empty()) std::memcpy(out, batch.texts.data(), batch.texts.size());
  // Entries and messages match index by index only when this is the span given to plan_frames.
  for (std::size_t i = 0; i < messages.size() && i < batch.entries.size(); ++i) {
    const auto& e = batch.entries[i];
    // Zero-length bytes are skipped, leaving nothing to copy.
    if (auto* b = std::get_if<ChannelBytes>(&messages[i]); b && e.kind == FrameEntry::Kind::bytes && e.length)
      std::memcpy(out + e.offset, b->bytes.data(), e.length);
  }
}

std::string receive_script(std::span<const PageMessage> messages) {
  if (messages.empty()) return {};
  // When the bridge object is missing, the script does nothing.
  std::string out = R"(window.__OVIK__&&window.__OVIK__.__receive({"type":"batch","messages":[)";
  bool first = true;
  for (const auto& m : messages) {
    if (!first) out += ',';
    first = false;
    append_message(out, m);
  }
  out += "]});";
  return out;
}

}  // namespace ovik::webview
