/*
 * Reads the parts of a shape that have their own rules from generic values, and writes them back.
 * Two kinds of reader exist: lenient ones return an empty optional for bad input and report
 * nothing, while checked ones write messages to the caller's Checker, scoped by key or index, and
 * replace their output only when no new issue was recorded. Most records keep unrecognised keys in
 * extra, and their toValue writes them after the known keys; callouts drop them.
 */
#include "model/shape_parts_p.hpp"

#include <cctype>
#include <cmath>

namespace lumbra::detail {

namespace {

// Allowed values for a gradient's palette and speed, a callout's side and an attribution's source.
constexpr std::array<std::string_view, 4> palettes = {"lumbra", "stratum", "podium", "continuum"};
constexpr std::array<std::string_view, 4> speeds = {"static", "slow", "normal", "fast"};
constexpr std::array<std::string_view, 4> sides4 = {"top", "bottom", "left", "right"};
constexpr std::array<std::string_view, 2> attributionSources = {"vendor", "iconify"};

// Null is a valid empty cell and leaves out unset; a string is shorthand for a cell holding only
// text; a record is read key by key. Any issue inside the cell returns false and keeps out unset.
bool readCell(Checker& c, const Value& v, std::optional<TableCell>& out) {
  if (v.isNull()) return true;
  if (v.isString()) {
    out.emplace();
    out->text = v.asString();
    return true;
  }
  if (!v.isMap()) {
    c.fail("expected a cell (null, text or a record)" + got(v));
    return false;
  }
  TableCell cell;
  // Counting from here keeps issues from earlier cells from counting against this one.
  std::size_t before = c.issueCount();
  for (const auto& [k, item] : v.asMap()) {
    auto scope = c.at(k);
    if (k == "text")
      readString(c, item, cell.text);
    else if (k == "anchor")
      readLabelPosition(c, item, cell.anchor);
    else if (k == "textColor")
      readString(c, item, cell.textColor);
    else if (k == "fontFamily")
      readString(c, item, cell.fontFamily);
    else if (k == "fontSize")
      readNumber(c, item, cell.fontSize);
    else if (k == "fill")
      readString(c, item, cell.fill);
    else
      cell.extra.emplace_back(k, item);
  }
  if (c.issueCount() != before) return false;
  out = std::move(cell);
  return true;
}

bool isHttpUrl(std::string_view s) {
  auto lower = [](std::string_view t) {
    std::string out(t);
    for (auto& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
  };
  return lower(s.substr(0, 7)) == "http://" || lower(s.substr(0, 8)) == "https://";
}

} // namespace

std::optional<StrokeGradient> readStrokeGradient(const Value& v) {
  if (!v.isMap()) return std::nullopt;
  StrokeGradient g;
  for (const auto& [k, item] : v.asMap()) {
    if (k == "palette") {
      // An unknown palette or speed is left unset rather than dropping the gradient; only a
      // non-map input does that.
      if (item.isString() && std::find(palettes.begin(), palettes.end(), item.asString()) != palettes.end())
        g.palette = item.asString();
    } else if (k == "speed") {
      if (item.isString() && std::find(speeds.begin(), speeds.end(), item.asString()) != speeds.end())
        g.speed = item.asString();
    } else if (k == "pulse") {
      if (item.isBool()) g.pulse = item.asBool();
    } else {
      g.extra.emplace_back(k, item);
    }
  }
  return g;
}

std::optional<Callout> readCallout(const Value& v) {
  if (!v.isMap()) return std::nullopt;
  // Issues go to a private checker that only tells whether any occurred; the caller never sees
  // them.
  LocalChecker lc;
  Checker& c = lc.checker;
  Callout out;
  // Example: position 1.2 fails as out of range; length and width only need to be non-negative, so
  // -1 fails and 500 passes.
  auto inRange = [&](std::optional<double>& field, const Value& item, double lo, double hi) {
    if (readNumber(c, item, field) && field && (*field < lo || *field > hi)) c.fail("out of range");
  };
  for (const auto& [k, item] : v.asMap()) {
    if (k == "side")
      readChoice(c, item, out.side, sides4);
    else if (k == "position")
      inRange(out.position, item, 0, 1);
    else if (k == "tip")
      readNumber(c, item, out.tip);
    else if (k == "length")
      inRange(out.length, item, 0, HUGE_VAL);
    else if (k == "width")
      inRange(out.width, item, 0, HUGE_VAL);
  }
  // One issue under any key drops the whole callout; unknown keys are ignored without one.
  if (!c.clean()) return std::nullopt;
  return out;
}

bool readCells(Checker& c, const Value& v, std::optional<TableCells>& out) {
  if (v.isNull()) return true;
  if (!v.isList()) {
    c.fail("expected a list of rows" + got(v));
    return false;
  }
  TableCells rows;
  bool ok = true;
  // A bad row is reported and skipped, and reading continues so every problem in the list gets its
  // message.
  for (std::size_t r = 0; r < v.asList().size(); ++r) {
    auto rowScope = c.at(r);
    const Value& row = v.asList()[r];
    if (!row.isList()) {
      c.fail("expected a list of cells" + got(row));
      ok = false;
      continue;
    }
    auto& cells = rows.emplace_back();
    for (std::size_t col = 0; col < row.asList().size(); ++col) {
      auto cellScope = c.at(col);
      // readCell comes before && so it still runs and reports after an earlier failure.
      ok = readCell(c, row.asList()[col], cells.emplace_back()) && ok;
    }
  }
  // On any failure the caller's earlier value stays in place.
  if (ok) out = std::move(rows);
  return ok;
}

bool readAttribution(Checker& c, const Value& v, std::optional<IconAttribution>& out) {
  if (v.isNull()) return true;
  if (!v.isMap()) {
    c.fail("expected an attribution record" + got(v));
    return false;
  }
  std::size_t before = c.issueCount();
  IconAttribution a;
  // Required fields are gathered in locals; the dereferences below are reached only when the issue
  // count has not grown since the start.
  std::optional<std::string> source, iconId, holder, license, sourceUrl;
  for (const auto& [k, item] : v.asMap()) {
    auto scope = c.at(k);
    if (k == "source")
      readChoice(c, item, source, attributionSources);
    else if (k == "iconId")
      readString(c, item, iconId);
    else if (k == "holder")
      readString(c, item, holder);
    else if (k == "license")
      readString(c, item, license);
    else if (k == "sourceUrl")
      readString(c, item, sourceUrl);
    else if (k == "guidelinesUrl")
      readString(c, item, a.guidelinesUrl);
    else
      a.extra.emplace_back(k, item);
  }
  requireField(c, v, "source");
  requireField(c, v, "iconId");
  requireField(c, v, "holder");
  requireField(c, v, "license");
  requireField(c, v, "sourceUrl");
  if (c.issueCount() != before) return false;
  a.source = *source;
  a.iconId = *iconId;
  a.holder = *holder;
  a.license = *license;
  // Links shown to the user may only lead to web pages.
  a.sourceUrl = isHttpUrl(*sourceUrl) ? *sourceUrl : "";
  if (a.guidelinesUrl && !isHttpUrl(*a.guidelinesUrl)) a.guidelinesUrl = "";
  out = std::move(a);
  return true;
}

bool readConstraints(Checker& c, const Value& v, std::optional<IconConstraints>& out) {
  if (v.isNull()) return true;
  if (!v.isMap()) {
    c.fail("expected a constraints record" + got(v));
    return false;
  }
  std::size_t before = c.issueCount();
  IconConstraints ic;
  std::optional<bool> colors, aspect, rotation;
  for (const auto& [k, item] : v.asMap()) {
    auto scope = c.at(k);
    if (k == "lockColors")
      readBool(c, item, colors);
    else if (k == "lockAspect")
      readBool(c, item, aspect);
    else if (k == "lockRotation")
      readBool(c, item, rotation);
    else
      ic.extra.emplace_back(k, item);
  }
  requireField(c, v, "lockColors");
  requireField(c, v, "lockAspect");
  requireField(c, v, "lockRotation");
  // All three lock flags are required; the dereferences rely on the issue count staying unchanged.
  if (c.issueCount() != before) return false;
  ic.lockColors = *colors;
  ic.lockAspect = *aspect;
  ic.lockRotation = *rotation;
  out = std::move(ic);
  return true;
}

// Accepts 3 to 8192 points. Each needs x and y as finite numbers within 0 to 1, so {x: 0.5, y: 1}
// passes and {x: 1.1, y: 0} empties the whole result, with no message.
std::optional<std::vector<Point>> readVertices(const Value& v) {
  if (!v.isList() || v.asList().size() < 3 || v.asList().size() > 8192) return std::nullopt;
  std::vector<Point> points;
  points.reserve(v.asList().size());
  for (const auto& item : v.asList()) {
    const Value* x = item.find("x");
    const Value* y = item.find("y");
    auto unit = [](const Value* n) {
      return n && finiteNumber(*n) && n->asNumber() >= 0 && n->asNumber() <= 1;
    };
    if (!unit(x) || !unit(y)) return std::nullopt;
    points.push_back({x->asNumber(), y->asNumber()});
  }
  return points;
}

// ---------------------------------------------------------------------------------------------

// ---- back to values --------------------------------------------------------------------------

Value toValue(const StrokeGradient& g) {
  Fields f{{"palette", g.palette}};
  putOpt(f, "speed", g.speed);
  putOpt(f, "pulse", g.pulse);
  appendExtra(f, g.extra);
  return f;
}

Value toValue(const Callout& callout) {
  Fields f;
  putOpt(f, "side", callout.side);
  putOpt(f, "position", callout.position);
  putOpt(f, "tip", callout.tip);
  putOpt(f, "length", callout.length);
  putOpt(f, "width", callout.width);
  return f;
}

Value toValue(const TableCells& cells) {
  ValueList rows;
  rows.reserve(cells.size());
  for (const auto& row : cells) {
    ValueList out;
    out.reserve(row.size());
    for (const auto& cell : row) {
      // An empty cell becomes a default Value, keeping later cells in their columns.
      if (!cell) {
        out.emplace_back();
        continue;
      }
      Fields f;
      // A cell read from plain text comes back as a record holding only text.
      putOpt(f, "text", cell->text);
      putOpt(f, "anchor", cell->anchor);
      putOpt(f, "textColor", cell->textColor);
      putOpt(f, "fontFamily", cell->fontFamily);
      putOpt(f, "fontSize", cell->fontSize);
      putOpt(f, "fill", cell->fill);
      appendExtra(f, cell->extra);
      out.emplace_back(std::move(f));
    }
    rows.emplace_back(std::move(out));
  }
  return rows;
}

Value toValue(const IconAttribution& a) {
  // The five required keys are always written; sourceUrl may be the empty string left by the
  // reader's link filter.
  Fields f{{"source", a.source},
           {"iconId", a.iconId},
           {"holder", a.holder},
           {"license", a.license},
           {"sourceUrl", a.sourceUrl}};
  putOpt(f, "guidelinesUrl", a.guidelinesUrl);
  appendExtra(f, a.extra);
  return f;
}

Value toValue(const IconConstraints& ic) {
  Fields f{{"lockColors", ic.lockColors}, {"lockAspect", ic.lockAspect}, {"lockRotation", ic.lockRotation}};
  appendExtra(f, ic.extra);
  return f;
}

} // namespace lumbra::detail
