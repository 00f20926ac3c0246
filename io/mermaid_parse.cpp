/*
 * Reads Mermaid flowchart text into a Flowchart and provides the label, style and sizing helpers
 * the importer uses. Reader::run trims the text, strips a code fence and "%%" comments, and finds
 * the header line. It then passes each later line to statement, which handles subgraph, class and
 * style lines, and otherwise tokenises the line into nodes and link operators for chain. Reader
 * keeps the chart, id-to-index maps for nodes and subgraphs, and a stack of open subgraphs that
 * decides where newly defined nodes belong. Ends that were only linked then become bare
 * rectangles, and label-only nodes fold into labelled links.
 */
#include "io/mermaid_parse.hpp"

#include "model/ascii_text.hpp"
#include "model/error.hpp"
#include "model/utf8.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <unordered_map>
#include <variant>

namespace lumbra::mermaid {

namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWordChar(char c) { return isLetter(c) || isDigit(c) || c == '_'; }
// Ids may hold "-", which readId must tell apart from the start of a link operator.
bool isIdChar(char c) { return isWordChar(c) || c == '-'; }

/// The first word: up to the first whitespace.
std::string_view firstWord(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && !isAsciiSpace(s[i])) ++i;
  return s.substr(0, i);
}

/// `s` starts with `keyword` as a whole word (followed by whitespace or nothing).
bool startsWithKeyword(std::string_view s, std::string_view keyword) {
  return s.starts_with(keyword) && (s.size() == keyword.size() || isAsciiSpace(s[keyword.size()]));
}

// Splits at "\n" and drops one trailing "\r" from each line; text ending in a newline yields an
// empty last line, and empty text yields one empty line.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      std::string_view line = text.substr(start, i - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines.push_back(line);
      start = i + 1;
    }
  }
  return lines;
}

std::optional<Direction> parseDirection(std::string_view word) {
  // TB is an alias stored as TD.
  if (word == "TD" || word == "TB") return Direction::TD;
  if (word == "BT") return Direction::BT;
  if (word == "LR") return Direction::LR;
  if (word == "RL") return Direction::RL;
  return std::nullopt;
}

/// One pair of enclosing double quotes removed.
std::string_view unquote(std::string_view s) {
  // Both ends must be quotes and the size at least two, so a single quote character is left as it
  // is.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

// ---- operators -------------------------------------------------------------------------------

struct Operator {
  // Characters the operator occupies, so the tokenizer can step past it.
  std::size_t length = 0;
  bool dashed = false;
  bool arrow = false; // an arrow at the end
  bool thick = false;
  bool twoSided = false; // an arrow at the start too
  std::optional<std::string> label;
};

Operator makeOperator(std::size_t length, bool dashed, bool arrow, bool thick, bool twoSided) {
  Operator op;
  op.length = length;
  op.dashed = dashed;
  op.arrow = arrow;
  op.thick = thick;
  op.twoSided = twoSided;
  return op;
}

// Length of the run of c starting at i; zero when s[i] differs or i is at the end.
std::size_t runOf(std::string_view s, std::size_t i, char c) {
  std::size_t k = i;
  while (k < s.size() && s[k] == c) ++k;
  return k - i;
}

bool at(std::string_view s, std::size_t i, std::string_view what) { return s.substr(i).starts_with(what); }

/// The link operator starting at i, tried in the documented order.
std::optional<Operator> matchOperator(std::string_view s, std::size_t i) {
  if (i >= s.size()) return std::nullopt;
  if (s[i] == '<') {
    const std::size_t dashes = runOf(s, i + 1, '-');
    if (dashes > 0) {
      const std::size_t dots = runOf(s, i + 1 + dashes, '.');
      if (dots > 0 && at(s, i + 1 + dashes + dots, "->"))
        return makeOperator(1 + dashes + dots + 2, true, true, false, true);
    }
    const std::size_t equals = runOf(s, i + 1, '=');
    // A thick two-sided link: "<==>" gives length 4.
    if (equals > 0 && at(s, i + 1 + equals, ">")) return makeOperator(equals + 2, false, true, true, true);
    if (dashes > 0 && at(s, i + 1 + dashes, ">")) return makeOperator(dashes + 2, false, true, false, true);
    return std::nullopt;
  }
  const std::size_t dashes = runOf(s, i, '-');
  const std::size_t dots = dashes > 0 ? runOf(s, i + dashes, '.') : 0;
  if (dots > 0 && at(s, i + dashes + dots, "->"))
    return makeOperator(dashes + dots + 2, true, true, false, false);
  const std::size_t equals = runOf(s, i, '=');
  if (equals > 0 && at(s, i + equals, ">")) return makeOperator(equals + 1, false, true, true, false);
  if (dashes > 0 && at(s, i + dashes, ">")) return makeOperator(dashes + 1, false, true, false, false);
  // A dotted line without an arrow needs at least one dash after the dots: "-.-" gives length 3.
  if (dots > 0) {
    const std::size_t tail = runOf(s, i + dashes + dots, '-');
    if (tail > 0) return makeOperator(dashes + dots + tail, true, false, false, false);
  }
  if (equals > 0) return makeOperator(equals, false, false, true, false);
  // A single "-" is no operator, so an id such as "a-b" keeps its dash.
  if (dashes >= 2) return makeOperator(dashes, false, false, false, false);
  return std::nullopt;
}

/// The closing half of a dotted link with text ("-. text .->"): dots, dashes, an optional arrow.
std::optional<Operator> matchDottedClose(std::string_view s, std::size_t i) {
  // ".->" gives length 3 with an arrow, ".-" gives length 2 without; dots with no dash after them
  // match nothing.
  const std::size_t dots = runOf(s, i, '.');
  if (dots == 0) return std::nullopt;
  const std::size_t dashes = runOf(s, i + dots, '-');
  if (dashes == 0) return std::nullopt;
  const bool arrow = at(s, i + dots + dashes, ">");
  return makeOperator(dots + dashes + (arrow ? 1 : 0), true, arrow, false, false);
}

// ---- nodes -----------------------------------------------------------------------------------

struct NodeToken {
  std::string id;
  bool defined = false; // a shape was given (otherwise a bare id)
  std::string label;
  NodeKind kind = NodeKind::Rect;
  std::optional<bool> rounded;
  std::optional<std::string> className;
};

/// An id: letters, digits, "_" and "-", ending before a link operator.
std::size_t readId(std::string_view s, std::size_t i) {
  std::size_t k = i;
  while (k < s.size() && isIdChar(s[k])) {
    // A dash that begins an operator ends the id, so "A-->B" reads the id "A"; the first character
    // is never tested, so an id may start with a dash.
    if (s[k] == '-' && k > i && matchOperator(s, k)) break;
    ++k;
  }
  return k - i;
}

// Reads a ":::name" suffix. The name must start with a letter or "_"; otherwise nothing is read
// and i stays put.
std::optional<std::string> readClassSuffix(std::string_view s, std::size_t& i) {
  if (!at(s, i, ":::")) return std::nullopt;
  std::size_t k = i + 3;
  if (k >= s.size() || !(isLetter(s[k]) || s[k] == '_')) return std::nullopt;
  const std::size_t start = k;
  while (k < s.size() && isIdChar(s[k])) ++k;
  i = k;
  return std::string(s.substr(start, k - start));
}

struct Shape {
  std::string_view open, close;
  NodeKind kind;
  std::optional<bool> rounded;
};
// Tried in order, so two-character openers come before their one-character prefixes: "((" before
// "(", "[[" before "[", "{{" before "{". Only "[[...]]" sets rounded to false and only "(...)"
// sets it to true.
constexpr std::array<Shape, 10> shapes{{
    {"((", "))", NodeKind::Ellipse, std::nullopt},
    {"[[", "]]", NodeKind::Rect, false},
    {"[(", ")]", NodeKind::Rect, std::nullopt},
    {"[/", "/]", NodeKind::Rect, std::nullopt},
    {"[\\", "\\]", NodeKind::Rect, std::nullopt},
    {"{{", "}}", NodeKind::Diamond, std::nullopt},
    {">", "]", NodeKind::Rect, std::nullopt},
    {"(", ")", NodeKind::Rect, true},
    {"[", "]", NodeKind::Rect, std::nullopt},
    {"{", "}", NodeKind::Diamond, std::nullopt},
}};

/// Where the label after an opener ends: a quoted label ends at its closing quote when the closer
/// follows it (so a quoted label may hold the closer's characters), otherwise at the first closer.
std::optional<std::pair<std::size_t, std::size_t>> findLabelEnd(std::string_view s, std::size_t start,
                                                                std::string_view close) {
  std::size_t k = start;
  while (k < s.size() && isAsciiSpace(s[k])) ++k;
  // A quoted label ends at its own closing quote only when the closer follows it: in A["a]b"] the
  // label runs to the second quote, where a plain scan would stop at the first "]".
  if (k < s.size() && s[k] == '"') {
    const std::size_t quote = s.find('"', k + 1);
    if (quote != std::string_view::npos) {
      std::size_t after = quote + 1;
      while (after < s.size() && isAsciiSpace(s[after])) ++after;
      if (at(s, after, close)) return std::make_pair(after, after + close.size());
    }
  }
  // Otherwise the first closer after the opener is used.
  const std::size_t end = s.find(close, start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::make_pair(end, end + close.size());
}

/// A node (a definition or a bare id) at i; moves i past it. Nothing when the text there is not
/// a readable node (no id, or a shape without its closer).
std::optional<NodeToken> readNode(std::string_view s, std::size_t& i) {
  const std::size_t idLength = readId(s, i);
  if (idLength == 0) return std::nullopt;
  NodeToken node;
  node.id = std::string(s.substr(i, idLength));
  std::size_t k = i + idLength;
  for (const Shape& shape : shapes) {
    if (!at(s, k, shape.open)) continue;
    const auto end = findLabelEnd(s, k + shape.open.size(), shape.close);
    // An opener without its closer makes the whole node unreadable, rather than a bare id.
    if (!end) return std::nullopt;
    const std::string_view raw = s.substr(k + shape.open.size(), end->first - k - shape.open.size());
    node.defined = true;
    // The raw text is trimmed and one pair of quotes is removed, then tags and entities are
    // handled by cleanLabel.
    node.label = cleanLabel(unquote(trimAsciiSpace(raw)));
    node.kind = shape.kind;
    node.rounded = shape.rounded;
    k = end->second;
    // Only the first matching opener is used.
    break;
  }
  node.className = readClassSuffix(s, k);
  i = k;
  return node;
}

// ---- styles ----------------------------------------------------------------------------------

/// Splits at commas outside parentheses (so "rgb(1, 2, 3)" stays whole).
std::vector<std::string_view> splitProperties(std::string_view s) {
  std::vector<std::string_view> parts;
  int depth = 0;
  std::size_t start = 0;
  // A ")" without a matching "(" is ignored rather than making the depth negative. The text after
  // the last comma always forms a final part, so "a," yields "a" and "".
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || (s[i] == ',' && depth == 0)) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    } else if (s[i] == '(') {
      ++depth;
    } else if (s[i] == ')' && depth > 0) {
      --depth;
    }
  }
  return parts;
}

void applyProperties(Style& style, std::string_view text) {
  for (std::string_view part : splitProperties(text)) {
    // Parts without a colon are skipped; keys are compared in lower case, and values are kept as
    // written.
    const std::size_t colon = part.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string key = asciiLower(trimAsciiSpace(part.substr(0, colon)));
    const std::string value(trimAsciiSpace(part.substr(colon + 1)));
    if (value.empty()) continue;
    if (key == "fill")
      style.fill = value;
    else if (key == "stroke")
      style.stroke = value;
    else if (key == "color")
      style.textColor = value;
    else if (key == "stroke-width") {
      char* end = nullptr;
      // strtod reads a leading number, so "2px" gives 2; text without a number, infinities, NaN
      // and negative values leave the width unset.
      const double width = std::strtod(value.c_str(), &end);
      if (end != value.c_str() && std::isfinite(width) && width >= 0) style.strokeWidth = width;
    }
  }
}

// Only the fields set in top replace those in base.
void overlay(Style& base, const Style& top) {
  if (top.fill) base.fill = top.fill;
  if (top.stroke) base.stroke = top.stroke;
  if (top.strokeWidth) base.strokeWidth = top.strokeWidth;
  if (top.textColor) base.textColor = top.textColor;
}

/// "name rest": the first word and the trimmed rest.
std::pair<std::string_view, std::string_view> splitWord(std::string_view s) {
  // " red fill:#f00" gives "red" and "fill:#f00".
  s = trimAsciiSpace(s);
  const std::string_view word = firstWord(s);
  return {word, trimAsciiSpace(s.substr(word.size()))};
}

// ---- label nodes -----------------------------------------------------------------------------

/// `name` holds `word` (case-insensitively) with no letter, digit or "_" right before or after it.
bool containsWord(std::string_view name, std::string_view word) {
  const std::string hay = asciiLower(name), needle = asciiLower(word);
  // Every occurrence is tried in turn, so "edgelabels" fails because "s" follows, while "node
  // edgelabel" passes at its second occurrence.
  for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) {
    const bool before = at == 0 || !isWordChar(hay[at - 1]);
    const bool after = at + needle.size() == hay.size() || !isWordChar(hay[at + needle.size()]);
    if (before && after) return true;
  }
  return false;
}

bool punctuationOnly(std::string_view label) {
  // Compares whole decoded code points, so multi-byte dash and dot marks count; an empty label
  // counts as punctuation only.
  for (std::size_t i = 0; i < label.size();) {
    const char32_t c = decodeUtf8(label, i);
    const bool allowed = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' ||
                         c == '-' || c == '_' || c == U'\u2014' || c == U'\u00B7' || c == U'\u2022' ||
                         c == '|' || c == '.';
    if (!allowed) return false;
  }
  return true;
}

std::size_t codePoints(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) (void)decodeUtf8(s, i);
  return n;
}

/// A rectangle outside every subgraph that only stands for a link's label (by its class, or by a
/// label of mere punctuation).
bool isLabelNode(const Flowchart& chart, const Node& node) {
  // Only rectangles outside every subgraph, with at most 60 code points, qualify. When the node
  // has no class suffix, the class from a "class" statement is used.
  if (node.kind != NodeKind::Rect || node.subgraph || codePoints(node.label) > 60) return false;
  if (punctuationOnly(node.label)) return true;
  std::optional<std::string> className = node.className;
  if (!className)
    if (const auto it = chart.classOf.find(node.id); it != chart.classOf.end()) className = it->second;
  if (!className) return false;
  // The words are lower-cased too, so "edgeBadge" matches "EdgeBadge" but not "edgeBadges".
  for (std::string_view word : {"edge-label", "edge_label", "edgelabel", "labelnode", "edgeBadge",
                                "portLabel", "interface", "inlineLabel", "midLabel"})
    if (containsWord(*className, word)) return true;
  return false;
}

/// Replaces each label node and its two links by one labelled link, repeating (at most 8 times)
/// so chains of label nodes fold too.
void foldLabelNodes(Flowchart& chart) {
  // The in and out maps are built once per pass, and each link used in a fold is marked, so
  // neighbouring label nodes never fold in the same pass. Passes stop when none folds or after
  // eight.
  for (int pass = 0; pass < 8; ++pass) {
    std::unordered_map<std::string, std::vector<std::size_t>> in, out;
    for (std::size_t k = 0; k < chart.links.size(); ++k) {
      in[chart.links[k].to].push_back(k);
      out[chart.links[k].from].push_back(k);
    }
    std::vector<char> touched(chart.links.size(), 0), dropped(chart.links.size(), 0);
    std::vector<char> removedNode(chart.nodes.size(), 0);
    bool changed = false;
    for (std::size_t n = 0; n < chart.nodes.size(); ++n) {
      const Node& node = chart.nodes[n];
      const auto& incoming = in[node.id];
      const auto& outgoing = out[node.id];
      // Only a node with exactly one link in and one out is a candidate; a node linked to itself
      // has a == b and is skipped.
      if (incoming.size() != 1 || outgoing.size() != 1) continue;
      const std::size_t a = incoming.front(), b = outgoing.front();
      if (a == b || touched[a] || touched[b] || !isLabelNode(chart, node)) continue;
      const Link first = chart.links[a], second = chart.links[b];
      // A loop such as A to L and L back to A is left alone, since folding it would link A to
      // itself.
      if (second.to == first.from) continue;
      // The joined link keeps the first half's start arrow and the second half's end arrow, and is
      // dashed or thick if either half was: A --> L -.-> B gives a dashed link from A to B with an
      // end arrow.
      Link joined{first.from,
                  second.to,
                  std::nullopt,
                  first.dashed || second.dashed,
                  first.thick || second.thick,
                  first.fromArrow,
                  second.toArrow};
      // A punctuation-only node gives an unlabelled link; a class-marked node's text becomes the
      // link label.
      if (!punctuationOnly(node.label)) joined.label = node.label;
      // The first link is replaced in place and the second dropped, so the joined link takes the
      // first link's position.
      chart.links[a] = std::move(joined);
      touched[a] = touched[b] = 1;
      dropped[b] = 1;
      removedNode[n] = 1;
      changed = true;
    }
    if (!changed) return;
    // Compaction keeps the remaining links and nodes in their order.
    std::size_t keep = 0;
    for (std::size_t k = 0; k < chart.links.size(); ++k)
      if (!dropped[k]) {
        if (keep != k) chart.links[keep] = std::move(chart.links[k]);
        ++keep;
      }
    chart.links.resize(keep);
    keep = 0;
    for (std::size_t n = 0; n < chart.nodes.size(); ++n)
      if (!removedNode[n]) {
        if (keep != n) chart.nodes[keep] = std::move(chart.nodes[n]);
        ++keep;
      }
    chart.nodes.resize(keep);
  }
}

// ---- the reader ------------------------------------------------------------------------------

class Reader {
public:
  Flowchart run(std::string_view text) {
    text = trimAsciiSpace(text);
    // Trimming before and after fence stripping lets a fence surrounded by blank lines still be
    // found.
    text = stripFence(text);
    if (text.empty()) throw Error("Mermaid source is empty.");
    std::vector<std::string> lines;
    for (std::string_view line : splitLines(text)) {
      // Text from the first "%%" to the end of the line is dropped before parsing.
      const std::size_t comment = line.find("%%");
      lines.emplace_back(comment == std::string_view::npos ? line : line.substr(0, comment));
    }
    // Statements start on the line after the header.
    std::size_t i = readHeader(lines);
    for (; i < lines.size(); ++i) statement(lines[i]);
    // Ends that were only linked get bare nodes before folding, so folding sees every node.
    completeLinks();
    foldLabelNodes(chart_);
    // Checked after folding, so a chart whose links all folded away still needs nodes.
    if (chart_.nodes.empty() && chart_.links.empty())
      throw Error("No Mermaid nodes or edges were recognised.");
    return std::move(chart_);
  }

private:
  // Needs at least two lines: the first starting with three backticks followed by at most one
  // word, and the last exactly three backticks. "```mermaid" then the body then "```" yields the
  // body.
  static std::string_view stripFence(std::string_view text) {
    const auto lines = splitLines(text);
    if (lines.size() < 2) return text;
    const std::string_view first = trimAsciiSpace(lines.front()), last = trimAsciiSpace(lines.back());
    if (!first.starts_with("```") || last != "```") return text;
    const std::string_view language = trimAsciiSpace(first.substr(3));
    if (language.find_first_of(" \t`") != std::string_view::npos) return text;
    // The body: from the line after the opening fence to the line before the closing one.
    const std::size_t begin = static_cast<std::size_t>(lines[1].data() - text.data());
    const std::size_t end = static_cast<std::size_t>(lines.back().data() - text.data());
    return trimAsciiSpace(text.substr(begin, end - begin));
  }

  // Skips blank lines and a front-matter block between "---" lines. The first other line must
  // start with a header keyword or name a known unsupported kind; anything else fails with the
  // generic error.
  std::size_t readHeader(const std::vector<std::string>& lines) {
    std::size_t i = 0;
    bool frontMatter = false;
    for (; i < lines.size(); ++i) {
      const std::string_view line = trimAsciiSpace(lines[i]);
      if (frontMatter) {
        if (line == "---") frontMatter = false;
        continue;
      }
      if (line.empty()) continue;
      if (line == "---") {
        frontMatter = true;
        continue;
      }
      // "graph LR;" drops the ";" and takes the direction from the first word after the keyword;
      // an unknown word keeps the default direction.
      for (std::string_view keyword : {"flowchart", "graph", "stateDiagram-v2", "stateDiagram"}) {
        if (!line.starts_with(keyword)) continue;
        std::string_view rest = trimAsciiSpace(line.substr(keyword.size()));
        if (rest.ends_with(';')) rest.remove_suffix(1);
        if (auto direction = parseDirection(firstWord(trimAsciiSpace(rest)))) chart_.direction = *direction;
        return i + 1;
      }
      const std::string_view word = firstWord(line);
      for (std::string_view other :
           {"sequenceDiagram", "classDiagram", "classDiagram-v2", "erDiagram", "gantt", "pie", "journey",
            "mindmap", "timeline", "gitGraph", "requirementDiagram", "C4Context", "sankey-beta"})
        if (word == other)
          throw Error(
              "Mermaid '" + std::string(word) +
              "' diagrams aren't supported in the basic importer - the AI importer in Kestrune handles "
              "those.");
      break;
    }
    throw Error(
        "Could not find a Mermaid diagram header (expected `flowchart`, `graph`, or `stateDiagram`).");
  }

  // The innermost open subgraph's id, or null at the top level.
  const std::string* openSubgraph() const {
    return open_.empty() ? nullptr : &chart_.subgraphs[open_.back()].id;
  }

  void statement(std::string_view raw) {
    std::string_view line = trimAsciiSpace(raw);
    // One trailing ";" is dropped before the keyword checks.
    if (line.ends_with(';')) line = trimAsciiSpace(line.substr(0, line.size() - 1));
    if (line.empty()) return;
    if (startsWithKeyword(line, "subgraph")) return subgraph(trimAsciiSpace(line.substr(8)));
    // An "end" with no open subgraph is ignored.
    if (line == "end") {
      if (!open_.empty()) open_.pop_back();
      return;
    }
    // A direction outside any subgraph is not consumed here and falls through to chain. Inside
    // one, only a recognised word is stored, as written, so "TB" stays "TB".
    if (startsWithKeyword(line, "direction") && !open_.empty()) {
      const std::string_view word = firstWord(trimAsciiSpace(line.substr(9)));
      if (parseDirection(word)) chart_.subgraphs[open_.back()].direction = std::string(word);
      return;
    }
    // classDef a,b fill:#f00 applies the properties to each named class, over whatever it already
    // held.
    if (startsWithKeyword(line, "classDef")) {
      const auto [names, properties] = splitWord(line.substr(8));
      for (std::string_view name : splitProperties(names))
        if (!trimAsciiSpace(name).empty())
          applyProperties(chart_.classes[std::string(trimAsciiSpace(name))], properties);
      return;
    }
    // In "class a,b name" the class name is the last word, and the ids before it are comma
    // separated; the "classDef" check above runs first.
    if (startsWithKeyword(line, "class")) {
      std::string_view rest = trimAsciiSpace(line.substr(5));
      // Without white space there is only one word, and the line is ignored.
      const std::size_t space = rest.find_last_of(" \t");
      if (space == std::string_view::npos) return;
      const std::string name(trimAsciiSpace(rest.substr(space + 1)));
      for (std::string_view id : splitProperties(rest.substr(0, space)))
        if (!trimAsciiSpace(id).empty()) chart_.classOf[std::string(trimAsciiSpace(id))] = name;
      return;
    }
    // The properties merge into the node's style entry, which styleOf lays over the class style.
    if (startsWithKeyword(line, "style")) {
      const auto [id, properties] = splitWord(line.substr(5));
      if (!id.empty()) applyProperties(chart_.styles[std::string(id)], properties);
      return;
    }
    for (std::string_view skipped : {"linkStyle", "click", "%%{", "%%init", "%%"})
      if (line.starts_with(skipped)) return;
    // Every other line is read as a chain of nodes and links.
    chain(line);
  }

  // Three forms are read. A quoted title is used as both id and title. id[title] gives a cleaned
  // title. Bare text becomes an id in which each run of white space turns into "_", so "My Group"
  // becomes "My_Group".
  void subgraph(std::string_view rest) {
    std::string id, title;
    if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') {
      id = title = std::string(rest.substr(1, rest.size() - 2));
    } else if (const std::size_t idLength = readId(rest, 0);
               idLength > 0 && rest.back() == ']' && trimAsciiSpace(rest.substr(idLength)).starts_with('[')) {
      const std::string_view bracket = trimAsciiSpace(rest.substr(idLength));
      id = std::string(rest.substr(0, idLength));
      title = cleanLabel(unquote(trimAsciiSpace(bracket.substr(1, bracket.size() - 2))));
    } else if (!rest.empty()) {
      title = std::string(rest);
      bool space = false;
      for (char c : rest) {
        if (isAsciiSpace(c)) {
          if (!space) id += '_';
          space = true;
        } else {
          id += c;
          space = false;
        }
      }
    } else {
      // A subgraph without a name still needs an id of its own.
      id = "subgraph-" + std::to_string(chart_.subgraphs.size() + 1);
    }
    const auto found = subgraphIndex_.find(id);
    if (found != subgraphIndex_.end()) {
      // Opened again: its members gather in the same subgraph.
      open_.push_back(found->second);
      return;
    }
    Subgraph sg;
    sg.id = id;
    sg.title = title;
    // The parent is the subgraph that was open when this one was first opened; opening it again
    // elsewhere keeps that parent.
    if (const std::string* parent = openSubgraph()) sg.parent = *parent;
    subgraphIndex_.emplace(id, chart_.subgraphs.size());
    open_.push_back(chart_.subgraphs.size());
    chart_.subgraphs.push_back(std::move(sg));
  }

  using Token = std::variant<NodeToken, Operator>;

  /// Text after an operator without arrow and label, up to the next operator, read as that
  /// operator's label ("A -- some text --> B"). Returns the label's end, or npos.
  static std::size_t labelRunEnd(std::string_view s, std::size_t i) {
    for (std::size_t k = i; k < s.size(); ++k) {
      const char c = s[k];
      if (c == '[' || c == '(' || c == '{' || c == '|' || c == '"' || at(s, k, ":::"))
        return std::string_view::npos;
      if ((c == '-' || c == '=' || c == '<') && matchOperator(s, k))
        return trimAsciiSpace(s.substr(i, k - i)).empty() ? std::string_view::npos : k;
    }
    return std::string_view::npos;
  }

  std::vector<Token> tokenize(std::string_view s) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < s.size()) {
      if (isAsciiSpace(s[i])) {
        ++i;
        continue;
      }
      std::optional<Operator> op = matchOperator(s, i);
      bool dottedOpen = false;
      // matchOperator rejects "-." with no "->" or "-" after the dots; here that form opens a
      // dotted link that carries text.
      if (!op && s[i] == '-') {
        // "-. text .->": a dotted link whose text sits between its two halves.
        const std::size_t dashes = runOf(s, i, '-'), dots = runOf(s, i + dashes, '.');
        if (dots > 0) {
          op = makeOperator(dashes + dots, true, false, false, false);
          dottedOpen = true;
        }
      }
      if (op) {
        i += op->length;
        std::size_t k = i;
        while (k < s.size() && isAsciiSpace(s[k])) ++k;
        if (dottedOpen) {
          std::size_t close = std::string_view::npos;
          for (std::size_t j = k; j < s.size(); ++j)
            if (s[j] == '.' && matchDottedClose(s, j) && !trimAsciiSpace(s.substr(k, j - k)).empty()) {
              close = j;
              break;
            }
          if (close == std::string_view::npos) {
            // Net progress of one character, so the rest of the line is tokenised again.
            i -= op->length - 1; // not a link after all: one character is unreadable
            continue;
          }
          const Operator closing = *matchDottedClose(s, close);
          op->arrow = closing.arrow;
          op->label = cleanLabel(trimAsciiSpace(s.substr(k, close - k)));
          i = close + closing.length;
        } else if (k < s.size() && s[k] == '|') {
          const std::size_t bar = s.find('|', k + 1);
          if (bar != std::string_view::npos) {
            op->label = cleanLabel(unquote(trimAsciiSpace(s.substr(k + 1, bar - k - 1))));
            i = bar + 1;
          }
        } else if (k < s.size() && s[k] == '"') {
          const std::size_t quote = s.find('"', k + 1);
          if (quote != std::string_view::npos) {
            op->label = cleanLabel(s.substr(k + 1, quote - k - 1));
            i = quote + 1;
          }
        } else if (!op->arrow) {
          if (const std::size_t end = labelRunEnd(s, k); end != std::string_view::npos) {
            op->label = cleanLabel(trimAsciiSpace(s.substr(k, end - k)));
            i = end;
          }
        }
        tokens.emplace_back(std::move(*op));
        continue;
      }
      std::size_t k = i;
      if (auto node = readNode(s, k)) {
        tokens.emplace_back(std::move(*node));
        i = k;
        continue;
      }
      // Any character that starts neither an operator nor a node is skipped.
      ++i; // unreadable
    }
    return tokens;
  }

  // Operators between two nodes merge into one pending link: flags are ORed and the first label is
  // kept. Operators before the first node are ignored, and a pending link left at the end of the
  // line is dropped.
  void chain(std::string_view line) {
    const auto tokens = tokenize(line);
    std::vector<const NodeToken*> nodes;
    std::vector<Link> links;
    std::vector<const NodeToken*> linked;
    std::optional<Link> pending; // operators merged since the last node
    for (const Token& token : tokens) {
      if (const auto* op = std::get_if<Operator>(&token)) {
        if (nodes.empty()) continue;
        if (!pending) pending = Link{};
        pending->dashed = pending->dashed || op->dashed;
        pending->toArrow = pending->toArrow || op->arrow;
        pending->thick = pending->thick || op->thick;
        pending->fromArrow = pending->fromArrow || op->twoSided;
        if (!pending->label && op->label) pending->label = op->label;
        continue;
      }
      const auto& node = std::get<NodeToken>(token);
      if (pending) {
        pending->from = nodes.back()->id;
        pending->to = node.id;
        links.push_back(std::move(*pending));
        pending.reset();
        // Each node that takes part in a link is recorded once per appearance in the chain, in
        // line order, so "A --> B --> C" records A, B and C.
        if (linked.empty() || linked.back() != nodes.back()) linked.push_back(nodes.back());
        linked.push_back(&node);
      }
      nodes.push_back(&node);
    }
    if (!links.empty()) {
      // Nodes are defined before their links are stored, so a link's ends are known in line order.
      for (const NodeToken* node : linked) define(*node);
      for (auto& link : links) chart_.links.push_back(std::move(link));
    } else if (nodes.size() == 1) {
      // A single node, alone or beside operators with no other end ("[*] --> Idle").
      define(*nodes.front());
    }
  }

  // The first sight of an id fixes its position and its subgraph (the innermost open one). Later
  // sights change label and shape only when they give a shape, and set a subgraph only if the node
  // had none. A bare id is labelled with itself.
  void define(const NodeToken& token) {
    const auto found = nodeIndex_.find(token.id);
    if (found == nodeIndex_.end()) {
      Node node;
      node.id = token.id;
      node.label = token.defined ? token.label : token.id;
      node.kind = token.kind;
      node.rounded = token.rounded;
      node.className = token.className;
      if (const std::string* sg = openSubgraph()) node.subgraph = *sg;
      nodeIndex_.emplace(token.id, chart_.nodes.size());
      chart_.nodes.push_back(std::move(node));
      return;
    }
    Node& node = chart_.nodes[found->second];
    if (token.defined) {
      node.label = token.label;
      node.kind = token.kind;
      node.rounded = token.rounded;
      if (!node.subgraph)
        if (const std::string* sg = openSubgraph()) node.subgraph = *sg;
    }
    // A class suffix replaces any earlier one, even on a bare reference.
    if (token.className) node.className = token.className;
  }

  void completeLinks() {
    for (const Link& link : chart_.links)
      for (const std::string* id : {&link.from, &link.to})
        if (nodeIndex_.find(*id) == nodeIndex_.end()) {
          nodeIndex_.emplace(*id, chart_.nodes.size());
          // Bare rectangles labelled with their id, outside any subgraph, appended in link order.
          chart_.nodes.push_back(Node{*id, *id, NodeKind::Rect, std::nullopt, std::nullopt, std::nullopt});
        }
  }

  Flowchart chart_;
  std::unordered_map<std::string, std::size_t> nodeIndex_;
  std::unordered_map<std::string, std::size_t> subgraphIndex_;
  std::vector<std::size_t> open_;
};

} // namespace

Flowchart parseFlowchart(std::string_view text) { return Reader().run(text); }

std::string cleanLabel(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    const char c = raw[i];
    // Tags are dropped. <br> and the closing tags of p, div, li and h1 to h6 become line breaks,
    // and any other tag vanishes, so "a<br/>b" gives "a\nb". A "<" not followed by a letter, as in
    // "a < b", is kept.
    if (c == '<') {
      std::size_t k = i + 1;
      const bool closing = k < raw.size() && raw[k] == '/';
      if (closing) ++k;
      std::size_t nameEnd = k;
      while (nameEnd < raw.size() && (isLetter(raw[nameEnd]) || (nameEnd > k && isDigit(raw[nameEnd]))))
        ++nameEnd;
      const std::size_t end = nameEnd > k ? raw.find('>', nameEnd) : std::string_view::npos;
      if (end != std::string_view::npos) {
        const std::string name = asciiLower(raw.substr(k, nameEnd - k));
        const bool block = name == "p" || name == "div" || name == "li" ||
                           (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6');
        if (name == "br" || (closing && block)) out += '\n';
        i = end + 1;
        continue;
      }
    } else if (c == '&') {
      // Five named entities are decoded; any other "&" sequence stays as written.
      static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> named{
          {{"&nbsp;", "\xC2\xA0"}, {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}}};
      bool decoded = false;
      for (const auto& [entity, text] : named)
        if (at(raw, i, entity)) {
          out += text;
          i += entity.size();
          decoded = true;
          break;
        }
      if (decoded) continue;
      if (at(raw, i, "&#")) {
        std::size_t k = i + 2;
        std::uint32_t code = 0;
        while (k < raw.size() && isDigit(raw[k]) && code <= 0x10FFFF) code = code * 10 + (raw[k++] - '0');
        const bool valid = k > i + 2 && k < raw.size() && raw[k] == ';' && code > 0 && code <= 0x10FFFF &&
                           !(code >= 0xD800 && code <= 0xDFFF);
        if (valid) {
          appendUtf8(out, static_cast<char32_t>(code));
          i = k + 1;
          continue;
        }
      }
    }
    out += c;
    ++i;
  }
  // Three or more line breaks in a row become two.
  std::string collapsed;
  collapsed.reserve(out.size());
  int breaks = 0;
  for (char c : out) {
    // breaks counts the current run of line breaks, so "a\n\n\n\nb" keeps two and becomes
    // "a\n\nb".
    breaks = c == '\n' ? breaks + 1 : 0;
    if (breaks <= 2) collapsed += c;
  }
  return std::string(trimAsciiSpace(collapsed));
}

// The node's own class suffix wins over a "class" statement. The class style is the base, and a
// "style" statement for the id overlays it field by field.
Style styleOf(const Flowchart& chart, const Node& node) {
  Style style;
  std::optional<std::string> className = node.className;
  if (!className)
    if (const auto it = chart.classOf.find(node.id); it != chart.classOf.end()) className = it->second;
  if (className)
    if (const auto it = chart.classes.find(*className); it != chart.classes.end()) style = it->second;
  if (const auto it = chart.styles.find(node.id); it != chart.styles.end()) overlay(style, it->second);
  return style;
}

// Width is the code-point count of the longest line and height the number of lines: "ab\ncde"
// gives 3 by 2, and empty text gives 0 by 1.
Size textExtent(std::string_view text) {
  double longest = 0, lines = 1, current = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\n') {
      longest = std::max(longest, current);
      current = 0;
      lines += 1;
      ++i;
      continue;
    }
    (void)decodeUtf8(text, i);
    current += 1;
  }
  return {std::max(longest, current), lines};
}

Size nodeSize(std::string_view label, NodeKind kind) {
  const Size extent = textExtent(label);
  // Width is 7.2 per character plus 28, clamped to 160 to 280; height is 18 per line plus 24, at
  // least 64. A 30-character, one-line label gives 244 by 64.
  double w = std::max(160.0, std::min(280.0, extent.width * 7.2 + 28));
  double h = std::max(64.0, extent.height * 18 + 24);
  // Diamonds widen by a quarter up to 364 and grow 15% in height, and ellipses widen by 15% up to
  // 336: that 244 by 64 size becomes a 305 by 74 diamond after rounding.
  if (kind == NodeKind::Diamond) {
    w = std::min(364.0, w * 1.25);
    h *= 1.15;
  } else if (kind == NodeKind::Ellipse) {
    w = std::min(336.0, w * 1.15);
  }
  return {std::round(w), std::round(h)};
}

} // namespace lumbra::mermaid
