#include "model/validation.hpp"
#include "model/validation_p.hpp"

#include "model/diagnostics.hpp"
#include "model/number_format.hpp"
#include "model/svg_sanitizer.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace lumbra {

namespace {

// ---------------------------------------------------------------------------------------------
// Issue collection

/// Collects issues under a current key path. Sub-records that are "dropped if invalid" use a
/// checker of their own and are dropped when it reports anything.
class Checker {
public:
  explicit Checker(std::vector<Issue>& issues) : issues_(issues) {}

  void fail(std::string message) { issues_.push_back({path_, std::move(message)}); }
  [[nodiscard]] bool clean() const { return issues_.empty(); }
  [[nodiscard]] std::size_t issueCount() const { return issues_.size(); }

  class Scope {
  public:
    Scope(Checker& c, PathSegment seg) : c_(c) { c_.path_.push_back(std::move(seg)); }
    ~Scope() { c_.path_.pop_back(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

  private:
    Checker& c_;
  };
  Scope at(std::string_view key) { return Scope(*this, std::string(key)); }
  Scope at(std::size_t index) { return Scope(*this, index); }

  std::vector<PathSegment> path_;

private:
  std::vector<Issue>& issues_;
};

/// A checker with its own issue list, for fields that are dropped rather than failing.
struct LocalChecker {
  std::vector<Issue> issues;
  Checker checker{issues};
};

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

std::string got(const Value& v) {
  if (v.isString()) return " (got " + quoted(v.asString()) + ")";
  if (v.isNumber()) return " (got " + formatNumber(v.asNumber()) + ")";
  return " (got " + std::string(describeType(v)) + ")";
}

template <std::size_t N>
std::string oneOf(const std::array<std::string_view, N>& names) {
  std::string out = "expected one of ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Scalar conversions. Each returns false (after reporting) when the value breaks its rule. A null
// value counts as absent: the optional stays empty.

bool readString(Checker& c, const Value& v, std::optional<std::string>& out) {
  if (v.isNull()) return true;
  if (!v.isString()) {
    c.fail("expected a string" + got(v));
    return false;
  }
  out = v.asString();
  return true;
}

bool readNumber(Checker& c, const Value& v, std::optional<double>& out) {
  if (v.isNull()) return true;
  if (!v.isNumber() || !isFiniteNumber(v.asNumber())) {
    c.fail("expected a finite number" + got(v));
    return false;
  }
  out = v.asNumber();
  return true;
}

// Positions and sizes stay within a range where every sum, difference and product the geometry
// forms is finite, and where text layout's fixed-point widths (1/1024 px in an int) cannot wrap.
constexpr double maxPosition = 1e9;
constexpr double maxSize = 1e6;

bool readBounded(Checker& c, const Value& v, std::optional<double>& out, double limit,
                 std::string_view what) {
  std::optional<double> n;
  if (!readNumber(c, v, n)) return false;
  if (n && std::abs(*n) > limit) {
    c.fail("expected a " + std::string(what) + " from " + formatNumber(-limit) + " to " +
           formatNumber(limit) + got(v));
    return false;
  }
  out = n;
  return true;
}

bool readPosition(Checker& c, const Value& v, std::optional<double>& out) {
  return readBounded(c, v, out, maxPosition, "position");
}

bool readSize(Checker& c, const Value& v, std::optional<double>& out) {
  return readBounded(c, v, out, maxSize, "size");
}

bool readBool(Checker& c, const Value& v, std::optional<bool>& out) {
  if (v.isNull()) return true;
  if (!v.isBool()) {
    c.fail("expected true or false" + got(v));
    return false;
  }
  out = v.asBool();
  return true;
}

template <class E, class Parse>
bool readEnum(Checker& c, const Value& v, std::optional<E>& out, Parse parse, std::string_view expected) {
  if (v.isNull()) return true;
  if (v.isString())
    if (auto e = parse(v.asString())) {
      out = *e;
      return true;
    }
  c.fail(std::string(expected) + got(v));
  return false;
}

template <std::size_t N>
bool readChoice(Checker& c, const Value& v, std::optional<std::string>& out,
                const std::array<std::string_view, N>& names) {
  if (v.isNull()) return true;
  if (v.isString() && std::find(names.begin(), names.end(), v.asString()) != names.end()) {
    out = v.asString();
    return true;
  }
  c.fail(oneOf(names) + got(v));
  return false;
}

bool readLabelPosition(Checker& c, const Value& v, std::optional<std::string>& out) {
  if (v.isNull()) return true;
  if (v.isString() && isLabelPosition(v.asString())) {
    out = v.asString();
    return true;
  }
  c.fail("expected a label position such as \"center\", \"below\" or \"top-left\"" + got(v));
  return false;
}

bool readMap(Checker& c, const Value& v, std::optional<Fields>& out) {
  if (v.isNull()) return true;
  if (!v.isMap()) {
    c.fail("expected a map" + got(v));
    return false;
  }
  out = v.asMap();
  return true;
}

/// A whole number within [lo, hi].
bool readInt(Checker& c, const Value& v, std::optional<int>& out, int lo, int hi) {
  if (v.isNull()) return true;
  if (v.isNumber() && std::floor(v.asNumber()) == v.asNumber() && v.asNumber() >= lo && v.asNumber() <= hi) {
    out = static_cast<int>(v.asNumber());
    return true;
  }
  c.fail("expected a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + got(v));
  return false;
}

bool readPoint(Checker& c, const Value& v, Point& out) {
  if (!v.isMap()) {
    c.fail("expected a point {x, y}" + got(v));
    return false;
  }
  bool ok = true;
  for (const char* key : {"x", "y"}) {
    auto scope = c.at(key);
    const Value* n = v.find(key);
    std::optional<double> num;
    if (!n || n->isNull()) {
      c.fail("required");
      ok = false;
    } else if (readPosition(c, *n, num)) {
      (key[0] == 'x' ? out.x : out.y) = *num;
    } else {
      ok = false;
    }
  }
  return ok;
}

bool readPoints(Checker& c, const Value& v, std::optional<std::vector<Point>>& out) {
  if (v.isNull()) return true;
  if (!v.isList()) {
    c.fail("expected a list of points" + got(v));
    return false;
  }
  std::vector<Point> points;
  points.reserve(v.asList().size());
  bool ok = true;
  for (std::size_t i = 0; i < v.asList().size(); ++i) {
    auto scope = c.at(i);
    Point p;
    ok = readPoint(c, v.asList()[i], p) && ok;
    points.push_back(p);
  }
  if (ok) out = std::move(points);
  return ok;
}

bool readNumberList(Checker& c, const Value& v, std::optional<std::vector<double>>& out) {
  if (v.isNull()) return true;
  if (!v.isList()) {
    c.fail("expected a list of numbers" + got(v));
    return false;
  }
  std::vector<double> numbers;
  bool ok = true;
  for (std::size_t i = 0; i < v.asList().size(); ++i) {
    auto scope = c.at(i);
    std::optional<double> n;
    if (v.asList()[i].isNull()) {
      c.fail("expected a finite number (got null)");
      ok = false;
    } else if (readNumber(c, v.asList()[i], n)) {
      numbers.push_back(*n);
    } else {
      ok = false;
    }
  }
  if (ok) out = std::move(numbers);
  return ok;
}

/// Reports a missing required key. A key that is present but wrong was already reported by its
/// own rule, so only absence (or null) counts here.
void requireField(Checker& c, const Value& record, std::string_view key) {
  const Value* v = record.find(key);
  if (v && !v->isNull()) return;
  auto scope = c.at(key);
  c.fail("required");
}

/// Key → field number lookup for one record kind, built once.
using FieldTable = std::unordered_map<std::string_view, int>;

template <std::size_t N>
FieldTable makeTable(const std::array<std::string_view, N>& keys) {
  FieldTable t;
  for (std::size_t i = 0; i < N; ++i) t.emplace(keys[i], static_cast<int>(i));
  return t;
}

// ---------------------------------------------------------------------------------------------
// Sub-records

constexpr std::array<std::string_view, 4> palettes = {"lumbra", "stratum", "podium", "continuum"};
constexpr std::array<std::string_view, 4> speeds = {"static", "slow", "normal", "fast"};

std::optional<StrokeGradient> readStrokeGradient(const Value& v) {
  if (!v.isMap()) return std::nullopt;
  StrokeGradient g;
  for (const auto& [k, item] : v.asMap()) {
    if (k == "palette") {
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

constexpr std::array<std::string_view, 4> sides4 = {"top", "bottom", "left", "right"};

std::optional<Callout> readCallout(const Value& v) {
  if (!v.isMap()) return std::nullopt;
  LocalChecker lc;
  Checker& c = lc.checker;
  Callout out;
  auto inRange = [&](std::optional<double>& field, const Value& item, double lo, double hi) {
    if (readNumber(c, item, field) && field && (*field < lo || *field > hi)) c.fail("out of range");
  };
  for (const auto& [k, item] : v.asMap()) {
    if (k == "side") readChoice(c, item, out.side, sides4);
    else if (k == "position") inRange(out.position, item, 0, 1);
    else if (k == "tip") readNumber(c, item, out.tip);
    else if (k == "length") inRange(out.length, item, 0, HUGE_VAL);
    else if (k == "width") inRange(out.width, item, 0, HUGE_VAL);
  }
  if (!c.clean()) return std::nullopt;
  return out;
}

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
  std::size_t before = c.issueCount();
  for (const auto& [k, item] : v.asMap()) {
    auto scope = c.at(k);
    if (k == "text") readString(c, item, cell.text);
    else if (k == "anchor") readLabelPosition(c, item, cell.anchor);
    else if (k == "textColor") readString(c, item, cell.textColor);
    else if (k == "fontFamily") readString(c, item, cell.fontFamily);
    else if (k == "fontSize") readNumber(c, item, cell.fontSize);
    else if (k == "fill") readString(c, item, cell.fill);
    else cell.extra.emplace_back(k, item);
  }
  if (c.issueCount() != before) return false;
  out = std::move(cell);
  return true;
}

bool readCells(Checker& c, const Value& v, std::optional<TableCells>& out) {
  if (v.isNull()) return true;
  if (!v.isList()) {
    c.fail("expected a list of rows" + got(v));
    return false;
  }
  TableCells rows;
  bool ok = true;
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
      ok = readCell(c, row.asList()[col], cells.emplace_back()) && ok;
    }
  }
  if (ok) out = std::move(rows);
  return ok;
}

bool isHttpUrl(std::string_view s) {
  auto lower = [](std::string_view t) {
    std::string out(t);
    for (auto& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
  };
  return lower(s.substr(0, 7)) == "http://" || lower(s.substr(0, 8)) == "https://";
}

constexpr std::array<std::string_view, 2> attributionSources = {"vendor", "iconify"};

bool readAttribution(Checker& c, const Value& v, std::optional<IconAttribution>& out) {
  if (v.isNull()) return true;
  if (!v.isMap()) {
    c.fail("expected an attribution record" + got(v));
    return false;
  }
  std::size_t before = c.issueCount();
  IconAttribution a;
  std::optional<std::string> source, iconId, holder, license, sourceUrl;
  for (const auto& [k, item] : v.asMap()) {
    auto scope = c.at(k);
    if (k == "source") readChoice(c, item, source, attributionSources);
    else if (k == "iconId") readString(c, item, iconId);
    else if (k == "holder") readString(c, item, holder);
    else if (k == "license") readString(c, item, license);
    else if (k == "sourceUrl") readString(c, item, sourceUrl);
    else if (k == "guidelinesUrl") readString(c, item, a.guidelinesUrl);
    else a.extra.emplace_back(k, item);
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
    if (k == "lockColors") readBool(c, item, colors);
    else if (k == "lockAspect") readBool(c, item, aspect);
    else if (k == "lockRotation") readBool(c, item, rotation);
    else ic.extra.emplace_back(k, item);
  }
  requireField(c, v, "lockColors");
  requireField(c, v, "lockAspect");
  requireField(c, v, "lockRotation");
  if (c.issueCount() != before) return false;
  ic.lockColors = *colors;
  ic.lockAspect = *aspect;
  ic.lockRotation = *rotation;
  out = std::move(ic);
  return true;
}

constexpr std::array<std::string_view, 2> numberings = {"bottom-up", "top-down"};
constexpr std::array<std::string_view, 3> labelSides = {"right", "left", "over"};
constexpr std::array<std::string_view, 2> portSides = {"top", "bottom"};

std::optional<RackRecord> readRack(const Value& v) {
  if (!v.isMap()) return std::nullopt;
  LocalChecker lc;
  RackRecord r;
  std::optional<int> units;
  for (const auto& [k, item] : v.asMap()) {
    if (k == "units") readInt(lc.checker, item, units, 1, 100);
    else if (k == "numbering") readChoice(lc.checker, item, r.numbering, numberings);
    else r.extra.emplace_back(k, item);
  }
  if (!lc.checker.clean() || !units) return std::nullopt;
  r.units = *units;
  return r;
}

/// Reads an optional field that is dropped by itself when invalid.
template <class F>
void dropIfInvalid(F read) {
  LocalChecker lc;
  read(lc.checker);
}

std::optional<RackUnit> readRackUnit(const Value& v) {
  if (!v.isMap()) return std::nullopt;
  LocalChecker lc;
  RackUnit r;
  std::optional<int> u;
  for (const auto& entry : v.asMap()) {
    // Named references rather than a structured binding: lambdas below capture them.
    const std::string& k = entry.first;
    const Value& item = entry.second;
    if (k == "u") readInt(lc.checker, item, u, 1, 100);
    else if (k == "hidden") readBool(lc.checker, item, r.hidden);
    else if (k == "span") {
      dropIfInvalid([&](Checker& c) { readInt(c, item, r.span, 1, 100); });
    } else if (k == "device") {
      if (item.isString() && isDeviceType(item.asString())) r.device = item.asString();
    } else if (k == "options") {
      if (item.isMap() && std::all_of(item.asMap().begin(), item.asMap().end(), [](const auto& e) {
            return e.second.isString() || (e.second.isNumber() && isFiniteNumber(e.second.asNumber()));
          }))
        r.options = item.asMap();
    } else if (k == "labelSide") {
      dropIfInvalid([&](Checker& c) { readChoice(c, item, r.labelSide, labelSides); });
    } else {
      r.extra.emplace_back(k, item);
    }
  }
  if (!lc.checker.clean() || !u) return std::nullopt;
  r.u = *u;
  return r;
}

std::optional<RackModule> readRackModule(const Value& v) {
  if (!v.isMap()) return std::nullopt;
  LocalChecker lc;
  RackModule m;
  std::optional<int> slot;
  for (const auto& [k, item] : v.asMap()) {
    if (k == "slot") readInt(lc.checker, item, slot, 1, 64);
    else if (k == "type") {
      if (item.isString() && isModuleType(item.asString())) m.type = item.asString();
    } else if (k == "hidden") {
      if (item.isBool()) m.hidden = item.asBool();
    } else {
      m.extra.emplace_back(k, item);
    }
  }
  if (!lc.checker.clean() || !slot) return std::nullopt;
  m.slot = *slot;
  return m;
}

std::optional<RackPort> readRackPort(const Value& v) {
  if (!v.isMap()) return std::nullopt;
  LocalChecker lc;
  RackPort p;
  std::optional<std::string> group;
  std::optional<int> n;
  for (const auto& entry : v.asMap()) {
    // Named references rather than a structured binding: lambdas below capture them.
    const std::string& k = entry.first;
    const Value& item = entry.second;
    if (k == "group") {
      if (readString(lc.checker, item, group) && group && (group->empty() || utf16Length(*group) > 32))
        lc.checker.fail("expected 1 to 32 characters");
    } else if (k == "n") {
      readInt(lc.checker, item, n, 1, 512);
    } else if (k == "kind") {
      if (item.isString() && utf16Length(item.asString()) <= 16) p.kind = item.asString();
    } else if (k == "side") {
      dropIfInvalid([&](Checker& c) { readChoice(c, item, p.side, portSides); });
    } else if (k == "hidden") {
      if (item.isBool()) p.hidden = item.asBool();
    } else {
      p.extra.emplace_back(k, item);
    }
  }
  if (!lc.checker.clean() || !group || !n) return std::nullopt;
  p.group = *group;
  p.n = *n;
  return p;
}

// Notation records keep only the keys listed here; anything invalid drops the whole record.
constexpr std::array<std::string_view, 10> notationFlags = {
    "adHoc", "multiInstance", "nonInterrupting", "throwing", "collapsed", "eventSubprocess",
    "compensation", "collection", "participantTopMultiple", "participantBottomMultiple"};
constexpr std::array<std::string_view, 5> notationTexts = {"participantTop", "participantBottom", "stereotype",
                                                          "attributes", "operations"};
constexpr std::array<std::string_view, 13> eventDefinitions = {
    "none", "message", "timer", "signal", "error", "escalation", "cancel", "compensation", "conditional",
    "link", "terminate", "multiple", "parallel-multiple"};
constexpr std::array<std::string_view, 8> taskTypes = {"none", "user", "service", "manual",
                                                       "script", "business-rule", "send", "receive"};
constexpr std::array<std::string_view, 4> loops = {"none", "standard", "parallel", "sequential"};
constexpr std::array<std::string_view, 2> orientations = {"horizontal", "vertical"};
constexpr std::array<std::string_view, 2> participants = {"top", "bottom"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view s) {
  return std::find(names.begin(), names.end(), s) != names.end();
}

bool finiteNumber(const Value& v) { return v.isNumber() && isFiniteNumber(v.asNumber()); }

/// Keeps only `keys` of a map whose values pass `valid`; nullopt when a kept value fails.
template <std::size_t N, class Valid>
std::optional<Fields> strictRecord(const Value& v, const std::array<std::string_view, N>& keys, Valid valid,
                                   std::initializer_list<std::string_view> required = {}) {
  if (!v.isMap()) return std::nullopt;
  Fields out;
  for (const auto& [k, item] : v.asMap()) {
    if (!among(keys, k) || item.isNull()) continue;
    if (!valid(k, item)) return std::nullopt;
    out.emplace_back(k, item);
  }
  for (auto key : required)
    if (!findField(out, key)) return std::nullopt;
  return out;
}

std::optional<Notation> readNotation(const Value& v) {
  if (!v.isMap()) return std::nullopt;
  Notation n;
  bool hasType = false;
  for (const auto& entry : v.asMap()) {
    // Named references rather than a structured binding: lambdas below capture them.
    const std::string& k = entry.first;
    const Value& item = entry.second;
    if (item.isNull() && k != "type") continue;
    auto keep = [&](bool ok) {
      if (!ok) return false;
      n.fields.emplace_back(k, item);
      return true;
    };
    bool ok = true;
    if (k == "type") {
      ok = item.isString() && isNotationType(item.asString());
      if (ok) {
        n.type = item.asString();
        hasType = true;
      }
    } else if (among(notationFlags, k)) {
      ok = keep(item.isBool());
    } else if (among(notationTexts, k)) {
      ok = keep(item.isString());
    } else if (k == "initiatingParticipant") {
      ok = keep(item.isString() && among(participants, item.asString()));
    } else if (k == "eventDefinition") {
      ok = keep(item.isString() && among(eventDefinitions, item.asString()));
    } else if (k == "taskType") {
      ok = keep(item.isString() && among(taskTypes, item.asString()));
    } else if (k == "loop") {
      ok = keep(item.isString() && among(loops, item.asString()));
    } else if (k == "orientation") {
      ok = keep(item.isString() && among(orientations, item.asString()));
    } else if (k == "timingSteps") {
      ok = item.isList() && !item.asList().empty() && item.asList().size() <= 100;
      ValueList steps;
      for (std::size_t i = 0; ok && i < item.asList().size(); ++i) {
        static constexpr std::array<std::string_view, 2> stepKeys = {"state", "duration"};
        auto step = strictRecord(
            item.asList()[i], stepKeys,
            [](std::string_view key, const Value& x) {
              return key == "state" ? x.isString() : finiteNumber(x) && x.asNumber() > 0;
            },
            {"state", "duration"});
        ok = step.has_value();
        if (ok) steps.emplace_back(std::move(*step));
      }
      if (ok) n.fields.emplace_back(k, Value(std::move(steps)));
    } else if (k == "partitions") {
      static constexpr std::array<std::string_view, 3> keys = {"left", "right", "top"};
      auto rec = strictRecord(item, keys, [](auto, const Value& x) { return finiteNumber(x) && x.asNumber() >= 0; });
      ok = rec.has_value();
      if (ok) n.fields.emplace_back(k, Value(std::move(*rec)));
    } else if (k == "boundaryAnchor") {
      ok = keep(item.isList() && item.asList().size() == 2 &&
                std::all_of(item.asList().begin(), item.asList().end(), [](const Value& x) {
                  return finiteNumber(x) && x.asNumber() >= 0 && x.asNumber() <= 1;
                }));
    } else if (k == "expandedSize") {
      static constexpr std::array<std::string_view, 2> keys = {"w", "h"};
      auto rec = strictRecord(
          item, keys, [](auto, const Value& x) { return finiteNumber(x) && x.asNumber() > 0; }, {"w", "h"});
      ok = rec.has_value();
      if (ok) n.fields.emplace_back(k, Value(std::move(*rec)));
    }
    // any other key is not part of a notation record and is removed
    if (!ok) return std::nullopt;
  }
  if (!hasType) return std::nullopt;
  return n;
}

std::optional<std::vector<Point>> readVertices(const Value& v) {
  if (!v.isList() || v.asList().size() < 3 || v.asList().size() > 8192) return std::nullopt;
  std::vector<Point> points;
  points.reserve(v.asList().size());
  for (const auto& item : v.asList()) {
    const Value* x = item.find("x");
    const Value* y = item.find("y");
    auto unit = [](const Value* n) { return n && finiteNumber(*n) && n->asNumber() >= 0 && n->asNumber() <= 1; };
    if (!unit(x) || !unit(y)) return std::nullopt;
    points.push_back({x->asNumber(), y->asNumber()});
  }
  return points;
}

// ---------------------------------------------------------------------------------------------
// Shapes

enum ShapeField {
  F_id, F_kind, F_x, F_y, F_w, F_h, F_layer, F_parent, F_z, F_label, F_sublabel, F_body, F_icon, F_stroke,
  F_fill, F_strokeWidth, F_strokeStyle, F_strokeGradient, F_cornerRadius, F_opacity, F_fillOpacity,
  F_fontFamily, F_fontSize, F_textColor, F_textAlign, F_labelAnchor, F_rotation, F_flipH, F_flipV,
  F_smartAnchor, F_smartAnchorCount, F_seed, F_fidelity, F_meta, F_autoSize, F_minH, F_src, F_imageFilter,
  F_points, F_sides, F_polygonStar, F_polygonPreset, F_polygonVertices, F_callout, F_rows, F_cols, F_cells,
  F_cellAnchor, F_headerRow, F_headerCol, F_rowHeights, F_colWidths, F_anchorId, F_iconSvg,
  F_iconAttribution, F_iconConstraints, F_frame, F_frameAspectRatio, F_iconTint, F_iconRecolor, F_rack,
  F_rackUnit, F_rackModule, F_rackPort, F_notation, F_count
};

constexpr std::array<std::string_view, F_count> shapeKeys = {
    "id", "kind", "x", "y", "w", "h", "layer", "parent", "z", "label", "sublabel", "body", "icon", "stroke",
    "fill", "strokeWidth", "strokeStyle", "strokeGradient", "cornerRadius", "opacity", "fillOpacity",
    "fontFamily", "fontSize", "textColor", "textAlign", "labelAnchor", "rotation", "flipH", "flipV",
    "smartAnchor", "smartAnchorCount", "seed", "fidelity", "meta", "autoSize", "minH", "src", "imageFilter",
    "points", "sides", "polygonStar", "polygonPreset", "polygonVertices", "callout", "rows", "cols", "cells",
    "cellAnchor", "headerRow", "headerCol", "rowHeights", "colWidths", "anchorId", "iconSvg",
    "iconAttribution", "iconConstraints", "frame", "frameAspectRatio", "iconTint", "iconRecolor", "rack",
    "rackUnit", "rackModule", "rackPort", "notation"};

constexpr std::array<std::string_view, 5> imageFilters = {"none", "grayscale", "sepia", "invert", "blur"};
constexpr std::array<std::string_view, 2> frames = {"circle", "square"};
constexpr std::array<std::string_view, 2> recolors = {"solid", "shade"};

constexpr std::string_view shapeKindsExpected =
    "expected one of \"rect\", \"ellipse\", \"diamond\", \"polygon\", \"service\", \"group\", \"container\", "
    "\"note\", \"text\", \"image\", \"freehand\", \"icon\", \"table\", \"rack\"";

ShapePtr readShape(Checker& c, const Value& v) {
  if (!v.isMap()) {
    c.fail("expected a shape record" + got(v));
    return nullptr;
  }
  static const FieldTable table = makeTable(shapeKeys);
  std::size_t before = c.issueCount();
  auto s = std::make_shared<Shape>();
  std::optional<std::string> id;
  std::optional<ShapeKind> kind;
  std::optional<double> x, y, w, h;
  std::optional<Layer> layer;

  for (const auto& [k, item] : v.asMap()) {
    auto found = table.find(k);
    if (found == table.end()) {
      s->extra.emplace_back(k, item);
      continue;
    }
    auto scope = c.at(k);
    switch (found->second) {
    case F_id: readString(c, item, id); break;
    case F_kind: readEnum(c, item, kind, parseShapeKind, shapeKindsExpected); break;
    case F_x: readPosition(c, item, x); break;
    case F_y: readPosition(c, item, y); break;
    case F_w: readSize(c, item, w); break;
    case F_h: readSize(c, item, h); break;
    case F_layer: readEnum(c, item, layer, parseLayer, "expected \"blueprint\" or \"notes\""); break;
    case F_parent: readString(c, item, s->parent); break;
    case F_z: readNumber(c, item, s->z); break;
    case F_label: readString(c, item, s->label); break;
    case F_sublabel: readString(c, item, s->sublabel); break;
    case F_body: readString(c, item, s->body); break;
    case F_icon: readString(c, item, s->icon); break;
    case F_stroke: readString(c, item, s->stroke); break;
    case F_fill: readString(c, item, s->fill); break;
    case F_strokeWidth: readSize(c, item, s->strokeWidth); break;
    case F_strokeStyle:
      readEnum(c, item, s->strokeStyle, parseStrokeStyle, "expected \"solid\", \"dashed\" or \"dotted\"");
      break;
    case F_strokeGradient: s->strokeGradient = readStrokeGradient(item); break;
    case F_cornerRadius: readSize(c, item, s->cornerRadius); break;
    case F_opacity: readNumber(c, item, s->opacity); break;
    case F_fillOpacity: readNumber(c, item, s->fillOpacity); break;
    case F_fontFamily: readString(c, item, s->fontFamily); break;
    case F_fontSize: readSize(c, item, s->fontSize); break;
    case F_textColor: readString(c, item, s->textColor); break;
    case F_textAlign:
      readEnum(c, item, s->textAlign, parseTextAlign, "expected \"left\", \"center\" or \"right\"");
      break;
    case F_labelAnchor: readLabelPosition(c, item, s->labelAnchor); break;
    case F_rotation: readNumber(c, item, s->rotation); break;
    case F_flipH: readBool(c, item, s->flipH); break;
    case F_flipV: readBool(c, item, s->flipV); break;
    case F_smartAnchor: readBool(c, item, s->smartAnchor); break;
    case F_smartAnchorCount: readNumber(c, item, s->smartAnchorCount); break;
    case F_seed: readNumber(c, item, s->seed); break;
    case F_fidelity: readNumber(c, item, s->fidelity); break;
    case F_meta: readMap(c, item, s->meta); break;
    case F_autoSize:
      if (item.isBool()) s->autoSize = item.asBool() ? AutoSize::On : AutoSize::Off;
      else if (item.isString() && item.asString() == "fit") s->autoSize = AutoSize::Fit;
      else if (!item.isNull()) c.fail("expected true, false or \"fit\"" + got(item));
      break;
    case F_minH: readSize(c, item, s->minH); break;
    case F_src: readString(c, item, s->src); break;
    case F_imageFilter: readChoice(c, item, s->imageFilter, imageFilters); break;
    case F_points: readPoints(c, item, s->points); break;
    case F_sides: readNumber(c, item, s->sides); break;
    case F_polygonStar: readBool(c, item, s->polygonStar); break;
    case F_polygonPreset:
      if (item.isString() && isPolygonPreset(item.asString())) s->polygonPreset = item.asString();
      else if (!item.isNull()) c.fail("unknown polygon preset" + got(item));
      break;
    case F_polygonVertices: s->polygonVertices = readVertices(item); break;
    case F_callout: s->callout = readCallout(item); break;
    case F_rows: readNumber(c, item, s->rows); break;
    case F_cols: readNumber(c, item, s->cols); break;
    case F_cells: readCells(c, item, s->cells); break;
    case F_cellAnchor: readLabelPosition(c, item, s->cellAnchor); break;
    case F_headerRow: readBool(c, item, s->headerRow); break;
    case F_headerCol: readBool(c, item, s->headerCol); break;
    case F_rowHeights: readNumberList(c, item, s->rowHeights); break;
    case F_colWidths: readNumberList(c, item, s->colWidths); break;
    case F_anchorId: readString(c, item, s->anchorId); break;
    case F_iconSvg:
      if (readString(c, item, s->iconSvg) && s->iconSvg) s->iconSvg = sanitizeSvg(*s->iconSvg);
      break;
    case F_iconAttribution: readAttribution(c, item, s->iconAttribution); break;
    case F_iconConstraints: readConstraints(c, item, s->iconConstraints); break;
    case F_frame: readChoice(c, item, s->frame, frames); break;
    case F_frameAspectRatio:
      if (finiteNumber(item) && item.asNumber() > 0) s->frameAspectRatio = item.asNumber();
      break;
    case F_iconTint: readString(c, item, s->iconTint); break;
    case F_iconRecolor:
      if (item.isString() && among(recolors, item.asString())) s->iconRecolor = item.asString();
      break;
    case F_rack: s->rack = readRack(item); break;
    case F_rackUnit: s->rackUnit = readRackUnit(item); break;
    case F_rackModule: s->rackModule = readRackModule(item); break;
    case F_rackPort: s->rackPort = readRackPort(item); break;
    case F_notation: s->notation = readNotation(item); break;
    default: break;
    }
  }
  requireField(c, v, "id");
  requireField(c, v, "kind");
  requireField(c, v, "x");
  requireField(c, v, "y");
  requireField(c, v, "w");
  requireField(c, v, "h");
  requireField(c, v, "layer");
  if (c.issueCount() != before) return nullptr;
  s->id = std::move(*id);
  s->kind = *kind;
  s->x = *x;
  s->y = *y;
  s->w = *w;
  s->h = *h;
  s->layer = *layer;
  s->validated.set();
  return s;
}

// ---------------------------------------------------------------------------------------------
// Connectors

constexpr std::array<std::string_view, 5> namedAnchors = {"auto", "top", "right", "bottom", "left"};
constexpr std::string_view markersExpected =
    "expected one of \"none\", \"arrow\", \"triangle\", \"dot\", \"circle\", \"diamond\", "
    "\"hollow-triangle\", \"hollow-diamond\", \"slash\"";

bool readEndpoint(Checker& c, const Value& v, Endpoint& out) {
  if (!v.isMap()) {
    c.fail("expected an end {shape, anchor} or {x, y}" + got(v));
    return false;
  }
  std::size_t before = c.issueCount();
  if (v.find("shape")) {
    ShapeEnd end;
    std::optional<std::string> shape;
    for (const auto& [k, item] : v.asMap()) {
      auto scope = c.at(k);
      if (k == "shape") {
        readString(c, item, shape);
      } else if (k == "anchor") {
        if (item.isNull()) continue;
        if (item.isString() && among(namedAnchors, item.asString())) {
          end.anchor = item.asString();
        } else if (item.isList() && item.asList().size() == 2 && finiteNumber(item.asList()[0]) &&
                   finiteNumber(item.asList()[1])) {
          end.anchor = Point{item.asList()[0].asNumber(), item.asList()[1].asNumber()};
        } else {
          c.fail("expected \"auto\", \"top\", \"right\", \"bottom\", \"left\" or [fx, fy]" + got(item));
        }
      } else {
        out.extra.emplace_back(k, item);
      }
    }
    requireField(c, v, "shape");
    if (shape) end.shape = std::move(*shape);
    out.end = std::move(end);
  } else {
    FreeEnd end;
    std::optional<double> x, y;
    for (const auto& [k, item] : v.asMap()) {
      auto scope = c.at(k);
      if (k == "x")
        readPosition(c, item, x);
      else if (k == "y")
        readPosition(c, item, y);
      else if (k == "dangling") readBool(c, item, end.dangling);
      else out.extra.emplace_back(k, item);
    }
    requireField(c, v, "x");
    requireField(c, v, "y");
    end.at = {x.value_or(0), y.value_or(0)};
    out.end = end;
  }
  return c.issueCount() == before;
}

enum ConnectorField {
  C_id, C_from, C_to, C_layer, C_routing, C_waypoints, C_waypointMode, C_fromMarker, C_toMarker,
  C_fromMarkerSize, C_toMarkerSize, C_label, C_labelPosition, C_fromLabel, C_toLabel, C_relationship,
  C_style, C_stroke, C_strokeWidth, C_opacity, C_z, C_parent, C_meta, C_count
};
constexpr std::array<std::string_view, C_count> connectorKeys = {
    "id", "from", "to", "layer", "routing", "waypoints", "waypointMode", "fromMarker", "toMarker",
    "fromMarkerSize", "toMarkerSize", "label", "labelPosition", "fromLabel", "toLabel", "relationship",
    "style", "stroke", "strokeWidth", "opacity", "z", "parent", "meta"};

ConnectorPtr readConnector(Checker& c, const Value& v) {
  if (!v.isMap()) {
    c.fail("expected a connector record" + got(v));
    return nullptr;
  }
  static const FieldTable table = makeTable(connectorKeys);
  std::size_t before = c.issueCount();
  auto conn = std::make_shared<Connector>();
  std::optional<std::string> id;
  for (const auto& [k, item] : v.asMap()) {
    auto found = table.find(k);
    if (found == table.end()) {
      conn->extra.emplace_back(k, item);
      continue;
    }
    auto scope = c.at(k);
    switch (found->second) {
    case C_id: readString(c, item, id); break;
    case C_from:
      if (!item.isNull()) readEndpoint(c, item, conn->from);
      break;
    case C_to:
      if (!item.isNull()) readEndpoint(c, item, conn->to);
      break;
    case C_layer: readEnum(c, item, conn->layer, parseLayer, "expected \"blueprint\" or \"notes\""); break;
    case C_routing: {
      std::optional<Routing> r;
      if (readEnum(c, item, r, parseRouting, "expected \"straight\", \"curved\" or \"orthogonal\"") && r)
        conn->routing = *r;
      break;
    }
    case C_waypoints: readPoints(c, item, conn->waypoints); break;
    case C_waypointMode:
      if (item.isString() && item.asString() == "segments") conn->waypointMode = "segments";
      else if (!item.isNull()) c.fail("expected \"segments\"" + got(item));
      break;
    case C_fromMarker: readEnum(c, item, conn->fromMarker, parseMarker, markersExpected); break;
    case C_toMarker: readEnum(c, item, conn->toMarker, parseMarker, markersExpected); break;
    case C_fromMarkerSize: readNumber(c, item, conn->fromMarkerSize); break;
    case C_toMarkerSize: readNumber(c, item, conn->toMarkerSize); break;
    case C_label: readString(c, item, conn->label); break;
    case C_labelPosition: readNumber(c, item, conn->labelPosition); break;
    case C_fromLabel: readString(c, item, conn->fromLabel); break;
    case C_toLabel: readString(c, item, conn->toLabel); break;
    case C_relationship: readString(c, item, conn->relationship); break;
    case C_style:
      readEnum(c, item, conn->style, parseStrokeStyle, "expected \"solid\", \"dashed\" or \"dotted\"");
      break;
    case C_stroke: readString(c, item, conn->stroke); break;
    case C_strokeWidth: readSize(c, item, conn->strokeWidth); break;
    case C_opacity: readNumber(c, item, conn->opacity); break;
    case C_z: readNumber(c, item, conn->z); break;
    case C_parent: readString(c, item, conn->parent); break;
    case C_meta: readMap(c, item, conn->meta); break;
    default: break;
    }
  }
  requireField(c, v, "id");
  requireField(c, v, "from");
  requireField(c, v, "to");
  if (c.issueCount() != before) return nullptr;
  conn->id = std::move(*id);
  conn->validated.set();
  return conn;
}

// ---------------------------------------------------------------------------------------------
// Annotations, assets, meta

constexpr std::array<std::string_view, 2> annotationKinds = {"comment", "todo"};

AnnotationPtr readAnnotation(Checker& c, const Value& v) {
  if (!v.isMap()) {
    c.fail("expected an annotation record" + got(v));
    return nullptr;
  }
  std::size_t before = c.issueCount();
  auto a = std::make_shared<Annotation>();
  std::optional<std::string> id, kind, text;
  for (const auto& [k, item] : v.asMap()) {
    auto scope = c.at(k);
    if (k == "id") readString(c, item, id);
    else if (k == "kind") readChoice(c, item, kind, annotationKinds);
    else if (k == "shape") readString(c, item, a->shape);
    else if (k == "text") readString(c, item, text);
    else if (k == "meta") readMap(c, item, a->meta);
    else a->extra.emplace_back(k, item);
  }
  requireField(c, v, "id");
  requireField(c, v, "kind");
  requireField(c, v, "text");
  if (c.issueCount() != before) return nullptr;
  a->id = std::move(*id);
  a->kind = std::move(*kind);
  a->text = std::move(*text);
  a->validated.set();
  return a;
}

bool isAssetKey(std::string_view k) {
  return k.size() == 64 && std::all_of(k.begin(), k.end(), [](char ch) {
           return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f');
         });
}

bool isBase64Text(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '+' ||
           ch == '/' || ch == '=';
  });
}

/// Bad entries, and an `assets` value that is not a map, are dropped without a message.
std::optional<std::shared_ptr<const AssetMap>> readAssets(const Value& v) {
  if (!v.isMap()) return std::nullopt;
  auto assets = std::make_shared<AssetMap>();
  for (const auto& [k, item] : v.asMap()) {
    if (!isAssetKey(k) || !item.isMap()) continue;
    const Value* mime = item.find("mime");
    const Value* data = item.find("data");
    if (!mime || !mime->isString() || !mime->asString().starts_with("image/")) continue;
    if (!data || !data->isString() || !isBase64Text(data->asString())) continue;
    (*assets)[k] = Asset{mime->asString(), data->asString()};
  }
  if (assets->empty()) return std::nullopt;
  return std::shared_ptr<const AssetMap>(std::move(assets));
}

Meta readMeta(Checker& c, const Value& v) {
  Meta meta;
  if (v.isNull()) return meta;
  if (!v.isMap()) {
    c.fail("expected a map" + got(v));
    return meta;
  }
  for (const auto& [k, item] : v.asMap()) {
    auto scope = c.at(k);
    if (k == "title") {
      readString(c, item, meta.title);
    } else if (k == "defaults") {
      if (item.isNull()) continue;
      if (!item.isMap()) {
        c.fail("expected a map" + got(item));
        continue;
      }
      Defaults d;
      for (const auto& [dk, dv] : item.asMap()) {
        auto inner = c.at(dk);
        if (dk == "fidelity") readNumber(c, dv, d.fidelity);
        else if (dk == "cornerRadius") readNumber(c, dv, d.cornerRadius);
        else d.extra.emplace_back(dk, dv);
      }
      meta.defaults = std::move(d);
    } else {
      meta.extra.emplace_back(k, item);
    }
  }
  return meta;
}

template <class Ptr, class Read>
std::vector<Ptr> readList(Checker& c, const Fields& m, std::string_view key, Read read) {
  std::vector<Ptr> out;
  const Value* v = findField(m, key);
  if (!v || v->isNull()) return out;
  auto scope = c.at(key);
  if (!v->isList()) {
    c.fail("expected a list" + got(*v));
    return out;
  }
  out.reserve(v->asList().size());
  for (std::size_t i = 0; i < v->asList().size(); ++i) {
    auto itemScope = c.at(i);
    if (auto p = read(c, v->asList()[i])) out.push_back(std::move(p));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Diagram-level steps

ShapePtr foldTextBody(const ShapePtr& s) {
  if (s->kind != ShapeKind::Text || !s->body) return s;
  auto copy = std::make_shared<Shape>(*s);
  if (!copy->label || copy->label->empty()) copy->label = copy->body;
  copy->body.reset();
  if (s->validated.isSet()) copy->validated.set();
  return copy;
}

std::mutex hookMutex;
std::function<ShapeList(ShapeList)> rackNormalizerHook;
TextMeasurer textMeasurerHook;

// One record per id: of shapes (or connectors) sharing an id the first in the file is kept and
// the others are left out, so that every lookup by id, in every reader, finds the same record.
template <class List> void keepFirstOfEachId(List& list, std::string_view kind) {
  std::unordered_map<std::string_view, std::size_t> count;
  bool repeated = false;
  for (const auto& record : list) repeated = ++count[record->id] > 1 || repeated;
  if (!repeated) return;
  List kept;
  std::unordered_set<std::string_view> seen;
  for (const auto& record : list) {
    if (seen.insert(record->id).second) {
      kept.push_back(record);
    } else if (count[record->id] > 1) {
      writeDiagnostic("[lumbra] " + std::to_string(count[record->id]) + " " + std::string(kind) +
                      "s share the id \"" + record->id + "\": the first is kept, the others are left out");
      count[record->id] = 0; // one line per id
    }
  }
  list = std::move(kept);
}

// Parent links form a forest. A cycle (a shape its own parent, or shapes each other's parents) is
// broken where it is entered first in the file: that shape loses its parent.
void breakParentCycles(ShapeList& shapes) {
  std::unordered_map<std::string_view, std::size_t> index;
  for (std::size_t i = 0; i < shapes.size(); ++i) index.emplace(shapes[i]->id, i);
  const auto parentOf = [&](std::size_t i) -> std::optional<std::size_t> {
    const auto& parent = shapes[i]->parent;
    if (!parent) return std::nullopt;
    const auto found = index.find(*parent);
    if (found == index.end()) return std::nullopt;
    return found->second;
  };
  enum : unsigned char { unseen, onPath, settled };
  std::vector<unsigned char> state(shapes.size(), unseen);
  std::vector<std::size_t> orphans;
  for (std::size_t start = 0; start < shapes.size(); ++start) {
    std::vector<std::size_t> path;
    std::optional<std::size_t> at = start;
    while (at && state[*at] == unseen) {
      state[*at] = onPath;
      path.push_back(*at);
      at = parentOf(*at);
    }
    if (at && state[*at] == onPath) {
      // The cycle is the part of the path from `at` on.
      const auto from = std::find(path.begin(), path.end(), *at);
      const std::size_t first = *std::min_element(from, path.end());
      std::string line = "[lumbra] shapes form a parent cycle (";
      for (auto it = from; it != path.end(); ++it) line += shapes[*it]->id + " \xE2\x86\x92 ";
      line +=
          shapes[*at]->id + "): " + shapes[first]->id + ", the first of them in the file, loses its parent";
      writeDiagnostic(line);
      orphans.push_back(first);
    }
    for (std::size_t i : path) state[i] = settled;
  }
  // Replaced only now: the index above holds views of the ids of the records as they were.
  for (std::size_t i : orphans) {
    auto copy = std::make_shared<Shape>(*shapes[i]);
    copy->parent.reset();
    shapes.set(i, std::move(copy));
  }
}

/// The identity rules: one record per id, and parent links without cycles.
void normalizeIdentity(Diagram& d) {
  keepFirstOfEachId(d.shapes, "shape");
  keepFirstOfEachId(d.connectors, "connector");
  breakParentCycles(d.shapes);
}

/// Identity rules, text-body fold and rack normalisation over a diagram's validated shapes.
void finishShapes(Diagram& d) {
  normalizeIdentity(d);
  for (std::size_t i = 0; i < d.shapes.size(); ++i)
    if (ShapePtr folded = foldTextBody(d.shapes[i]); folded != d.shapes[i]) d.shapes.set(i, std::move(folded));
  std::function<ShapeList(ShapeList)> racks;
  {
    std::lock_guard lock(hookMutex);
    racks = rackNormalizerHook;
  }
  if (racks) d.shapes = racks(std::move(d.shapes));
}

/// Steps 1-5 of diagram validation: rules, transformations, text-body fold, graph keys removed,
/// rack normalisation. Returns nullptr when `c` collected issues.
DiagramPtr readDiagramRules(Checker& c, const Value& v) {
  if (!v.isMap()) {
    c.fail("expected a diagram record" + got(v));
    return nullptr;
  }
  std::size_t before = c.issueCount();
  const Fields& m = v.asMap();
  auto d = std::make_shared<Diagram>();
  const Value* version = findField(m, "version");
  if (!version || version->isNull()) {
    auto scope = c.at("version");
    c.fail("required");
  } else if (!version->isString() || version->asString() != "1.0") {
    auto scope = c.at("version");
    c.fail("expected \"1.0\"" + got(*version));
  }
  for (const auto& [k, item] : m) {
    if (k == "meta") {
      auto scope = c.at("meta");
      d->meta = readMeta(c, item);
    } else if (k == "assets") {
      d->assets = readAssets(item);
    } else if (k != "version" && k != "shapes" && k != "connectors" && k != "annotations" && k != "graph" &&
               k != "graphHash") {
      d->extra.emplace_back(k, item);
    }
  }
  d->shapes = readList<ShapePtr>(c, m, "shapes", readShape);
  d->connectors = readList<ConnectorPtr>(c, m, "connectors", readConnector);
  d->annotations = readList<AnnotationPtr>(c, m, "annotations", readAnnotation);
  if (c.issueCount() != before) return nullptr;
  finishShapes(*d);
  return d;
}

void warnDangling(const Diagram& d) {
  auto dangling = findDanglingConnectors(d);
  if (dangling.empty()) return;
  std::string line = "[lumbra] " + std::to_string(dangling.size()) +
                     " connector(s) reference a missing shape and will not render: ";
  for (std::size_t i = 0; i < dangling.size(); ++i) {
    if (i) line += "; ";
    line += dangling[i].connectorId + " \xE2\x86\x92 ";
    for (std::size_t j = 0; j < dangling[i].missing.size(); ++j) {
      if (j) line += ", ";
      line += dangling[i].missing[j];
    }
  }
  writeDiagnostic(line);
}

std::string randomTabId() { return "tab-" + newId("x").substr(2); }

} // namespace

// ---------------------------------------------------------------------------------------------
// Entry points

DiagramPtr parseDiagram(const Value& value) {
  std::vector<Issue> issues;
  Checker c(issues);
  DiagramPtr d = readDiagramRules(c, value);
  if (!issues.empty()) throw ValidationError(std::move(issues));
  warnDangling(*d);
  return d;
}

namespace {

std::optional<Value> copyOf(const Value* v) { return v ? std::optional<Value>(*v) : std::nullopt; }

/// The workspace rules. With `owned` (the same value, given up by the caller) each tab's values
/// are released once the tab is converted, so a large file never has all its values and all its
/// records alive at once. With `graphs`, each diagram's stored graph section is handed back.
Workspace parseWorkspaceValue(const Value& value, Value* owned, std::vector<detail::StoredGraph>* graphs) {
  if (!value.isMap()) throw Error("Not a Lumbra file (expected a top-level object)");
  const Value* version = value.find("version");
  if (!version || !version->isString() || version->asString() != "workspace-1.0") {
    Workspace ws;
    ws.tabs.push_back({randomTabId(), parseDiagram(value)});
    ws.activeTabId = ws.tabs.front().id;
    if (graphs) graphs->push_back({copyOf(value.find("graph")), copyOf(value.find("graphHash"))});
    return ws;
  }
  Value* ownedTabs = owned ? owned->soleOwnerField("tabs") : nullptr;

  std::vector<Issue> issues;
  Checker c(issues);
  Workspace ws;
  const Value* active = value.find("activeTabId");
  if (!active || active->isNull()) {
    auto scope = c.at("activeTabId");
    c.fail("required");
  } else if (!active->isString()) {
    auto scope = c.at("activeTabId");
    c.fail("expected a string" + got(*active));
  }
  const Value* tabs = value.find("tabs");
  {
    auto scope = c.at("tabs");
    if (!tabs || tabs->isNull()) c.fail("required");
    else if (!tabs->isList()) c.fail("expected a list of tabs" + got(*tabs));
    else if (tabs->asList().empty()) c.fail("expected at least one tab");
    else {
      for (std::size_t i = 0; i < tabs->asList().size(); ++i) {
        auto tabScope = c.at(i);
        const Value& tab = tabs->asList()[i];
        if (!tab.isMap()) {
          c.fail("expected a tab {id, diagram}" + got(tab));
          continue;
        }
        std::optional<std::string> id;
        const Value* idValue = tab.find("id");
        {
          auto idScope = c.at("id");
          if (!idValue || idValue->isNull()) c.fail("required");
          else readString(c, *idValue, id);
        }
        const Value* diagram = tab.find("diagram");
        DiagramPtr d;
        {
          auto diagramScope = c.at("diagram");
          if (!diagram || diagram->isNull()) c.fail("required");
          else d = readDiagramRules(c, *diagram);
        }
        if (graphs && diagram)
          graphs->push_back({copyOf(diagram->find("graph")), copyOf(diagram->find("graphHash"))});
        if (id && d) ws.tabs.push_back({std::move(*id), std::move(d)});
        if (ownedTabs) ownedTabs->releaseItem(i);
      }
    }
  }
  if (!issues.empty()) throw ValidationError(std::move(issues));

  std::unordered_set<std::string_view> ids;
  for (const auto& tab : ws.tabs)
    if (!ids.insert(tab.id).second) throw Error("Workspace tab IDs must be unique.");
  for (const auto& tab : ws.tabs) warnDangling(*tab.diagram);
  ws.activeTabId = ids.contains(active->asString()) ? active->asString() : ws.tabs.front().id;
  return ws;
}

} // namespace

Workspace parseWorkspace(const Value& value) { return parseWorkspaceValue(value, nullptr, nullptr); }

namespace detail {

Workspace parseWorkspaceConsuming(Value value, std::vector<StoredGraph>& graphs) {
  return parseWorkspaceValue(value, &value, &graphs);
}

} // namespace detail

namespace {

Value metaValue(const Meta& meta);

/// Keeps records that validation produced; runs every other one through the rules again.
template <class List, class Read>
std::vector<typename List::value_type> revalidateList(Checker& c, const List& records, std::string_view key,
                                                      Read read) {
  std::vector<typename List::value_type> out;
  out.reserve(records.size());
  auto scope = c.at(key);
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i]->validated.isSet()) {
      out.push_back(records[i]);
      continue;
    }
    auto itemScope = c.at(i);
    if (auto p = read(c, toValue(*records[i]))) out.push_back(std::move(p));
  }
  return out;
}

std::optional<std::shared_ptr<const AssetMap>> revalidateAssets(const std::shared_ptr<const AssetMap>& assets) {
  bool allValid = std::all_of(assets->begin(), assets->end(), [](const auto& entry) {
    return isAssetKey(entry.first) && entry.second.mime.starts_with("image/") && isBase64Text(entry.second.data);
  });
  if (allValid) return assets->empty() ? std::nullopt : std::optional(assets);
  auto kept = std::make_shared<AssetMap>();
  for (const auto& [key, asset] : *assets)
    if (isAssetKey(key) && asset.mime.starts_with("image/") && isBase64Text(asset.data)) kept->emplace(key, asset);
  if (kept->empty()) return std::nullopt;
  return std::shared_ptr<const AssetMap>(std::move(kept));
}

} // namespace

Workspace validateWorkspace(const Workspace& workspace) {
  std::vector<Issue> issues;
  Checker c(issues);
  Workspace out;
  {
    auto scope = c.at("tabs");
    if (workspace.tabs.empty()) c.fail("expected at least one tab");
    for (std::size_t i = 0; i < workspace.tabs.size(); ++i) {
      auto tabScope = c.at(i);
      const Tab& tab = workspace.tabs[i];
      auto diagramScope = c.at("diagram");
      if (!tab.diagram) {
        c.fail("required");
        continue;
      }
      const Diagram& in = *tab.diagram;
      auto d = std::make_shared<Diagram>();
      {
        auto metaScope = c.at("meta");
        d->meta = readMeta(c, metaValue(in.meta));
      }
      d->extra = in.extra;
      if (in.assets && *in.assets) d->assets = revalidateAssets(*in.assets);
      d->shapes = revalidateList(c, in.shapes, "shapes", readShape);
      d->connectors = revalidateList(c, in.connectors, "connectors", readConnector);
      d->annotations = revalidateList(c, in.annotations, "annotations", readAnnotation);
      finishShapes(*d);
      out.tabs.push_back({tab.id, std::move(d)});
    }
  }
  if (!issues.empty()) throw ValidationError(std::move(issues));
  std::unordered_set<std::string_view> ids;
  for (const auto& tab : out.tabs)
    if (!ids.insert(tab.id).second) throw Error("Workspace tab IDs must be unique.");
  out.activeTabId = ids.contains(workspace.activeTabId) ? workspace.activeTabId : out.tabs.front().id;
  return out;
}

std::vector<ShapePtr> parseShapes(const Value& list) {
  std::vector<Issue> issues;
  Checker c(issues);
  std::vector<ShapePtr> shapes;
  if (!list.isList()) {
    c.fail("expected a list of shapes" + got(list));
  } else {
    for (std::size_t i = 0; i < list.asList().size(); ++i) {
      auto scope = c.at(i);
      if (auto s = readShape(c, list.asList()[i])) shapes.push_back(std::move(s));
    }
  }
  if (!issues.empty()) throw ValidationError(std::move(issues));
  return shapes;
}

Fragment parseFragment(const Value& value) {
  std::vector<Issue> issues;
  Checker c(issues);
  Fragment f;
  if (!value.isMap()) {
    c.fail("expected a record with shapes and connectors" + got(value));
  } else {
    f.shapes = readList<ShapePtr>(c, value.asMap(), "shapes", readShape);
    f.connectors = readList<ConnectorPtr>(c, value.asMap(), "connectors", readConnector);
    if (const Value* assets = value.find("assets")) f.assets = readAssets(*assets);
  }
  if (!issues.empty()) throw ValidationError(std::move(issues));
  return f;
}

std::vector<DanglingConnector> findDanglingConnectors(const Diagram& diagram) {
  std::unordered_set<std::string_view> ids;
  ids.reserve(diagram.shapes.size());
  for (const auto& s : diagram.shapes) ids.insert(s->id);
  std::vector<DanglingConnector> out;
  for (const auto& conn : diagram.connectors) {
    DanglingConnector entry{conn->id, {}};
    for (const Endpoint* end : {&conn->from, &conn->to})
      if (const auto* ref = end->shapeEnd(); ref && !ids.contains(ref->shape)) entry.missing.push_back(ref->shape);
    if (!entry.missing.empty()) out.push_back(std::move(entry));
  }
  return out;
}

void setRackNormalizer(std::function<ShapeList(ShapeList)> normalizer) {
  std::lock_guard lock(hookMutex);
  rackNormalizerHook = std::move(normalizer);
}

// ---------------------------------------------------------------------------------------------
// Records back to values

namespace {

void put(Fields& f, std::string_view key, Value v) { f.emplace_back(std::string(key), std::move(v)); }

template <class T>
void putOpt(Fields& f, std::string_view key, const std::optional<T>& v) {
  if (v) put(f, key, Value(*v));
}

template <class E>
void putEnum(Fields& f, std::string_view key, const std::optional<E>& v) {
  if (v) put(f, key, Value(toString(*v)));
}

void appendExtra(Fields& f, const Fields& extra) { f.insert(f.end(), extra.begin(), extra.end()); }

Value pointsValue(const std::vector<Point>& points) {
  ValueList list;
  list.reserve(points.size());
  for (const auto& p : points) list.emplace_back(Fields{{"x", p.x}, {"y", p.y}});
  return list;
}

Value numbersValue(const std::vector<double>& numbers) {
  return ValueList(numbers.begin(), numbers.end());
}

Value cellValue(const std::optional<TableCell>& cell) {
  if (!cell) return {};
  Fields f;
  putOpt(f, "text", cell->text);
  putOpt(f, "anchor", cell->anchor);
  putOpt(f, "textColor", cell->textColor);
  putOpt(f, "fontFamily", cell->fontFamily);
  putOpt(f, "fontSize", cell->fontSize);
  putOpt(f, "fill", cell->fill);
  appendExtra(f, cell->extra);
  return f;
}

Value endpointValue(const Endpoint& e) {
  Fields f;
  if (const auto* ref = e.shapeEnd()) {
    put(f, "shape", ref->shape);
    if (const auto* named = std::get_if<std::string>(&ref->anchor)) put(f, "anchor", *named);
    else {
      const auto& p = std::get<Point>(ref->anchor);
      put(f, "anchor", ValueList{p.x, p.y});
    }
  } else {
    const auto& free = *e.freeEnd();
    put(f, "x", free.at.x);
    put(f, "y", free.at.y);
    putOpt(f, "dangling", free.dangling);
  }
  appendExtra(f, e.extra);
  return f;
}

} // namespace

Value toValue(const Shape& s) {
  Fields f;
  f.reserve(12 + s.extra.size());
  put(f, "id", s.id);
  put(f, "kind", toString(s.kind));
  putOpt(f, "label", s.label);
  putOpt(f, "sublabel", s.sublabel);
  putOpt(f, "icon", s.icon);
  putOpt(f, "body", s.body);
  put(f, "x", s.x);
  put(f, "y", s.y);
  put(f, "w", s.w);
  put(f, "h", s.h);
  put(f, "layer", toString(s.layer));
  putOpt(f, "parent", s.parent);
  putOpt(f, "z", s.z);
  putOpt(f, "stroke", s.stroke);
  putOpt(f, "fill", s.fill);
  putOpt(f, "strokeWidth", s.strokeWidth);
  putEnum(f, "strokeStyle", s.strokeStyle);
  if (s.strokeGradient) {
    Fields g{{"palette", s.strokeGradient->palette}};
    putOpt(g, "speed", s.strokeGradient->speed);
    putOpt(g, "pulse", s.strokeGradient->pulse);
    appendExtra(g, s.strokeGradient->extra);
    put(f, "strokeGradient", std::move(g));
  }
  putOpt(f, "cornerRadius", s.cornerRadius);
  putOpt(f, "opacity", s.opacity);
  putOpt(f, "fillOpacity", s.fillOpacity);
  putOpt(f, "fontFamily", s.fontFamily);
  putOpt(f, "fontSize", s.fontSize);
  putOpt(f, "textColor", s.textColor);
  putEnum(f, "textAlign", s.textAlign);
  putOpt(f, "labelAnchor", s.labelAnchor);
  putOpt(f, "rotation", s.rotation);
  putOpt(f, "flipH", s.flipH);
  putOpt(f, "flipV", s.flipV);
  putOpt(f, "smartAnchor", s.smartAnchor);
  putOpt(f, "smartAnchorCount", s.smartAnchorCount);
  putOpt(f, "seed", s.seed);
  putOpt(f, "fidelity", s.fidelity);
  if (s.meta) put(f, "meta", *s.meta);
  if (s.autoSize) put(f, "autoSize", *s.autoSize == AutoSize::Fit ? Value("fit") : Value(*s.autoSize == AutoSize::On));
  putOpt(f, "minH", s.minH);
  putOpt(f, "src", s.src);
  putOpt(f, "imageFilter", s.imageFilter);
  if (s.points) put(f, "points", pointsValue(*s.points));
  putOpt(f, "sides", s.sides);
  putOpt(f, "polygonStar", s.polygonStar);
  putOpt(f, "polygonPreset", s.polygonPreset);
  if (s.polygonVertices) put(f, "polygonVertices", pointsValue(*s.polygonVertices));
  if (s.callout) {
    Fields c;
    putOpt(c, "side", s.callout->side);
    putOpt(c, "position", s.callout->position);
    putOpt(c, "tip", s.callout->tip);
    putOpt(c, "length", s.callout->length);
    putOpt(c, "width", s.callout->width);
    put(f, "callout", std::move(c));
  }
  putOpt(f, "rows", s.rows);
  putOpt(f, "cols", s.cols);
  if (s.cells) {
    ValueList rows;
    rows.reserve(s.cells->size());
    for (const auto& row : *s.cells) {
      ValueList cells;
      cells.reserve(row.size());
      for (const auto& cell : row) cells.push_back(cellValue(cell));
      rows.emplace_back(std::move(cells));
    }
    put(f, "cells", std::move(rows));
  }
  putOpt(f, "cellAnchor", s.cellAnchor);
  putOpt(f, "headerRow", s.headerRow);
  putOpt(f, "headerCol", s.headerCol);
  if (s.rowHeights) put(f, "rowHeights", numbersValue(*s.rowHeights));
  if (s.colWidths) put(f, "colWidths", numbersValue(*s.colWidths));
  putOpt(f, "anchorId", s.anchorId);
  putOpt(f, "iconSvg", s.iconSvg);
  if (s.iconAttribution) {
    const auto& a = *s.iconAttribution;
    Fields r{{"source", a.source}, {"iconId", a.iconId}, {"holder", a.holder}, {"license", a.license},
             {"sourceUrl", a.sourceUrl}};
    putOpt(r, "guidelinesUrl", a.guidelinesUrl);
    appendExtra(r, a.extra);
    put(f, "iconAttribution", std::move(r));
  }
  if (s.iconConstraints) {
    const auto& ic = *s.iconConstraints;
    Fields r{{"lockColors", ic.lockColors}, {"lockAspect", ic.lockAspect}, {"lockRotation", ic.lockRotation}};
    appendExtra(r, ic.extra);
    put(f, "iconConstraints", std::move(r));
  }
  putOpt(f, "frame", s.frame);
  putOpt(f, "frameAspectRatio", s.frameAspectRatio);
  putOpt(f, "iconTint", s.iconTint);
  putOpt(f, "iconRecolor", s.iconRecolor);
  if (s.rack) {
    Fields r{{"units", s.rack->units}};
    putOpt(r, "numbering", s.rack->numbering);
    appendExtra(r, s.rack->extra);
    put(f, "rack", std::move(r));
  }
  if (s.rackUnit) {
    const auto& u = *s.rackUnit;
    Fields r{{"u", u.u}};
    putOpt(r, "hidden", u.hidden);
    if (u.span) put(r, "span", *u.span);
    putOpt(r, "device", u.device);
    if (u.options) put(r, "options", *u.options);
    putOpt(r, "labelSide", u.labelSide);
    appendExtra(r, u.extra);
    put(f, "rackUnit", std::move(r));
  }
  if (s.rackModule) {
    Fields r{{"slot", s.rackModule->slot}};
    putOpt(r, "type", s.rackModule->type);
    putOpt(r, "hidden", s.rackModule->hidden);
    appendExtra(r, s.rackModule->extra);
    put(f, "rackModule", std::move(r));
  }
  if (s.rackPort) {
    const auto& p = *s.rackPort;
    Fields r{{"group", p.group}, {"n", p.n}};
    putOpt(r, "kind", p.kind);
    putOpt(r, "side", p.side);
    putOpt(r, "hidden", p.hidden);
    appendExtra(r, p.extra);
    put(f, "rackPort", std::move(r));
  }
  if (s.notation) {
    Fields r{{"type", s.notation->type}};
    appendExtra(r, s.notation->fields);
    put(f, "notation", std::move(r));
  }
  appendExtra(f, s.extra);
  return f;
}

Value toValue(const Connector& c) {
  Fields f;
  f.reserve(8 + c.extra.size());
  put(f, "id", c.id);
  put(f, "from", endpointValue(c.from));
  put(f, "to", endpointValue(c.to));
  putOpt(f, "label", c.label);
  putEnum(f, "layer", c.layer);
  put(f, "routing", toString(c.routing));
  if (c.waypoints) put(f, "waypoints", pointsValue(*c.waypoints));
  putOpt(f, "waypointMode", c.waypointMode);
  putEnum(f, "style", c.style);
  putEnum(f, "fromMarker", c.fromMarker);
  putEnum(f, "toMarker", c.toMarker);
  putOpt(f, "fromMarkerSize", c.fromMarkerSize);
  putOpt(f, "toMarkerSize", c.toMarkerSize);
  putOpt(f, "labelPosition", c.labelPosition);
  putOpt(f, "fromLabel", c.fromLabel);
  putOpt(f, "toLabel", c.toLabel);
  putOpt(f, "relationship", c.relationship);
  putOpt(f, "stroke", c.stroke);
  putOpt(f, "strokeWidth", c.strokeWidth);
  putOpt(f, "opacity", c.opacity);
  putOpt(f, "z", c.z);
  putOpt(f, "parent", c.parent);
  if (c.meta) put(f, "meta", *c.meta);
  appendExtra(f, c.extra);
  return f;
}

namespace {
Value metaValue(const Meta& m) {
  Fields meta;
  putOpt(meta, "title", m.title);
  if (m.defaults) {
    Fields defaults;
    putOpt(defaults, "fidelity", m.defaults->fidelity);
    putOpt(defaults, "cornerRadius", m.defaults->cornerRadius);
    appendExtra(defaults, m.defaults->extra);
    put(meta, "defaults", std::move(defaults));
  }
  appendExtra(meta, m.extra);
  return meta;
}
} // namespace

Value toValue(const Annotation& a) {
  Fields r{{"id", a.id}, {"kind", a.kind}};
  putOpt(r, "shape", a.shape);
  put(r, "text", a.text);
  if (a.meta) put(r, "meta", *a.meta);
  appendExtra(r, a.extra);
  return r;
}

Value toValue(const Diagram& d) {
  Fields f;
  put(f, "version", "1.0");
  put(f, "meta", metaValue(d.meta));
  ValueList shapes, connectors, annotations;
  shapes.reserve(d.shapes.size());
  for (const auto& s : d.shapes) shapes.push_back(toValue(*s));
  connectors.reserve(d.connectors.size());
  for (const auto& c : d.connectors) connectors.push_back(toValue(*c));
  for (const auto& a : d.annotations) annotations.push_back(toValue(*a));
  put(f, "shapes", std::move(shapes));
  put(f, "connectors", std::move(connectors));
  put(f, "annotations", std::move(annotations));
  if (d.assets) {
    Fields assets;
    for (const auto& [key, asset] : **d.assets) assets.emplace_back(key, Fields{{"mime", asset.mime}, {"data", asset.data}});
    put(f, "assets", std::move(assets));
  }
  appendExtra(f, d.extra);
  return f;
}

// ---------------------------------------------------------------------------------------------
// Text shapes

void setTextMeasurer(TextMeasurer measurer) {
  std::lock_guard lock(hookMutex);
  textMeasurerHook = std::move(measurer);
}

namespace {

TextMeasurer currentMeasurer() {
  std::lock_guard lock(hookMutex);
  return textMeasurerHook;
}

TextMeasureRequest measureRequest(const Shape& s) {
  TextMeasureRequest r;
  r.text = s.label.value_or("");
  r.fontFamily = s.fontFamily.value_or("var(--font-body)");
  r.fontSize = s.fontSize.value_or(13);
  r.fontWeight = 500;
  return r;
}

std::string textDirectionOf(const Shape& s) {
  const Value* dir = extraField(s.extra, "textDirection");
  return dir && dir->isString() ? dir->asString() : "horizontal";
}

} // namespace

ShapePtr normalizeTextShape(const ShapePtr& shape) {
  if (shape->kind != ShapeKind::Text) return shape;
  ShapePtr folded = foldTextBody(shape);
  if (!folded->autoSize) return folded;
  TextMeasurer measure = currentMeasurer();
  if (!measure) return folded;

  constexpr double pad = 4;
  TextMeasureRequest request = measureRequest(*folded);
  std::string direction = textDirectionOf(*folded);
  bool vertical = direction == "vertical" || direction == "vertical-upright";
  if (vertical) request.direction = direction;
  else if (*folded->autoSize != AutoSize::On)
    request.wrapWidth = std::max(folded->w - 2 * pad, 2 * request.fontSize);
  auto size = measure(request);
  if (!size) return folded;

  double h = size->height;
  if (folded->minH) h = std::max(h, *folded->minH);
  double w = folded->w;
  if (vertical) w = size->width + 2 * pad;
  else if (*folded->autoSize == AutoSize::On) w = size->width + 2 * pad + 24;
  if (w == folded->w && h == folded->h) return folded;
  auto out = std::make_shared<Shape>(*folded);
  out->w = w;
  out->h = h;
  return out;
}

Value refitTextOnFontChange(const Shape& shape, const Value& patch) {
  if (shape.kind != ShapeKind::Text || shape.autoSize != AutoSize::Fit || !patch.isMap()) return patch;
  const Value* fontSize = patch.find("fontSize");
  if (!fontSize || !fontSize->isNumber() || patch.find("w") || patch.find("h")) return patch;
  TextMeasurer measure = currentMeasurer();
  if (!measure) return patch;
  TextMeasureRequest request = measureRequest(shape);
  request.fontSize = fontSize->asNumber();
  if (const Value* family = patch.find("fontFamily"); family && family->isString())
    request.fontFamily = family->asString();
  if (const Value* label = patch.find("label"); label && label->isString()) request.text = label->asString();
  auto size = measure(request);
  if (!size) return patch;
  Fields out = patch.asMap();
  out.emplace_back("w", size->width + 8);
  out.emplace_back("h", size->height);
  return out;
}

} // namespace lumbra
