#include "model/yaml_p.hpp"

#include "model/ascii_text.hpp"
#include "model/number_format.hpp"
#include "model/utf8.hpp"

#include <cmath>
#include <cstring>
#include <iterator>
#include <string>

namespace lumbra::detail {

namespace {

/// Every character that the general reader would accept, plus no tab, carriage return, NEL or
/// byte order mark (those take the general path), and valid UTF-8.
bool simpleText(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    unsigned char b = *p;
    if (b >= 0x20 && b < 0x7F) {
      ++p;
      continue;
    }
    if (b == '\n') {
      ++p;
      continue;
    }
    if (b < 0x80) return false; // controls, tab, carriage return, delete
    int len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || end - p < len) return false;
    char32_t cp = b & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[k] & 0x3F);
    }
    static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp < 0xA0 || cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF || cp == 0x2028 || cp == 0x2029)
      return false;
    p += len;
  }
  return true;
}

/// Reads the block subset of YAML that the writer produces (and hand edits of it usually keep):
/// block maps and lists, plain and double-quoted scalars, literal blocks, empty flow
/// collections, whole-line comments. Anything else makes it give up, and the general reader
/// takes over, so its results and messages stay the only ones users see.
class FastReader {
public:
  FastReader(std::string_view text, std::size_t maxDepth) : text_(text), maxDepth_(maxDepth) {}

  std::optional<Value> read() {
    if (text_.empty() || text_.back() != '\n' || !simpleText(text_)) return std::nullopt;
    load();
    if (!skipBlank() || atEnd() || indent_ != 0) return std::nullopt;
    Value root;
    if (content_ == "[]" || content_ == "{}") {
      // An empty document root, as the writer writes one.
      root = content_ == "[]" ? Value(ValueList{}) : Value(Fields{});
      advance();
    } else if (!node(0, root, 0)) {
      return std::nullopt;
    }
    if (!skipBlank() || !atEnd()) return std::nullopt;
    return root;
  }

private:
  // The current line: its indentation and content. After "- " the rest of a line becomes the
  // current line, indented to the column where it starts, so nested nodes read it like any line.
  [[nodiscard]] bool atEnd() const { return lineStart_ >= text_.size(); }

  void load() {
    if (atEnd()) {
      indent_ = 0;
      content_ = {};
      return;
    }
    std::size_t i = lineStart_;
    while (text_[i] == ' ') ++i;
    lineEnd_ = text_.find('\n', i);
    indent_ = i - lineStart_;
    content_ = text_.substr(i, lineEnd_ - i);
  }

  void advance() {
    lineStart_ = lineEnd_ + 1;
    load();
  }

  void enterInline(std::size_t column, std::string_view rest) {
    indent_ = column;
    content_ = rest;
  }

  /// Skips empty lines and whole-line comments; false on a line of blanks alone.
  bool skipBlank() {
    while (!atEnd()) {
      if (content_.empty()) {
        if (indent_ != 0) return false;
        advance();
      } else if (content_.front() == '#') {
        advance();
      } else {
        break;
      }
    }
    return true;
  }

  [[nodiscard]] bool dashLine() const { return content_.starts_with("- ") || content_ == "-"; }

  bool node(std::size_t indent, Value& out, std::size_t depth) {
    if (depth >= maxDepth_) return false;
    return dashLine() ? list(indent, out, depth) : map(indent, out, depth);
  }

  bool list(std::size_t indent, Value& out, std::size_t depth) {
    // Items wait on a shared stack so that each list is allocated once, at its exact size.
    std::size_t first = pendingItems_.size();
    ValueList& items = pendingItems_;
    for (;;) {
      if (indent_ != indent || !content_.starts_with("- ")) return false;
      std::string_view rest = content_.substr(2);
      if (rest.empty() || rest.front() == ' ' || rest.front() == '#') return false;
      Value item;
      if (rest.starts_with("- ") || rest == "-" || looksLikeKey(rest)) {
        enterInline(indent + 2, rest);
        if (!node(indent + 2, item, depth + 1)) return false;
      } else if (!scalarValue(rest, indent, item)) {
        return false;
      }
      items.push_back(std::move(item));
      if (atEnd() || indent_ < indent) break;
      if (indent_ > indent || !dashLine()) return false;
    }
    auto begin = items.begin() + static_cast<std::ptrdiff_t>(first);
    out = Value(ValueList(std::make_move_iterator(begin), std::make_move_iterator(items.end())));
    items.erase(begin, items.end());
    return true;
  }

  bool map(std::size_t indent, Value& out, std::size_t depth) {
    std::size_t first = pendingFields_.size();
    Fields& fields = pendingFields_;
    for (;;) {
      if (indent_ != indent || content_.empty() || dashLine()) return false;
      std::string key;
      std::string_view afterKey;
      if (!readKey(content_, key, afterKey)) return false;
      for (std::size_t i = first; i < fields.size(); ++i)
        if (fields[i].first == key) return false; // the general reader reports duplicates
      Value value;
      if (afterKey.empty()) {
        advance();
        if (!skipBlank() || atEnd() || indent_ <= indent)
          return false; // null by omission, or a list at the key's column
        if (!node(indent_, value, depth + 1)) return false;
      } else {
        if (afterKey.size() < 2 || afterKey[0] != ' ' || afterKey[1] == ' ') return false;
        if (!scalarValue(afterKey.substr(1), indent, value)) return false;
      }
      fields.emplace_back(std::move(key), std::move(value));
      if (atEnd() || indent_ < indent) break;
      if (indent_ > indent) return false;
      if (dashLine()) break; // the next item of the list this map sits in
    }
    auto begin = fields.begin() + static_cast<std::ptrdiff_t>(first);
    Fields exact;
    exact.reserve(fields.size() - first);
    std::move(begin, fields.end(), std::back_inserter(exact));
    fields.erase(begin, fields.end());
    out = Value(std::move(exact));
    return true;
  }

  static std::size_t closingQuote(std::string_view s) {
    for (std::size_t i = 1; i < s.size(); ++i) {
      if (s[i] == '\\')
        ++i;
      else if (s[i] == '"')
        return i;
    }
    return std::string_view::npos;
  }

  static bool looksLikeKey(std::string_view s) {
    if (s.front() == '"') {
      std::size_t end = closingQuote(s);
      return end != std::string_view::npos && end + 1 < s.size() && s[end + 1] == ':';
    }
    return s.find(": ") != std::string_view::npos || s.back() == ':';
  }

  static bool readKey(std::string_view s, std::string& key, std::string_view& afterKey) {
    if (s.front() == '"') {
      std::size_t end = closingQuote(s);
      if (end == std::string_view::npos || end + 1 >= s.size() || s[end + 1] != ':') return false;
      if (!unescape(s.substr(1, end - 1), key)) return false;
      afterKey = s.substr(end + 2);
      return key.size() <= 1000;
    }
    std::size_t colon = s.find(": ");
    if (colon == std::string_view::npos) {
      if (s.back() != ':') return false;
      colon = s.size() - 1;
    }
    std::string_view k = s.substr(0, colon);
    if (!plainOk(k) || k.size() > 1000) return false;
    key.assign(k);
    afterKey = s.substr(colon + 1);
    return true;
  }

  /// Text that a block-context plain scalar carries exactly as it stands.
  static bool plainOk(std::string_view s) {
    if (s.empty() || s.back() == ' ' || s.back() == ':') return false;
    static constexpr std::string_view indicators = "?:,[]{}#&*!|>'\"%@`";
    if (indicators.find(s.front()) != std::string_view::npos) return false;
    if (s.front() == '-' && (s.size() == 1 || s[1] == ' ' || s[1] == '-')) return false;
    if (s.starts_with("...")) return false;
    return s.find(" #") == std::string_view::npos && s.find(": ") == std::string_view::npos;
  }

  /// A scalar written after "key: " or "- " on the current line. `ownerIndent` is the column of
  /// the key or dash: a deeper line after it would continue a plain scalar, or be an error.
  bool scalarValue(std::string_view s, std::size_t ownerIndent, Value& out) {
    if (s == "|" || s == "|-") {
      advance();
      if (!literal(ownerIndent, s == "|", out)) return false;
    } else {
      if (s == "[]") {
        out = Value(ValueList{});
      } else if (s == "{}") {
        out = Value(Fields{});
      } else if (s.front() == '"') {
        std::size_t end = closingQuote(s);
        std::string text;
        if (end != s.size() - 1 || !unescape(s.substr(1, end - 1), text)) return false;
        out = Value(std::move(text));
      } else {
        if (!plainOk(s)) return false;
        if (auto resolved = resolvePlainScalar(s))
          out = std::move(*resolved);
        else
          out = Value(s);
      }
      advance();
    }
    if (!skipBlank()) return false;
    return atEnd() || indent_ <= ownerIndent;
  }

  /// A literal block's lines, starting at the current line.
  bool literal(std::size_t ownerIndent, bool keepLastBreak, Value& out) {
    std::string text;
    std::size_t contentIndent = 0;
    std::size_t breaks = 0; // line breaks waiting for the next content line
    bool any = false;
    while (!atEnd()) {
      if (content_.empty()) {
        if (indent_ != 0) return false;
        ++breaks;
        advance();
        continue;
      }
      if (!any) {
        if (indent_ <= ownerIndent) return false;
        contentIndent = indent_;
      } else if (indent_ < contentIndent) {
        break;
      }
      if (any) ++breaks;
      text.append(breaks, '\n');
      breaks = 0;
      text.append(indent_ - contentIndent, ' ');
      text.append(content_);
      any = true;
      advance();
    }
    if (!any) return false;
    if (keepLastBreak) text += '\n';
    out = Value(std::move(text));
    return true;
  }

  /// The content of a one-line double-quoted scalar.
  static bool unescape(std::string_view s, std::string& out) {
    out.clear();
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
      char c = s[i];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (++i >= s.size()) return false;
      int digits = 0;
      switch (s[i]) {
      case '0': out += '\0'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'v': out += '\v'; break;
      case 'f': out += '\f'; break;
      case 'r': out += '\r'; break;
      case 'e': out += '\x1B'; break;
      case ' ': out += ' '; break;
      case '"': out += '"'; break;
      case '/': out += '/'; break;
      case '\\': out += '\\'; break;
      case 'N': appendUtf8(out, 0x85); break;
      case '_': appendUtf8(out, 0xA0); break;
      case 'L': appendUtf8(out, 0x2028); break;
      case 'P': appendUtf8(out, 0x2029); break;
      case 'x': digits = 2; break;
      case 'u': digits = 4; break;
      case 'U': digits = 8; break;
      default: return false;
      }
      if (digits) {
        if (i + digits >= s.size()) return false;
        char32_t cp = 0;
        for (int k = 1; k <= digits; ++k) {
          int h = asciiHexValue(s[i + k]);
          if (h < 0) return false;
          cp = cp * 16 + static_cast<char32_t>(h);
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        appendUtf8(out, cp);
        i += digits;
      }
    }
    return true;
  }

  std::string_view text_;
  std::size_t maxDepth_;
  std::size_t lineStart_ = 0;
  std::size_t lineEnd_ = 0;
  std::size_t indent_ = 0;
  std::string_view content_;
  ValueList pendingItems_;
  Fields pendingFields_;
};

} // namespace

std::optional<Value> readCanonicalYaml(std::string_view text, std::size_t maxDepth) {
  FastReader reader(text, maxDepth);
  return reader.read();
}

} // namespace lumbra::detail
