/*
 * Builds the drawable geometry of shapes: most outlines are point lists in a unit square that
 * scaleInto stretches into a shape's box, and closedPathData turns them into SVG path strings. The
 * callout functions share one parameter set: calloutParams reads it from a shape, calloutGeometry
 * lays out body and tail from it, and editCalloutTail turns a handle drag back into new parameters
 * plus a new box. The table helpers derive row and column edges from weights with tableGrid, and
 * hit tests, divider drags and insert buttons all read those edges in the table's local frame
 * through worldToLocal. Drag payloads are resolved against a lazily built static catalogue before
 * newBasicShape creates the shape.
 */
#include "geometry/outlines.hpp"

#include "geometry/point_math.hpp"
#include "model/diagnostics.hpp"
#include "model/number_format.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace lumbra {

namespace {

constexpr double kPi = std::numbers::pi;

// Maps unit-square points (0..1 on each axis) into the box: for example, (0.5, 1) in a box at (10,
// 20) sized 100×40 lands on (60, 60). A negative width or height mirrors the points.
std::vector<Point> scaleInto(std::span<const Point> unit, const Box& b) {
  std::vector<Point> out;
  out.reserve(unit.size());
  for (Point p : unit) out.push_back({b.x + p.x * b.w, b.y + p.y * b.h});
  return out;
}

// The unit right arrow: a shaft from y 0.3 to 0.7 and a head from x 0.6 to the tip at (1, 0.5).
// The left, up and down arrows are derived from it.
const std::vector<Point> kRightArrow{{0, 0.3}, {0.6, 0.3}, {0.6, 0}, {1, 0.5},
                                     {0.6, 1}, {0.6, 0.7}, {0, 0.7}};

// Applies f to each point and keeps the order, so the derived arrows keep the same vertex sequence
// as kRightArrow.
template <class F> std::vector<Point> mapped(const std::vector<Point>& pts, F f) {
  std::vector<Point> out;
  out.reserve(pts.size());
  for (Point p : pts) out.push_back(f(p));
  return out;
}

struct Circle {
  double x, y, r;
};
// Eight overlapping circles in unit-square coordinates, listed in order round the cloud.
// cloudOutline joins each circle only to the next one, with the last joined to the first, so the
// order matters.
constexpr std::array<Circle, 8> kCloud{{{0.17, 0.52, 0.15},
                                        {0.34, 0.36, 0.20},
                                        {0.57, 0.30, 0.25},
                                        {0.78, 0.40, 0.19},
                                        {0.88, 0.58, 0.14},
                                        {0.70, 0.74, 0.19},
                                        {0.45, 0.80, 0.20},
                                        {0.24, 0.74, 0.17}}};

/// The intersection of two circles farther from g (the circles of the cloud always meet).
Point outerIntersection(const Circle& a, const Circle& b, Point g) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double d = std::hypot(dx, dy);
  // along is the distance from a's centre to the midpoint of the common chord, measured along the
  // line between the centres, and off is half the chord's length. The max with 0 keeps rounding
  // from producing the square root of a small negative number when the circles barely touch.
  const double along = (a.r * a.r - b.r * b.r + d * d) / (2 * d);
  const double off = std::sqrt(std::max(0.0, a.r * a.r - along * along));
  const Point m{a.x + along * dx / d, a.y + along * dy / d};
  const Point p1{m.x - off * dy / d, m.y + off * dx / d};
  const Point p2{m.x + off * dy / d, m.y - off * dx / d};
  // p1 and p2 sit on either side of the line joining the centres. Keeping the one farther from g
  // picks the intersection on the outside of the cloud.
  return distance(p1, g) >= distance(p2, g) ? p1 : p2;
}

double wrapPositive(double a) { // into [0, 2π)
  // fmod keeps the sign of its argument, so −π/2 comes back as −π/2 and is then lifted to 3π/2.
  a = std::fmod(a, 2 * kPi);
  return a < 0 ? a + 2 * kPi : a;
}

std::string num(double d) { return formatNumber(d); }

double clampd(double v, double lo, double hi) { return std::max(lo, std::min(hi, v)); }

// Anchors that place text outside a shape. Inside a table cell they fall back to "center".
bool isOutsideAnchor(std::string_view a) {
  return a == "above" || a == "below" || a == "left" || a == "right" || a == "right-of-icon" ||
         a.starts_with("outside-");
}

} // namespace

// The kind's default radius applies unless the shape sets a finite cornerRadius. The result is
// then clamped to half the shorter side, so a 30×10 rect asking for 8 gets 5, and a negative
// request gets 0.
double cornerRadiusOf(const Shape& s) {
  double r = 0;
  switch (s.kind) {
  case ShapeKind::Rect: r = 4; break;
  case ShapeKind::Service: r = 8; break;
  case ShapeKind::Text: r = 4; break;
  case ShapeKind::Group: r = 6; break;
  case ShapeKind::Container: r = 6; break;
  case ShapeKind::Table: r = 2; break;
  default: break;
  }
  if (s.cornerRadius && std::isfinite(*s.cornerRadius)) r = *s.cornerRadius;
  // abs keeps a shape with a negative width or height from giving a negative limit.
  const double limit = std::max(0.0, std::min(std::abs(s.w), std::abs(s.h)) / 2);
  return clampd(r, 0, limit);
}

std::vector<Point> diamondOutline(const Box& b) {
  return {{b.x + b.w / 2, b.y}, {b.x + b.w, b.y + b.h / 2}, {b.x + b.w / 2, b.y + b.h}, {b.x, b.y + b.h / 2}};
}

std::string closedPathData(std::span<const Point> pts) {
  // Fewer than three points enclose no area, so nothing is drawn.
  if (pts.size() < 3) return "";
  std::string d = "M " + num(pts[0].x) + " " + num(pts[0].y);
  for (std::size_t i = 1; i < pts.size(); ++i) d += " L " + num(pts[i].x) + " " + num(pts[i].y);
  return d + " Z";
}

std::vector<Point> presetVertices(std::string_view preset, double w, double h) {
  // Each preset is a list of vertices in the unit square, in drawing order, and scaleInto later
  // fits it to the box.
  if (preset == "right-triangle") return {{0, 0}, {1, 1}, {0, 1}};
  if (preset == "parallelogram") return {{0.22, 0}, {1, 0}, {0.78, 1}, {0, 1}};
  if (preset == "trapezoid") return {{0.2, 0}, {0.8, 0}, {1, 1}, {0, 1}};
  if (preset == "cross")
    return {{0.33, 0}, {0.67, 0}, {0.67, 0.33}, {1, 0.33}, {1, 0.67}, {0.67, 0.67},
            {0.67, 1}, {0.33, 1}, {0.33, 0.67}, {0, 0.67}, {0, 0.33}, {0.33, 0.33}};
  if (preset == "chevron") return {{0, 0}, {0.6, 0}, {1, 0.5}, {0.6, 1}, {0, 1}, {0.4, 0.5}};
  if (preset == "right-arrow") return kRightArrow;
  // x → 1 − x mirrors the arrow so the tip moves to (0, 0.5).
  if (preset == "left-arrow") return mapped(kRightArrow, [](Point p) { return Point{1 - p.x, p.y}; });
  // Swapping the axes and flipping turns the tip (1, 0.5) into (0.5, 0), so this arrow points up.
  // The plain swap on the next line puts the tip at (0.5, 1), pointing down.
  if (preset == "up-arrow") return mapped(kRightArrow, [](Point p) { return Point{p.y, 1 - p.x}; });
  if (preset == "down-arrow") return mapped(kRightArrow, [](Point p) { return Point{p.y, p.x}; });
  if (preset == "double-arrow")
    return {{0, 0.5}, {0.28, 0}, {0.28, 0.3}, {0.72, 0.3}, {0.72, 0},
            {1, 0.5}, {0.72, 1}, {0.72, 0.7}, {0.28, 0.7}, {0.28, 1}};
  // A pie wedge centred on the bottom-left corner. After the corner (0, 1), the 33 arc samples
  // (sin a, 1 − cos a) all lie at distance 1 from it and run from (0, 0) to (1, 1).
  if (preset == "quarter-circle") {
    std::vector<Point> out{{0, 1}};
    for (int k = 0; k <= 32; ++k) {
      const double a = k / 32.0 * kPi / 2;
      out.push_back({std::sin(a), 1 - std::cos(a)});
    }
    return out;
  }
  // Samples a parametric heart 97 times. x runs from −16 to 16 and is mapped onto 0..1, while y is
  // negated so the lobes sit at the top in y-down coordinates. The loop records the lowest and
  // highest y so the second pass can rescale y onto 0..1.
  if (preset == "heart") {
    std::vector<Point> out;
    double lo = INFINITY, hi = -INFINITY;
    for (int k = 0; k <= 96; ++k) {
      const double t = k / 96.0 * 2 * kPi;
      const double s = std::sin(t);
      const double x = 16 * s * s * s;
      const double y = -(13 * std::cos(t) - 5 * std::cos(2 * t) - 2 * std::cos(3 * t) - std::cos(4 * t));
      out.push_back({(x + 16) / 32, y});
      lo = std::min(lo, y);
      hi = std::max(hi, y);
    }
    for (Point& p : out) p.y = (p.y - lo) / (hi - lo);
    return out;
  }
  // The point (0, 0) is the sharp top-left corner. It is followed by a 270° arc of the inscribed
  // circle, from the top middle (0.5, 0) clockwise on screen round to the left middle (0, 0.5).
  if (preset == "teardrop") {
    std::vector<Point> out{{0, 0}};
    for (int k = 0; k <= 48; ++k) {
      const double a = -kPi / 2 + k / 48.0 * 1.5 * kPi;
      out.push_back({0.5 + 0.5 * std::cos(a), 0.5 + 0.5 * std::sin(a)});
    }
    return out;
  }
  // w and h are needed here because the end radius is half the shorter side in units, converted to
  // unit-square fractions per axis. For 140×60: m = 30, rx ≈ 0.214 and ry = 0.5, so the two
  // right-hand centres coincide and the ends become half circles. max(…, 1) keeps tiny or zero
  // sizes from dividing by zero.
  if (preset == "capsule") {
    const double m = std::min(w, h) / 2;
    const double rx = m / std::max(w, 1.0), ry = m / std::max(h, 1.0);
    const std::array<Point, 4> centres{{{1 - rx, ry}, {1 - rx, 1 - ry}, {rx, 1 - ry}, {rx, ry}}};
    const std::array<double, 4> starts{-kPi / 2, 0, kPi / 2, kPi};
    std::vector<Point> out;
    // Four quarter arcs of 17 samples each, starting at the top-right corner and going clockwise
    // on screen.
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k <= 16; ++k) {
        const double a = starts[i] + k * kPi / 32;
        out.push_back({centres[i].x + rx * std::cos(a), centres[i].y + ry * std::sin(a)});
      }
    return out;
  }
  // Unknown names, and "cloud", "callout" and "semicircle", get no vertices. polygonOutline
  // handles those three separately before it calls this function.
  return {};
}

std::vector<Point> regularPolygon(const Box& box, double sides, bool star) {
  // Sides are rounded, so 4.6 becomes 5, with at least 3. A NaN or infinite value gives a
  // triangle.
  const int n = std::isfinite(sides) ? std::max(3, static_cast<int>(std::round(sides))) : 3;
  const int c = star ? 2 * n : n;
  std::vector<Point> unit;
  double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  for (int k = 0; k < c; ++k) {
    // Vertex 0 sits straight up, at −π/2. A star doubles the vertex count, and its odd vertices
    // are the inner ones at half the radius.
    const double a = -kPi / 2 + k * 2 * kPi / c;
    const double r = star && k % 2 == 1 ? 0.5 : 1;
    const Point p{r * std::cos(a), r * std::sin(a)};
    unit.push_back(p);
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  // Stretch the vertices' own box onto the shape's box, so every side is touched.
  for (Point& p : unit) p = {(p.x - minX) / (maxX - minX), (p.y - minY) / (maxY - minY)};
  return scaleInto(unit, box);
}

std::vector<Point> cloudOutline(const Box& box) {
  // g is the mean of the circle centres. It is used both to pick the outer intersections and to
  // tell which way each arc should run.
  Point g{0, 0};
  for (const Circle& c : kCloud) {
    g.x += c.x / kCloud.size();
    g.y += c.y / kCloud.size();
  }
  std::array<Point, 8> meet{}; // meet[i]: circle i with circle i + 1
  for (std::size_t i = 0; i < kCloud.size(); ++i)
    meet[i] = outerIntersection(kCloud[i], kCloud[(i + 1) % 8], g);
  std::vector<Point> unit;
  for (std::size_t i = 0; i < kCloud.size(); ++i) {
    const Circle& c = kCloud[i];
    // Circle i's visible arc runs from where it meets the previous circle to where it meets the
    // next one.
    const Point from = meet[(i + 7) % 8], to = meet[i];
    const double a0 = std::atan2(from.y - c.y, from.x - c.x);
    // The sweep is first taken counter-clockwise in angle terms, in [0, 2π). An identical start
    // and end angle means the full circle.
    double sweep = wrapPositive(std::atan2(to.y - c.y, to.x - c.x) - a0);
    if (sweep == 0) sweep = 2 * kPi;
    // outward is the angle pointing away from g, measured from a0. If it does not fall inside the
    // counter-clockwise sweep, that sweep is the inner side of the circle, so the arc runs the
    // negative way instead.
    const double outward = wrapPositive(std::atan2(c.y - g.y, c.x - g.x) - a0);
    if (outward > sweep) sweep -= 2 * kPi; // go the other way, over the outer side
    // About 56 samples per full turn, in proportion to the swept angle, and at least 4 for very
    // short arcs.
    const int steps = std::max(4, static_cast<int>(std::ceil(std::abs(sweep) / (2 * kPi) * 56)));
    for (int k = 0; k <= steps; ++k) {
      const double a = a0 + sweep * k / steps;
      unit.push_back({c.x + c.r * std::cos(a), c.y + c.r * std::sin(a)});
    }
  }
  return scaleInto(unit, box);
}

std::vector<Point> semicircleOutline(const Box& b) {
  std::vector<Point> out;
  const double cx = b.x + b.w / 2;
  // 29 samples of half an ellipse, from the bottom-left corner (p = 0) over the top middle (p =
  // π/2) to the bottom-right corner.
  for (int k = 0; k <= 28; ++k) {
    const double p = k / 28.0 * kPi;
    out.push_back({cx - b.w / 2 * std::cos(p), b.y + b.h - b.h * std::sin(p)});
  }
  return out;
}

Outline polygonOutline(const Shape& s) {
  const Box box = boxOf(s);
  // Free vertices take precedence over any preset or side count. They are the only outline drawn
  // with the even-odd fill.
  if (s.polygonVertices && s.polygonVertices->size() >= 3) return {scaleInto(*s.polygonVertices, box), true};
  if (s.polygonPreset) {
    const std::string& p = *s.polygonPreset;
    if (p == "cloud") return {cloudOutline(box), false};
    // The callout takes its whole outline from calloutGeometry, using the shape's callout
    // parameters.
    if (p == "callout") return {calloutGeometry(box, calloutParams(s)).outline, false};
    if (p == "semicircle") return {semicircleOutline(box), false};
    return {scaleInto(presetVertices(p, s.w, s.h), box), false};
  }
  // With neither vertices nor a preset, this is a regular polygon, a triangle by default, or a
  // star when polygonStar is set.
  return {regularPolygon(box, s.sides.value_or(3), s.polygonStar.value_or(false)), false};
}

std::string polygonPathData(const Shape& s) {
  // This repeats polygonOutline's precedence, so a shape with three or more free vertices is never
  // drawn as the semicircle arc even when its preset says "semicircle".
  const bool semicircle =
      !(s.polygonVertices && s.polygonVertices->size() >= 3) && s.polygonPreset == "semicircle";
  if (semicircle) {
    // A true elliptical arc with radii w/2 and h from the bottom-left to the bottom-right corner.
    // Sweep flag 1 bends it upward in y-down coordinates, giving a smoother curve than the 29
    // sampled points.
    return "M " + num(s.x) + " " + num(s.y + s.h) + " A " + num(s.w / 2) + " " + num(s.h) + " 0 0 1 " +
           num(s.x + s.w) + " " + num(s.y + s.h) + " Z";
  }
  return closedPathData(polygonOutline(s).points);
}

// ---- callout -----------------------------------------------------------------------------------

std::string_view toString(Side s) {
  switch (s) {
  case Side::Top: return "top";
  case Side::Right: return "right";
  case Side::Bottom: return "bottom";
  case Side::Left: return "left";
  }
  // Only reachable for a value outside the four enumerators. It matches parseSide's default
  // fallback.
  return "bottom";
}

Side parseSide(std::string_view s, Side fallback) {
  if (s == "top") return Side::Top;
  if (s == "right") return Side::Right;
  if (s == "bottom") return Side::Bottom;
  if (s == "left") return Side::Left;
  return fallback;
}

// Starts from CalloutParams' defaults and overrides only the fields the shape's callout sets. An
// unknown side string becomes Bottom through parseSide's fallback.
CalloutParams calloutParams(const Shape& s) {
  CalloutParams p;
  if (!s.callout) return p;
  const Callout& c = *s.callout;
  if (c.side) p.side = parseSide(*c.side);
  if (c.position) p.position = *c.position;
  if (c.tip) p.tip = *c.tip;
  if (c.length) p.length = *c.length;
  if (c.width) p.width = *c.width;
  return p;
}

CalloutGeometry calloutGeometry(const Box& box, const CalloutParams& p) {
  // All layout is done in a frame where the tail points "down": d is the length of the side
  // carrying the tail and f is the depth across it, body plus tail.
  const double W = std::max(1.0, box.w), H = std::max(1.0, box.h);
  const bool vertical = p.side == Side::Left || p.side == Side::Right;
  const double d = vertical ? H : W, f = vertical ? W : H;
  // A tip fraction outside 0..1 shrinks the body's span m so the tip still fits within d. With tip
  // 1.5, m = d/1.5. With tip −0.5, m is also d/1.5, and o = 0.5·m shifts the body right so the tip
  // lands at 0.
  const double m = d / (std::max(1.0, p.tip) - std::min(0.0, p.tip));
  const double o = -std::min(0.0, p.tip) * m;
  // The tail length is kept between 0 and f − 1, so the body depth b is never below 1.
  const double t = clampd(p.length, 0, std::max(0.0, f - 1));
  const double b = f - t;
  // The corner radius is at most 10, an eighth of the span and a quarter of the depth. The tail's
  // base width and centre c are then kept clear of both corners.
  const double r = std::min({10.0, m / 8, b / 4});
  const double v = clampd(p.width, 0, std::max(0.0, m - 2 * r));
  // Worked example: a 200×100 box with the defaults gives m = 200, o = 0, t = 24, b = 76, r = 10,
  // v = 28, c = 60 and a = 48. The tip lands at (x + 48, y + 100) and the base centre at (x + 60,
  // y + 76).
  const double c = clampd(p.position * m, r + v / 2, m - r - v / 2);
  const double a = p.tip * m;
  const double x = box.x, y = box.y;
  // Converts the tail-down frame (u along the side, z across it) into box coordinates. Bottom is a
  // plain offset, Top is turned 180°, and Right and Left are quarter turns, so one outline routine
  // serves all four sides.
  auto map = [&](double u, double z) -> Point {
    switch (p.side) {
    case Side::Bottom: return {x + u, y + z};
    case Side::Top: return {x + W - u, y + H - z};
    case Side::Right: return {x + z, y + H - u};
    case Side::Left: return {x + W - z, y + u};
    }
    return {};
  };
  CalloutGeometry g;
  auto arc = [&](double cu, double cz, double start) {
    // Nine samples covering a quarter turn of radius r, starting at the given angle.
    for (int k = 0; k <= 8; ++k) {
      const double th = start + k * kPi / 16;
      g.outline.push_back(map(cu + r * std::cos(th), cz + r * std::sin(th)));
    }
  };
  // The outline runs round the body's corners in order and inserts the three tail points (one base
  // edge, the tip, the other base edge) along the bottom edge, between the bottom-right and
  // bottom-left corners.
  arc(o + m - r, r, -kPi / 2); // top-right
  arc(o + m - r, b - r, 0);    // bottom-right
  g.outline.push_back(map(o + c + v / 2, b));
  g.outline.push_back(map(o + a, f));
  g.outline.push_back(map(o + c - v / 2, b));
  arc(o + r, b - r, kPi / 2); // bottom-left
  arc(o + r, r, kPi);         // top-left
  switch (p.side) {
  // The body box is placed directly in box coordinates, matching what map does to the body area of
  // the tail-down frame.
  case Side::Bottom: g.body = {x + o, y, m, b}; break;
  case Side::Top: g.body = {x + W - o - m, y + t, m, b}; break;
  case Side::Right: g.body = {x, y + H - o - m, b, m}; break;
  case Side::Left: g.body = {x + t, y + o, b, m}; break;
  }
  g.tip = map(o + a, f);
  g.base = map(o + c, b);
  return g;
}

// Undoes the shape's rotation with worldToLocal, then its flips with flipPoint, so q in
// editCalloutTail lines up with the unflipped body box.
Point calloutPointerToFrame(const Shape& s, Point world) { return flipPoint(worldToLocal(world, s), s); }

Fields editCalloutTail(const Shape& s, CalloutHandle handle, Point q) {
  CalloutParams p = calloutParams(s);
  // B is the body as it stands now. The body keeps its place and size while the tail is edited,
  // and the new shape box is grown from it.
  const Box B = calloutGeometry(boxOf(s), p).body;
  auto overshoot = [&](Side side) {
    switch (side) {
    // Positive when q lies beyond the body on that side: for Bottom, how far q is below the body's
    // lower edge.
    case Side::Bottom: return q.y - (B.y + B.h);
    case Side::Top: return B.y - q.y;
    case Side::Right: return q.x - (B.x + B.w);
    case Side::Left: return B.x - q.x;
    }
    return 0.0;
  };
  auto fraction = [&](Side side) {
    switch (side) {
    // q's position along a side as a fraction of the body's span, measured in that side's own
    // direction. Top and Right run backwards, matching map's turns in calloutGeometry.
    case Side::Bottom: return (q.x - B.x) / B.w;
    case Side::Top: return (B.x + B.w - q.x) / B.w;
    case Side::Right: return (B.y + B.h - q.y) / B.h;
    case Side::Left: return (q.y - B.y) / B.h;
    }
    return 0.0;
  };
  // The side q overshoots most. Bottom is tried first and only a strictly larger overshoot
  // replaces it, so ties keep the earlier side.
  auto farthest = [&] {
    Side best = Side::Bottom;
    for (Side cand : {Side::Right, Side::Top, Side::Left})
      if (overshoot(cand) > overshoot(best)) best = cand;
    return best;
  };
  const Side old = p.side;
  if (handle == CalloutHandle::Tip) {
    // The tip stays on its side while q is still beyond it, and otherwise moves to the side q is
    // farthest past. The tip fraction is not clamped, so the tip may reach past the body's ends,
    // and calloutGeometry then narrows the span to fit it.
    const Side side = overshoot(old) >= 0 ? old : farthest();
    p.side = side;
    p.tip = fraction(side);
    p.length = std::max(0.0, overshoot(side));
    // Moving to a new side also carries the tail's base along, at the tip's position clamped to
    // 0..1.
    if (side != old) p.position = clampd(fraction(side), 0, 1);
  } else {
    // Dragging the base always picks the farthest side. The base position is clamped to the body's
    // span, and a change of side takes the tip with it.
    const Side side = farthest();
    p.side = side;
    p.position = clampd(fraction(side), 0, 1);
    if (side != old) p.tip = p.position;
  }
  Point T;
  switch (p.side) {
  // T is the new tip in the same frame as B. With the tip fraction inside 0..1 it lies within the
  // body's span, so the union below is the body plus the tail's depth.
  case Side::Bottom: T = {B.x + B.w * p.tip, B.y + B.h + p.length}; break;
  case Side::Top: T = {B.x + B.w * (1 - p.tip), B.y - p.length}; break;
  case Side::Right: T = {B.x + B.w + p.length, B.y + B.h * (1 - p.tip)}; break;
  case Side::Left: T = {B.x - p.length, B.y + B.h * p.tip}; break;
  }
  // The new shape box is the smallest box holding the body and the tip point.
  Box next = unionBox(B, {T.x, T.y, 0, 0});
  // Keep the body still on screen: the centre shift, mirrored by the flips and turned by the
  // rotation, is where the body would land; move the box back by the difference.
  const Point c0 = centreOf(boxOf(s)), c1 = centreOf(next);
  Point d{c1.x - c0.x, c1.y - c0.y};
  Point md{effectiveFlipH(s) ? -d.x : d.x, effectiveFlipV(s) ? -d.y : d.y};
  md = rotatePoint(md, {0, 0}, effectiveRotation(s));
  next.x += md.x - d.x;
  next.y += md.y - d.y;

  Fields callout;
  callout.emplace_back("side", std::string(toString(p.side)));
  callout.emplace_back("position", p.position);
  callout.emplace_back("tip", p.tip);
  callout.emplace_back("length", p.length);
  // The width is written back only when the shape already set one, so a callout using the default
  // width keeps using it.
  if (s.callout && s.callout->width) callout.emplace_back("width", *s.callout->width);
  return {{"callout", Value(std::move(callout))}, {"x", next.x}, {"y", next.y}, {"w", next.w}, {"h", next.h}};
}

// ---- table ---------------------------------------------------------------------------------------

int tableCount(const std::optional<double>& v) {
  // A missing or non-finite count gives 3. Otherwise it is floored with a minimum of 1, so 2.7
  // gives 2 and 0 or a negative value gives 1.
  if (!v || !std::isfinite(*v)) return 3;
  return static_cast<int>(std::max(1.0, std::floor(*v)));
}

std::vector<double> tableWeights(const std::optional<std::vector<double>>& given, int count) {
  // Missing, non-finite or non-positive entries are 1. Entries beyond count are ignored, and a
  // short list is padded with 1s.
  std::vector<double> out(count, 1.0);
  if (given)
    for (int i = 0; i < count && i < static_cast<int>(given->size()); ++i) {
      const double w = (*given)[i];
      if (std::isfinite(w) && w > 0) out[i] = w;
    }
  return out;
}

namespace {
// Cumulative edge positions, count + 1 of them. Weights {1, 1, 2} over start 0 and extent 100 give
// {0, 25, 50, 100}. A zero sum is replaced by 1 so the division is defined.
std::vector<double> edges(std::span<const double> weights, double start, double extent) {
  double sum = 0;
  for (double w : weights) sum += w;
  if (sum == 0) sum = 1;
  std::vector<double> out{start};
  double acc = 0;
  for (double w : weights) {
    acc += w;
    out.push_back(start + acc / sum * extent);
  }
  return out;
}

// The first span whose far edge lies past v. With edges {0, 25, 50, 100}, v = 30 gives 1, v = −5
// gives 0 and v = 150 gives 2, so points outside the grid clamp to the nearest end.
int indexAt(std::span<const double> e, double v) {
  const int n = static_cast<int>(e.size()) - 1;
  for (int i = 0; i < n; ++i)
    if (e[i + 1] > v) return i;
  return n - 1;
}
} // namespace

TableGrid tableGrid(const Shape& t) {
  // Rows split the height from y down, and columns split the width from x across, both in the
  // table's own unrotated frame.
  const int rows = tableCount(t.rows), cols = tableCount(t.cols);
  return {edges(tableWeights(t.rowHeights, rows), t.y, t.h),
          edges(tableWeights(t.colWidths, cols), t.x, t.w)};
}

CellIndex tableCellAt(const Shape& t, Point world) {
  // The hit test works in the local frame because the grid edges are in unrotated coordinates.
  const Point p = worldToLocal(world, t);
  const TableGrid g = tableGrid(t);
  return {indexAt(g.rowEdges, p.y), indexAt(g.colEdges, p.x)};
}

std::string cellAnchorOf(const Shape& t, int row, int col) {
  std::string anchor = t.cellAnchor.value_or("center");
  if (t.cells && row < static_cast<int>(t.cells->size())) {
    const auto& r = (*t.cells)[row];
    // A cell counts only when its row and column exist and the cell holds a value. Its own anchor
    // then overrides the table's cellAnchor.
    if (col < static_cast<int>(r.size()) && r[col] && r[col]->anchor) anchor = *r[col]->anchor;
  }
  return isOutsideAnchor(anchor) ? "center" : anchor;
}

bool isHeaderCell(const Shape& t, int row, int col) {
  return (t.headerRow.value_or(false) && row == 0) || (t.headerCol.value_or(false) && col == 0);
}

std::vector<double> dragTableDivider(std::span<const double> weights, int divider, double delta,
                                     double extent) {
  std::vector<double> out(weights.begin(), weights.end());
  // Out-of-range dividers, including 0 and the outer edge, a non-positive extent and a
  // non-positive weight sum all return the weights unchanged.
  if (divider < 1 || divider >= static_cast<int>(out.size()) || extent <= 0) return out;
  double sum = 0;
  for (double w : out) sum += w;
  if (sum <= 0) return out;
  // The two neighbours are converted to units, resized, and converted back, so the weight sum and
  // every other entry stay as they are.
  const double before = out[divider - 1] / sum * extent, after = out[divider] / sum * extent;
  const double pair = before + after;
  constexpr double kMinCell = 12;
  // When the pair is narrower than two minimum cells, no split can satisfy both minimums, so
  // nothing moves.
  if (pair < 2 * kMinCell) return out;
  // Example: weights {1, 1}, extent 100, delta 40. The pair is 100, next = clamp(90, 12, 88) = 88,
  // and the result is {1.76, 0.24}.
  const double next = clampd(before + delta, kMinCell, pair - kMinCell);
  out[divider - 1] = next / extent * sum;
  out[divider] = (pair - next) / extent * sum;
  return out;
}

std::optional<TableDivider> tableDividerAt(const Shape& t, Point world) {
  constexpr double kGrip = 6;
  const Point p = worldToLocal(world, t);
  // Points more than the grip distance outside the table cannot hit any divider, so the edge scan
  // is skipped.
  if (!containsPoint({t.x - kGrip, t.y - kGrip, t.w + 2 * kGrip, t.h + 2 * kGrip}, p)) return std::nullopt;
  const TableGrid g = tableGrid(t);
  std::optional<TableDivider> best;
  // The nearest interior line within 6 units wins. The comparison is <=, and columns are scanned
  // after rows, so on an equal distance the later line, and a column over a row, is chosen.
  double bestDistance = kGrip;
  for (int i = 1; i < g.rows(); ++i)
    if (const double d = std::abs(p.y - g.rowEdges[i]); d <= bestDistance) {
      best = TableDivider{true, i};
      bestDistance = d;
    }
  for (int j = 1; j < g.cols(); ++j)
    if (const double d = std::abs(p.x - g.colEdges[j]); d <= bestDistance) {
      best = TableDivider{false, j};
      bestDistance = d;
    }
  return best;
}

bool inTableHoverZone(const Shape& t, Point world) {
  constexpr double kZone = 24;
  // normalizedBox lets the zone work even when the shape's width or height is negative.
  const Box b = normalizedBox(boxOf(t));
  return containsPoint({b.x - kZone, b.y - kZone, b.w + 2 * kZone, b.h + 2 * kZone}, worldToLocal(world, t));
}

std::vector<TableInsertButton> tableInsertButtons(const Shape& t) {
  const TableGrid g = tableGrid(t);
  std::vector<TableInsertButton> out;
  const int rows = g.rows(), cols = g.cols();
  // rows + 1 buttons, one per edge, placed 14 units left of the table. Edge i inserts before row
  // i, counted from 0. The titles count rows from 1, so edge 2 reads "above row 3".
  for (int i = 0; i <= rows; ++i) {
    std::string title = i == 0      ? "Insert row at top"
                        : i == rows ? "Insert row at bottom"
                                    : "Insert row above row " + std::to_string(i + 1);
    out.push_back({{t.x - 14, g.rowEdges[i]}, std::move(title), true, i});
  }
  for (int j = 0; j <= cols; ++j) {
    std::string title = j == 0      ? "Insert column at left"
                        : j == cols ? "Insert column at right"
                                    : "Insert column before column " + std::to_string(j + 1);
    out.push_back({{g.colEdges[j], t.y - 14}, std::move(title), false, j});
  }
  return out;
}

// ---- note, frames, freehand ------------------------------------------------------------------------

NoteOutline noteOutline(const Box& b) {
  // The fold is 18% of the shorter side, kept within 8..18 units. For a 100×60 note it is 10.8.
  const double s = std::max(8.0, std::min(18.0, std::min(b.w, b.h) * 0.18));
  // The sheet omits the top-left corner, replacing it with the diagonal from (x + s, y) to (x, y +
  // s), and the triangle fills that cut corner.
  return {s,
          {{b.x + s, b.y}, {b.x + b.w, b.y}, {b.x + b.w, b.y + b.h}, {b.x, b.y + b.h}, {b.x, b.y + s}},
          {{b.x, b.y}, {b.x + s, b.y}, {b.x, b.y + s}}};
}

std::optional<FrameGeometry> frameGeometry(const Shape& s) {
  // Only icons and images with a "circle" or "square" frame get one. Any other value is treated as
  // no frame.
  if (!s.frame || (s.kind != ShapeKind::Icon && s.kind != ShapeKind::Image)) return std::nullopt;
  if (*s.frame != "circle" && *s.frame != "square") return std::nullopt;
  FrameGeometry f;
  f.frame = *s.frame;
  const double side = std::min(s.w, s.h);
  const bool circle = f.frame == "circle";
  f.cornerRadius = circle ? 0 : side * 0.08;
  // The content is a centred square of 60% of the shorter side for a circle frame and 66% for a
  // square frame. A square frame's corner radius is 8% of the shorter side.
  const double c = side * (circle ? 0.6 : 0.66);
  double cw = c, ch = c;
  // An image's aspect ratio shrinks one side of the content. With side 100 in a square frame and
  // ratio 2, c = 66 gives 66×33, and ratio 0.5 gives 33×66.
  if (s.kind == ShapeKind::Image && s.frameAspectRatio && *s.frameAspectRatio > 0) {
    cw = c * std::min(1.0, *s.frameAspectRatio);
    ch = c / std::max(1.0, *s.frameAspectRatio);
  }
  f.content = {s.x + (s.w - cw) / 2, s.y + (s.h - ch) / 2, cw, ch};
  return f;
}

std::vector<CubicSegment> freehandSegments(std::span<const Point> p) {
  std::vector<CubicSegment> out;
  const std::size_t n = p.size();
  if (n < 2) return out;
  // Two points make one segment whose control points sit on its ends, so it draws as a straight
  // line.
  if (n == 2) return {{p[0], p[0], p[1], p[1]}};
  for (std::size_t i = 0; i + 1 < n; ++i) {
    // At the ends the missing neighbour is replaced by the end point itself, so the first and last
    // tangents point along the segment.
    const Point prev = i == 0 ? p[i] : p[i - 1];
    const Point next = i + 2 < n ? p[i + 2] : p[i + 1];
    // Each control point lies a sixth of the way along the chord between the neighbouring points,
    // giving a smooth curve through every sample with matching tangents at the joins.
    const Point c1{p[i].x + (p[i + 1].x - prev.x) * 0.5 / 3, p[i].y + (p[i + 1].y - prev.y) * 0.5 / 3};
    const Point c2{p[i + 1].x - (next.x - p[i].x) * 0.5 / 3, p[i + 1].y - (next.y - p[i].y) * 0.5 / 3};
    out.push_back({p[i], c1, c2, p[i + 1]});
  }
  return out;
}

std::string freehandPathData(std::span<const Point> pts, Point o) {
  const auto segs = freehandSegments(pts);
  if (segs.empty()) return "";
  // Points are stored relative to the origin o and are offset here.
  auto xy = [&](Point p) { return num(o.x + p.x) + " " + num(o.y + p.y); };
  std::string d = "M " + xy(segs[0].from);
  // Two points are drawn as a straight L command, matching freehandSegments' straight segment.
  if (pts.size() == 2) return d + " L " + xy(segs[0].to);
  for (const auto& s : segs) d += " C " + xy(s.c1) + " " + xy(s.c2) + " " + xy(s.to);
  return d;
}

// ---- basic shapes --------------------------------------------------------------------------------

namespace {
// A preset entry uses its id as the polygon preset name, so the id must match one presetVertices
// or polygonOutline recognises.
BasicShape preset(std::string_view id, std::string_view label, double w = 120, double h = 90) {
  return {id, label, ShapeKind::Polygon, w, h, std::nullopt, id, std::nullopt, false};
}
BasicShape sided(std::string_view id, std::string_view label, int sides, bool star = false) {
  return {id, label, ShapeKind::Polygon, 120, 90, std::nullopt, std::nullopt, sides, star};
}
BasicShape plain(std::string_view id, std::string_view label, ShapeKind kind, double w, double h,
                 std::optional<double> radius) {
  return {id, label, kind, w, h, radius, std::nullopt, std::nullopt, false};
}

const std::vector<BasicShape>& catalogue() {
  // Built on first use and kept for the rest of the program, so the spans and pointers handed out
  // by basicShapes and findBasicShape stay valid.
  static const std::vector<BasicShape> all{
      plain("rectangle", "Rectangle", ShapeKind::Rect, 120, 90, 0),
      plain("rounded-rectangle", "Rounded rectangle", ShapeKind::Rect, 120, 90, 16),
      plain("square", "Square", ShapeKind::Rect, 100, 100, 0),
      plain("ellipse", "Ellipse", ShapeKind::Ellipse, 120, 90, std::nullopt),
      plain("circle", "Circle", ShapeKind::Ellipse, 100, 100, std::nullopt),
      plain("diamond", "Diamond", ShapeKind::Diamond, 120, 90, std::nullopt),
      sided("triangle", "Triangle", 3),
      preset("right-triangle", "Right triangle"),
      preset("parallelogram", "Parallelogram"),
      preset("trapezoid", "Trapezoid"),
      preset("cloud", "Cloud"),
      preset("callout", "Callout"),
      preset("semicircle", "Semicircle"),
      preset("quarter-circle", "Quarter circle"),
      preset("capsule", "Capsule", 140, 60),
      preset("heart", "Heart"),
      preset("teardrop", "Teardrop"),
      preset("cross", "Cross"),
      preset("chevron", "Chevron"),
      preset("right-arrow", "Right arrow"),
      preset("left-arrow", "Left arrow"),
      preset("up-arrow", "Up arrow"),
      preset("down-arrow", "Down arrow"),
      preset("double-arrow", "Double arrow"),
      sided("pentagon", "Pentagon", 5),
      sided("hexagon", "Hexagon", 6),
      sided("heptagon", "Heptagon", 7),
      sided("octagon", "Octagon", 8),
      sided("decagon", "Decagon", 10),
      sided("dodecagon", "Dodecagon", 12),
      sided("star", "Star", 5, true),
      sided("four-point-star", "Four-point star", 4, true),
      sided("six-point-star", "Six-point star", 6, true),
  };
  return all;
}

std::optional<ShapeDescriptor> badPayload() {
  writeDiagnostic("[lumbra] basic-shape drop: bad payload");
  return std::nullopt;
}
} // namespace

std::span<const BasicShape> basicShapes() { return catalogue(); }

const BasicShape* findBasicShape(std::string_view id) {
  // A linear scan in catalogue order. The returned pointer refers into the static catalogue, and
  // nullptr means no such id.
  for (const BasicShape& b : catalogue())
    if (b.id == id) return &b;
  return nullptr;
}

ShapeDescriptor descriptorOf(const BasicShape& b) {
  ShapeDescriptor d;
  d.kind = b.kind;
  if (b.preset) d.preset = std::string(*b.preset);
  d.sides = b.sides;
  d.star = b.star;
  d.cornerRadius = b.cornerRadius;
  d.w = b.w;
  d.h = b.h;
  return d;
}

std::optional<ShapeDescriptor> parseShapeDragPayload(const Value& payload) {
  if (!payload.isMap()) return badPayload();
  // A basicShapeId takes precedence over every other field. An id that is not a string, or not in
  // the catalogue, is rejected rather than falling back to the kind fields.
  if (const Value* id = payload.find("basicShapeId")) {
    const BasicShape* b = id->isString() ? findBasicShape(id->asString()) : nullptr;
    if (!b) return badPayload();
    return descriptorOf(*b);
  }
  const Value* kind = payload.find("kind");
  if (!kind || !kind->isString()) return badPayload();
  const auto k = parseShapeKind(kind->asString());
  // Only the four drawable basic kinds are accepted from a kind-based payload.
  if (!k || (*k != ShapeKind::Rect && *k != ShapeKind::Ellipse && *k != ShapeKind::Diamond &&
             *k != ShapeKind::Polygon))
    return badPayload();
  ShapeDescriptor d;
  d.kind = *k;
  // A null polygonPreset is treated as absent. Any other value must be a known preset name.
  if (const Value* p = payload.find("polygonPreset"); p && !p->isNull()) {
    if (!p->isString() || !isPolygonPreset(p->asString())) return badPayload();
    d.preset = p->asString();
  }
  // A side count is read only for polygons without a preset. It is rounded and kept within 3..64,
  // so 2.4 gives 3 and 100 gives 64. A non-numeric value leaves the triangle default. The star
  // flag counts only when it is a boolean true.
  if (*k == ShapeKind::Polygon && !d.preset) {
    double sides = 3;
    if (const Value* s = payload.find("sides"); s && s->isNumber() && std::isfinite(s->asNumber()))
      sides = s->asNumber();
    d.sides = static_cast<int>(clampd(std::round(sides), 3, 64));
    const Value* star = payload.find("polygonStar");
    d.star = star && star->isBool() && star->asBool();
  }
  return d;
}

ShapePtr newBasicShape(const ShapeDescriptor& d, Point centre, Layer layer, double seed) {
  Shape s;
  s.id = newId(toString(d.kind));
  s.kind = d.kind;
  // The shape's size comes from the descriptor, and its top-left corner is placed so the shape is
  // centred on the drop point.
  s.x = centre.x - d.w / 2;
  s.y = centre.y - d.h / 2;
  s.w = d.w;
  s.h = d.h;
  s.layer = layer;
  s.label = "";
  s.seed = seed;
  s.cornerRadius = d.cornerRadius;
  // Only polygons take a preset or a side count. Every other kind ignores both, even when the
  // descriptor carries them.
  if (d.kind == ShapeKind::Polygon) {
    if (d.preset) {
      s.polygonPreset = d.preset;
    } else {
      s.sides = d.sides.value_or(3);
      s.polygonStar = d.star;
    }
  }
  return std::make_shared<const Shape>(std::move(s));
}

} // namespace lumbra
