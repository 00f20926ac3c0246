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
    open_.push_back({true, fields_.size(), items_.size(), {}, {}});
    return true;
  }
  bool key(Json::string_t& name) {
    open_.back().key = std::move(name);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    open_.push_back({false, fields_.size(), items_.size(), {}, {}});
    return true;
  }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    throw Error(std::string("Not valid JSON: ") + e.what());
  }

  Value take() { return std::move(root_); }

private:
  // The members of every open container wait on two shared stacks, so that each finished
  // container is allocated once at its final size.
  struct Open {
    bool isObject;
    std::size_t firstField, firstItem;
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
      items_.push_back(std::move(v));
      return true;
    }
    constexpr std::size_t kScanLimit = 16;
    const std::size_t count = fields_.size() - o.firstField;
    if (count == kScanLimit)
      for (std::size_t i = o.firstField; i < fields_.size(); ++i) o.positions.emplace(fields_[i].first, i);
    std::optional<std::size_t> at;
    if (count < kScanLimit) {
      for (std::size_t i = o.firstField; i < fields_.size(); ++i)
        if (fields_[i].first == o.key) at = i;
    } else if (auto found = o.positions.find(o.key); found != o.positions.end()) {
      at = found->second;
    }
    if (at) {
      fields_[*at].second = std::move(v);
    } else {
      if (count >= kScanLimit) o.positions.emplace(o.key, fields_.size());
      fields_.emplace_back(std::move(o.key), std::move(v));
    }
    return true;
  }

  bool close() {
    const Open& o = open_.back();
    Value done;
    if (o.isObject) {
      const auto first = fields_.begin() + static_cast<std::ptrdiff_t>(o.firstField);
      done = Value(Fields(std::make_move_iterator(first), std::make_move_iterator(fields_.end())));
      fields_.erase(first, fields_.end());
    } else {
      const auto first = items_.begin() + static_cast<std::ptrdiff_t>(o.firstItem);
      done = Value(ValueList(std::make_move_iterator(first), std::make_move_iterator(items_.end())));
      items_.erase(first, items_.end());
    }
    open_.pop_back();
    return put(std::move(done));
  }

  std::vector<Open> open_;
  Fields fields_;
  ValueList items_;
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
