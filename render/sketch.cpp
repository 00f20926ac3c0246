/*
 * Builds the path strings that give notes shapes a hand-drawn look. A seeded Mulberry32 generator
 * feeds Jitter, which turns its values into symmetric offsets. The rectangle, diamond and note
 * outlines each return two passes: the second uses a seed shifted by 7919 and a larger amplitude.
 * Every corner is jittered first and then each side is drawn as a quadratic through a bowed
 * midpoint, so the order of next() calls fixes the output for a given seed. The ellipse is a
 * single stroke that overshoots the full turn and ends in a short tail.
 */
#include "render/sketch.hpp"

#include "render/svg_p.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lumbra {

namespace {

// ToUint32 of the number conversion rules: truncate, then wrap modulo 2^32.
std::uint32_t toUint32(double v) {
  // Non-finite values become 0. A negative remainder is moved up by 2^32, so -1 becomes
  // 4294967295.
  if (!std::isfinite(v)) return 0;
  const double m = std::fmod(std::trunc(v), 4294967296.0);
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(m < 0 ? m + 4294967296.0 : m));
}

// Unsigned multiplication wraps modulo 2^32 and keeps the low 32 bits of the product.
std::uint32_t imul(std::uint32_t a, std::uint32_t b) { return a * b; }

using svg::appendNum;

void appendPoint(std::string& d, Point p) {
  appendNum(d, p.x);
  d += ' ';
  appendNum(d, p.y);
}

void moveTo(std::string& d, Point p) {
  d += 'M';
  appendPoint(d, p);
}

void quadTo(std::string& d, Point c, Point p) {
  d += " Q";
  appendPoint(d, c);
  d += ' ';
  appendPoint(d, p);
}

Point jittered(Point p, Jitter& j) {
  const double dx = j.next();
  const double dy = j.next();
  return {p.x + dx, p.y + dy};
}

// One closed pass through `pts` where each side is a quadratic through its bowed midpoint; the
// points are jittered first (in order, x before y), then the bows are drawn side by side.
std::string roughClosedPolyline(std::span<const Point> corners, Jitter& j, double lastBow) {
  // pts[0] is read below, so corners must not be empty.
  std::vector<Point> pts;
  pts.reserve(corners.size());
  for (Point p : corners) pts.push_back(jittered(p, j));
  std::string d;
  moveTo(d, pts[0]);
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const Point a = pts[i];
    const Point b = pts[(i + 1) % pts.size()];
    // Only the closing side uses lastBow. For the note outline, that side is the fold diagonal.
    const Point c = bowedMidpoint(a, b, j, i + 1 == pts.size() ? lastBow : 0.025);
    quadTo(d, c, b);
  }
  d += " Z";
  return d;
}

} // namespace

double Mulberry32::next() {
  // The double state is reduced to 32 bits on every call and stored back as the advanced integer.
  std::uint32_t s = toUint32(state_) + 1831565813u;
  state_ = s;
  std::uint32_t t = imul(s ^ (s >> 15), s | 1u);
  t ^= t + imul(t ^ (t >> 7), t | 61u);
  // The largest value is 2^32-1, so the result lies in [0, 1).
  return static_cast<double>(t ^ (t >> 14)) / 4294967296.0;
}

Jitter::Jitter(double seed, int pass, double roughness)
    : random_(seed + 7919.0 * pass), amplitude_(pass == 0 ? roughness : 1.25 * roughness) {}

// Maps [0, 1) onto [-amplitude, amplitude).
double Jitter::next() { return (random_.next() - 0.5) * 2 * amplitude_; }

Point bowedMidpoint(Point p, Point q, Jitter& jitter, double bow) {
  const double dx = q.x - p.x, dy = q.y - p.y;
  const double d = std::hypot(dx, dy);
  Point n{0, 0};
  // A side of zero length keeps a zero normal, which avoids dividing by zero. Only the small ±0.4
  // offsets then move the midpoint.
  if (d > 0) n = {-dy / d, dx / d};
  // The bow scales with side length. With d=100, bow 0.025 and amplitude 1, the midpoint moves up
  // to ±2.5 along the normal.
  const double along = jitter.next() * d * bow;
  const double jx = jitter.next() * 0.4;
  const double jy = jitter.next() * 0.4;
  return {(p.x + q.x) / 2 + n.x * along + jx, (p.y + q.y) / 2 + n.y * along + jy};
}

std::vector<std::string> roughRoundedRect(const Box& box, double radius, double seed, double roughness) {
  const double x = box.x, y = box.y, w = box.w, h = box.h;
  // Leaves at least one unit of straight edge. For a 40×20 box with radius 16, c = min(16, 19, 9)
  // = 9. Boxes under 2 units clamp to 0.
  const double c = std::max(0.0, std::min({radius, w / 2 - 1, h / 2 - 1}));
  std::vector<std::string> passes;
  for (int pass = 0; pass < 2; ++pass) {
    Jitter j(seed, pass, roughness);
    // Twelve points, clockwise from the end of the top-left arc: each straight side's two ends,
    // then the corner that serves as the control point of the following arc.
    const Point raw[12] = {{x + c, y},         {x + w - c, y}, {x + w, y},         {x + w, y + c},
                           {x + w, y + h - c}, {x + w, y + h}, {x + w - c, y + h}, {x + c, y + h},
                           {x, y + h},         {x, y + h - c}, {x, y + c},         {x, y}};
    Point p[12];
    for (int i = 0; i < 12; ++i) p[i] = jittered(raw[i], j);
    std::string d;
    moveTo(d, p[0]);
    for (int side = 0; side < 4; ++side) {
      // Each side uses three points: start, end and the corner that controls the next arc. After
      // the last side, next wraps to index 0.
      const Point a = p[side * 3], b = p[side * 3 + 1], corner = p[side * 3 + 2];
      const Point next = p[(side * 3 + 3) % 12];
      quadTo(d, bowedMidpoint(a, b, j), b);
      quadTo(d, corner, next);
    }
    d += " Z";
    passes.push_back(std::move(d));
  }
  return passes;
}

std::vector<std::string> roughDiamond(const Box& box, double seed, double roughness) {
  const double x = box.x, y = box.y, w = box.w, h = box.h;
  const Point mids[4] = {{x + w / 2, y}, {x + w, y + h / 2}, {x + w / 2, y + h}, {x, y + h / 2}};
  std::vector<std::string> passes;
  for (int pass = 0; pass < 2; ++pass) {
    Jitter j(seed, pass, roughness);
    passes.push_back(roughClosedPolyline(mids, j, 0.025));
  }
  return passes;
}

std::vector<std::string> roughNoteOutline(const Box& box, double fold, double seed, double roughness) {
  const double x = box.x, y = box.y, w = box.w, h = box.h, s = fold;
  // Cuts the top-left corner off by the fold size. The closing side from (x, y+s) to (x+s, y) is
  // the fold.
  const Point pts[5] = {{x + s, y}, {x + w, y}, {x + w, y + h}, {x, y + h}, {x, y + s}};
  std::vector<std::string> passes;
  for (int pass = 0; pass < 2; ++pass) {
    Jitter j(seed, pass, roughness);
    passes.push_back(roughClosedPolyline(pts, j, 0.005));
  }
  return passes;
}

std::string roughEllipse(Point centre, double rx, double ry, double seed, double roughness) {
  constexpr double pi = std::numbers::pi;
  Jitter j(seed, 0, roughness);
  // A separate generator picks the start angle, overshoot and tail length, so these never take
  // values from the jitter sequence.
  Mulberry32 shape(seed + 7919 + 1);
  const double start = shape.next() * 2 * pi;
  // The stroke runs 22 to 42 degrees past a full turn.
  const double overshoot = (22 + shape.next() * 20) * pi / 180;
  // Radial jitter is capped at 9 units before it is scaled by roughness/1.45.
  const double J = std::min(std::max(rx, ry) * 0.014, 9.0) * roughness / 1.45;
  constexpr int segments = 12;
  const double step = (2 * pi + overshoot) / segments;
  auto at = [&](double angle, double scale) {
    const double d = j.next() * J;
    return Point{centre.x + (rx + d) * scale * std::cos(angle),
                 centre.y + (ry + d) * scale * std::sin(angle)};
  };
  // Pushes controls outward so each quadratic stays near the ellipse. A step of about 0.55 rad
  // gives a scale of about 1.04. The 0.5 floor caps the scale at 2.
  const double controlScale = 1 / std::max(std::cos(step / 2), 0.5);
  std::string d;
  Point last = at(start, 1);
  moveTo(d, last);
  for (int k = 0; k < segments; ++k) {
    const double a0 = start + k * step;
    const Point control = at(a0 + step / 2, controlScale);
    last = at(a0 + step, 1);
    quadTo(d, control, last);
  }
  // A short straight tail along the tangent where the stroke ends, as a pen lifting off.
  const double end = start + 2 * pi + overshoot;
  // The derivative of (rx·cos, ry·sin) gives the tangent at the end angle.
  double tx = -rx * std::sin(end), ty = ry * std::cos(end);
  const double tl = std::hypot(tx, ty);
  if (tl > 0) tx /= tl, ty /= tl;
  // The tail is 6 to 34 units long, plus up to 3 more.
  const double tail = std::max(6.0, std::min(34.0, std::max(rx, ry) * 0.08)) + shape.next() * 3;
  d += " L";
  appendPoint(d, {last.x + tx * tail, last.y + ty * tail});
  return d;
}

} // namespace lumbra
