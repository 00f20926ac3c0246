// Generic immutable values: null, bool, number, string, list and ordered map.
//
// Files, recovery storage and the clipboard arrive as values before validation turns them into
// records; unknown keys and `meta` maps stay values for the life of a record so that they survive
// load, edit and save. Lists and maps are shared, never mutated after construction: copying a
// value is cheap and two values built from the same parse share their children.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace lumbra {

class Value;
using ValueList = std::vector<Value>;
class DeferredList;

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
  /// A list whose items are read when asked for (see DeferredList).
  explicit Value(std::shared_ptr<const DeferredList> list) : data_(std::move(list)) {}

  [[nodiscard]] Type type() const {
    const std::size_t i = data_.index();
    return i == kDeferredIndex ? Type::List : static_cast<Type>(i);
  }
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
  [[nodiscard]] const ValueList& asList() const {
    if (const auto* list = std::get_if<ListPtr>(&data_)) return **list;
    return deferredItems();
  }
  /// For a list read from JSON text whose items are not read yet: that list, to read them one at
  /// a time. nullptr for any other value.
  [[nodiscard]] const DeferredList* deferredList() const;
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
  using DeferredPtr = std::shared_ptr<const DeferredList>;
  static constexpr std::size_t kDeferredIndex = 6;
  [[nodiscard]] const ValueList& deferredItems() const;
  /// The storage of a list, whichever form it has (for identity).
  [[nodiscard]] const void* listStorage() const;
  std::variant<std::monostate, bool, double, std::string, ListPtr, MapPtr, DeferredPtr> data_;
  static_assert(std::is_same_v<std::variant_alternative_t<kDeferredIndex, decltype(data_)>, DeferredPtr>,
                "type() maps this alternative to Type::List");
};

/// The items of a long JSON array, found well-formed when the text was read but made into values
/// only when asked for. A reader that converts the items one at a time (a large diagram's records)
/// then never holds them all as values at once: for 50,000 records those take some 80 MB, several
/// times the text. Asking for the whole list reads it once and keeps it.
class DeferredList {
public:
  /// `text`: the array's text, from its '[' to its ']'; `items`: where each item's text starts and
  /// how long it is; `depth`: how deep the array sits in the text it came from.
  DeferredList(std::string text, std::vector<std::pair<std::size_t, std::size_t>> items, int depth);

  [[nodiscard]] std::size_t size() const { return items_.size(); }
  /// Item `i`, read anew from the text on every call.
  [[nodiscard]] Value item(std::size_t i) const;
  /// All the items, read on the first call (in parts on several threads when long).
  [[nodiscard]] const ValueList& items() const;

private:
  std::string text_;
  std::vector<std::pair<std::size_t, std::size_t>> items_;
  int depth_;
  mutable std::once_flag read_;
  mutable ValueList values_;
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
/// An array of a megabyte or more comes as a deferred list (see DeferredList).
/// Throws `Error` "Not valid JSON: " followed by the parser's message.
[[nodiscard]] Value fromJsonText(std::string_view text);

/// Three-way comparison of two UTF-8 strings by their UTF-16 code units, the order that string
/// sorting in the page and the file format's key order use.
[[nodiscard]] int compareUtf16(std::string_view a, std::string_view b);

/// Number of UTF-16 code units of a UTF-8 string (the length the page would report).
[[nodiscard]] std::size_t utf16Length(std::string_view s);

} // namespace lumbra
