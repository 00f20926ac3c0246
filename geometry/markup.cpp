/*
 * Converts between marker text and other forms. markupToHtml and stripMarkup run the same three
 * scanners, with tags or nothing as replacements: bold pairs first, then underline pairs, then
 * single-asterisk italics. parseMarkup runs them with control bytes and turns those bytes into
 * style spans. Rich nodes built from message values are walked with an inherited style to rebuild
 * the markers.
 */
#include "geometry/markup.hpp"

#include <cmath>

namespace lumbra {

namespace {

// Hand-written scanners with the semantics of a left-to-right global replace of
// /\*\*([^*]+)\*\*/, /__([^_]+)__/ and /(^|[^*])\*([^*]+)\*(?!\*)/ (no recursion, so any
// length of text is safe).

/// Replaces each `mm x mm` (x a non-empty run without m) by open + x + close.
std::string replaceDoubled(std::string_view s, char m, std::string_view open, std::string_view close) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    // A match needs a non-empty run up to the next marker, with a second marker right after it.
    // Otherwise one character is copied. With '*', "***a**" fails at 0 (empty run) and matches at
    // 1, giving "*" + open + "a" + close.
    if (i + 1 < s.size() && s[i] == m && s[i + 1] == m) {
      std::size_t j = i + 2;
      while (j < s.size() && s[j] != m) ++j;
      if (j > i + 2 && j + 1 < s.size() && s[j + 1] == m) {
        out += open;
        out.append(s.substr(i + 2, j - i - 2));
        out += close;
        i = j + 2;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

/// Replaces each `*x*` whose asterisks have no asterisk beside them by open + x + close.
std::string replaceSingle(std::string_view s, std::string_view open, std::string_view close) {
  std::string out;
  out.reserve(s.size());
  // The run after an opening asterisk at `at`: the closing index, or npos.
  auto closing = [&](std::size_t at) -> std::size_t {
    std::size_t j = at + 1;
    while (j < s.size() && s[j] != '*') ++j;
    // An empty run, a missing closing asterisk, or a closing asterisk followed by another rejects
    // the match.
    if (j == at + 1 || j >= s.size()) return std::string_view::npos;
    if (j + 1 < s.size() && s[j + 1] == '*') return std::string_view::npos;
    return j;
  };
  std::size_t i = 0;
  while (i < s.size()) {
    // An opening asterisk must start the text or follow a non-asterisk, which is copied through.
    // So "a*b*" becomes "a" + open + "b" + close, while "**b*" stays literal.
    if (i == 0 && s[0] == '*') {
      if (std::size_t j = closing(0); j != std::string_view::npos) {
        out += open;
        out.append(s.substr(1, j - 1));
        out += close;
        i = j + 1;
        continue;
      }
    }
    if (s[i] != '*' && i + 1 < s.size() && s[i + 1] == '*') {
      if (std::size_t j = closing(i + 1); j != std::string_view::npos) {
        out += s[i];
        out += open;
        out.append(s.substr(i + 2, j - i - 2));
        out += close;
        i = j + 1;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

std::string replaceMarkers(const std::string& s, bool rich) {
  // Bold pairs are consumed first, so the single-asterisk pass only sees leftover asterisks. For
  // example, "**a** *b*" becomes "<strong>a</strong> <em>b</em>".
  const std::string bold = replaceDoubled(s, '*', rich ? "<strong>" : "", rich ? "</strong>" : "");
  const std::string underline = replaceDoubled(bold, '_', rich ? "<u>" : "", rich ? "</u>" : "");
  return replaceSingle(underline, rich ? "<em>" : "", rich ? "</em>" : "");
}

bool isBlock(const std::string& tag) {
  static const char* blocks[] = {"DIV", "P",  "LI", "UL", "OL", "BLOCKQUOTE", "PRE",
                                 "H1",  "H2", "H3", "H4", "H5", "H6"};
  for (const char* b : blocks)
    if (tag == b) return true;
  return false;
}

bool boldWeight(const std::string& w) {
  if (w == "bold" || w == "bolder") return true;
  try {
    std::size_t used = 0;
    const double n = std::stod(w, &used);
    // The whole string must parse as a number: "700" is bold, "500" is not. "600px" or an empty
    // string counts as not bold.
    return used == w.size() && n >= 600;
  } catch (...) {
    return false;
  }
}

struct Style {
  bool bold = false, italic = false, underline = false;
};

void removeZeroWidthSpaces(std::string& s) {
  static const std::string zwsp = "\u200B";
  for (std::size_t at; (at = s.find(zwsp)) != std::string::npos;) s.erase(at, zwsp.size());
}

// Style is passed by value, so a tag's styling reaches only its own subtree.
void walk(const RichNode& n, Style style, std::string& out) {
  if (n.tag.empty()) {
    std::string run = n.text;
    removeZeroWidthSpaces(run);
    // Runs that are empty once zero-width spaces are removed add nothing, so no empty marker pairs
    // appear.
    if (run.empty()) return;
    // Underline ends up innermost and bold outermost: an all-styled "x" becomes "***__x__***".
    if (style.underline) run = "__" + run + "__";
    if (style.italic) run = "*" + run + "*";
    if (style.bold) run = "**" + run + "**";
    out += run;
    return;
  }
  if (n.tag == "BR") {
    out += '\n';
    return;
  }
  // A block starts a new line unless the output is empty or already ends in one.
  if (isBlock(n.tag) && !out.empty() && out.back() != '\n') out += '\n';
  if (n.tag == "B" || n.tag == "STRONG" || boldWeight(n.fontWeight)) style.bold = true;
  if (n.tag == "I" || n.tag == "EM" || n.fontStyle == "italic") style.italic = true;
  if (n.tag == "U" || n.textDecoration.find("underline") != std::string::npos) style.underline = true;
  for (const RichNode& c : n.children) walk(c, style, out);
}

std::string stringField(const Value& v, std::string_view key) {
  const Value* f = v.find(key);
  if (!f) return "";
  if (f->isString()) return f->asString();
  if (f->isNumber()) {
    const double d = f->asNumber();
    // Whole numbers within ±2^53 print without a fraction; the range test guards the conversion.
    if (std::abs(d) <= 9007199254740992.0 && d == std::trunc(d))
      return std::to_string(static_cast<long long>(d));
    return std::to_string(d);
  }
  return "";
}

} // namespace

std::string markupToHtml(std::string_view text) {
  std::string s;
  // Escaping runs before marker replacement, so the tags added afterwards stay unescaped.
  s.reserve(text.size() + 16);
  for (char c : text) {
    switch (c) {
    case '&': s += "&amp;"; break;
    case '<': s += "&lt;"; break;
    case '>': s += "&gt;"; break;
    case '\n': s += "<br>"; break;
    default: s += c;
    }
  }
  return replaceMarkers(s, true);
}

std::string stripMarkup(std::string_view text) { return replaceMarkers(std::string(text), false); }

StyledText parseMarkup(std::string_view text) {
  // Markers become control bytes (any such bytes in the text are dropped first: they never show).
  std::string clean;
  clean.reserve(text.size());
  for (char c : text)
    if (c < '\x01' || c > '\x06') clean += c;
  const std::string marked = replaceSingle(
      replaceDoubled(replaceDoubled(clean, '*', "\x01", "\x02"), '_', "\x03", "\x04"), "\x05", "\x06");
  StyledText out;
  out.plain.reserve(marked.size());
  // A character is styled while its counter is above zero; markers raise and lower the counters as
  // they arrive.
  int bold = 0, underline = 0, italic = 0;
  for (char c : marked) {
    switch (c) {
    case '\x01': ++bold; continue;
    case '\x02': --bold; continue;
    case '\x03': ++underline; continue;
    case '\x04': --underline; continue;
    case '\x05': ++italic; continue;
    case '\x06': --italic; continue;
    default: break;
    }
    const bool b = bold > 0, i = italic > 0, u = underline > 0;
    const std::size_t at = out.plain.size();
    out.plain += c;
    if (!b && !i && !u) continue;
    // Adjacent characters with the same style extend the last span: "a**bc**" gives plain "abc"
    // and one bold span [1, 3).
    if (!out.spans.empty()) {
      StyledSpan& last = out.spans.back();
      if (last.end == at && last.bold == b && last.italic == i && last.underline == u) {
        last.end = at + 1;
        continue;
      }
    }
    out.spans.push_back({at, at + 1, b, i, u});
  }
  return out;
}

RichNode richNodeFromValue(const Value& v) {
  RichNode n;
  n.tag = stringField(v, "tag");
  n.text = stringField(v, "text");
  n.fontWeight = stringField(v, "fontWeight");
  n.fontStyle = stringField(v, "fontStyle");
  n.textDecoration = stringField(v, "textDecoration");
  // Children are read only from a list. Missing fields leave empty strings and no children.
  if (const Value* c = v.find("children"); c && c->isList())
    for (const Value& child : c->asList()) n.children.push_back(richNodeFromValue(child));
  return n;
}

std::string markupFromRich(const RichNode& root) {
  std::string out;
  walk(root, {}, out);
  return out;
}

} // namespace lumbra
