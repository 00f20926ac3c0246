/*
 * Reads YAML text into Value trees and writes Value trees back as block-style YAML. readYaml first
 * tries detail::readCanonicalYaml and runs Reader only when that returns nothing. Reader pulls
 * libyaml events one at a time and builds collections bottom-up on shared stacks of pending
 * values, keys and open frames, resolving untagged plain scalars through resolvePlain. Each anchor
 * is stored with its node and byte counts, so every alias adds to running totals that are checked
 * against the limits. Writer walks a Value recursively, orders map keys by their firstKeys rank
 * and then by UTF-16 order, and picks plain, literal-block or double-quoted form for each string;
 * isPlainSafe allows plain form only where resolvePlain would leave the text a string.
 */
#include "model/yaml.hpp"

#include "model/diagnostics.hpp"
#include "model/error.hpp"
#include "model/number_format.hpp"
#include "model/utf8.hpp"
#include "model/yaml_p.hpp"

#include <yaml.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace lumbra {

namespace {

// ---------------------------------------------------------------------------------------------
// Core schema resolution of plain scalars

bool allDigits(std::string_view s, bool (*digit)(char)) {
  // An empty run counts as not all digits.
  return !s.empty() && std::all_of(s.begin(), s.end(), digit);
}
bool isDec(char c) { return c >= '0' && c <= '9'; }
bool isOct(char c) { return c >= '0' && c <= '7'; }
bool isHex(char c) { return isDec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

/// The value of octal or hexadecimal digits; beyond 2^53 it rounds like any large number, and it
/// never overflows into an error.
double digitsValue(std::string_view digits, int base) {
  double v = 0;
  // `c | 0x20` lowercases a hex letter before it is mapped to 10..15: in "0x1F", 'F' becomes 'f'
  // and gives 15, so the value is 1*16+15 = 31.
  for (char c : digits) v = v * base + (isDec(c) ? c - '0' : (c | 0x20) - 'a' + 10);
  return v;
}

/// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool isCoreFloat(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t intDigits = 0, fracDigits = 0;
  while (i < s.size() && isDec(s[i])) ++i, ++intDigits;
  bool dot = i < s.size() && s[i] == '.';
  if (dot) {
    ++i;
    while (i < s.size() && isDec(s[i])) ++i, ++fracDigits;
  }
  // A sign or dot with no digits around it is not a number: "." and "+." fail here, while "+.5"
  // and "5." pass.
  if (intDigits == 0 && fracDigits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t expDigits = 0;
    while (i < s.size() && isDec(s[i])) ++i, ++expDigits;
    // An exponent marker needs at least one digit, so "1e" and "1e+" are strings.
    if (expDigits == 0) return false;
  }
  return i == s.size();
}

/// The core-schema value of a plain scalar, or nullopt when it is a string.
std::optional<Value> resolvePlain(std::string_view s) {
  // An empty plain scalar is null, as in "key:" with nothing after it.
  if (s.empty()) return Value();
  char c = s[0];
  // Fast exit: nothing but these first characters can start a non-string.
  if (!(isDec(c) || c == '-' || c == '+' || c == '.' || c == '~' || c == 'n' || c == 'N' || c == 't' ||
        c == 'T' || c == 'f' || c == 'F'))
    return std::nullopt;
  if (s == "~" || s == "null" || s == "Null" || s == "NULL") return Value();
  if (s == "true" || s == "True" || s == "TRUE") return Value(true);
  if (s == "false" || s == "False" || s == "FALSE") return Value(false);
  std::string_view body = s;
  bool negative = false;
  // The sign is stripped only for the infinity check: "-.inf" gives -HUGE_VAL, while ".nan" is
  // matched on the unsigned text, so "-.nan" falls through to isCoreFloat, fails and stays a
  // string.
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF") return Value(negative ? -HUGE_VAL : HUGE_VAL);
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return Value(std::nan(""));
  // Only the lowercase, unsigned prefixes count: "0X1F" and "-0x1" fail every test and stay
  // strings.
  if (s.size() > 2 && s[0] == '0' && s[1] == 'o' && allDigits(s.substr(2), isOct)) return Value(digitsValue(s.substr(2), 8));
  if (s.size() > 2 && s[0] == '0' && s[1] == 'x' && allDigits(s.substr(2), isHex))
    return Value(digitsValue(s.substr(2), 16));
  // The grammar check runs before parseDecimal, so only text shaped like a core-schema float
  // reaches it; if parseDecimal still yields nothing, the text is a string.
  if (isCoreFloat(s))
    if (auto d = parseDecimal(s)) return Value(*d);
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Reader

std::string at(const yaml_mark_t& mark) {
  // libyaml marks are zero-based, so one is added to each for the message.
  return "line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1);
}

[[noreturn]] void fail(const yaml_mark_t& mark, std::string_view what) {
  throw Error("YAML error at " + at(mark) + ": " + std::string(what));
}

// Both guards free libyaml's state on every exit, including the exceptions thrown by fail.
struct ParserGuard {
  yaml_parser_t parser;
  ParserGuard() { yaml_parser_initialize(&parser); }
  ~ParserGuard() { yaml_parser_delete(&parser); }
};
struct EventGuard {
  yaml_event_t event;
  // The event is deleted at the end of each loop pass, whichever branch ran or threw.
  ~EventGuard() { yaml_event_delete(&event); }
};

/// An open list or map. Its children wait on the reader's shared value and key stacks, so that
/// opening and closing a collection costs no allocation of its own.
struct Frame {
  // firstValue and firstKey mark where this collection's children begin on the reader's values_
  // and keys_ stacks.
  bool isMap = false;
  std::size_t firstValue = 0;
  std::size_t firstKey = 0;
  // Starts at 1 to count the collection itself.
  std::size_t nodes = 1;
  std::size_t bytes = 0; // text of its scalars and keys, nested ones included
  std::string anchor;
  std::unique_ptr<std::unordered_set<std::string>> seenKeys;  // only for large maps
};

/// What a node holds: itself and its descendants, and the bytes of their text.
struct NodeSize {
  std::size_t nodes = 1;
  std::size_t bytes = 0;
};

class Reader {
public:
  explicit Reader(const YamlReadLimits& limits) : limits_(limits) {}

  // The text is kept so that a reader error, which carries only a byte offset, can be turned into
  // a line and column.
  Value read(std::string_view text) {
    text_ = text;
    ParserGuard guard;
    yaml_parser_set_input_string(&guard.parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    int documents = 0;
    for (;;) {
      EventGuard ev;
      if (!yaml_parser_parse(&guard.parser, &ev.event)) syntaxError(guard.parser);
      const yaml_event_t& e = ev.event;
      switch (e.type) {
      case YAML_DOCUMENT_START_EVENT:
        if (++documents > 1) fail(e.start_mark, "a .lumbra file holds one YAML document, found a second one");
        break;
      case YAML_SCALAR_EVENT: scalar(e); break;
      case YAML_SEQUENCE_START_EVENT: open(e, false, e.data.sequence_start.anchor); break;
      case YAML_MAPPING_START_EVENT: open(e, true, e.data.mapping_start.anchor); break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: close(); break;
      case YAML_ALIAS_EVENT: alias(e); break;
      // A stream with no document never assigns root_, so empty input reads as null.
      case YAML_STREAM_END_EVENT: return std::move(root_);
      default: break;
      }
    }
  }

private:
  [[noreturn]] void syntaxError(const yaml_parser_t& p) {
    std::string what = p.problem ? p.problem : "malformed YAML";
    if (p.error == YAML_READER_ERROR) {
      // Encoding errors carry a byte offset rather than a position.
      yaml_mark_t mark{};
      std::size_t end = std::min(p.problem_offset, text_.size());
      // Lines are counted at each line feed, and columns at each byte that is not a UTF-8
      // continuation byte, so columns count code points: "é" adds 1, not 2.
      for (std::size_t i = 0; i < end; ++i) {
        if (text_[i] == '\n') {
          ++mark.line;
          mark.column = 0;
        } else if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) {
          ++mark.column;
        }
      }
      fail(mark, what);
    }
    if (p.context) what += " " + std::string(p.context) + " (at " + at(p.context_mark) + ")";
    fail(p.problem_mark, what);
  }

  [[nodiscard]] bool expectingKey() const {
    // A map expects a key when its keys and values are equal in number: after "a: 1" both counts
    // are 1, so the next node is a key.
    return !stack_.empty() && stack_.back().isMap && keys_.size() - stack_.back().firstKey == values_.size() - stack_.back().firstValue;
  }

  void open(const yaml_event_t& e, bool isMap, const yaml_char_t* anchor) {
    // The check runs before the push, so at most maxDepth frames are ever open.
    if (stack_.size() >= limits_.maxDepth)
      fail(e.start_mark, "nesting deeper than " + std::to_string(limits_.maxDepth) + " levels");
    if (expectingKey()) fail(e.start_mark, "a list or map cannot be a map key");
    Frame& f = stack_.emplace_back();
    f.isMap = isMap;
    f.firstValue = values_.size();
    f.firstKey = keys_.size();
    if (anchor) f.anchor = reinterpret_cast<const char*>(anchor);
  }

  void close() {
    Frame& f = stack_.back();
    Value v;
    if (f.isMap) {
      Fields fields;
      fields.reserve(values_.size() - f.firstValue);
      // Keys and values are paired by position within this frame; afterwards both stacks are cut
      // back to where the frame began, leaving the parent's pending children untouched.
      for (std::size_t i = f.firstValue, k = f.firstKey; i < values_.size(); ++i, ++k)
        fields.emplace_back(std::move(keys_[k]), std::move(values_[i]));
      keys_.resize(f.firstKey);
      v = Value(std::move(fields));
    } else {
      v = Value(ValueList(std::make_move_iterator(values_.begin() + static_cast<std::ptrdiff_t>(f.firstValue)),
                          std::make_move_iterator(values_.end())));
    }
    values_.resize(f.firstValue);
    const NodeSize size{f.nodes, f.bytes};
    // The anchor is registered only once the node is complete, and the pair holds a copy of v,
    // because v itself is moved into the parent next.
    if (!f.anchor.empty()) anchors_[f.anchor] = {v, size};
    stack_.pop_back();
    attach(std::move(v), size);
  }

  void scalar(const yaml_event_t& e) {
    const auto& s = e.data.scalar;
    std::string_view text(reinterpret_cast<const char*>(s.value), s.length);
    // Key scalars are never resolved, so the key in "1: x" is the string "1".
    if (expectingKey()) {
      setKey(std::string(text), e.start_mark);
      if (s.anchor)
        anchors_[reinterpret_cast<const char*>(s.anchor)] = {Value(text), NodeSize{1, text.size()}};
      return;
    }
    Value v = resolve(e, text);
    if (s.anchor) anchors_[reinterpret_cast<const char*>(s.anchor)] = {v, NodeSize{1, text.size()}};
    attach(std::move(v), NodeSize{1, text.size()});
  }

  Value resolve(const yaml_event_t& e, std::string_view text) {
    const auto& s = e.data.scalar;
    std::string_view tag = s.tag ? reinterpret_cast<const char*>(s.tag) : "";
    // Tag "!" (a quoted scalar with no explicit tag) and the str tag both keep the text as it
    // stands.
    if (tag == "tag:yaml.org,2002:str" || tag == "!") return Value(text);
    if (!tag.empty() && tag.starts_with("tag:yaml.org,2002:")) {
      // For any other core-schema tag the value comes from the text alone; the tag only requires
      // that the text resolve to something other than a string, so "!!int abc" fails.
      if (auto v = resolvePlain(text)) return *v;
      fail(e.start_mark, "\"" + std::string(text) + "\" does not match its tag " + std::string(tag));
    }
    if (!tag.empty())
      writeDiagnostic("[lumbra] YAML: unknown tag " + std::string(tag) + " at " + at(e.start_mark) + " ignored");
    // Quoted and block scalars stay strings, so "'true'" reads as text.
    if (s.style != YAML_PLAIN_SCALAR_STYLE) return Value(text);
    if (auto v = resolvePlain(text)) return *v;
    return Value(text);
  }

  void alias(const yaml_event_t& e) {
    std::string name = reinterpret_cast<const char*>(e.data.alias.anchor);
    auto found = anchors_.find(name);
    if (found == anchors_.end()) fail(e.start_mark, "unknown alias *" + name);
    const NodeSize size = found->second.second;
    // The totals build up across the whole document, and each alias adds the full size of its
    // target, nested aliases included: an anchored list of 10 scalars counts 11 nodes every time
    // it is aliased, so chains of aliases that double in size reach the limit quickly.
    aliasNodes_ += size.nodes;
    aliasBytes_ += size.bytes;
    if (aliasNodes_ > limits_.maxAliasNodes)
      fail(e.start_mark, "aliases expand to more than " + std::to_string(limits_.maxAliasNodes) +
                             " nodes; the file is refused to protect memory");
    if (aliasBytes_ > limits_.maxAliasBytes)
      fail(e.start_mark, "aliases expand to more than " + std::to_string(limits_.maxAliasBytes) +
                             " bytes of text; the file is refused to protect memory");
    if (expectingKey()) {
      const Value& v = found->second.first;
      if (!v.isScalar()) fail(e.start_mark, "a list or map cannot be a map key");
      // A non-string scalar used as a key through an alias becomes text, using toJson's
      // formatting.
      setKey(v.isString() ? v.asString() : toJson(v), e.start_mark);
      return;
    }
    attach(found->second.first, size);
  }

  void setKey(std::string key, const yaml_mark_t& mark) {
    Frame& f = stack_.back();
    std::size_t count = keys_.size() - f.firstKey;
    bool duplicate = false;
    // Under 16 keys a linear scan is used; at the 16th key a hash set is built once from the keys
    // already there, and every later key is inserted into it.
    if (count < 16) {
      duplicate = std::find(keys_.begin() + static_cast<std::ptrdiff_t>(f.firstKey), keys_.end(), key) != keys_.end();
    } else {
      if (!f.seenKeys) f.seenKeys = std::make_unique<std::unordered_set<std::string>>(keys_.begin() + static_cast<std::ptrdiff_t>(f.firstKey), keys_.end());
      duplicate = !f.seenKeys->insert(key).second;
    }
    if (duplicate) fail(mark, "duplicate key \"" + key + "\"");
    // Key text counts toward the map's byte size, which later alias totals include.
    f.bytes += key.size();
    keys_.push_back(std::move(key));
  }

  void attach(Value v, NodeSize size) {
    // With no open collection, the value is the document root.
    if (stack_.empty()) {
      root_ = std::move(v);
      return;
    }
    stack_.back().nodes += size.nodes;
    stack_.back().bytes += size.bytes;
    values_.push_back(std::move(v));
  }

  const YamlReadLimits& limits_;
  std::string_view text_;
  std::vector<Frame> stack_;
  std::vector<Value> values_;
  std::vector<std::string> keys_;
  Value root_;
  // Anchor name to node and size; a later anchor with the same name replaces the earlier entry.
  std::unordered_map<std::string, std::pair<Value, NodeSize>> anchors_;
  std::size_t aliasNodes_ = 0;
  std::size_t aliasBytes_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Writer

/// Characters that YAML text may hold unescaped (plus line feed in block scalars); also keeps
/// out line separators that other readers treat as line breaks.
bool printableChar(char32_t c) {
  // Rejects C0 controls, DEL, C1 controls, the line and paragraph separators, the byte order mark,
  // U+FFFE, U+FFFF and U+FFFD.
  if (c < 0x20 || c == 0x7F) return false;
  if (c >= 0x80 && c <= 0x9F) return false;
  if (c == 0x2028 || c == 0x2029 || c == 0xFEFF || c == 0xFFFE || c == 0xFFFF || c == 0xFFFD) return false;
  return true;
}

/// Every character printable (line feeds allowed when `allowLineFeed`) and the UTF-8 valid.
bool cleanText(std::string_view s, bool allowLineFeed) {
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7F) {
      ++i;
      continue;
    }
    if (b == '\n' && allowLineFeed) {
      ++i;
      continue;
    }
    std::size_t before = i;
    char32_t c = decodeUtf8(s, i);
    // A decoded U+FFFD counts as valid only when the bytes really spell it; any other U+FFFD marks
    // malformed UTF-8.
    if (c == 0xFFFD && !(i - before == 3 && s.substr(before, 3) == "\xEF\xBF\xBD")) return false;
    // A genuine U+FFFD is let through here, even though printableChar rejects it.
    if (!printableChar(c) && c != 0xFFFD) return false;
  }
  return true;
}

void appendDoubleQuoted(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7F) {
      if (b == '"' || b == '\\') out += '\\';
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t start = i;
    char32_t c = decodeUtf8(s, i);
    switch (c) {
    // `continue` in these cases moves on to the next character of the loop; decodeUtf8 has already
    // advanced i.
    case 0: out += "\\0"; continue;
    case '\a': out += "\\a"; continue;
    case '\b': out += "\\b"; continue;
    case '\t': out += "\\t"; continue;
    case '\n': out += "\\n"; continue;
    case '\v': out += "\\v"; continue;
    case '\f': out += "\\f"; continue;
    case '\r': out += "\\r"; continue;
    case 0x1B: out += "\\e"; continue;
    case 0x85: out += "\\N"; continue;
    case 0x2028: out += "\\L"; continue;
    case 0x2029: out += "\\P"; continue;
    default: break;
    }
    // Any other control byte becomes two hex digits: 0x01 is written as \x01 and U+009B as \x9B.
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else if (c == 0xFEFF || c == 0xFFFE || c == 0xFFFF) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 15];
    } else if (c == 0xFFFD && s.substr(start, i - start) != "\xEF\xBF\xBD") {
      out += "\xEF\xBF\xBD";  // a malformed byte: written as the replacement character
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  out += '"';
}

// Characters that cannot start a plain scalar; isPlainSafe tests only the first character against
// them.
constexpr std::string_view indicatorChars = "-?:,[]{}#&*!|>'\"%@`";

/// A multi-line text that a literal block scalar ("|" or "|-") carries exactly.
bool literalBlockFits(std::string_view s) {
  // Text that starts with a line feed or a space is double-quoted instead.
  if (s.empty() || s.front() == '\n' || s.front() == ' ') return false;
  std::size_t trailing = 0;
  while (trailing < s.size() && s[s.size() - 1 - trailing] == '\n') ++trailing;
  // Only "|" (one final line feed) and "|-" (none) are written, so two or more trailing line feeds
  // force quotes.
  if (trailing > 1) return false;
  std::string_view body = s.substr(0, s.size() - trailing);
  // One-line text such as "a\n" is double-quoted instead.
  if (body.find('\n') == std::string_view::npos) return false;
  if (!cleanText(body, true)) return false;
  // Lines made only of blanks, or ending in blanks, are easy to lose in editors: quote those.
  std::size_t lineStart = 0;
  // The `<=` lets the last line, which has no line feed after it, be checked too; empty lines are
  // allowed.
  while (lineStart <= body.size()) {
    std::size_t end = body.find('\n', lineStart);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(lineStart, end - lineStart);
    if (!line.empty() && (line.back() == ' ')) return false;
    lineStart = end + 1;
  }
  return true;
}

class Writer {
public:
  Writer(const YamlWriteOptions& options, std::string& out) : out_(out) {
    // Each key's rank is its index in firstKeys, and emplace keeps the first index of a repeated
    // name. The map holds views into options.firstKeys, so those strings must outlive the Writer.
    for (std::size_t i = 0; i < options.firstKeys.size(); ++i) rank_.emplace(options.firstKeys[i], static_cast<int>(i));
  }

  void write(const Value& root) {
    switch (root.type()) {
    case Value::Type::Map:
      if (root.asMap().empty()) out_ += "{}\n";
      else mapBody(root.asMap(), 0, false);
      break;
    case Value::Type::List:
      if (root.asList().empty()) out_ += "[]\n";
      else listBody(root.asList(), 0, false);
      break;
    default: scalarLine(root, 2); break;
    }
  }

  void listItems(const ValueList& items, std::size_t level) { listBody(items, level, false); }

private:
  void indent(std::size_t n) { out_.append(n, ' '); }

  /// Puts the writing order of `f`'s entries at the end of `orders_` (a stack shared by the
  /// nested maps, so that writing allocates nothing per map).
  void pushKeyOrder(const Fields& f) {
    std::size_t base = orders_.size();
    for (std::size_t i = 0; i < f.size(); ++i) orders_.push_back(i);
    ranks_.clear();
    for (const auto& entry : f) {
      auto found = rank_.find(entry.first);
      // Unlisted keys share the rank rank_.size(), which sorts after every listed key. Example:
      // with firstKeys {"id","name"}, keys {b, name, a, id} get ranks {2,1,2,0} and are written
      // id, name, a, b.
      ranks_.push_back(found == rank_.end() ? static_cast<int>(rank_.size()) : found->second);
    }
    auto less = [&](std::size_t a, std::size_t b) {
      if (ranks_[a] != ranks_[b]) return ranks_[a] < ranks_[b];
      // Equal ranks below rank_.size() keep their order, since the stable sort treats them as
      // equal.
      if (ranks_[a] < static_cast<int>(rank_.size())) return false;
      return compareUtf16(f[a].first, f[b].first) < 0;
    };
    auto begin = orders_.begin() + static_cast<std::ptrdiff_t>(base);
    // Already-ordered maps skip the sort. ranks_ is rebuilt on each call, which works only because
    // the sort ends before any nested map calls this again.
    if (!std::is_sorted(begin, orders_.end(), less)) std::stable_sort(begin, orders_.end(), less);
  }

  void mapBody(const Fields& f, std::size_t level, bool firstInline) {
    // base fixes this map's slice of orders_; nested maps push above it and cut back to their own
    // base, and entries are read by index because the vector may reallocate.
    std::size_t base = orders_.size();
    pushKeyOrder(f);
    for (std::size_t n = 0; n < f.size(); ++n) {
      const auto& [key, value] = f[orders_[base + n]];
      // With firstInline, the first key continues a "- " line that is already indented.
      if (n > 0 || !firstInline) indent(level);
      // Keys longer than 1000 bytes use the explicit "? " form; the fast reader refuses keys that
      // long, so such files take the general reader.
      if (key.size() > 1000) {
        // Implicit keys are limited to 1024 characters; longer ones use the explicit form.
        out_ += "? ";
        appendDoubleQuoted(out_, key);
        out_ += '\n';
        indent(level);
      } else if (isPlainSafe(key)) {
        out_ += key;
      } else {
        appendDoubleQuoted(out_, key);
      }
      out_ += ':';
      entryValue(value, level);
    }
    orders_.resize(base);
  }

  void entryValue(const Value& v, std::size_t level) {
    // Non-empty collections start on the next line, two spaces deeper; scalars and empty
    // collections follow ": " on the same line.
    if (v.isMap() && !v.asMap().empty()) {
      out_ += '\n';
      mapBody(v.asMap(), level + 2, false);
    } else if (v.isList() && !v.asList().empty()) {
      out_ += '\n';
      listBody(v.asList(), level + 2, false);
    } else {
      out_ += ' ';
      scalarLine(v, level + 2);
    }
  }

  void listBody(const ValueList& items, std::size_t level, bool firstInline) {
    for (std::size_t n = 0; n < items.size(); ++n) {
      const Value& item = items[n];
      if (n > 0 || !firstInline) indent(level);
      out_ += "- ";
      // A non-empty nested collection starts on the dash line itself, so a list of maps is written
      // as "- a: 1" followed by "  b: 2".
      if (item.isMap() && !item.asMap().empty()) mapBody(item.asMap(), level + 2, true);
      else if (item.isList() && !item.asList().empty()) listBody(item.asList(), level + 2, true);
      else scalarLine(item, level + 2);
    }
  }

  /// Writes a scalar (or an empty collection) and ends the line.
  void scalarLine(const Value& v, std::size_t contentIndent) {
    switch (v.type()) {
    case Value::Type::Null: out_ += "null"; break;
    case Value::Type::Bool: out_ += v.asBool() ? "true" : "false"; break;
    case Value::Type::Number: {
      double d = v.asNumber();
      // NaN and infinities use the core-schema spellings that resolvePlain reads back.
      if (std::isnan(d)) out_ += ".nan";
      else if (std::isinf(d)) out_ += d < 0 ? "-.inf" : ".inf";
      else appendShortestNumber(out_, d);
      break;
    }
    case Value::Type::String: {
      const std::string& s = v.asString();
      if (isPlainSafe(s)) {
        out_ += s;
      } else if (s.find('\n') != std::string::npos && literalBlockFits(s)) {
        // "|" keeps the final line feed and "|-" drops it; end leaves that final line feed out of
        // the loop. Example: "a\n\nb" at indent 2 gives "|-", then "  a", an empty line, then "
        // b".
        out_ += s.back() == '\n' ? "|" : "|-";
        std::size_t start = 0;
        std::size_t end = s.back() == '\n' ? s.size() - 1 : s.size();
        while (start <= end) {
          std::size_t nl = s.find('\n', start);
          if (nl == std::string::npos || nl > end) nl = end;
          out_ += '\n';
          // Empty lines get no indentation, so no line is written with trailing blanks.
          if (nl > start) {
            indent(contentIndent);
            out_.append(s, start, nl - start);
          }
          start = nl + 1;
        }
      } else {
        appendDoubleQuoted(out_, s);
      }
      break;
    }
    // Empty collections are written in flow form, which the fast reader also accepts.
    case Value::Type::List: out_ += "[]"; break;
    case Value::Type::Map: out_ += "{}"; break;
    }
    out_ += '\n';
  }

  std::unordered_map<std::string_view, int> rank_;
  std::vector<std::size_t> orders_;
  std::vector<int> ranks_;
  std::string& out_;
};

} // namespace

bool isPlainSafe(std::string_view s) {
  if (s.empty()) return false;
  // The empty string is never plain, so it is written as "".
  if (indicatorChars.find(s.front()) != std::string_view::npos || s.front() == ' ') return false;
  if (s.back() == ' ' || s.back() == ':') return false;
  // "..." could read as a document end marker and "<<" as a merge key.
  if (s.starts_with("...") || s == "<<") return false;
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return false;
  if (!cleanText(s, false)) return false;
  // Refuses any text the core schema would resolve to a non-string, such as "true", "null", "1.5"
  // or "0x1F".
  return !resolvePlain(s).has_value();
}

Value readYaml(std::string_view text, const YamlReadLimits& limits) {
  // Files this program wrote take the fast path; everything else, and every error, the general one.
  if (auto fast = detail::readCanonicalYaml(text, limits.maxDepth)) return std::move(*fast);
  Reader reader(limits);
  return reader.read(text);
}

namespace detail {

std::optional<Value> resolvePlainScalar(std::string_view text) { return resolvePlain(text); }

Value readYamlGeneral(std::string_view text, std::size_t maxDepth, std::size_t maxAliasNodes) {
  // maxAliasBytes keeps its default here, since the aggregate sets only the first two members.
  YamlReadLimits limits{maxDepth, maxAliasNodes};
  Reader reader(limits);
  return reader.read(text);
}

} // namespace detail

std::string writeYaml(const Value& root, const YamlWriteOptions& options) {
  std::string out;
  // Every path through write ends with a line feed, so the document always does.
  Writer(options, out).write(root);
  return out;
}

void appendYamlListItems(std::string& out, const ValueList& items, std::size_t indent,
                         const YamlWriteOptions& options) {
  // Every item starts with its own indentation, and an empty list appends nothing.
  Writer(options, out).listItems(items, indent);
}

} // namespace lumbra
