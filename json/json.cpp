/*
 * A strict JSON layer. parse reads text into a Value tree and can record each value's end
 * position. The typed readers (as_*, read_record and the field builders) turn Values into C++
 * values, with error texts that name the type found and, when known, where. to_json and from_json
 * convert between Value and the Json library type. pretty and compact write Json text and refuse
 * invalid UTF-8. valid_utf8 and lossy_utf8 check and repair byte strings by the same sequence
 * rules the parser uses for strings.
 */
#include "json/json.hpp"

#include <charconv>
#include <cmath>
#include <fmt/format.h>

namespace ovik::json {

std::string Error::text() const {
  if (!at) return reason;
  return fmt::format("{} at line {} column {}", reason, at->line, at->column);
}

// A linear search over the parallel keys and items; the first matching key wins. Anything that
// isn't an object gives null.
const Value* Value::find(std::string_view key) const {
  if (kind != Kind::object) return nullptr;
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return &items[i];
  return nullptr;
}

// Objects are filled by key assignment, so where a key appears twice the later item wins.
Json Value::to_json() const {
  switch (kind) {
    case Kind::null: return nullptr;
    case Kind::boolean: return boolean;
    case Kind::integer: return integer;
    case Kind::unsigned_integer: return unsigned_integer;
    case Kind::floating: return floating;
    case Kind::string: return string;
    case Kind::array: {
      Json out = Json::array();
      for (const auto& item : items) out.push_back(item.to_json());
      return out;
    }
    case Kind::object: {
      Json out = Json::object();
      for (std::size_t i = 0; i < keys.size(); ++i) out[keys[i]] = items[i].to_json();
      return out;
    }
  }
  return nullptr;
}

// Non-negative signed integers become unsigned_integer, the same split the parser makes, so 5 has
// one representation whichever way it arrives. Discarded values become null, and binary values
// take the array kind.
Value Value::from_json(const Json& json) {
  Value v;
  switch (json.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: v.kind = Kind::null; break;
    case Json::value_t::boolean: v.kind = Kind::boolean; v.boolean = json.get<bool>(); break;
    case Json::value_t::number_integer: {
      auto n = json.get<std::int64_t>();
      if (n >= 0) {
        v.kind = Kind::unsigned_integer;
        v.unsigned_integer = static_cast<std::uint64_t>(n);
      } else {
        v.kind = Kind::integer;
        v.integer = n;
      }
      break;
    }
    case Json::value_t::number_unsigned:
      v.kind = Kind::unsigned_integer;
      v.unsigned_integer = json.get<std::uint64_t>();
      break;
    case Json::value_t::number_float: v.kind = Kind::floating; v.floating = json.get<double>(); break;
    case Json::value_t::string: v.kind = Kind::string; v.string = json.get<std::string>(); break;
    case Json::value_t::array:
    case Json::value_t::binary:
      v.kind = Kind::array;
      for (const auto& item : json) v.items.push_back(from_json(item));
      break;
    case Json::value_t::object:
      v.kind = Kind::object;
      for (const auto& [key, item] : json.items()) {
        v.keys.push_back(key);
        v.items.push_back(from_json(item));
      }
      break;
  }
  return v;
}

// ---------------------------------------------------------------- UTF-8

namespace {

// Length of the valid UTF-8 sequence at `s[i]`, or 0 when it is invalid.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  // The lead byte gives the length, the smallest code point for that length and the first bits.
  // Overlong forms, values above U+10FFFF and surrogates all give 0. For example, C0 80 decodes to
  // 0, below the minimum 0x80, and ED A0 80 decodes to D800, a surrogate.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  std::uint32_t min;
  std::uint32_t cp;
  if ((c & 0xE0) == 0xC0) { n = 2; min = 0x80; cp = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { n = 3; min = 0x800; cp = c & 0x0F; }
  else if ((c & 0xF8) == 0xF0) { n = 4; min = 0x10000; cp = c & 0x07; }
  else return 0;
  // A sequence cut off by the end of the string is invalid.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// How many bytes of an invalid sequence one U+FFFD replaces: the maximal
// prefix of a valid sequence, at least one byte (as the Unicode standard
// recommends).
std::size_t invalid_run(std::string_view s, std::size_t i) {
  // Lead bytes C2 to F4 set the allowed range of the second byte, narrowed for E0, ED, F0 and F4.
  // Any other byte is replaced alone. For example, E0 80 gives 1, because 80 is below A0, while F0
  // 90 80 41 gives 3, stopping at the 41.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) { n = 3; if (c == 0xE0) lo = 0xA0; if (c == 0xED) hi = 0x9F; }
  else if (c >= 0xF0 && c <= 0xF4) { n = 4; if (c == 0xF0) lo = 0x90; if (c == 0xF4) hi = 0x8F; }
  else return 1;
  std::size_t k = 1;
  // Only the second byte is checked against the narrowed range; the bytes after it need only be
  // continuation bytes, up to the sequence length.
  if (i + k < s.size() && b(i + k) >= lo && b(i + k) <= hi) {
    ++k;
    while (k < n && i + k < s.size() && (b(i + k) & 0xC0) == 0x80) ++k;
  }
  return k;
}

}  // namespace

// An empty string counts as valid.
bool valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = utf8_sequence(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Each maximal invalid run becomes one U+FFFD (EF BF BD), e.g. "a" E2 82 becomes "a" followed by
// one replacement character.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = utf8_sequence(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += invalid_run(bytes, i);
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

// ---------------------------------------------------------------- parser

namespace {

// The top value is at depth 0, so at most 128 nested arrays or objects are accepted; the 129th is
// rejected.
constexpr int kDepthLimit = 128;

// A single-pass recursive-descent reader over a view of the text. Errors carry `last_`, the
// position of the last consumed character, which is why each failure path consumes the offending
// character before calling fail.
class Parser {
 public:
  // With positions off, no end positions or key ends are recorded, and errors still carry last_.
  Parser(std::string_view text, ParseOptions options) : s_(text), keep_(options.positions) {}

  // One value, then only whitespace. The first trailing character is consumed so that the error
  // points at it, e.g. "1 x" fails at column 3.
  Result<Value> document() {
    Value v;
    if (auto r = value(v, 0); !r) return std::unexpected(r.error());
    skip_ws();
    if (i_ < s_.size()) {
      consume();
      return fail("trailing characters");
    }
    return v;
  }

 private:
  std::string_view s_;
  bool keep_;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;  // index of the first byte of the current line
  // The column is the 1-based byte offset within the line; {1, 0} means nothing has been consumed
  // yet.
  Position last_{1, 0};         // the last consumed character

  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }

  // The position is taken before the line count moves, so a newline is reported as the last column
  // of its own line.
  void consume() {
    last_ = Position{line_, i_ - line_start_ + 1};
    if (s_[i_] == '\n') {
      ++line_;
      line_start_ = i_ + 1;
    }
    ++i_;
  }

  std::unexpected<Error> fail(std::string reason) const {
    return std::unexpected(Error{std::move(reason), last_});
  }

  void skip_ws() {
    while (!at_end()) {
      char c = peek();
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') consume();
      else break;
    }
  }

  // A value's end is the position of its last character, e.g. the closing bracket or the last
  // digit.
  void mark(Value& v) const {
    if (keep_) v.end = last_;
  }

  Result<void> value(Value& v, int depth) {
    skip_ws();
    if (at_end()) return fail("EOF while parsing a value");
    char c = peek();
    switch (c) {
      case '{': return object(v, depth);
      case '[': return array(v, depth);
      case '"':
        v.kind = Value::Kind::string;
        if (auto r = string(v.string); !r) return r;
        mark(v);
        return {};
      case 't': return literal(v, "true", Value::Kind::boolean, true);
      case 'f': return literal(v, "false", Value::Kind::boolean, false);
      case 'n': return literal(v, "null", Value::Kind::null, false);
      default:
        // Anything else is consumed and reported as "expected value".
        if (c == '-' || (c >= '0' && c <= '9')) return number(v);
        consume();
        return fail("expected value");
    }
  }

  // Compares and consumes one character at a time, so "trux" fails at the x and "nul" at the end
  // of the text fails with EOF. Only the word itself is read here; a following "x" in "truex" is
  // left for the caller to reject.
  Result<void> literal(Value& v, std::string_view word, Value::Kind kind, bool b) {
    for (char w : word) {
      if (at_end()) return fail("EOF while parsing a value");
      char c = peek();
      consume();
      if (c != w) return fail("expected ident");
    }
    v.kind = kind;
    v.boolean = b;
    mark(v);
    return {};
  }

  // Follows the JSON number grammar: an optional minus, then 0 or digits starting 1 to 9, an
  // optional fraction and an optional exponent. "01", "1." and "-" are all rejected.
  Result<void> number(Value& v) {
    std::size_t start = i_;
    bool negative = false;
    bool integral = true;
    auto digit = [&] { return !at_end() && peek() >= '0' && peek() <= '9'; };
    if (peek() == '-') {
      negative = true;
      consume();
    }
    if (!digit()) {
      if (at_end()) return fail("EOF while parsing a value");
      consume();
      return fail("invalid number");
    }
    if (peek() == '0') {
      consume();
      if (digit()) {
        consume();
        return fail("invalid number");
      }
    } else {
      while (digit()) consume();
    }
    if (!at_end() && peek() == '.') {
      integral = false;
      consume();
      if (!digit()) {
        if (at_end()) return fail("EOF while parsing a value");
        consume();
        return fail("invalid number");
      }
      while (digit()) consume();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      integral = false;
      consume();
      if (!at_end() && (peek() == '+' || peek() == '-')) consume();
      if (!digit()) {
        if (at_end()) return fail("EOF while parsing a value");
        consume();
        return fail("invalid number");
      }
      while (digit()) consume();
    }
    // The slice includes the minus sign, so from_chars reads signed values whole.
    std::string_view text = s_.substr(start, i_ - start);
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (integral) {
      if (negative) {
        std::int64_t n = 0;
        auto [p, ec] = std::from_chars(first, last, n);
        if (ec == std::errc() && p == last) {
          if (n == 0) {
            // Integer -0 is kept as the float -0.0, so the sign is not lost.
            v.kind = Value::Kind::floating;  // "-0" keeps its sign as a float
            v.floating = -0.0;
          } else {
            v.kind = Value::Kind::integer;
            v.integer = n;
          }
          mark(v);
          return {};
        }
      } else {
        // Above UINT64_MAX from_chars fails, e.g. "18446744073709551616", and the text is then
        // read as the double 1.8446744073709552e19.
        std::uint64_t n = 0;
        auto [p, ec] = std::from_chars(first, last, n);
        if (ec == std::errc() && p == last) {
          v.kind = Value::Kind::unsigned_integer;
          v.unsigned_integer = n;
          mark(v);
          return {};
        }
      }
      // Beyond 64 bits: read as a float, like other readers do.
    }
    double d = 0;
    auto [p, ec] = std::from_chars(first, last, d);
    // Values too large for a double, such as "1e400", fail here with "number out of range".
    if (ec != std::errc() || p != last || !std::isfinite(d)) return fail("number out of range");
    v.kind = Value::Kind::floating;
    v.floating = d;
    mark(v);
    return {};
  }

  // Exactly four hexadecimal digits, in either case, are read most significant first.
  Result<unsigned> hex4() {
    unsigned cp = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return fail("EOF while parsing a string");
      char c = peek();
      consume();
      cp <<= 4;
      if (c >= '0' && c <= '9') cp |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') cp |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') cp |= static_cast<unsigned>(c - 'A' + 10);
      else return fail("invalid escape");
    }
    return cp;
  }

  // Writes 1 to 4 bytes depending on the size of the code point. The escape handling makes sure
  // only non-surrogate values up to 0x10FFFF reach it.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Reads a string starting at its opening quote; leaves the closing quote as
  // the last consumed character.
  Result<void> string(std::string& out) {
    // The output is cleared, so a reused key buffer starts empty.
    consume();  // the opening quote
    out.clear();
    while (true) {
      if (at_end()) return fail("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        consume();
        return {};
      }
      // Raw bytes below 0x20 must be escaped inside strings.
      if (c < 0x20) {
        consume();
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c == '\\') {
        consume();
        if (at_end()) return fail("EOF while parsing a string");
        char e = peek();
        consume();
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            auto hi = hex4();
            if (!hi) return std::unexpected(hi.error());
            std::uint32_t cp = *hi;
            // A low surrogate that comes first is rejected.
            if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
                if (!at_end()) consume();
                return fail("unexpected end of hex escape");
              }
              consume();
              consume();
              auto lo = hex4();
              if (!lo) return std::unexpected(lo.error());
              if (*lo < 0xDC00 || *lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
              // Joins the surrogate pair, e.g. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
              // 0x1F600.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
            }
            append_utf8(out, cp);
            break;
          }
          default: return fail("invalid escape");
        }
        continue;
      }
      // Unescaped bytes are checked as whole UTF-8 sequences and copied unchanged.
      std::size_t n = utf8_sequence(s_, i_);
      if (n == 0) {
        consume();
        return fail("invalid unicode code point");
      }
      out.append(s_.substr(i_, n));
      for (std::size_t k = 0; k < n; ++k) consume();
    }
  }

  // The depth check comes before the bracket is consumed; the consume only sets the error
  // position. "[]" is accepted, and "[1,]" fails with "trailing comma".
  Result<void> array(Value& v, int depth) {
    if (depth >= kDepthLimit) {
      consume();
      return fail("recursion limit exceeded");
    }
    consume();  // [
    v.kind = Value::Kind::array;
    skip_ws();
    if (at_end()) return fail("EOF while parsing a list");
    if (peek() == ']') {
      consume();
      mark(v);
      return {};
    }
    while (true) {
      Value item;
      if (auto r = value(item, depth + 1); !r) return r;
      v.items.push_back(std::move(item));
      skip_ws();
      if (at_end()) return fail("EOF while parsing a list");
      char c = peek();
      consume();
      if (c == ']') break;
      if (c != ',') return fail("expected `,` or `]`");
      skip_ws();
      if (!at_end() && peek() == ']') {
        consume();
        return fail("trailing comma");
      }
    }
    mark(v);
    return {};
  }

  // Keys are read as strings; repeated keys are all kept in order here, and read_record reports
  // them. key_end is the position of the key's closing quote.
  Result<void> object(Value& v, int depth) {
    if (depth >= kDepthLimit) {
      consume();
      return fail("recursion limit exceeded");
    }
    consume();  // {
    v.kind = Value::Kind::object;
    skip_ws();
    if (at_end()) return fail("EOF while parsing an object");
    if (peek() == '}') {
      consume();
      mark(v);
      return {};
    }
    while (true) {
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != '"') {
        consume();
        return fail("key must be a string");
      }
      std::string key;
      if (auto r = string(key); !r) return r;
      Position key_end = last_;
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != ':') {
        consume();
        return fail("expected `:`");
      }
      consume();
      Value item;
      if (auto r = value(item, depth + 1); !r) return r;
      // Keys are stored only after their value parsed, so keys and items always have the same
      // length.
      v.keys.push_back(std::move(key));
      if (keep_) v.key_ends.push_back(key_end);
      v.items.push_back(std::move(item));
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      char c = peek();
      consume();
      if (c == '}') break;
      if (c != ',') return fail("expected `,` or `}`");
      skip_ws();
      if (!at_end() && peek() == '}') {
        consume();
        return fail("trailing comma");
      }
    }
    mark(v);
    return {};
  }
};

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Writes fixed notation and falls back to fmt when to_chars fails. A whole number gets ".0"
// appended, so 3.0 shows as "3.0", not "3".
std::string float_text(double d) {
  char buf[400];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string out = ec == std::errc() ? std::string(buf, p) : fmt::format("{}", d);
  if (std::isfinite(d) && out.find('.') == std::string::npos) out += ".0";
  return out;
}

}  // namespace

Result<Value> parse(std::string_view text, ParseOptions options) {
  return Parser(text, options).document();
}

// ---------------------------------------------------------------- typed readers

std::string describe(const Value& value) {
  // Both integer kinds read "integer", so error texts don't depend on how a number was stored.
  switch (value.kind) {
    case Value::Kind::null: return "null";
    case Value::Kind::boolean: return fmt::format("boolean `{}`", value.boolean ? "true" : "false");
    case Value::Kind::integer: return fmt::format("integer `{}`", value.integer);
    case Value::Kind::unsigned_integer: return fmt::format("integer `{}`", value.unsigned_integer);
    case Value::Kind::floating: return fmt::format("floating point `{}`", float_text(value.floating));
    case Value::Kind::string: return "string " + debug_quote(value.string);
    case Value::Kind::array: return "sequence";
    case Value::Kind::object: return "map";
  }
  return "value";
}

// The error position is the value's recorded end, so values parsed without positions give errors
// without a place.
Error invalid_type(const Value& value, std::string_view expected) {
  return Error{fmt::format("invalid type: {}, expected {}", describe(value), expected), value.end};
}

Error invalid_value(const Value& value, std::string_view expected) {
  return Error{fmt::format("invalid value: {}, expected {}", describe(value), expected), value.end};
}

Result<std::string> as_string(const Value& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.string;
}

Result<bool> as_bool(const Value& value) {
  if (value.kind != Value::Kind::boolean) return std::unexpected(invalid_type(value, "a boolean"));
  return value.boolean;
}

namespace {

// Negative integers count as a wrong value, not a wrong type; floats and non-numbers count as a
// wrong type. For example, 70000 read as u16 gives "invalid value: integer `70000`, expected u16".
Result<std::uint64_t> unsigned_in(const Value& value, std::uint64_t max, std::string_view name) {
  switch (value.kind) {
    case Value::Kind::unsigned_integer:
      if (value.unsigned_integer > max) return std::unexpected(invalid_value(value, name));
      return value.unsigned_integer;
    case Value::Kind::integer: return std::unexpected(invalid_value(value, name));
    default: return std::unexpected(invalid_type(value, name));
  }
}

}  // namespace

Result<std::uint16_t> as_u16(const Value& value) {
  auto n = unsigned_in(value, UINT16_MAX, "u16");
  if (!n) return std::unexpected(n.error());
  return static_cast<std::uint16_t>(*n);
}

Result<std::uint32_t> as_u32(const Value& value) {
  auto n = unsigned_in(value, UINT32_MAX, "u32");
  if (!n) return std::unexpected(n.error());
  return static_cast<std::uint32_t>(*n);
}

Result<std::uint64_t> as_u64(const Value& value) { return unsigned_in(value, UINT64_MAX, "u64"); }

// Unsigned values above INT64_MAX are rejected as invalid values, not wrapped round.
Result<std::int64_t> as_i64(const Value& value) {
  switch (value.kind) {
    case Value::Kind::integer: return value.integer;
    case Value::Kind::unsigned_integer:
      if (value.unsigned_integer > static_cast<std::uint64_t>(INT64_MAX))
        return std::unexpected(invalid_value(value, "i64"));
      return static_cast<std::int64_t>(value.unsigned_integer);
    default: return std::unexpected(invalid_type(value, "i64"));
  }
}

Result<std::vector<std::string>> as_string_list(const Value& value) {
  return as_list<std::string>(value, as_string);
}

// Members are matched to fields by name in document order, and the first matching field reads each
// one. Unknown members are ignored. A repeated known member fails at its key's end, when that was
// recorded. Reading stops at the first failing field, and earlier fields keep what they wrote.
// Missing required fields are checked only after all members are read.
Result<void> read_record(const Value& value, std::string_view expecting, std::span<const Field> fields) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, expecting));
  std::vector<bool> seen(fields.size(), false);
  for (std::size_t m = 0; m < value.keys.size(); ++m) {
    for (std::size_t f = 0; f < fields.size(); ++f) {
      if (fields[f].name != value.keys[m]) continue;
      if (seen[f]) {
        std::optional<Position> at;
        if (m < value.key_ends.size()) at = value.key_ends[m];
        return std::unexpected(Error{fmt::format("duplicate field `{}`", fields[f].name), at});
      }
      seen[f] = true;
      if (auto r = fields[f].read(value.items[m]); !r) return r;
      break;
    }
  }
  for (std::size_t f = 0; f < fields.size(); ++f) {
    if (fields[f].required && !seen[f])
      return std::unexpected(Error{fmt::format("missing field `{}`", fields[f].name), value.end});
  }
  return {};
}

// The field keeps a reference to `out`, so `out` must outlive any read_record that uses it.
Field text_field(std::string_view name, std::string& out, bool required) {
  return Field{name, required, [&out](const Value& v) -> Result<void> {
                 auto s = as_string(v);
                 if (!s) return std::unexpected(s.error());
                 out = std::move(*s);
                 return {};
               }};
}

Field bool_field(std::string_view name, bool& out, bool required) {
  return Field{name, required, [&out](const Value& v) -> Result<void> {
                 auto b = as_bool(v);
                 if (!b) return std::unexpected(b.error());
                 out = *b;
                 return {};
               }};
}

// ---------------------------------------------------------------- writer

namespace {

// The strict handler throws on invalid UTF-8, and every exception becomes that one message.
// Non-ASCII text is written as UTF-8, not escaped. An indent of -1 gives one line and 2 gives
// pretty output.
Result<std::string> dump(const Json& value, int indent) {
  try {
    return value.dump(indent, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return std::unexpected(Error{"text contains invalid UTF-8 characters", std::nullopt});
  }
}

}  // namespace

Result<std::string> pretty(const Json& value) { return dump(value, 2); }
Result<std::string> compact(const Json& value) { return dump(value, -1); }

}  // namespace ovik::json
