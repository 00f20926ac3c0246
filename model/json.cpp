#include "model/ascii_text.hpp"
#include "model/error.hpp"
#include "model/parts_p.hpp"
#include "model/utf8.hpp"
#include "model/value.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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

// The members of every open container wait on two shared stacks, so that each finished
// container is allocated once at its final size. A key given twice keeps its first position and
// its last value, as the parser's own tree does.
class MemberStacks {
public:
  struct Open {
    std::size_t firstField = 0, firstItem = 0;
    // Positions of the keys, made once an object is large enough for a scan to cost.
    std::unordered_map<std::string, std::size_t> positions = {};
  };

  [[nodiscard]] Open open() const { return {fields_.size(), items_.size()}; }

  void addItem(Value v) { items_.push_back(std::move(v)); }

  void addField(Open& o, std::string&& key, Value v) {
    constexpr std::size_t kScanLimit = 16;
    const std::size_t count = fields_.size() - o.firstField;
    if (count == kScanLimit)
      for (std::size_t i = o.firstField; i < fields_.size(); ++i) o.positions.emplace(fields_[i].first, i);
    std::optional<std::size_t> at;
    if (count < kScanLimit) {
      for (std::size_t i = o.firstField; i < fields_.size(); ++i)
        if (fields_[i].first == key) at = i;
    } else if (auto found = o.positions.find(key); found != o.positions.end()) {
      at = found->second;
    }
    if (at) {
      fields_[*at].second = std::move(v);
    } else {
      if (count >= kScanLimit) o.positions.emplace(key, fields_.size());
      fields_.emplace_back(std::move(key), std::move(v));
    }
  }

  [[nodiscard]] Value closeObject(const Open& o) {
    const auto first = fields_.begin() + static_cast<std::ptrdiff_t>(o.firstField);
    Value done(Fields(std::make_move_iterator(first), std::make_move_iterator(fields_.end())));
    fields_.erase(first, fields_.end());
    return done;
  }

  [[nodiscard]] Value closeArray(const Open& o) {
    const auto first = items_.begin() + static_cast<std::ptrdiff_t>(o.firstItem);
    Value done(ValueList(std::make_move_iterator(first), std::make_move_iterator(items_.end())));
    items_.erase(first, items_.end());
    return done;
  }

private:
  Fields fields_;
  ValueList items_;
};

// The reader for well-formed text, which is nearly all text: one pass over the bytes, values made
// as they are read. It gives up (nothing) at the first byte that is not well-formed JSON; the
// parser below then reads the text again and explains the fault. What it accepts it reads exactly
// as that parser does: UTF-8 checked, integers that are zero are positive, numbers beyond a double
// refused. `Build` false only checks the text, making no values (the items of a deferred list).
template <bool Build> class WellFormedReader {
public:
  explicit WellFormedReader(std::string_view text)
      : WellFormedReader(
            text, 0,
            text.size() >= static_cast<std::size_t>(kSplitBytes) ? std::thread::hardware_concurrency() : 1) {}

  /// A part of a larger text: `depth`, how deep it sits there; `cores`, found once for the whole
  /// text (asking costs a system call, and a large text holds many arrays).
  WellFormedReader(std::string_view text, int depth, unsigned cores)
      : at_(text.data()), end_(text.data() + text.size()), depth_(depth), cores_(cores) {}

  std::optional<Value> read() {
    skipSpace();
    Value v;
    if (!value(v)) return std::nullopt;
    skipSpace();
    if (at_ != end_) return std::nullopt;
    return v;
  }

  /// Checks items separated by commas up to the end of the text (a part of an array's items) and
  /// notes where each one's text starts, from `base`, and how long it is.
  bool itemSpans(const char* base, std::vector<std::pair<std::size_t, std::size_t>>& out) {
    for (;;) {
      skipSpace();
      const char* begin = at_;
      Value v;
      if (!value(v)) return false;
      out.emplace_back(static_cast<std::size_t>(begin - base), static_cast<std::size_t>(at_ - begin));
      skipSpace();
      if (at_ == end_) return true;
      if (*at_++ != ',') return false;
    }
  }

private:
  // An array whose text is this long is deferred: checked here, in parts on threads of their own,
  // and read into values only when asked for (a workspace's record lists, which readers convert
  // one record at a time).
  static constexpr std::ptrdiff_t kSplitBytes = 1 << 20;

  /// Where the items of the array opening at `at_` start (just after the '[' or a comma at the
  /// array's own level) and where it closes. Nothing when the text ends first, or when the array
  /// has one item for its first `kSplitBytes` (not a list worth parts). Strings are skipped whole,
  /// so brackets and commas in them do not count.
  std::optional<std::pair<std::vector<const char*>, const char*>> itemStarts() const {
    std::vector<const char*> starts{at_ + 1};
    int level = 0;
    for (const char* p = at_ + 1; p < end_; ++p) {
      switch (*p) {
      case '"':
        for (++p; p < end_ && *p != '"'; ++p)
          if (*p == '\\') ++p;
        break;
      case '[':
      case '{': ++level; break;
      case ']':
      case '}':
        if (level-- == 0) return std::pair{std::move(starts), p};
        break;
      case ',':
        if (level == 0) starts.push_back(p + 1);
        break;
      default: break;
      }
      if (starts.size() == 1 && p - at_ > kSplitBytes) return std::nullopt;
    }
    return std::nullopt;
  }

  /// A long array (at `at_`) checked in parts, each a run of whole items of about equal length on
  /// a thread of its own, and kept as a deferred list: whether its text is well-formed, or nothing
  /// when the array is not long enough to be worth it (it is read as any other).
  std::optional<bool> readLongArray(Value& out) {
    if (end_ - at_ < kSplitBytes) return std::nullopt;
    auto found = itemStarts();
    if (!found || found->second - at_ < kSplitBytes) return std::nullopt;
    const auto& [starts, close] = *found;
    if (*close != ']' || depth_ + 1 > kMaxJsonDepth) return false;
    const std::size_t parts = detail::partsFor(starts.size(), 2, cores_);
    std::vector<std::string_view> texts;
    for (std::size_t part = 0, first = 0; part < parts && first < starts.size(); ++part) {
      const char* until =
          at_ + (close - at_) * static_cast<std::ptrdiff_t>(part + 1) / static_cast<std::ptrdiff_t>(parts);
      std::size_t next = first + 1;
      while (next < starts.size() && (starts[next] <= until || part + 1 == parts)) ++next;
      const char* end = next < starts.size() ? starts[next] - 1 : close; // before the comma
      texts.emplace_back(starts[first], static_cast<std::size_t>(end - starts[first]));
      first = next;
    }
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> spans(texts.size());
    std::vector<char> wellFormed(texts.size(), 0);
    detail::runParts(texts.size(), [&](std::size_t i) {
      wellFormed[i] = WellFormedReader<false>(texts[i], depth_ + 1, cores_).itemSpans(at_, spans[i]) ? 1 : 0;
    });
    if (std::find(wellFormed.begin(), wellFormed.end(), 0) != wellFormed.end()) return false;
    if constexpr (Build) {
      std::vector<std::pair<std::size_t, std::size_t>> all = std::move(spans[0]);
      for (std::size_t i = 1; i < spans.size(); ++i) all.insert(all.end(), spans[i].begin(), spans[i].end());
      out = Value(std::make_shared<const DeferredList>(std::string(at_, close + 1), std::move(all), depth_));
    }
    at_ = close + 1;
    return true;
  }

  void skipSpace() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }

  bool value(Value& out) {
    if (at_ == end_) return false;
    switch (*at_) {
    case '{': return object(out);
    case '[': return array(out);
    case '"': {
      std::string text;
      if (!string(text)) return false;
      if constexpr (Build) out = Value(std::move(text));
      return true;
    }
    case 't': return word("true", true, out);
    case 'f': return word("false", false, out);
    case 'n': return word("null", nullptr, out);
    default: return number(out);
    }
  }

  template <class Literal> bool word(std::string_view w, Literal v, Value& out) {
    if (static_cast<std::size_t>(end_ - at_) < w.size() || std::string_view(at_, w.size()) != w) return false;
    at_ += w.size();
    if constexpr (Build) out = Value(v);
    return true;
  }

  /// The members of an object or array after its opening bracket, up to `close`, each read by
  /// `member`. Nesting deeper than the limit is refused here, so that reading never recurses
  /// further.
  template <class Member> bool members(char close, Member&& member) {
    ++at_; // the opening bracket
    if (++depth_ > kMaxJsonDepth) return false;
    skipSpace();
    if (at_ != end_ && *at_ == close) {
      ++at_;
      --depth_;
      return true;
    }
    for (;;) {
      skipSpace();
      if (!member()) return false;
      skipSpace();
      if (at_ == end_) return false;
      const char c = *at_++;
      if (c == close) {
        --depth_;
        return true;
      }
      if (c != ',') return false;
    }
  }

  bool object(Value& out) {
    MemberStacks::Open o = stacks_.open();
    const bool read = members('}', [&] {
      std::string key;
      if (at_ == end_ || *at_ != '"' || !string(key)) return false;
      skipSpace();
      if (at_ == end_ || *at_ != ':') return false;
      ++at_;
      skipSpace();
      Value v;
      if (!value(v)) return false;
      if constexpr (Build) stacks_.addField(o, std::move(key), std::move(v));
      return true;
    });
    if constexpr (Build)
      if (read) out = stacks_.closeObject(o);
    return read;
  }

  bool array(Value& out) {
    if constexpr (Build)
      if (const auto read = readLongArray(out)) return *read;
    const MemberStacks::Open o = stacks_.open();
    const bool read = members(']', [&] {
      Value v;
      if (!value(v)) return false;
      if constexpr (Build) stacks_.addItem(std::move(v));
      return true;
    });
    if constexpr (Build)
      if (read) out = stacks_.closeArray(o);
    return read;
  }

  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  bool number(Value& out) {
    const char* begin = at_;
    if (at_ != end_ && *at_ == '-') ++at_;
    if (at_ == end_ || !isDigit(*at_)) return false;
    if (*at_ == '0') {
      ++at_;
    } else {
      while (at_ != end_ && isDigit(*at_)) ++at_;
    }
    bool integer = true;
    if (at_ != end_ && *at_ == '.') {
      integer = false;
      ++at_;
      if (at_ == end_ || !isDigit(*at_)) return false;
      while (at_ != end_ && isDigit(*at_)) ++at_;
    }
    const bool exponent = at_ != end_ && (*at_ == 'e' || *at_ == 'E');
    if (exponent) {
      integer = false;
      ++at_;
      if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (at_ == end_ || !isDigit(*at_)) return false;
      while (at_ != end_ && isDigit(*at_)) ++at_;
    }
    if constexpr (!Build) {
      // Without an exponent and with at most 300 digits a number lies well inside a double's
      // range, neither overflowing nor vanishing: only others need converting to be checked.
      if (!exponent && at_ - begin <= 300) return true;
    }
    double d = 0;
    const auto [stop, ec] = std::from_chars(begin, at_, d);
    if (ec != std::errc{} || stop != at_ || !std::isfinite(d)) return false;
    if (integer && d == 0) d = 0; // "-0" is the integer zero
    if constexpr (Build) out = Value(d);
    return true;
  }

  bool hex4(unsigned& out) {
    if (end_ - at_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = asciiHexValue(at_[i]);
      if (d < 0) return false;
      out = out * 16 + static_cast<unsigned>(d);
    }
    at_ += 4;
    return true;
  }

  /// One well-formed UTF-8 sequence starting at a byte of 0x80 or more, copied.
  bool multiByte(std::string& out) {
    const auto b = [&](std::ptrdiff_t i) { return static_cast<unsigned char>(at_[i]); };
    const auto cont = [&](std::ptrdiff_t i) { return (b(i) & 0xC0) == 0x80; };
    const unsigned char lead = b(0);
    std::ptrdiff_t n = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      n = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      n = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      n = 4;
    } else {
      return false;
    }
    if (end_ - at_ < n) return false;
    for (std::ptrdiff_t i = 1; i < n; ++i)
      if (!cont(i)) return false;
    // No overlong forms, no surrogates, nothing past U+10FFFF.
    if ((lead == 0xE0 && b(1) < 0xA0) || (lead == 0xED && b(1) > 0x9F) || (lead == 0xF0 && b(1) < 0x90) ||
        (lead == 0xF4 && b(1) > 0x8F))
      return false;
    if constexpr (Build) out.append(at_, static_cast<std::size_t>(n));
    at_ += n;
    return true;
  }

  /// Appends `c` when building (checking only: nothing to keep).
  static void put(std::string& out, char c) {
    if constexpr (Build) out += c;
  }

  bool string(std::string& out) {
    ++at_; // "
    for (;;) {
      const char* run = at_;
      while (at_ != end_ && *at_ != '"' && *at_ != '\\' && static_cast<unsigned char>(*at_) >= 0x20 &&
             static_cast<unsigned char>(*at_) < 0x80)
        ++at_;
      if constexpr (Build) out.append(run, static_cast<std::size_t>(at_ - run));
      if (at_ == end_) return false;
      const unsigned char c = static_cast<unsigned char>(*at_);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        if (!multiByte(out)) return false;
        continue;
      }
      // An escape.
      if (++at_ == end_) return false;
      const char e = *at_++;
      switch (e) {
      case '"': put(out, '"'); break;
      case '\\': put(out, '\\'); break;
      case '/': put(out, '/'); break;
      case 'b': put(out, '\b'); break;
      case 'f': put(out, '\f'); break;
      case 'n': put(out, '\n'); break;
      case 'r': put(out, '\r'); break;
      case 't': put(out, '\t'); break;
      case 'u': {
        unsigned cp = 0;
        if (!hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          unsigned low = 0;
          if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
          at_ += 2;
          if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if constexpr (Build) appendUtf8(out, static_cast<char32_t>(cp));
        break;
      }
      default: return false;
      }
    }
  }

  const char* at_;
  const char* end_;
  int depth_ = 0;
  unsigned cores_ = 1;
  MemberStacks stacks_;
};

// Builds values straight from the parser's events (no JSON tree is made and torn down); used for
// text the reader above refused, to read it the parser's way or to say what is wrong with it.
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
    open_.push_back({true, stacks_.open(), {}});
    return true;
  }
  bool key(Json::string_t& name) {
    open_.back().key = std::move(name);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    open_.push_back({false, stacks_.open(), {}});
    return true;
  }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    throw Error(std::string("Not valid JSON: ") + e.what());
  }

  Value take() { return std::move(root_); }

private:
  struct Open {
    bool isObject;
    MemberStacks::Open members;
    std::string key;
  };

  bool put(Value v) {
    if (open_.empty()) {
      root_ = std::move(v);
    } else if (Open& o = open_.back(); o.isObject) {
      stacks_.addField(o.members, std::move(o.key), std::move(v));
    } else {
      stacks_.addItem(std::move(v));
    }
    return true;
  }

  bool close() {
    Value done = open_.back().isObject ? stacks_.closeObject(open_.back().members)
                                       : stacks_.closeArray(open_.back().members);
    open_.pop_back();
    return put(std::move(done));
  }

  std::vector<Open> open_;
  MemberStacks stacks_;
  Value root_;
};

} // namespace

DeferredList::DeferredList(std::string text, std::vector<std::pair<std::size_t, std::size_t>> items,
                           int depth)
    : text_(std::move(text)), items_(std::move(items)), depth_(depth) {}

Value DeferredList::item(std::size_t i) const {
  const auto [at, length] = items_.at(i);
  // The text was found well-formed when the list was made: reading it again cannot fail.
  auto read = WellFormedReader<true>(std::string_view(text_).substr(at, length), depth_ + 1, 1).read();
  if (!read) throw Error("Not valid JSON: a deferred list item could not be read again");
  return std::move(*read);
}

const ValueList& DeferredList::items() const {
  std::call_once(read_, [this] {
    const std::size_t n = items_.size(), parts = detail::partsFor(n, 4096);
    std::vector<ValueList> lists(parts);
    detail::runParts(parts, [&](std::size_t part) {
      const std::size_t begin = n * part / parts, end = n * (part + 1) / parts;
      lists[part].reserve(end - begin);
      for (std::size_t i = begin; i < end; ++i) lists[part].push_back(item(i));
    });
    values_ = std::move(lists[0]);
    for (std::size_t part = 1; part < parts; ++part)
      values_.insert(values_.end(), std::make_move_iterator(lists[part].begin()),
                     std::make_move_iterator(lists[part].end()));
  });
  return values_;
}

Value fromJsonText(std::string_view text) {
  try {
    if (auto read = WellFormedReader<true>(text).read()) return std::move(*read);
    // The reader refuses what nests too deep as well: say so before the parser recurses into it.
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
