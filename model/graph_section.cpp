/*
 * Turns a diagram's connectors into text edge lines such as "a -> b: label", naming shapes by
 * display names that are unique in the diagram. It also hashes that list without regard to entry
 * order, and applies a person's edits of the list back onto the diagram. applyGraphEdits parses
 * every entry first, then compares the stored hash with a freshly generated section. Through
 * EditState it resolves each reference to a shape by id, display name or base name, and creates
 * placed rectangles for unknown names. It then matches lines to connectors between the same two
 * shapes, restyles or adds connectors, and removes unclaimed covered connectors only when the hash
 * was present and matched.
 */
#include "model/graph_section.hpp"

#include "model/diagnostics.hpp"
#include "model/error.hpp"
#include "model/number_format.hpp"
#include "model/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace lumbra {

namespace {

// ---------------------------------------------------------------------------------------------
// Text helpers. Names are measured and trimmed the way the page does it: lengths in UTF-16 code
// units, white space as in JavaScript's `\s` and `trim()`.

struct CodePoint {
  // The decoded code point, with its UTF-8 length in bytes in `size` so callers can step past it.
  char32_t value;
  std::size_t size; // bytes
};

// decodeUtf8 advances `next` past the sequence it reads, so the byte count is how far it moved.
CodePoint decodeAt(std::string_view s, std::size_t i) {
  std::size_t next = i;
  char32_t cp = decodeUtf8(s, next);
  return {cp, next - i};
}

// A code point above U+FFFF takes a surrogate pair in UTF-16, so U+1F600 counts as 2 units and "é"
// as 1.
std::size_t unitsOf(char32_t cp) { return cp > 0xFFFF ? 2 : 1; }

bool isSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// `begin` stays at s.size() until the first non-space code point, and `end` is the byte after the
// last one. Example: "  ab " gives begin 2, end 4, "ab". Empty or all-space text gives an empty
// view.
std::string_view trim(std::string_view s) {
  std::size_t begin = s.size(), end = 0;
  for (std::size_t i = 0; i < s.size();) {
    auto cp = decodeAt(s, i);
    if (!isSpace(cp.value)) {
      if (begin == s.size()) begin = i;
      end = i + cp.size;
    }
    i += cp.size;
  }
  return begin == s.size() ? std::string_view{} : s.substr(begin, end - begin);
}

// Each run of white space becomes a single ASCII space, and the final trim drops a leading or
// trailing one. Example: " a\t\t b " becomes "a b".
std::string collapseSpaces(std::string_view s) {
  std::string out;
  bool inSpace = false;
  for (std::size_t i = 0; i < s.size();) {
    auto cp = decodeAt(s, i);
    if (isSpace(cp.value)) {
      inSpace = true;
    } else {
      if (inSpace) out += ' ';
      inSpace = false;
      out.append(s.substr(i, cp.size));
    }
    i += cp.size;
  }
  if (inSpace) out += ' ';
  return std::string(trim(out));
}

// The longest prefix of at most `units` UTF-16 code units that ends on a code point boundary.
std::string_view prefixUnits(std::string_view s, std::size_t units) {
  // Stops before a code point that would pass the limit, so a surrogate pair is never split. With
  // 38 units used, a limit of 39 and an emoji next, the result holds 38 units.
  std::size_t used = 0, i = 0;
  while (i < s.size()) {
    auto cp = decodeAt(s, i);
    if (used + unitsOf(cp.value) > units) break;
    used += unitsOf(cp.value);
    i += cp.size;
  }
  return s.substr(0, i);
}

// The shortest suffix holding at most `units` UTF-16 code units on a code point boundary (the whole
// text when it is that short).
std::string_view suffixUnits(std::string_view s, std::size_t units) {
  // Drops code points from the front until what remains fits. Example: "abcdef" with 4 units drops
  // "a" and "b", leaving "cdef".
  std::size_t total = utf16Length(s);
  if (total <= units) return s;
  std::size_t seen = 0, i = 0;
  while (i < s.size() && total - seen > units) {
    auto cp = decodeAt(s, i);
    seen += unitsOf(cp.value);
    i += cp.size;
  }
  return s.substr(i);
}

// Calls `f` with each UTF-16 unit in order. U+1F600 gives v = 0xF600, a high unit of 0xD800 + 0x3D
// = 0xD83D and a low unit of 0xDC00 + 0x200 = 0xDE00.
template <class F> void forEachUtf16Unit(std::string_view s, F&& f) {
  for (std::size_t i = 0; i < s.size();) {
    auto cp = decodeAt(s, i);
    if (cp.value > 0xFFFF) {
      char32_t v = cp.value - 0x10000;
      f(static_cast<std::uint16_t>(0xD800 + (v >> 10)));
      f(static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      f(static_cast<std::uint16_t>(cp.value));
    }
    i += cp.size;
  }
}

// ---------------------------------------------------------------------------------------------
// Names

constexpr std::size_t kMaxBodyName = 40;

// Tries the trimmed label first, then the first body line with its spaces collapsed, then the id.
// A first body line longer than 40 units is cut to at most 39 units plus the one-unit "…".
std::string baseName(const Shape& shape) {
  if (shape.label) {
    auto label = trim(*shape.label);
    if (!label.empty()) return std::string(label);
  }
  if (shape.body) {
    std::string_view body = *shape.body;
    auto line = collapseSpaces(body.substr(0, body.find('\n')));
    if (!line.empty()) {
      if (utf16Length(line) > kMaxBodyName) return std::string(prefixUnits(line, kMaxBodyName - 1)) + "…";
      return line;
    }
  }
  return shape.id;
}

// Fills `bases` with every shape's base name for the caller. A base is used bare only when exactly
// one shape has it, it is not another shape's id, and no earlier name took it. Otherwise the name
// gets " #" and the last 4, 6 or 8 units of the id, whichever is free first. Example: two "Start"
// shapes with ids "shape-1234" and "shape-5678" become "Start #1234" and "Start #5678".
template <class List>
std::vector<std::string> displayNamesOf(const List& shapes, std::vector<std::string>& bases) {
  bases.clear();
  std::unordered_map<std::string, int> baseCount;
  std::unordered_map<std::string_view, std::size_t> idOwner;
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    bases.push_back(baseName(*shapes[i]));
    // emplace keeps the first index when an id repeats.
    idOwner.emplace(shapes[i]->id, i);
  }
  for (const auto& b : bases) ++baseCount[b];

  std::unordered_set<std::string> given;
  std::vector<std::string> names;
  names.reserve(shapes.size());
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const std::string& base = bases[i];
    const std::string& id = shapes[i]->id;
    auto owner = idOwner.find(base);
    // A bare name equal to another shape's id would be resolved to that shape, because
    // EditState::resolve checks ids before names.
    bool idOfOther = owner != idOwner.end() && shapes[owner->second]->id != id;
    std::string name;
    // `given` also catches a base equal to a suffixed name made earlier, such as a label "Start
    // #1234".
    if (baseCount[base] == 1 && !idOfOther && !given.contains(base)) {
      name = base;
    } else {
      bool found = false;
      for (std::size_t n : {4, 6, 8}) {
        name = base + " #" + std::string(suffixUnits(id, n));
        if (!given.contains(name)) {
          found = true;
          break;
        }
      }
      // When even the 8-unit suffix is taken, the whole id is used, then " (2)", " (3)" and so on
      // until a name is free.
      if (!found) {
        std::string last = base + " #" + id;
        name = last;
        for (int k = 2; given.contains(name); ++k) name = last + " (" + std::to_string(k) + ")";
      }
    }
    given.insert(name);
    names.push_back(std::move(name));
  }
  return names;
}

// Arrow, triangle and hollow triangle ends all count as pointing ends when a glyph is chosen.
bool isArrowLike(Marker m) {
  return m == Marker::Arrow || m == Marker::Triangle || m == Marker::HollowTriangle;
}

// ---------------------------------------------------------------------------------------------
// Parsing edge lines

constexpr std::string_view kArrow = "->";
constexpr std::string_view kLine = "--";
constexpr std::string_view kBoth = "<->";
constexpr std::string_view kBack = "<-";
// Longer forms first, so "<->" is never read as "<-".
constexpr std::string_view kOperators[] = {kBoth, kBack, kArrow, kLine};

// `from` and `to` hold the references as written, unquoted. An empty label is stored as absent.
struct EdgeLine {
  std::string from, to;
  std::string_view glyph; // "->", "--" or "<->"
  std::optional<std::string> label;
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Only spaces and tabs are skipped. These are the separators this line format expects around
// operators.
std::size_t skipBlanks(std::string_view t, std::size_t i) {
  while (i < t.size() && isBlank(t[i])) ++i;
  return i;
}

// Gives an empty view when no operator starts at `i`. Because of the order of kOperators, "<->" is
// tried before "<-".
std::string_view operatorAt(std::string_view t, std::size_t i) {
  for (auto op : kOperators)
    if (t.substr(i).starts_with(op)) return op;
  return {};
}

// Reads a quoted reference starting at the opening quote; returns the index after the closing
// quote, or npos when the quote is never closed.
std::size_t readQuoted(std::string_view t, std::size_t i, std::string& out) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') {
      if (++i == t.size()) return std::string_view::npos;
      out += t[i];
    } else if (t[i] == '"') {
      return i + 1;
    } else {
      out += t[i];
    }
  }
  return std::string_view::npos;
}

// An empty label is treated the same as no label.
std::optional<std::string> nonEmpty(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

[[noreturn]] void failMissingNode(std::string_view t) {
  throw Error("Invalid graph entry (missing node reference): " + std::string(t) +
              " - expected \"<node> -> <node>: label\"");
}

[[noreturn]] void failUnterminated(std::string_view t) {
  throw Error("Invalid graph entry (unterminated quote): " + std::string(t));
}

// `mapLabel` is set for a map entry with a non-null value; `colonsInTo` is true for map entries,
// whose key keeps its colons.
EdgeLine parseEdgeText(std::string_view t, bool colonsInTo, const std::optional<std::string>& mapLabel) {
  EdgeLine line;
  std::string_view op;
  // A reference in quotes may hold anything, so the operator is looked for only after its closing
  // quote.
  std::size_t i = skipBlanks(t, 0);
  if (i < t.size() && t[i] == '"') {
    i = readQuoted(t, i, line.from);
    if (i == std::string_view::npos) failUnterminated(t);
    i = skipBlanks(t, i);
    op = operatorAt(t, i);
    if (op.empty())
      throw Error("Invalid graph entry: " + std::string(t) +
                  " - expected an operator (->, --, <->) after the quoted reference");
    i = skipBlanks(t, i + op.size());
  } else {
    // An unquoted source ends at the first blank that is followed by an operator and another
    // blank. So "a-b -> c" reads from "a-b", and "a->b" finds no operator. An operator at the very
    // end of the text never matches, because `end` must fall inside the text.
    std::size_t at = std::string_view::npos;
    for (std::size_t p = 0; p + 1 < t.size() && at == std::string_view::npos; ++p) {
      if (!isBlank(t[p])) continue;
      for (auto candidate : kOperators) {
        std::size_t end = p + 1 + candidate.size();
        if (t.substr(p + 1).starts_with(candidate) && end < t.size() && isBlank(t[end])) {
          at = p;
          op = candidate;
          break;
        }
      }
    }
    if (at == std::string_view::npos)
      throw Error("Invalid graph entry: " + std::string(t) +
                  " - expected \"<node> -> <node>\" (also: --, <->, <-)");
    line.from = std::string(trim(t.substr(0, at)));
    if (line.from.empty()) failMissingNode(t);
    i = skipBlanks(t, at + 1 + op.size());
  }

  std::optional<std::string> colonLabel;
  // After a quoted target, only a colon and label may follow.
  if (i < t.size() && t[i] == '"') {
    std::size_t j = readQuoted(t, i, line.to);
    if (j == std::string_view::npos) failUnterminated(t);
    j = skipBlanks(t, j);
    if (j < t.size()) {
      if (t[j] != ':')
        throw Error("Invalid graph entry (unexpected text after quoted reference): " + std::string(t));
      colonLabel = nonEmpty(trim(t.substr(j + 1)));
    }
  } else {
    std::string_view rest = t.substr(i);
    // For a map entry the label comes from the map's value, so colons in the key stay in the
    // target name. In a plain string the first colon splits: "a -> b: x: y" targets "b" with the
    // label "x: y".
    if (!colonsInTo) {
      if (auto colon = rest.find(':'); colon != std::string_view::npos) {
        colonLabel = nonEmpty(trim(rest.substr(colon + 1)));
        rest = rest.substr(0, colon);
      }
    }
    line.to = std::string(trim(rest));
  }
  if (line.to.empty()) failMissingNode(t);

  // The map value, when present, takes the place of any colon label.
  line.label = mapLabel ? nonEmpty(*mapLabel) : colonLabel;
  // "a <- b" is stored as the edge b -> a, so later steps see only "->", "--" and "<->".
  if (op == kBack) {
    std::swap(line.from, line.to);
    op = kArrow;
  }
  line.glyph = op;
  return line;
}

// A scalar label such as 42 or true is turned into its text. Numbers are formatted by
// formatNumber.
std::string scalarText(const Value& v) {
  if (v.isString()) return v.asString();
  if (v.isBool()) return v.asBool() ? "true" : "false";
  return formatNumber(v.asNumber());
}

// An entry is either a string or a one-key map {edge: label}. A null value means no label, and the
// key is then split on its colon like a plain string.
EdgeLine parseEntry(const Value& entry) {
  if (entry.isString()) return parseEdgeText(entry.asString(), false, std::nullopt);
  if (entry.isMap()) {
    const Fields& fields = entry.asMap();
    if (fields.size() != 1) throw Error("Invalid graph entry: " + toJson(entry) + " - one edge per line");
    const auto& [text, value] = fields.front();
    if (value.isNull()) return parseEdgeText(text, false, std::nullopt);
    if (!value.isScalar())
      throw Error("Invalid graph entry: " + toJson(entry) +
                  " - the label must be a scalar (\"a -> b: label\"); check its indentation");
    return parseEdgeText(text, true, scalarText(value));
  }
  throw Error("Invalid graph entry: " + toJson(entry) + " - expected \"<node> -> <node>: label\"");
}

// ---------------------------------------------------------------------------------------------
// Applying edits

constexpr double kNewW = 140;
constexpr double kNewH = 64;
// Placement of created shapes: shapes beside an anchor sit kSideGap away from it horizontally, and
// each further shape on the same anchor and side goes kRowStep lower. Shapes with no anchor form a
// column at the leftmost existing x, starting kBelowGap below the lowest bottom (or at kFreeStart
// in an empty diagram).
constexpr double kSideGap = 120;
constexpr double kRowStep = 88;
constexpr double kFreeStart = 120;
constexpr double kBelowGap = 96;

// Lower-cases ASCII letters and keeps letters and digits. Each run of other bytes becomes one
// dash, and only between kept characters. Examples: "My Node!" gives "my-node", "Café" gives
// "caf", and "+++" gives "node".
std::string idFromReference(std::string_view ref) {
  std::string id;
  bool pendingDash = false;
  for (char c : ref) {
    char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) {
      if (pendingDash && !id.empty()) id += '-';
      pendingDash = false;
      id += lower;
    } else {
      pendingDash = true;
    }
  }
  return id.empty() ? "node" : id;
}

// Appends -2, -3, and so on. If "a" and "a-2" are taken, the result is "a-3".
template <class Taken> std::string uniqueId(const std::string& base, const Taken& taken) {
  if (!taken.contains(base)) return base;
  for (int k = 2;; ++k) {
    std::string candidate = base + "-" + std::to_string(k);
    if (!taken.contains(candidate)) return candidate;
  }
}

// "<->" puts an arrow on both ends. For the other glyphs the from marker is cleared, and the to
// marker becomes an arrow for "->" or None for "--".
void setMarkers(Connector& c, std::string_view glyph) {
  if (glyph == kBoth) {
    c.fromMarker = Marker::Arrow;
    c.toMarker = Marker::Arrow;
  } else {
    c.fromMarker.reset();
    c.toMarker = glyph == kArrow ? Marker::Arrow : Marker::None;
  }
}

// The bidirectional flag is removed because graphGlyph treats a true flag as "<->" whatever the
// markers say.
void restyle(Connector& c, std::string_view glyph) {
  std::erase_if(c.extra, [](const auto& field) { return field.first == "bidirectional"; });
  setMarkers(c, glyph);
}

// Holds the growing shape list with its id index, display names rebuilt lazily after a create, the
// next z value, and the placement counters that spread created shapes apart.
class EditState {
public:
  // nextZ_ starts one above the highest z of any shape or connector, and at least 1: a highest z
  // of 7 gives 8. Shapes at y 0 and y 200, both 64 high, give a bottom of 264 and a freeY_ of 360.
  explicit EditState(const Diagram& diagram) : shapes_(diagram.shapes) {
    for (std::size_t i = 0; i < shapes_.size(); ++i) shapeIndex_.emplace(shapes_[i]->id, i);
    double maxZ = 0;
    for (const auto& s : diagram.shapes) maxZ = std::max(maxZ, s->z.value_or(0));
    for (const auto& c : diagram.connectors) maxZ = std::max(maxZ, c->z.value_or(0));
    nextZ_ = std::max(1.0, 1 + maxZ);
    if (!shapes_.empty()) {
      freeX_ = shapes_.front()->x;
      double bottom = shapes_.front()->y + shapes_.front()->h;
      for (const auto& s : shapes_) {
        freeX_ = std::min(freeX_, s->x);
        bottom = std::max(bottom, s->y + s->h);
      }
      freeY_ = bottom + kBelowGap;
    }
  }

  // The order is exact id, then display name such as "Start #1234", then a base name held by
  // exactly one shape. A base held by several shapes throws an error listing their display names.
  // Names are rebuilt only when the id lookup misses.
  [[nodiscard]] std::optional<std::size_t> resolve(const std::string& ref) {
    if (auto it = shapeIndex_.find(ref); it != shapeIndex_.end()) return it->second;
    refreshNames();
    if (auto it = byName_.find(ref); it != byName_.end()) return it->second;
    std::vector<std::size_t> sharing;
    for (std::size_t i = 0; i < bases_.size(); ++i)
      if (bases_[i] == ref) sharing.push_back(i);
    if (sharing.size() == 1) return sharing.front();
    if (sharing.size() > 1) {
      std::string list;
      for (auto i : sharing) list += (list.empty() ? "" : ", ") + names_[i];
      throw Error("Graph reference \"" + ref + "\" is ambiguous - " + std::to_string(sharing.size()) +
                  " shapes share that name. Use one of: " + list + " (or a shape id).");
    }
    return std::nullopt;
  }

  enum class Side { Before, After };

  // Makes a 140×64 rectangle labelled with `ref`, with an id derived from it. After puts it to the
  // right of the anchor and Before to its left. Example: an anchor at x 100, width 140, gives x
  // 360 for After and x -160 for Before. A second After shape on the same anchor goes 88 lower.
  std::size_t create(const std::string& ref, std::optional<std::size_t> anchor, Side side) {
    auto shape = std::make_shared<Shape>();
    shape->id = uniqueId(idFromReference(ref), shapeIndex_);
    shape->kind = ShapeKind::Rect;
    shape->w = kNewW;
    shape->h = kNewH;
    shape->label = ref;
    shape->layer = Layer::Blueprint;
    shape->z = takeZ();
    if (anchor) {
      const Shape& a = *shapes_[*anchor];
      // The counter is keyed by anchor id and side, so shapes to the left and right of one anchor
      // stack separately.
      int k = sideCount_[{a.id, side}]++;
      shape->x = side == Side::After ? a.x + a.w + kSideGap : a.x - kSideGap - kNewW;
      shape->y = a.y + kRowStep * k;
    } else {
      int k = freeCount_++;
      shape->x = freeX_;
      shape->y = freeY_ + kRowStep * k;
    }
    shapeIndex_.emplace(shape->id, shapes_.size());
    shapes_.push_back(std::move(shape));
    // The next resolve miss rebuilds the names, so a later line that repeats this reference finds
    // the new shape through its label.
    namesValid_ = false;
    return shapes_.size() - 1;
  }

  // Returns the current value and then advances it, so shapes and connectors created in one call
  // take increasing z values from one sequence.
  double takeZ() { return nextZ_++; }
  [[nodiscard]] const ShapeList& shapes() const { return shapes_; }

private:
  void refreshNames() {
    if (namesValid_) return;
    names_ = displayNamesOf(shapes_, bases_);
    byName_.clear();
    for (std::size_t i = 0; i < names_.size(); ++i) byName_.emplace(names_[i], i);
    namesValid_ = true;
  }

  ShapeList shapes_;
  std::unordered_map<std::string, std::size_t> shapeIndex_;
  bool namesValid_ = false;
  std::vector<std::string> names_, bases_;
  std::unordered_map<std::string, std::size_t> byName_;
  double nextZ_ = 1;
  double freeX_ = kFreeStart, freeY_ = kFreeStart;
  int freeCount_ = 0;
  std::map<std::pair<std::string, Side>, int> sideCount_;
};

} // namespace

std::vector<std::string> displayNames(const Diagram& diagram) {
  std::vector<std::string> bases;
  return displayNamesOf(diagram.shapes, bases);
}

std::string quoteGraphName(std::string_view name) {
  bool bare = !name.empty() && name.find_first_of(":\n\r\"") == std::string_view::npos &&
              name.find("->") == std::string_view::npos && name.find("<-") == std::string_view::npos &&
              name.find("--") == std::string_view::npos && trim(name).size() == name.size();
  if (bare) return std::string(name);
  std::string out = "\"";
  for (char c : name) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// An arrow only at the from end gives "--", the same glyph as no arrows at all.
std::string_view graphGlyph(const Connector& connector) {
  const Value* bidirectional = extraField(connector.extra, "bidirectional");
  bool from = isArrowLike(fromMarkerOf(connector)), to = isArrowLike(toMarkerOf(connector));
  if ((bidirectional && bidirectional->isBool() && bidirectional->asBool()) || (from && to)) return kBoth;
  if (to) return kArrow;
  return kLine;
}

// Only connectors whose two ends are both listed shapes are written, in connector order. A
// non-empty label turns the entry into a one-key map.
Value graphSection(const Diagram& diagram) {
  auto names = displayNames(diagram);
  std::unordered_map<std::string_view, std::size_t> index;
  for (std::size_t i = 0; i < diagram.shapes.size(); ++i) index.emplace(diagram.shapes[i]->id, i);
  ValueList entries;
  for (const auto& c : diagram.connectors) {
    const ShapeEnd* from = c->from.shapeEnd();
    const ShapeEnd* to = c->to.shapeEnd();
    if (!from || !to) continue;
    auto f = index.find(from->shape), t = index.find(to->shape);
    if (f == index.end() || t == index.end()) continue;
    std::string edge = quoteGraphName(names[f->second]) + " " + std::string(graphGlyph(*c)) + " " +
                       quoteGraphName(names[t->second]);
    if (c->label && !c->label->empty())
      entries.emplace_back(Fields{{std::move(edge), Value(*c->label)}});
    else
      entries.emplace_back(std::move(edge));
  }
  return Value(std::move(entries));
}

// Each string entry is encoded as "S", NUL and the text. Each one-key map is encoded as "M", NUL,
// the key, NUL and the label, with a non-string label as JSON. Other entries are skipped. Sorting
// by UTF-16 order makes the hash independent of entry order. FNV-1a then runs over UTF-16 units,
// with a newline unit between entries.
std::string graphHash(const Value& section) {
  std::vector<std::string> encoded;
  if (section.isList()) {
    for (const auto& entry : section.asList()) {
      using namespace std::string_literals;
      if (entry.isString()) {
        encoded.push_back("S\0"s + entry.asString());
      } else if (entry.isMap() && entry.asMap().size() == 1) {
        const auto& [key, label] = entry.asMap().front();
        encoded.push_back("M\0"s + key + '\0' + (label.isString() ? label.asString() : toJson(label)));
      }
    }
  }
  std::sort(encoded.begin(), encoded.end(),
            [](const std::string& a, const std::string& b) { return compareUtf16(a, b) < 0; });
  std::uint32_t hash = 2166136261u;
  auto mix = [&hash](std::uint16_t unit) {
    hash ^= unit;
    hash *= 16777619u;
  };
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (i > 0) mix('\n');
    forEachUtf16Unit(encoded[i], mix);
  }
  char text[9];
  // Eight hex digits plus the terminating NUL fill `text`.
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(hash));
  return text;
}

DiagramPtr applyGraphEdits(const DiagramPtr& diagram, const Value* graph, const Value* hash) {
  // An absent or null section leaves the diagram as it is. All entries are parsed before anything
  // is built, so a bad entry throws with nothing changed.
  if (!graph || graph->isNull()) return diagram;
  if (!graph->isList()) throw Error("graph: must be a list of edge lines (\"a -> b: label\")");

  std::vector<EdgeLine> lines;
  for (const auto& entry : graph->asList()) lines.push_back(parseEntry(entry));

  // A hash that is not a string cannot be checked, so it does not make the section authoritative:
  // deleting connectors on an unchecked section could drop connectors edited since it was written.
  bool authoritative = false;
  if (hash && hash->isString()) {
    if (hash->asString() != graphHash(graphSection(*diagram))) {
      writeDiagnostic("[lumbra] graph section is stale (connectors were edited without regenerating it) - "
                      "ignoring graph edits for this load");
      return diagram;
    }
    authoritative = true;
  }

  EditState state(*diagram);
  bool changed = false;

  struct Ends {
    std::size_t from, to;
  };
  std::vector<Ends> ends;
  // Both ends are resolved before anything is created. An unknown source is placed left of a known
  // target, or in the free column when the target is unknown too. An unknown target is then placed
  // right of the source. In "x -> x" with x unknown, the shape is created once and used for both
  // ends.
  for (const auto& line : lines) {
    auto from = state.resolve(line.from);
    auto to = state.resolve(line.to);
    if (!from) {
      from = to ? state.create(line.from, to, EditState::Side::Before)
                : state.create(line.from, std::nullopt, EditState::Side::After);
      changed = true;
    }
    if (!to) {
      if (line.to == line.from) {
        to = from;
      } else {
        to = state.create(line.to, from, EditState::Side::After);
        changed = true;
      }
    }
    ends.push_back({*from, *to});
  }
  const auto& shapes = state.shapes();

  // Connectors the section covers, grouped by their (from, to) shape ids in connector order.
  const auto& connectors = diagram->connectors;
  // Only shapes from the loaded diagram count, matching what graphSection writes. Shapes created
  // above have no connectors yet.
  std::unordered_set<std::string_view> loadedIds;
  for (const auto& s : diagram->shapes) loadedIds.insert(s->id);
  std::vector<bool> covered(connectors.size(), false);
  std::map<std::pair<std::string_view, std::string_view>, std::vector<std::size_t>> byEnds;
  for (std::size_t i = 0; i < connectors.size(); ++i) {
    const ShapeEnd* from = connectors[i]->from.shapeEnd();
    const ShapeEnd* to = connectors[i]->to.shapeEnd();
    if (!from || !to || !loadedIds.contains(from->shape) || !loadedIds.contains(to->shape)) continue;
    covered[i] = true;
    byEnds[{from->shape, to->shape}].push_back(i);
  }

  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // The first pass pairs each line with the earliest free connector on the same ends with an equal
  // label. The second pass gives unmatched lines any free connector left on those ends and
  // relabels it. Example: with connectors labelled "x" and "y" and lines "y" and "z", "y" keeps
  // its connector and "x" becomes "z".
  std::vector<std::size_t> match(lines.size(), kNone);
  std::vector<bool> taken(connectors.size(), false);
  // A connector is copied the first time it changes, so the input diagram's connectors are never
  // modified.
  std::vector<std::shared_ptr<Connector>> edited(connectors.size());
  auto candidates = [&](std::size_t e) -> const std::vector<std::size_t>* {
    auto it = byEnds.find({shapes[ends[e].from]->id, shapes[ends[e].to]->id});
    return it == byEnds.end() ? nullptr : &it->second;
  };
  for (std::size_t e = 0; e < lines.size(); ++e) {
    const auto* list = candidates(e);
    if (!list) continue;
    // An absent label and an empty label both compare as the empty view.
    std::string_view want = lines[e].label ? std::string_view(*lines[e].label) : std::string_view{};
    for (auto c : *list) {
      std::string_view have =
          connectors[c]->label ? std::string_view(*connectors[c]->label) : std::string_view{};
      if (!taken[c] && have == want) {
        taken[c] = true;
        match[e] = c;
        break;
      }
    }
  }
  for (std::size_t e = 0; e < lines.size(); ++e) {
    if (match[e] != kNone) continue;
    const auto* list = candidates(e);
    if (!list) continue;
    for (auto c : *list) {
      if (taken[c]) continue;
      taken[c] = true;
      match[e] = c;
      edited[c] = std::make_shared<Connector>(*connectors[c]);
      edited[c]->label = lines[e].label;
      changed = true;
      break;
    }
  }

  std::unordered_set<std::string> connectorIds;
  for (const auto& c : connectors) connectorIds.insert(c->id);
  std::vector<ConnectorPtr> added;
  for (std::size_t e = 0; e < lines.size(); ++e) {
    const auto& line = lines[e];
    if (auto c = match[e]; c != kNone) {
      const Connector& current = edited[c] ? *edited[c] : *connectors[c];
      // A matched connector whose glyph already agrees is left as it is.
      if (graphGlyph(current) == line.glyph) continue;
      if (!edited[c]) edited[c] = std::make_shared<Connector>(current);
      restyle(*edited[c], line.glyph);
      changed = true;
      continue;
    }
    const std::string& fromId = shapes[ends[e].from]->id;
    const std::string& toId = shapes[ends[e].to]->id;
    auto connector = std::make_shared<Connector>();
    // The id is unique among the existing connector ids and those added earlier in this loop.
    connector->id = uniqueId("c-" + fromId + "-" + toId, connectorIds);
    connectorIds.insert(connector->id);
    connector->from.end = ShapeEnd{fromId, std::string("auto")};
    connector->to.end = ShapeEnd{toId, std::string("auto")};
    connector->routing = Routing::Straight;
    connector->layer = Layer::Blueprint;
    connector->z = state.takeZ();
    setMarkers(*connector, line.glyph);
    connector->label = line.label;
    added.push_back(std::move(connector));
    changed = true;
  }

  std::vector<ConnectorPtr> result;
  result.reserve(connectors.size() + added.size());
  for (std::size_t i = 0; i < connectors.size(); ++i) {
    // Covered connectors that no line claimed are dropped only when the hash was checked.
    if (authoritative && covered[i] && !taken[i]) {
      changed = true;
      continue;
    }
    result.push_back(edited[i] ? ConnectorPtr(edited[i]) : connectors[i]);
  }
  // With no change, the input pointer itself is returned and no copy is made.
  if (!changed) return diagram;
  result.insert(result.end(), added.begin(), added.end());

  // The copy takes the edit state's shape list, which holds the existing shapes followed by the
  // created ones.
  auto out = std::make_shared<Diagram>(*diagram);
  out->shapes = shapes;
  out->connectors = std::move(result);
  return out;
}

} // namespace lumbra
