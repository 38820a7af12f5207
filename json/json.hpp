#pragma once
// The strict JSON reader every subsystem shares, and the writer of the files.
//
// nlohmann-json reports no positions for values and silently keeps the last of
// two equal keys, so the reader is our own: it tracks the line and column of
// every value, keeps duplicate keys for the record readers to refuse, and keeps
// 64-bit integers exact. Reason texts follow one style throughout
// ("invalid type: null, expected a string at line 3 column 17").

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ovik::json {

// The value type of the writer and of pass-through answers; keeps key order.
using Json = nlohmann::ordered_json;

// 1-based line and column of a character of the text.
struct Position {
  std::size_t line = 0;
  std::size_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// A fault of the reader: its reason, and where it was found when the value
// came from a text whose positions were kept.
struct Error {
  std::string reason;
  std::optional<Position> at;
  // "reason at line L column C", or the reason alone.
  std::string text() const;
};

template <class T>
using Result = std::expected<T, Error>;

// One parsed JSON value.
class Value {
 public:
  enum class Kind { null, boolean, integer, unsigned_integer, floating, string, array, object };

  Kind kind = Kind::null;
  bool boolean = false;
  std::int64_t integer = 0;        // Kind::integer (negative numbers)
  std::uint64_t unsigned_integer = 0;  // Kind::unsigned_integer (0 and up)
  double floating = 0;
  std::string string;
  std::vector<Value> items;            // array elements, or object member values
  std::vector<std::string> keys;       // object member names, parallel to items
  std::vector<Position> key_ends;      // where each member name ends (kept positions only)
  std::optional<Position> end;         // the value's last character (kept positions only)

  bool is_null() const { return kind == Kind::null; }
  bool is_object() const { return kind == Kind::object; }
  bool is_array() const { return kind == Kind::array; }
  bool is_string() const { return kind == Kind::string; }
  bool is_number() const {
    return kind == Kind::integer || kind == Kind::unsigned_integer || kind == Kind::floating;
  }

  // The first member named `key` of an object; nothing for other kinds.
  const Value* find(std::string_view key) const;

  Json to_json() const;
  static Value from_json(const Json& json);
};

struct ParseOptions {
  // Keep positions so that faults name their place in the text.
  bool positions = true;
};

// Parses one JSON document; only white space may follow it.
Result<Value> parse(std::string_view text, ParseOptions options = {});

// serde-style description of an unexpected value: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Value& value);

// Faults anchored at a value's end position (when it has one).
Error invalid_type(const Value& value, std::string_view expected);
Error invalid_value(const Value& value, std::string_view expected);

// Typed readers.
Result<std::string> as_string(const Value& value);
Result<bool> as_bool(const Value& value);
Result<std::uint16_t> as_u16(const Value& value);
Result<std::uint32_t> as_u32(const Value& value);
Result<std::uint64_t> as_u64(const Value& value);
Result<std::int64_t> as_i64(const Value& value);
Result<std::vector<std::string>> as_string_list(const Value& value);

// A list whose elements `read` converts; the first failing element ends it.
template <class T>
Result<std::vector<T>> as_list(const Value& value, const std::function<Result<T>(const Value&)>& read) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.items.size());
  for (const auto& item : value.items) {
    auto one = read(item);
    if (!one) return std::unexpected(one.error());
    out.push_back(std::move(*one));
  }
  return out;
}

// One member of a record: its name, whether it must be present, and what to
// do with its value.
struct Field {
  std::string_view name;
  bool required = true;
  std::function<Result<void>(const Value&)> read;
};

// Reads an object into `fields`: members are matched by exact name, others
// skipped; a member given twice is refused ("duplicate field `x`") and a
// missing required one too ("missing field `x`"). `expecting` names the record
// in the text for a value that is not an object, e.g. "struct LaptopConfig".
Result<void> read_record(const Value& value, std::string_view expecting, std::span<const Field> fields);
inline Result<void> read_record(const Value& value, std::string_view expecting,
                                std::initializer_list<Field> fields) {
  return read_record(value, expecting, std::span<const Field>(fields.begin(), fields.size()));
}

// Field helpers for the common member types.
Field text_field(std::string_view name, std::string& out, bool required = true);
Field bool_field(std::string_view name, bool& out, bool required = true);

// The writer. `pretty` is the two-space form of the files (no line feed at the
// end); both refuse text that is not valid UTF-8.
Result<std::string> pretty(const Json& value);
Result<std::string> compact(const Json& value);

// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool valid_utf8(std::string_view bytes);

}  // namespace ovik::json
