/*
 * Measures where an export document's drawing lies by walking its markup instead of rendering it.
 * BoundsWalk takes walkMarkup's open, close and text callbacks and keeps a stack of Scope values,
 * so transforms, clips, paint and font settings pass down the tree. Each outermost tag with a
 * shape or connector id opens one Element, and the geometry under it is mapped into that element's
 * Extent through parseTransform, NumberList, addPath, addBezier and addArc. Text is gathered into
 * a TextChunk and boxed when the chunk ends. Clip rectangles are looked up when an element names
 * them, so a clip path must be walked before its users; marker sizes are read only in result.
 */
#include "io/export_bounds.hpp"

#include "geometry/text_engine.hpp"
#include "io/export_markup.hpp"
#include "model/ascii_text.hpp"
#include "model/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <unordered_map>
#include <vector>

namespace lumbra {

namespace {

/// x' = a·x + c·y + e, y' = b·x + d·y + f.
struct Affine {
  // Identity by default; the six fields follow SVG matrix(a b c d e f) order, which parseTransform
  // fills directly.
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  [[nodiscard]] Point apply(double x, double y) const { return {a * x + c * y + e, b * x + d * y + f}; }
  /// This transform after `inner`.
  [[nodiscard]] Affine after(const Affine& in) const {
    // Matrix product this × in, so a point goes through `in` first: translate(10,
    // 0).after(scale(2)) maps (1, 0) to (12, 0).
    return {a * in.a + c * in.b, b * in.a + d * in.b,     a * in.c + c * in.d,
            b * in.c + d * in.d, a * in.e + c * in.f + e, b * in.e + d * in.f + f};
  }
  /// How much a length grows, on average over directions.
  [[nodiscard]] double lengthScale() const { return std::sqrt(std::abs(a * d - b * c)); }
};

/// A growing axis-aligned box.
struct Extent {
  // The box starts inverted, with minimums at +∞ and maximums at −∞, so the first add sets all
  // four sides and empty() holds until then.
  static constexpr double kFar = std::numeric_limits<double>::infinity();
  double minX = kFar, minY = kFar, maxX = -kFar, maxY = -kFar;

  // Written as a negation so NaN sides, and boxes that intersect has inverted, also count as
  // empty.
  [[nodiscard]] bool empty() const { return !(minX <= maxX && minY <= maxY); }
  void add(Point p) {
    // Non-finite points are dropped, so an overflowing transform cannot make the box infinite.
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
    minX = std::min(minX, p.x);
    minY = std::min(minY, p.y);
    maxX = std::max(maxX, p.x);
    maxY = std::max(maxY, p.y);
  }
  void add(const Extent& o) {
    // An empty box is skipped outright instead of passing its infinite corners on to be rejected.
    if (o.empty()) return;
    add(Point{o.minX, o.minY});
    add(Point{o.maxX, o.maxY});
  }
  /// The corners of a local rectangle, mapped.
  void addBox(const Affine& m, double x, double y, double w, double h) {
    add(m.apply(x, y));
    add(m.apply(x + w, y));
    add(m.apply(x, y + h));
    add(m.apply(x + w, y + h));
  }
  // Boxes that do not overlap come out inverted, which empty() then reports and Extent::add skips.
  void intersect(const Extent& o) {
    minX = std::max(minX, o.minX);
    minY = std::max(minY, o.minY);
    maxX = std::min(maxX, o.maxX);
    maxY = std::min(maxY, o.maxY);
  }
};

/// Numbers of SVG attribute syntax: separated by blanks and commas, or run together where a sign
/// or a second decimal point starts the next one.
class NumberList {
public:
  // Reads forward through the view only, so the viewed string must outlive the list.
  explicit NumberList(std::string_view s) : s_(s) {}

  void skipSeparators() {
    while (at_ < s_.size() && (isAsciiSpace(s_[at_]) || s_[at_] == ',')) ++at_;
  }
  [[nodiscard]] bool done() {
    // Separators are skipped first, so trailing blanks or commas count as the end.
    skipSeparators();
    return at_ >= s_.size();
  }
  /// The letter of a path command, when one is next.
  [[nodiscard]] char command() {
    skipSeparators();
    // Every ASCII letter but 'e' and 'E' is returned and consumed, including letters no path uses,
    // which addPath's default case stops on; 0 means no letter is next and nothing was consumed.
    if (at_ < s_.size() && std::isalpha(static_cast<unsigned char>(s_[at_])) && s_[at_] != 'e' &&
        s_[at_] != 'E')
      return s_[at_++];
    return 0;
  }
  [[nodiscard]] std::optional<double> number() {
    skipSeparators();
    // A '+' is skipped by hand because std::from_chars accepts only '-'. Apart from that skip, a
    // failure leaves the position unchanged.
    if (at_ < s_.size() && s_[at_] == '+') ++at_;
    double v = 0;
    const auto [end, ec] = std::from_chars(s_.data() + at_, s_.data() + s_.size(), v);
    // Out-of-range and non-finite values such as 1e999 fail, so callers stop cleanly. After
    // "1.5.5" the first call reads 1.5 and leaves ".5" for the next call.
    if (ec != std::errc{} || !std::isfinite(v)) return std::nullopt;
    at_ = static_cast<std::size_t>(end - s_.data());
    return v;
  }
  /// An arc flag: one digit, which may be run together with what follows.
  [[nodiscard]] std::optional<bool> flag() {
    skipSeparators();
    // Exactly one character is taken, so "11" yields two flags.
    if (at_ < s_.size() && (s_[at_] == '0' || s_[at_] == '1')) return s_[at_++] == '1';
    return std::nullopt;
  }
  /// The rest up to the next ")" (transform arguments), consumed.
  [[nodiscard]] std::string_view until(char c) {
    // Reads up to the next c, or to the end when there is none, and moves past c. parseTransform
    // calls it with '(' to check that only blanks lie between a name and its parenthesis, then
    // with ')' for the arguments.
    const std::size_t end = std::min(s_.find(c, at_), s_.size());
    const std::string_view part = s_.substr(at_, end - at_);
    at_ = std::min(end + 1, s_.size());
    return part;
  }
  [[nodiscard]] std::string_view word() {
    skipSeparators();
    const std::size_t begin = at_;
    while (at_ < s_.size() && std::isalpha(static_cast<unsigned char>(s_[at_]))) ++at_;
    return s_.substr(begin, at_ - begin);
  }

private:
  std::string_view s_;
  // Read position into s_; every reader only moves it forward.
  std::size_t at_ = 0;
};

/// The leading number of a value such as "13", "13px" or "1.5e1"; nothing when it has none.
std::optional<double> leadingNumber(std::string_view s) { return NumberList(s).number(); }

double numberOr(const std::string* s, double fallback) {
  // A missing attribute and a value with no leading number both give the fallback: "abc" with
  // fallback 3 gives 3.
  if (!s) return fallback;
  return leadingNumber(*s).value_or(fallback);
}

Affine parseTransform(std::string_view text) {
  // Composes the list left to right, each new step applied inside the ones before it, so
  // "translate(10) scale(2)" maps x to 2x + 10. The loop stops at the first name that is missing,
  // has no '(' or is unknown, or whose argument count does not fit, and returns the steps composed
  // up to that point.
  Affine m;
  NumberList list(text);
  while (!list.done()) {
    const std::string_view name = list.word();
    list.skipSeparators();
    // No name (a stray digit or symbol), or a name at the very end, ends the list.
    if (name.empty() || list.done()) break;
    if (list.until('(').find_first_not_of(" \t\r\n") != std::string_view::npos) break;
    NumberList args(list.until(')'));
    std::vector<double> v;
    while (auto n = args.number()) v.push_back(*n);
    Affine t;
    // Degrees to radians, used only by rotate and the skews.
    const double rad = v.empty() ? 0 : v[0] * std::numbers::pi / 180;
    if (name == "matrix" && v.size() == 6) {
      t = {v[0], v[1], v[2], v[3], v[4], v[5]};
    } else if (name == "translate" && !v.empty()) {
      t.e = v[0];
      t.f = v.size() > 1 ? v[1] : 0;
    } else if (name == "scale" && !v.empty()) {
      t.a = v[0];
      t.d = v.size() > 1 ? v[1] : v[0];
    } else if (name == "rotate" && !v.empty()) {
      // A centre is used only with exactly three arguments, so rotate(a, cx) ignores cx.
      const double cx = v.size() == 3 ? v[1] : 0, cy = v.size() == 3 ? v[2] : 0;
      const Affine turn{std::cos(rad), std::sin(rad), -std::sin(rad), std::cos(rad), 0, 0};
      // Rotates about (cx, cy) by moving the centre to the origin, turning, and moving back. The
      // turn carries +x toward +y, which is clockwise on screen because y grows downward.
      t = Affine{1, 0, 0, 1, cx, cy}.after(turn).after(Affine{1, 0, 0, 1, -cx, -cy});
    } else if (name == "skewX" && !v.empty()) {
      // x gains tan(angle)·y, so skewX(45) maps (0, 10) to (10, 10).
      t.c = std::tan(rad);
    } else if (name == "skewY" && !v.empty()) {
      t.b = std::tan(rad);
    } else {
      break; // an unreadable list draws untransformed
    }
    m = m.after(t);
  }
  return m;
}

// ---- paths -------------------------------------------------------------------------------------

/// The parameters in (0, 1) where a quadratic or cubic Bézier coordinate turns.
void addCurveTurns(double p0, double p1, double p2, double p3, bool cubic, std::vector<double>& ts) {
  // A quadratic coordinate's derivative is zero at t = (p0 − p1)/(p0 − 2p1 + p2): 0, 10, 0 gives
  // 0.5. A near-zero denominator means the coordinate moves steadily and never turns.
  if (!cubic) {
    const double den = p0 - 2 * p1 + p2;
    if (std::abs(den) > 1e-12) ts.push_back((p0 - p1) / den);
    return;
  }
  // Coefficients of the cubic's derivative divided by 3, written as a·t² + b·t + c.
  const double a = -p0 + 3 * p1 - 3 * p2 + p3, b = 2 * (p0 - 2 * p1 + p2), c = p1 - p0;
  // With no square term the derivative is linear: one root −c/b, or none when b is also near zero.
  if (std::abs(a) < 1e-12) {
    if (std::abs(b) > 1e-12) ts.push_back(-c / b);
    return;
  }
  const double disc = b * b - 4 * a * c;
  // No real root means the coordinate never turns. Roots outside (0, 1) are still pushed here, and
  // addBezier discards them.
  if (disc < 0) return;
  const double root = std::sqrt(disc);
  ts.push_back((-b + root) / (2 * a));
  ts.push_back((-b - root) / (2 * a));
}

/// A Bézier segment (control points already mapped): its ends and its turning points.
void addBezier(Extent& box, const Point* p, bool cubic) {
  // Each coordinate of a Bézier is extreme only at an end or where its derivative is zero, so the
  // ends plus the in-range turns give its exact box. Mapping the control points first is enough
  // because affine maps keep Bézier curves Bézier.
  box.add(p[0]);
  box.add(cubic ? p[3] : p[2]);
  std::vector<double> ts;
  // A quadratic has no p[3], so 0 stands in its place and addCurveTurns ignores it.
  addCurveTurns(p[0].x, p[1].x, p[2].x, cubic ? p[3].x : 0, cubic, ts);
  addCurveTurns(p[0].y, p[1].y, p[2].y, cubic ? p[3].y : 0, cubic, ts);
  for (const double t : ts) {
    // Turns from both axes share one list, and each adds a point. Values of t that are outside the
    // open interval, or NaN, are skipped.
    if (!(t > 0 && t < 1)) continue;
    const double u = 1 - t;
    if (cubic) {
      box.add(
          Point{u * u * u * p[0].x + 3 * u * u * t * p[1].x + 3 * u * t * t * p[2].x + t * t * t * p[3].x,
                u * u * u * p[0].y + 3 * u * u * t * p[1].y + 3 * u * t * t * p[2].y + t * t * t * p[3].y});
    } else {
      box.add(Point{u * u * p[0].x + 2 * u * t * p[1].x + t * t * p[2].x,
                    u * u * p[0].y + 2 * u * t * p[1].y + t * t * p[2].y});
    }
  }
}

/// An elliptical arc from `from` to `to` (local coordinates), sampled finely enough that the box
/// misses less than a thousandth of the radius.
void addArc(Extent& box, const Affine& m, Point from, double rx, double ry, double degrees, bool large,
            bool sweep, Point to) {
  // Only the end is added here, because addPath added the start as the previous segment's end.
  // Adding it before the early return keeps the end in the box even for a degenerate arc.
  box.add(m.apply(to.x, to.y));
  rx = std::abs(rx);
  ry = std::abs(ry);
  // Zero radii draw a straight line and equal ends draw nothing; the two ends already cover both
  // cases.
  if (rx == 0 || ry == 0 || (from.x == to.x && from.y == to.y)) return;
  // The centre form of the arc, as the SVG rendering rules define it.
  const double phi = degrees * std::numbers::pi / 180, cosPhi = std::cos(phi), sinPhi = std::sin(phi);
  // The start is taken relative to the chord's midpoint and turned by −phi into the ellipse's own
  // axes as (x1, y1).
  const double dx = (from.x - to.x) / 2, dy = (from.y - to.y) / 2;
  const double x1 = cosPhi * dx + sinPhi * dy, y1 = -sinPhi * dx + cosPhi * dy;
  const double grow = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
  // grow > 1 means the radii cannot reach both ends, so both are scaled by sqrt(grow) until the
  // ends lie on the ellipse. With rx = ry = 1 and ends 4 apart, x1 = 2, grow = 4, and the radii
  // become 2.
  if (grow > 1) {
    rx *= std::sqrt(grow);
    ry *= std::sqrt(grow);
  }
  const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
  const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
  // k scales the centre's offset from the midpoint. Rounding after the growth can push num
  // slightly negative, so it is clamped to 0.
  double k = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0;
  // Of the two possible centres, the sign picks the one the large and sweep flags select.
  if (large == sweep) k = -k;
  const double cx1 = k * rx * y1 / ry, cy1 = -k * ry * x1 / rx;
  const double cx = cosPhi * cx1 - sinPhi * cy1 + (from.x + to.x) / 2;
  const double cy = sinPhi * cx1 + cosPhi * cy1 + (from.y + to.y) / 2;
  // Angles are measured after dividing by the radii. The span is then forced positive for sweep 1
  // and negative for sweep 0.
  const double start = std::atan2((y1 - cy1) / ry, (x1 - cx1) / rx);
  double span = std::atan2((-y1 - cy1) / ry, (-x1 - cx1) / rx) - start;
  if (sweep && span < 0) span += 2 * std::numbers::pi;
  if (!sweep && span > 0) span -= 2 * std::numbers::pi;
  // 65 samples including both ends. Each sample is mapped on its own, so a rotating or skewing
  // transform still leaves them on the image of the arc.
  constexpr int kSteps = 64;
  for (int i = 0; i <= kSteps; ++i) {
    const double t = start + span * i / kSteps;
    const double ex = rx * std::cos(t), ey = ry * std::sin(t);
    box.add(m.apply(cx + cosPhi * ex - sinPhi * ey, cy + sinPhi * ex + cosPhi * ey));
  }
}

/// Path data: every segment until the first one that cannot be read (where drawing stops too).
void addPath(Extent& box, const Affine& m, std::string_view d) {
  NumberList in(d);
  // cur is the pen, start is the current subpath's first point (Z returns to it), and lastControl
  // is the local control point that S and T reflect.
  Point cur, start, lastControl;
  // The last command drawn; it decides whether S or T reflects lastControl or uses the pen.
  char previous = 0;
  char cmd = 0;
  while (!in.done()) {
    // Without a new letter the last command repeats with fresh numbers. With no command yet, or
    // after Z, the path ends.
    if (const char c = in.command()) cmd = c;
    if (!cmd) return;
    const bool rel = std::islower(static_cast<unsigned char>(cmd)) != 0;
    const char op = static_cast<char>(std::toupper(static_cast<unsigned char>(cmd)));
    // Relative points are offset from the pen as it stood before this segment, so all points of
    // one segment share one origin.
    const auto at = [&](double x, double y) { return rel ? Point{cur.x + x, cur.y + y} : Point{x, y}; };
    const auto mapped = [&](Point p) { return m.apply(p.x, p.y); };
    std::optional<double> v[7];
    // Fills v[0] up to v[count − 1] and fails at the first missing number; any failure ends the
    // whole path.
    const auto read = [&](int count) {
      for (int i = 0; i < count; ++i)
        if (!(v[i] = in.number())) return false;
      return true;
    };
    Point next = cur;
    switch (op) {
    case 'Z':
      // The pen returns to the subpath start. No point is added, because the start was added when
      // its M ran.
      next = start;
      cmd = 0; // a number after Z starts nothing
      break;
    case 'M':
    case 'L':
    case 'T':
      if (!read(2)) return;
      next = at(*v[0], *v[1]);
      // T's control is the previous Q or T control reflected through the pen, otherwise the pen
      // itself. A pen at (10, 0) after a control at (5, 5) gives (15, −5).
      if (op == 'T') {
        const Point control = previous == 'Q' || previous == 'T'
                                  ? Point{2 * cur.x - lastControl.x, 2 * cur.y - lastControl.y}
                                  : cur;
        const Point p[] = {mapped(cur), mapped(control), mapped(next)};
        addBezier(box, p, false);
        lastControl = control;
      }
      box.add(mapped(next));
      if (op == 'M') {
        start = next;
        cmd = rel ? 'l' : 'L'; // further pairs draw lines
      }
      break;
    case 'H':
    case 'V': {
      if (!read(1)) return;
      const double value = *v[0];
      // H and V replace one coordinate and keep the pen's other one.
      next =
          op == 'H' ? Point{rel ? cur.x + value : value, cur.y} : Point{cur.x, rel ? cur.y + value : value};
      box.add(mapped(next));
      break;
    }
    case 'C':
    case 'S': {
      Point c1, c2;
      if (op == 'C') {
        if (!read(6)) return;
        c1 = at(*v[0], *v[1]);
        c2 = at(*v[2], *v[3]);
        next = at(*v[4], *v[5]);
      } else {
        if (!read(4)) return;
        // S reflects the previous cubic's second control through the pen, or uses the pen when the
        // previous command was not C or S.
        c1 = previous == 'C' || previous == 'S' ? Point{2 * cur.x - lastControl.x, 2 * cur.y - lastControl.y}
                                                : cur;
        c2 = at(*v[0], *v[1]);
        next = at(*v[2], *v[3]);
      }
      const Point p[] = {mapped(cur), mapped(c1), mapped(c2), mapped(next)};
      addBezier(box, p, true);
      // Kept unmapped, like the pen, because reflection happens in local coordinates.
      lastControl = c2;
      break;
    }
    case 'Q': {
      if (!read(4)) return;
      const Point c1 = at(*v[0], *v[1]);
      next = at(*v[2], *v[3]);
      const Point p[] = {mapped(cur), mapped(c1), mapped(next)};
      addBezier(box, p, false);
      lastControl = c1;
      break;
    }
    case 'A': {
      if (!read(3)) return;
      const double rx = *v[0], ry = *v[1], rotation = *v[2];
      const auto large = in.flag();
      const auto sweep = in.flag();
      // Both flags and the end point must be readable, otherwise the path stops here.
      if (!large || !sweep || !read(2)) return;
      next = at(*v[0], *v[1]);
      // Local points are passed because addArc maps each of its samples itself.
      addArc(box, m, cur, rx, ry, rotation, *large, *sweep, next);
      break;
    }
    default: return;
    }
    // Set only after a segment has been read. M records 'M', so an S or T right after a moveto
    // uses the pen as its control.
    previous = op;
    cur = next;
  }
}

// ---- the walk ----------------------------------------------------------------------------------

/// What an element passes on to its content.
struct Scope {
  Affine ctm;                 // to content coordinates
  std::optional<Extent> clip; // in content coordinates
  bool stroked = false;       // stroke is not "none"
  // Counts toward bleed only while stroked holds, multiplied by the transform's lengthScale when
  // used.
  double strokeWidth = 1;
  std::string_view fontFamily = kBodyFamily; // the bundled family
  double fontSize = 13;                      // the export root's
  // Numeric CSS weight; inheritPaint maps the keywords onto it.
  int fontWeight = 400;
  bool italic = false;
  double anchor = 0;   // 0 start, 0.5 middle, 1 end
  char baseline = 'a'; // alphabetic, 'c' central, 'h' hanging
  bool vertical = false;
  bool hidden = false;    // draws nothing itself (definitions, nested drawings)
  std::string clipPathId; // inside this clip path's definition
};

/// One shape or connector element as measured so far.
struct Element {
  // Union of the element's clipped parts in export coordinates, before any bleed.
  Extent box;
  // stroke is the largest mapped stroke width and blur the largest blur() radius; result turns
  // both into bleed.
  double stroke = 0, blur = 0;
  bool filter = false;
  // Referenced marker ids, resolved only in result, so a marker may be defined after its use.
  std::vector<std::string> markers;
};

/// A run of text from one absolute position, laid out when it ends.
struct TextChunk {
  Affine ctm;
  std::optional<Extent> clip;
  // (x, y) is the chunk's anchor point. width sums the advances of its runs, while ascent, descent
  // and em keep the largest values seen.
  double x = 0, y = 0, width = 0, ascent = 0, descent = 0, em = 0;
  double anchor = 0;
  char baseline = 'a';
  bool vertical = false;
};

bool isDefinition(std::string_view name) {
  // Tags whose content does not draw where it stands. Their subtree is marked hidden, so no
  // element starts in it and no text in it is measured, yet rectangles inside a clipPath are still
  // collected.
  static constexpr std::string_view kNames[] = {
      "defs",          "clipPath", "mask",           "marker",
      "pattern",       "symbol",   "linearGradient", "filter",
      "style",         "title",    "desc",           "radialGradient",
      "metadata",      "script",   "animate",        "animateTransform",
      "animateMotion", "set"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

/// The id inside "url(#id)", or nothing.
std::optional<std::string> urlReference(const std::string* value) {
  if (!value) return std::nullopt;
  // The first "url(#" anywhere in the value is used. The id is trimmed and loses one trailing
  // quote, and "url(#)" gives an empty id.
  const std::size_t hash = value->find("url(#");
  if (hash == std::string::npos) return std::nullopt;
  const std::size_t begin = hash + 5, end = value->find(')', begin);
  if (end == std::string::npos) return std::nullopt;
  std::string id(trimAsciiSpace(std::string_view(*value).substr(begin, end - begin)));
  if (!id.empty() && (id.back() == '"' || id.back() == '\'')) id.pop_back();
  return id;
}

// State shared across calls to walk: scopes, marker sizes and clip rectangles persist, so a later
// walk sees ids from an earlier one.
class BoundsWalk {
public:
  void walk(std::string_view markup) {
    MarkupVisitor visitor;
    visitor.open = [this](const MarkupTag& tag) { open(tag); };
    visitor.close = [this](std::string_view name) { close(name); };
    visitor.text = [this](std::string_view text) { characters(text); };
    walkMarkup(markup, visitor);
  }

  [[nodiscard]] std::optional<Box> result() const {
    Extent all;
    // Bleed = stroke/2 + marker/2 + 3, plus 4 with a filter, plus 2·blur. A 2-wide stroke with a
    // 10-wide marker and no filter gives 1 + 5 + 3 = 9 on every side. Elements without geometry
    // are skipped.
    for (const Element& e : elements_) {
      if (e.box.empty()) continue;
      double marker = 0;
      for (const auto& id : e.markers)
        if (auto it = markerSizes_.find(id); it != markerSizes_.end()) marker = std::max(marker, it->second);
      const double bleed = e.stroke / 2 + marker / 2 + 3 + (e.filter ? 4 : 0) + 2 * e.blur;
      all.add(Point{e.box.minX - bleed, e.box.minY - bleed});
      all.add(Point{e.box.maxX + bleed, e.box.maxY + bleed});
    }
    if (all.empty()) return std::nullopt;
    return Box{all.minX, all.minY, all.maxX - all.minX, all.maxY - all.minY};
  }

private:
  /// A property from the inline style, else the attribute.
  static const std::string* property(const MarkupTag& tag,
                                     const std::vector<std::pair<std::string, std::string>>& style,
                                     std::string_view name) {
    // A style declaration beats the attribute of the same name, as CSS does over presentation
    // attributes; the first matching declaration is taken.
    for (const auto& [key, value] : style)
      if (key == name) return &value;
    return tag.find(name);
  }

  void open(const MarkupTag& tag) {
    // Every open pushes exactly one scope, copied from its parent, so each close pops one. A tag
    // with no parent starts from Scope's defaults.
    Scope scope = scopes_.empty() ? Scope{} : scopes_.back();
    const std::string* styleText = tag.find("style");
    const auto style =
        styleText ? styleDeclarations(*styleText) : std::vector<std::pair<std::string, std::string>>{};
    const auto prop = [&](std::string_view name) { return property(tag, style, name); };
    const std::string_view name = tag.name;

    if (name == "marker") {
      // The marker size is the larger of markerWidth and markerHeight, each defaulting to 3.
      if (const std::string* id = tag.find("id"))
        markerSizes_[*id] =
            std::max(numberOr(tag.find("markerWidth"), 3), numberOr(tag.find("markerHeight"), 3));
    }
    // The rectangles of a clipPath are united into one box per id, in the clip path's own
    // coordinates: only each rect's own transform applies, not its ancestors'.
    if (!scope.clipPathId.empty() && name == "rect") {
      Extent& rect = clipRects_[scope.clipPathId];
      const std::string* own = tag.find("transform");
      rect.addBox(own ? parseTransform(*own) : Affine{}, numberOr(tag.find("x"), 0),
                  numberOr(tag.find("y"), 0), numberOr(tag.find("width"), 0),
                  numberOr(tag.find("height"), 0));
    }
    if (name == "clipPath") {
      const std::string* id = tag.find("id");
      scope.clipPathId = id ? *id : std::string();
    }
    // hidden is inherited, so everything under a definition or display:none is skipped.
    if (isDefinition(name)) scope.hidden = true;
    if (const std::string* display = prop("display"); display && trimAsciiSpace(*display) == "none")
      scope.hidden = true;

    // A shape or connector starts an element to measure.
    if (!scope.hidden && current_ < 0 && (tag.find("data-shape-id") || tag.find("data-connector-id"))) {
      current_ = static_cast<int>(elements_.size());
      currentDepth_ = scopes_.size();
      elements_.emplace_back();
    }

    // The tag's own transform composes before shape runs, so it applies to the tag's geometry as
    // well as its children.
    if (const std::string* t = tag.find("transform")) scope.ctm = scope.ctm.after(parseTransform(*t));
    inheritPaint(scope, prop);
    if (current_ >= 0 && !scope.hidden) {
      Element& element = elements_[static_cast<std::size_t>(current_)];
      if (const std::string* filter = prop("filter");
          filter && !filter->empty() && trimAsciiSpace(*filter) != "none")
        element.filter = true;
      // Every "blur(" in the raw style text is read, so chained filter functions still yield their
      // largest blur radius.
      if (styleText) {
        for (std::size_t at = styleText->find("blur("); at != std::string::npos;
             at = styleText->find("blur(", at + 5))
          element.blur =
              std::max(element.blur, leadingNumber(std::string_view(*styleText).substr(at + 5)).value_or(0));
      }
      for (const char* marker : {"marker-start", "marker-mid", "marker-end", "marker"})
        if (auto id = urlReference(prop(marker))) element.markers.push_back(std::move(*id));
      // The clip is the collected rectangle mapped by this scope's transform and intersected with
      // any inherited clip. An id with no collected rectangle leaves the content unclipped.
      if (auto id = urlReference(prop("clip-path"))) {
        if (auto it = clipRects_.find(*id); it != clipRects_.end() && !it->second.empty()) {
          Extent clip;
          clip.addBox(scope.ctm, it->second.minX, it->second.minY, it->second.maxX - it->second.minX,
                      it->second.maxY - it->second.minY);
          if (scope.clip) clip.intersect(*scope.clip);
          scope.clip = clip;
        }
      }
      shape(tag, scope, element);
      if (name == "svg" && !scopes_.empty()) scope.hidden = true; // a nested drawing counts as its viewport
    }
    // Text outside an open element is gathered but never boxed, because characters and endChunk
    // both need current_.
    if (name == "text") {
      inText_ = true;
      startChunk(scope, numberOr(tag.find("x"), 0), numberOr(tag.find("y"), 0));
    } else if (name == "tspan" && inText_) {
      const std::string* x = tag.find("x");
      const std::string* y = tag.find("y");
      // A tspan with its own x or y ends the chunk and starts another. A missing coordinate
      // continues from the pen, which is the anchor point plus the width past it: anchor middle, x
      // 100 and width 40 give a pen at 120.
      if (x || y) {
        const double penX = chunk_.vertical ? chunk_.x : chunk_.x + chunk_.width * (1 - chunk_.anchor);
        const double penY = chunk_.vertical ? chunk_.y + chunk_.width * (1 - chunk_.anchor) : chunk_.y;
        endChunk();
        startChunk(scope, numberOr(x, penX), numberOr(y, penY));
      }
    }
    scopes_.push_back(std::move(scope));
  }

  // Only properties the tag sets are read; anything absent keeps the parent's value from the
  // copied scope. An unreadable stroke-width resets to 1, while an unreadable font-size keeps the
  // inherited size.
  template <class Prop> static void inheritPaint(Scope& scope, const Prop& prop) {
    if (const std::string* stroke = prop("stroke")) scope.stroked = trimAsciiSpace(*stroke) != "none";
    if (const std::string* width = prop("stroke-width"))
      scope.strokeWidth = leadingNumber(*width).value_or(1);
    if (const std::string* family = prop("font-family")) scope.fontFamily = resolveFontFamily(*family);
    if (const std::string* size = prop("font-size"))
      scope.fontSize = leadingNumber(*size).value_or(scope.fontSize);
    if (const std::string* weight = prop("font-weight")) {
      const std::string w = asciiLower(trimAsciiSpace(*weight));
      // Keywords map to fixed weights rather than weights relative to the parent, and numbers are
      // clamped to 1 through 1000.
      if (w == "bold" || w == "bolder")
        scope.fontWeight = 700;
      else if (w == "normal")
        scope.fontWeight = 400;
      else if (w == "lighter")
        scope.fontWeight = 300;
      else if (auto n = leadingNumber(w))
        scope.fontWeight = static_cast<int>(std::clamp(*n, 1.0, 1000.0));
    }
    if (const std::string* fontStyle = prop("font-style")) {
      const std::string v = asciiLower(trimAsciiSpace(*fontStyle));
      scope.italic = v == "italic" || v == "oblique";
    }
    if (const std::string* anchor = prop("text-anchor")) {
      const std::string_view v = trimAsciiSpace(*anchor);
      scope.anchor = v == "middle" ? 0.5 : v == "end" ? 1 : 0;
    }
    if (const std::string* baseline = prop("dominant-baseline")) {
      const std::string_view v = trimAsciiSpace(*baseline);
      // Unrecognised values fall back to alphabetic.
      scope.baseline = v == "central" || v == "middle"             ? 'c'
                       : v == "hanging" || v == "text-before-edge" ? 'h'
                                                                   : 'a';
    }
    if (const std::string* mode = prop("writing-mode"))
      scope.vertical =
          trimAsciiSpace(*mode).starts_with("vertical") || trimAsciiSpace(*mode).starts_with("tb");
  }

  /// The geometry an element draws itself.
  void shape(const MarkupTag& tag, const Scope& scope, Element& element) {
    // Adds only this tag's own geometry, mapped by scope.ctm, which already includes the tag's
    // transform. Tags that draw nothing themselves return with the element untouched.
    const std::string_view name = tag.name;
    const auto num = [&](std::string_view attribute, double fallback = 0) {
      return numberOr(tag.find(attribute), fallback);
    };
    Extent box;
    bool painted = true;
    // Boxed content needs positive width and height, and unit suffixes keep only the leading
    // number. Only rect counts its stroke; pictures, foreign content and nested drawings add no
    // stroke bleed.
    if (name == "rect" || name == "image" || name == "foreignObject" || (name == "svg" && !scopes_.empty())) {
      const double w = num("width"), h = num("height");
      if (w > 0 && h > 0) box.addBox(scope.ctm, num("x"), num("y"), w, h);
      painted = name == "rect";
    } else if (name == "circle" || name == "ellipse") {
      // An ellipse with one radius uses it for both, and a circle uses r for both.
      const double rx = name == "circle" ? num("r") : num("rx", num("ry"));
      const double ry = name == "circle" ? rx : num("ry", rx);
      if (rx > 0 && ry > 0) {
        // The box of a mapped ellipse: its centre plus the reach of each mapped axis.
        const Affine& m = scope.ctm;
        const Point c = m.apply(num("cx"), num("cy"));
        // The mapped ellipse's half-extent on each axis is the length of that row of the linear
        // part, scaled by the radii. With rx 10 and ry 5 under rotate(90), reachX is 5 and reachY
        // is 10.
        const double reachX = std::hypot(m.a * rx, m.c * ry), reachY = std::hypot(m.b * rx, m.d * ry);
        box.add(Point{c.x - reachX, c.y - reachY});
        box.add(Point{c.x + reachX, c.y + reachY});
      }
    } else if (name == "line") {
      box.add(scope.ctm.apply(num("x1"), num("y1")));
      box.add(scope.ctm.apply(num("x2"), num("y2")));
    } else if (name == "polyline" || name == "polygon") {
      if (const std::string* points = tag.find("points")) {
        NumberList list(*points);
        // Points are read in pairs; a lone trailing x or an unreadable number ends the list.
        while (true) {
          const auto x = list.number();
          const auto y = x ? list.number() : std::nullopt;
          if (!y) break;
          box.add(scope.ctm.apply(*x, *y));
        }
      }
    } else if (name == "path") {
      if (const std::string* d = tag.find("d")) addPath(box, scope.ctm, *d);
    } else {
      return;
    }
    // A tag with no geometry adds neither a box nor a stroke.
    if (box.empty()) return;
    if (painted && scope.stroked)
      element.stroke = std::max(element.stroke, scope.strokeWidth * scope.ctm.lengthScale());
    add(element, box, scope.clip);
  }

  static void add(Element& element, Extent box, const std::optional<Extent>& clip) {
    // The clip and the box share coordinates, so only the visible part remains. A box wholly
    // outside the clip turns empty, and Extent::add drops it.
    if (clip) box.intersect(*clip);
    element.box.add(box);
  }

  void startChunk(const Scope& scope, double x, double y) {
    // Transform, clip and layout settings come from the scope of the tag that starts the chunk,
    // while each later run is measured with its own font.
    chunk_ = TextChunk{};
    chunk_.ctm = scope.ctm;
    chunk_.clip = scope.clip;
    chunk_.x = x;
    chunk_.y = y;
    chunk_.anchor = scope.anchor;
    chunk_.baseline = scope.baseline;
    chunk_.vertical = scope.vertical;
  }

  void characters(std::string_view text) {
    // Line breaks and tabs are removed before measuring, not turned into spaces. Stroked text adds
    // stroke bleed to the element just as a shape does.
    if (!inText_ || current_ < 0 || scopes_.empty() || scopes_.back().hidden) return;
    const Scope& scope = scopes_.back();
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text)
      if (c != '\n' && c != '\r' && c != '\t') shown += c;
    if (shown.empty()) return;
    const TextRunMetrics run =
        measureTextRun(shown, scope.fontFamily, scope.fontSize, scope.fontWeight, scope.italic);
    chunk_.width += run.width;
    chunk_.ascent = std::max(chunk_.ascent, run.ascent);
    chunk_.descent = std::max(chunk_.descent, run.descent);
    chunk_.em = std::max(chunk_.em, scope.fontSize);
    if (scope.stroked) {
      Element& element = elements_[static_cast<std::size_t>(current_)];
      element.stroke = std::max(element.stroke, scope.strokeWidth * scope.ctm.lengthScale());
    }
  }

  void endChunk() {
    // Horizontal text starts width·anchor left of x, with its top set by the baseline: width 60,
    // anchor end and x 100 span 40 to 100. Vertical text is em wide, centred on x, and starts
    // width·anchor above y.
    if (current_ < 0 || chunk_.width <= 0) return;
    const double height = chunk_.ascent + chunk_.descent;
    Extent box;
    if (chunk_.vertical) {
      box.addBox(chunk_.ctm, chunk_.x - chunk_.em / 2, chunk_.y - chunk_.width * chunk_.anchor, chunk_.em,
                 chunk_.width);
    } else {
      const double top = chunk_.baseline == 'c'   ? chunk_.y - height / 2
                         : chunk_.baseline == 'h' ? chunk_.y
                                                  : chunk_.y - chunk_.ascent;
      box.addBox(chunk_.ctm, chunk_.x - chunk_.width * chunk_.anchor, top, chunk_.width, height);
    }
    add(elements_[static_cast<std::size_t>(current_)], box, chunk_.clip);
    // Cleared so a second call for the same chunk adds nothing.
    chunk_.width = 0;
  }

  void close(std::string_view name) {
    // One scope is popped whatever the name. The element ends when the depth is back to where it
    // opened, which is when its own tag closes.
    if (scopes_.empty()) return;
    if (name == "text" && inText_) {
      endChunk();
      inText_ = false;
    }
    scopes_.pop_back();
    if (current_ >= 0 && scopes_.size() == currentDepth_) current_ = -1;
  }

  std::vector<Scope> scopes_;
  std::vector<Element> elements_;
  // Index into elements_ of the element being measured, or −1 when there is none.
  int current_ = -1;
  std::size_t currentDepth_ = 0;
  bool inText_ = false;
  TextChunk chunk_;
  // Keyed by marker id; a later definition with the same id replaces the size.
  std::unordered_map<std::string, double> markerSizes_;
  std::unordered_map<std::string, Extent> clipRects_;
};

} // namespace

std::optional<Box> contentBounds(std::string_view content, std::string_view defs) {
  // Walking defs first lets clip-path references in content find rectangles defined there.
  BoundsWalk walk;
  if (!defs.empty()) walk.walk(defs);
  walk.walk(content);
  return walk.result();
}

} // namespace lumbra
