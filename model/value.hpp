// Generic immutable values: null, bool, number, string, list and ordered map.
//
// Files, recovery storage and the clipboard arrive as values before validation turns them into
// records; unknown keys and `meta` maps stay values for the life of a record so that they survive
// load, edit and save. Lists and maps are shared, never mutated after construction: copying a
// value is cheap and two values built from the same parse share their children.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lumbra {

class Value;
using ValueList = std::vector<Value>;

/// An ordered map: keys in insertion order, unique by construction of the reader and validator.
/// Two maps are equal when they hold the same keys with equal values, in any order: files write
/// keys in a canonical order, so order carries no meaning.
struct Fields : std::vector<std::pair<std::string, Value>> {
  using vector::vector;
  friend bool operator==(const Fields& a, const Fields& b);
};

class Value {
public:
  enum class Type : std::uint8_t { Null, Bool, Number, String, List, Map };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  Value(double d) : data_(d) {}
  Value(int i) : data_(static_cast<double>(i)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  // Built as non-const objects so that a sole owner may release parts early (see releaseItem).
  Value(ValueList list) : data_(ListPtr(std::make_shared<ValueList>(std::move(list)))) {}
  Value(Fields fields) : data_(MapPtr(std::make_shared<Fields>(std::move(fields)))) {}

  [[nodiscard]] Type type() const { return static_cast<Type>(data_.index()); }
  [[nodiscard]] bool isNull() const { return type() == Type::Null; }
  [[nodiscard]] bool isBool() const { return type() == Type::Bool; }
  [[nodiscard]] bool isNumber() const { return type() == Type::Number; }
  [[nodiscard]] bool isString() const { return type() == Type::String; }
  [[nodiscard]] bool isList() const { return type() == Type::List; }
  [[nodiscard]] bool isMap() const { return type() == Type::Map; }
  [[nodiscard]] bool isScalar() const { return type() <= Type::String; }

  // Accessors assume the matching type; check first.
  [[nodiscard]] bool asBool() const { return std::get<bool>(data_); }
  [[nodiscard]] double asNumber() const { return std::get<double>(data_); }
  [[nodiscard]] const std::string& asString() const { return std::get<std::string>(data_); }
  [[nodiscard]] const ValueList& asList() const { return *std::get<ListPtr>(data_); }
  [[nodiscard]] const Fields& asMap() const { return *std::get<MapPtr>(data_); }

  /// The value of `key` in a map, or nullptr when this is not a map or the key is absent.
  [[nodiscard]] const Value* find(std::string_view key) const;

  /// For a map whose storage nothing else shares: the value of `key`, writable, so that a sole
  /// owner can release what it has converted. nullptr when shared, absent or not a map.
  [[nodiscard]] Value* soleOwnerField(std::string_view key);

  /// For a list whose storage nothing else shares: item `i` becomes null, freeing it unless it is
  /// shared too. Returns false (and changes nothing) when the list's storage is shared. Readers
  /// converting a large document use it to keep only one copy of each part alive at a time.
  bool releaseItem(std::size_t i);

  /// Structural equality (numbers compare as doubles; NaN equals NaN; map key order is ignored).
  friend bool operator==(const Value& a, const Value& b);

  /// True when both values share the same list or map storage, or are equal scalars.
  friend bool identical(const Value& a, const Value& b);

private:
  using ListPtr = std::shared_ptr<const ValueList>;
  using MapPtr = std::shared_ptr<const Fields>;
  std::variant<std::monostate, bool, double, std::string, ListPtr, MapPtr> data_;
};

/// The value of `key` in `fields`, or nullptr.
[[nodiscard]] const Value* findField(const Fields& fields, std::string_view key);

/// Type name used in validation messages ("a string", "a list", ...).
[[nodiscard]] std::string_view describeType(const Value& v);

/// Compact JSON text for a value (used in messages and by the page protocol).
[[nodiscard]] std::string toJson(const Value& v);
/// Appends `s` as a JSON string: quoted and escaped, a byte that does not start well-formed UTF-8
/// written as U+FFFD (so that whatever is written reads back).
void appendJsonString(std::string& out, std::string_view s);
/// The value of JSON text (object keys in the text's order; a repeated key keeps its last value).
/// Throws `Error` "Not valid JSON: " followed by the parser's message.
[[nodiscard]] Value fromJsonText(std::string_view text);

/// Three-way comparison of two UTF-8 strings by their UTF-16 code units, the order that string
/// sorting in the page and the file format's key order use.
[[nodiscard]] int compareUtf16(std::string_view a, std::string_view b);

/// Number of UTF-16 code units of a UTF-8 string (the length the page would report).
[[nodiscard]] std::size_t utf16Length(std::string_view s);

} // namespace lumbra
