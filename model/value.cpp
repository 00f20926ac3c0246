/*
 * Implements map lookup, early release of solely owned parts, structural equality and identity,
 * compact JSON writing, and the UTF-16 ordering and length helpers. Map lookups scan the fields in
 * order. The release methods write through const storage only when the `shared_ptr` use count is
 * one, so a reader converting a large document can drop parts it has finished. Equality first
 * checks whether two values share storage, and compares contents only when they do not. JSON
 * strings are copied in unescaped runs, and non-finite numbers are written as null.
 */
#include "model/value.hpp"

#include "model/number_format.hpp"
#include "model/utf8.hpp"

#include <algorithm>
#include <cmath>

namespace lumbra {

const Value* Value::find(std::string_view key) const {
  if (!isMap()) return nullptr;
  return findField(asMap(), key);
}

// A use count of one means this value holds the only reference, so the change cannot be seen
// elsewhere.
Value* Value::soleOwnerField(std::string_view key) {
  if (!isMap() || std::get<MapPtr>(data_).use_count() != 1) return nullptr;
  // The storage was created non-const and no one else can see it.
  auto& fields = const_cast<Fields&>(asMap());
  for (auto& [k, v] : fields)
    if (k == key) return &v;
  return nullptr;
}

const DeferredList* Value::deferredList() const {
  const auto* list = std::get_if<DeferredPtr>(&data_);
  return list ? list->get() : nullptr;
}

const ValueList& Value::deferredItems() const { return std::get<DeferredPtr>(data_)->items(); }

const void* Value::listStorage() const {
  if (const auto* list = std::get_if<ListPtr>(&data_)) return list->get();
  if (const auto* list = std::get_if<DeferredPtr>(&data_)) return list->get();
  return nullptr;
}

// Returns false for deferred lists, shared lists and an out-of-range index. On success only this
// slot becomes null; items shared with other values stay alive.
bool Value::releaseItem(std::size_t i) {
  // A deferred list's items are not held as values: there is nothing to release.
  const auto* list = std::get_if<ListPtr>(&data_);
  if (list == nullptr || list->use_count() != 1 || i >= (*list)->size()) return false;
  const_cast<ValueList&>(asList())[i] = Value();
  return true;
}

const Value* findField(const Fields& fields, std::string_view key) {
  for (const auto& [k, v] : fields)
    if (k == key) return &v;
  return nullptr;
}

// Same-position keys are compared directly, so maps in the same key order cost one pass; reordered
// maps fall back to a linear search of `b` for each key. Equal sizes plus unique keys make "every
// key of a found in b with an equal value" enough.
bool operator==(const Fields& a, const Fields& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].first == b[i].first) {
      if (!(a[i].second == b[i].second)) return false;
      continue;
    }
    const Value* other = findField(b, a[i].first);
    if (!other || !(a[i].second == *other)) return false;
  }
  return true;
}

bool operator==(const Value& a, const Value& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
  case Value::Type::Null: return true;
  case Value::Type::Bool: return a.asBool() == b.asBool();
  case Value::Type::Number:
    // Structural equality: a value read twice from ".nan" is the same value.
    return a.asNumber() == b.asNumber() || (std::isnan(a.asNumber()) && std::isnan(b.asNumber()));
  case Value::Type::String: return a.asString() == b.asString();
  // Shared storage counts as equal without touching the items, so comparing a deferred list with
  // itself never reads it.
  case Value::Type::List: return a.listStorage() == b.listStorage() || a.asList() == b.asList();
  case Value::Type::Map:
    return std::get<Value::MapPtr>(a.data_) == std::get<Value::MapPtr>(b.data_) || a.asMap() == b.asMap();
  }
  return false;
}

// Lists and maps match only by storage: two separately built lists with equal items are equal but
// not identical. Scalars fall back to `==`, so NaN is identical to NaN.
bool identical(const Value& a, const Value& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
  case Value::Type::List: return a.listStorage() == b.listStorage();
  case Value::Type::Map: return std::get<Value::MapPtr>(a.data_) == std::get<Value::MapPtr>(b.data_);
  default: return a == b;
  }
}

std::string_view describeType(const Value& v) {
  switch (v.type()) {
  case Value::Type::Null: return "null";
  case Value::Type::Bool: return "a boolean";
  case Value::Type::Number: return "a number";
  case Value::Type::String: return "a string";
  case Value::Type::List: return "a list";
  case Value::Type::Map: return "a map";
  }
  return "a value";
}

void appendJsonString(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    // Runs that need no escape are copied whole (most text, and all of a picture's Base64).
    const std::size_t run = i;
    while (i < s.size()) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
      ++i;
    }
    out.append(s.data() + run, i - run);
    if (i == s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    // `decodeUtf8` advances `i` past the sequence. A U+FFFD that consumed one byte marks a
    // malformed byte, and that byte is written as the three bytes of U+FFFD. A real U+FFFD in the
    // text consumes three bytes and is copied unchanged.
    if (c >= 0x80) {
      const std::size_t start = i;
      const char32_t cp = decodeUtf8(s, i);
      if (cp == 0xFFFD && i - start == 1)
        out += "\xEF\xBF\xBD";
      else
        out.append(s.substr(start, i - start));
      continue;
    }
    ++i;
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    default:
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  out += '"';
}

namespace {

void appendJson(std::string& out, const Value& v) {
  switch (v.type()) {
  case Value::Type::Null: out += "null"; break;
  case Value::Type::Bool: out += v.asBool() ? "true" : "false"; break;
  case Value::Type::Number:
    // JSON has no infinities or NaN; they read as null the way the page serialises them.
    if (isFiniteNumber(v.asNumber()))
      appendShortestNumber(out, v.asNumber());
    else
      out += "null";
    break;
  case Value::Type::String: appendJsonString(out, v.asString()); break;
  case Value::Type::List: {
    out += '[';
    bool first = true;
    for (const auto& item : v.asList()) {
      if (!first) out += ',';
      first = false;
      appendJson(out, item);
    }
    out += ']';
    break;
  }
  case Value::Type::Map: {
    out += '{';
    bool first = true;
    for (const auto& [k, item] : v.asMap()) {
      if (!first) out += ',';
      first = false;
      appendJsonString(out, k);
      out += ':';
      appendJson(out, item);
    }
    out += '}';
    break;
  }
  }
}

} // namespace

std::string toJson(const Value& v) {
  std::string out;
  appendJson(out, v);
  return out;
}

// ASCII bytes compare directly; otherwise both sides are decoded to code points. For example,
// U+1F600 maps to the high surrogate 0xD83D, so it sorts before U+E000 even though its code point
// is larger.
int compareUtf16(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    auto ca = static_cast<unsigned char>(a[i]);
    auto cb = static_cast<unsigned char>(b[j]);
    if (ca < 0x80 && cb < 0x80) {
      if (ca != cb) return ca < cb ? -1 : 1;
      ++i;
      ++j;
      continue;
    }
    char32_t pa = decodeUtf8(a, i);
    char32_t pb = decodeUtf8(b, j);
    if (pa == pb) continue;
    // Code points above the BMP become surrogates (0xD800..), which sort below U+E000..U+FFFF.
    auto unit = [](char32_t p) -> std::uint32_t { return p > 0xFFFF ? 0xD800 + ((p - 0x10000) >> 10) : p; };
    std::uint32_t ua = unit(pa), ub = unit(pb);
    if (ua != ub) return ua < ub ? -1 : 1;
    // Same high surrogate: compare the low surrogates, i.e. the rest of the code point.
    return pa < pb ? -1 : 1;
  }
  // When one string is a prefix of the other, the shorter one sorts first.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

// Counts bytes that are not continuation bytes (10xxxxxx), plus one extra unit for each four-byte
// lead. For example, "a€😀" has 1 + 1 + 2 = 4 units.
std::size_t utf16Length(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n; // one unit per code point start
    if (c >= 0xF0) ++n;          // four-byte sequences need a surrogate pair
  }
  return n;
}

} // namespace lumbra
