#include "model/error.hpp"
#include "model/value.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lumbra {

namespace {

// Objects keep the text's key order, so a record read back lists its fields as written.
using OrderedJson = nlohmann::ordered_json;

// Text from outside (the clipboard) may nest without end, and what reads values later recurses:
// text nested too deep is refused before it is read.
constexpr int kMaxJsonDepth = 256;

// The nesting of the text's arrays and objects, found before parsing: the parser's per-value
// callback would also do it, but its bookkeeping scans each finished container's parent, which
// makes a 50,000-record list quadratic.
bool nestsDeeperThan(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// Builds values straight from the parser's events: no JSON tree is made and torn down, which was
// most of the time of reading a stored 50,000-shape tab. A key given twice keeps its first
// position and its last value, as the parser's own tree does.
class ValueBuilder {
public:
  using Json = OrderedJson;

  bool null() { return put(Value()); }
  bool boolean(bool b) { return put(Value(b)); }
  bool number_integer(Json::number_integer_t n) { return put(Value(static_cast<double>(n))); }
  bool number_unsigned(Json::number_unsigned_t n) { return put(Value(static_cast<double>(n))); }
  bool number_float(Json::number_float_t n, const Json::string_t&) { return put(Value(n)); }
  bool string(Json::string_t& text) { return put(Value(std::move(text))); }
  bool binary(Json::binary_t&) { return false; } // JSON text has none
  bool start_object(std::size_t) {
    open_.emplace_back(true);
    return true;
  }
  bool key(Json::string_t& name) {
    open_.back().key = std::move(name);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    open_.emplace_back(false);
    return true;
  }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    throw Error(std::string("Not valid JSON: ") + e.what());
  }

  Value take() { return std::move(root_); }

private:
  struct Open {
    explicit Open(bool isObject) : isObject(isObject) {}
    bool isObject;
    ValueList items;
    Fields fields;
    std::string key;
    // Positions of the keys, made once an object is large enough for a scan to cost.
    std::unordered_map<std::string, std::size_t> positions;
  };

  bool put(Value v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Open& o = open_.back();
    if (!o.isObject) {
      o.items.push_back(std::move(v));
      return true;
    }
    constexpr std::size_t kScanLimit = 16;
    if (o.fields.size() == kScanLimit)
      for (std::size_t i = 0; i < o.fields.size(); ++i) o.positions.emplace(o.fields[i].first, i);
    std::optional<std::size_t> at;
    if (o.fields.size() < kScanLimit) {
      for (std::size_t i = 0; i < o.fields.size(); ++i)
        if (o.fields[i].first == o.key) at = i;
    } else if (auto found = o.positions.find(o.key); found != o.positions.end()) {
      at = found->second;
    }
    if (at) {
      o.fields[*at].second = std::move(v);
    } else {
      if (o.fields.size() >= kScanLimit) o.positions.emplace(o.key, o.fields.size());
      o.fields.emplace_back(std::move(o.key), std::move(v));
    }
    return true;
  }

  bool close() {
    Open done = std::move(open_.back());
    open_.pop_back();
    return put(done.isObject ? Value(std::move(done.fields)) : Value(std::move(done.items)));
  }

  std::vector<Open> open_;
  Value root_;
};

} // namespace

Value fromJsonText(std::string_view text) {
  try {
    if (nestsDeeperThan(text, kMaxJsonDepth))
      throw Error("Not valid JSON: nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    ValueBuilder builder;
    OrderedJson::sax_parse(text.begin(), text.end(), &builder);
    return builder.take();
  } catch (const nlohmann::json::exception& e) {
    throw Error(std::string("Not valid JSON: ") + e.what());
  }
}

} // namespace lumbra
