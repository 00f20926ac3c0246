/*
 * Turns connectors into SVG markup and answers hit tests against the same geometry. connectorSvg
 * takes a connector's route ends and points from the routing helpers and writes one group holding
 * its path or paths, markers, labels, selection glow and end handles. Line jumps are worked out
 * across the whole diagram before any drawing: lineItem flattens each connector into stroke
 * polylines, and lineJumps finds where hopping connectors cross other lines, within a step budget.
 * connectorSvg then draws those intervals as arcs. Two caches keep markup and line items per
 * connector id and reuse them while every input matches; prune drops ids that are no longer live.
 */
#include "connectors/drawing.hpp"

#include "geometry/markup.hpp"
#include "geometry/point_math.hpp"
#include "model/number_format.hpp"
#include "model/svg_sanitizer.hpp"
#include "model/xml_text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <span>
#include <tuple>
#include <unordered_set>

namespace lumbra {

namespace {

constexpr double kHitWidth = 12;
// Crossings whose angle has a sine below this, which is under about 15°, get no jump.
constexpr double kJumpSine = 0.26;
// lineItem and connectorSvg both pass this count to sampleCubics. A curved route is therefore
// flattened the same way for finding jumps and for drawing them, so jump intervals measured in arc
// length fall on the same polyline.
constexpr double kJumpSamples = 64;
// The number of segments per bounding-box run in IndexedLine. Crossing tests compare run boxes
// first and only then test single segments.
constexpr int kRunLength = 8;
// The distance walked back from a route end to find the direction used to place an end label.
constexpr double kEndLabelReach = 24;

// True only when the extra field exists, is a boolean and is true. A string such as "true" or a
// number does not count.
bool flag(const Connector& c, std::string_view key) {
  const Value* v = extraField(c.extra, key);
  return v && v->isBool() && v->asBool();
}

std::string num(double v) { return svgNumber(v); }

// The default marker size in stroke widths. For example, width 2 gives an Arrow 14 and a
// HollowDiamond 20, and None gives 0, so markerSize returns 0.
double markerFactor(Marker m) {
  switch (m) {
  case Marker::Arrow:
  case Marker::Triangle:
  case Marker::Diamond:
  case Marker::Slash: return 7;
  case Marker::HollowTriangle:
  case Marker::HollowDiamond: return 10;
  case Marker::Dot:
  case Marker::Circle: return 5;
  case Marker::None: return 0;
  }
  return 0;
}

// The length a marker takes at an end, for keeping jumps clear of it.
double markerLength(const Connector& c, bool atFrom) {
  const Marker m = atFrom ? fromMarkerOf(c) : toMarkerOf(c);
  if (m == Marker::None) return 0;
  const auto& given = atFrom ? c.fromMarkerSize : c.toMarkerSize;
  // Any finite given size counts here. The fallback is ten stroke widths whatever the kind, so
  // width 2 keeps 20 clear.
  if (given && std::isfinite(*given)) return *given;
  return 10 * strokeWidthOf(c);
}

// Walks back from an end along the polyline while the direction stays within 45° of the last
// segment, until `length` is covered. Returns the point reached and the end.
std::optional<std::pair<Point, Point>> walkFromEnd(std::span<const Point> pts, bool atStart, double length) {
  // The copy is reversed for the start, so the walk always runs backwards from p.back(). For the
  // start, `end` is then the route's first point.
  std::vector<Point> p(pts.begin(), pts.end());
  if (atStart) std::reverse(p.begin(), p.end());
  if (p.size() < 2) return std::nullopt;
  const Point end = p.back();
  std::optional<Point> lastDir;
  Point reached = end;
  double covered = 0;
  for (std::size_t i = p.size() - 1; i > 0; --i) {
    const Point a = p[i - 1], b = p[i];
    const double len = distance(a, b);
    // Segments shorter than 0.01, such as repeated points, are skipped and have no say in the
    // direction.
    if (len < 0.01) continue;
    const Point dir = (b - a) * (1 / len);
    // lastDir is set once, from the first real segment at the end. Every later segment is compared
    // with that one, not with its neighbour, and the walk stops at the first that turns more than
    // 45° (cosine below about 0.7071).
    if (lastDir) {
      const double cosine = dir.x * lastDir->x + dir.y * lastDir->y;
      if (cosine < std::cos(std::numbers::pi / 4) - 1e-12) break;
    } else {
      lastDir = dir;
    }
    // This segment finishes the walk. reached is interpolated from b towards a by the length still
    // owed. For example, with length 10, covered 6 and a segment of 8, t is 0.5 and reached lies 4
    // back from b.
    if (covered + len >= length) {
      reached = lerp(b, a, (length - covered) / len);
      covered = length;
      break;
    }
    covered += len;
    // The walk may stop at a turn before `length` is covered. reached is then the last vertex
    // passed, so the stretch returned can be shorter than asked.
    reached = a;
  }
  // Every segment was degenerate, so no direction can be given.
  if (!lastDir) return std::nullopt;
  // A zero length leaves reached on the end. One unit back along the last direction is returned
  // instead, so callers still get a non-zero vector of length one.
  if (distance(reached, end) < 0.01) return std::pair{end - *lastDir, end};
  return std::pair{reached, end};
}

struct PreparedConnector {
  RouteEnds ends;
  std::vector<Point> route;
};

// Markup is stripped, and a label of only whitespace counts as none, so it is neither drawn nor
// given a box for hit testing.
std::string labelText(const Connector& c) {
  if (!c.label) return "";
  std::string text = stripMarkup(*c.label);
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return "";
  return text;
}

// labelPosition is a fraction along the route. It is 0.5 when unset or not finite.
Point labelPoint(const Connector& c, std::span<const Point> route) {
  const double t = c.labelPosition && std::isfinite(*c.labelPosition) ? *c.labelPosition : 0.5;
  return pointAtFraction(route, t);
}

// Writes one <path> with the connector's width, dash pattern and flow class. It is used both for
// plain lines that reference markers and for lines that carry their markers inline.
void pathElement(std::string& out, const std::string& d, const Connector& c, const ConnectorPaint& paint,
                 const std::string& startMarker, const std::string& endMarker, bool reverse,
                 bool roundCaps = false) {
  const double a = strokeWidthOf(c);
  const StrokeStyle style = effectiveStyle(c);
  out += "<path d=\"" + d + "\" fill=\"none\" stroke=\"" + xmlEscaped(paint.stroke) + "\" stroke-width=\"" +
         num(a) + "\"";
  const std::string dash = dashArray(style, a);
  if (!dash.empty()) out += " stroke-dasharray=\"" + dash + "\"";
  // A dotted dash array is made of zero-length dashes, and round caps are what turn them into
  // visible dots.
  out += std::string(" stroke-linecap=\"") + (roundCaps || style == StrokeStyle::Dotted ? "round" : "butt") +
         "\" stroke-linejoin=\"round\"";
  if (!startMarker.empty()) out += " marker-start=\"url(#" + xmlEscaped(startMarker) + ")\"";
  if (!endMarker.empty()) out += " marker-end=\"url(#" + xmlEscaped(endMarker) + ")\"";
  if (isAnimated(c)) {
    const bool dotted = style == StrokeStyle::Dotted;
    // These class names match the keyframes in flowAnimationCss. reverse runs the flow backwards,
    // which the second line of a two-way connector uses.
    out += std::string(" class=\"lumbra-flow-") + (dotted ? "dotted" : "dashed") +
           (reverse ? "-rev" : "-fwd") + "\"";
    // The custom property equals the dotted dash period of 4 widths, so shifting by one period
    // loops without a jump. For example, width 1.5 gives 6px; without the property the CSS falls
    // back to 5px.
    if (dotted) out += " style=\"--lumbra-flow-period: " + num(4 * a) + "px\"";
  }
  out += "/>";
}

} // namespace

// ---- derived values --------------------------------------------------------------------------------

bool isTwoWay(const Connector& c) {
  // A connector is two-way when its extras say "bidirectional" or when it has that one
  // relationship value.
  return flag(c, "bidirectional") || (c.relationship && *c.relationship == "bpmn-conversation-link");
}
bool isAnimated(const Connector& c) { return flag(c, "animated"); }
bool hops(const Connector& c) { return flag(c, "hop"); }
double twoWayOffset(const Connector& c) { return std::max(2.0, strokeWidthOf(c) + 2); }

StrokeStyle effectiveStyle(const Connector& c) {
  // An animated connector always gets a dash pattern to move. Dotted stays dotted, and anything
  // else, unset or solid included, becomes dashed.
  if (isAnimated(c)) return c.style == StrokeStyle::Dotted ? StrokeStyle::Dotted : StrokeStyle::Dashed;
  return c.style.value_or(StrokeStyle::Solid);
}

// An empty string means solid. pathElement then omits the attribute, and connectorSvg uses the
// emptiness as its test for a solid line.
std::string dashArray(StrokeStyle style, double width) {
  switch (style) {
  case StrokeStyle::Dashed: return "5 3";
  case StrokeStyle::Dotted: return "0 " + num(4 * width);
  case StrokeStyle::Solid: return "";
  }
  return "";
}

double markerSize(const Connector& c, bool atFrom) {
  const auto& given = atFrom ? c.fromMarkerSize : c.toMarkerSize;
  // A given size is used only when it is finite and positive. Otherwise the size is the stroke
  // width times the kind's factor.
  if (given && std::isfinite(*given) && *given > 0) return *given;
  return strokeWidthOf(c) * markerFactor(atFrom ? fromMarkerOf(c) : toMarkerOf(c));
}

// The x in the 10 × 10 box that lands on the line's end point; refY is always 5. tipAligned puts
// the tip of a diamond or circle on the end instead of its centre.
double markerRefX(Marker m, double width, double size, bool tipAligned) {
  switch (m) {
  case Marker::Arrow: return 10;
  // 10·width/size is the line width in box units, so the triangle's tip reaches one line width
  // past the end. For example, width 2 and size 14 give 10 − 1.43 = 8.57. The value is clamped at
  // 0.
  case Marker::Triangle: return std::max(0.0, 10 - (size > 0 ? 10 * width / size : 0));
  case Marker::Diamond: return tipAligned ? 10 : 5;
  case Marker::Slash: return 5;
  case Marker::HollowTriangle:
  case Marker::HollowDiamond: return 10;
  case Marker::Dot: return 5;
  // 9.25 is the outer edge of the circle's outline: the centre 5, plus the radius 3.5, plus half
  // of the 1.5 box-unit stroke.
  case Marker::Circle: return tipAligned ? 9.25 : 5;
  case Marker::None: return 0;
  }
  return 0;
}

namespace {

// Where a marker's 10 × 10 box is drawn: as is (inside a <marker> element), or at a line's end,
// turned by `angle` degrees and scaled so that the box's reference point lands on `vertex`.
struct MarkerPlace {
  bool inBox = true;
  Point vertex, ref;
  double angle = 0, scale = 1;
  // Same mapping a <marker> applies: subtract the reference point, scale, rotate by the angle,
  // then move to the vertex. The reference point (for example an Arrow's (10,5)) therefore lands
  // exactly on the vertex.
  [[nodiscard]] Point operator()(Point p) const {
    if (inBox) return p;
    const double r = angle * std::numbers::pi / 180, cs = std::cos(r), sn = std::sin(r);
    const Point q = (p - ref) * scale;
    return {vertex.x + q.x * cs - q.y * sn, vertex.y + q.x * sn + q.y * cs};
  }
};

// Where a <marker> element would put the box of marker `m` at a line's end `vertex`.
MarkerPlace placed(Marker m, double width, double size, bool tipAligned, Point vertex, double angle) {
  // The scale is size/10 because the marker's viewBox is 10 wide and it is drawn size units wide
  // in user space. For example, size 14 gives a scale of 1.4.
  return {false, vertex, {markerRefX(m, width, size, tipAligned), 5}, angle, size / 10};
}

// The strokes of a marker drawn with the line's own stroke (an open arrow, a slash), as runs of
// two points in its 10 × 10 box; none for a marker that is filled or outlined.
std::span<const std::array<Point, 2>> lineStrokesOf(Marker m) {
  static constexpr std::array<std::array<Point, 2>, 2> arrow{{{{{0, 0}, {10, 5}}}, {{{0, 10}, {10, 5}}}}};
  static constexpr std::array<std::array<Point, 2>, 1> slash{{{{{3, 0}, {7, 10}}}}};
  if (m == Marker::Arrow) return arrow;
  if (m == Marker::Slash) return slash;
  return {};
}

// Path data of runs of points placed by `at`: "M p L q …" per run.
template <class Runs> std::string placedPathData(const Runs& runs, const MarkerPlace& at) {
  std::string d;
  for (const auto& run : runs) {
    // Each run starts with M, so runs become separate sub-paths. For example, the arrow's two
    // strokes meet at the tip but are not joined into one.
    char command = 'M';
    for (Point p : run) {
      const Point q = at(p);
      if (!d.empty()) d += ' ';
      d += command;
      d += ' ' + num(q.x) + ' ' + num(q.y);
      command = 'L';
    }
  }
  return d;
}

// The shapes of a marker (the one description of how each kind looks), in box units placed by
// `at`; `boxStroke` is the line's width in box units.
void markerShapes(std::string& out, Marker m, double boxStroke, const ConnectorPaint& paint,
                  const MarkerPlace& at) {
  // Inside a <marker> the placement is the identity with scale 1, so widths stay in box units.
  // When placed inline, the scale turns them into user units.
  const std::string colour = xmlEscaped(paint.stroke), paper = xmlEscaped(paint.paper);
  const auto path = [&](std::initializer_list<std::initializer_list<Point>> runs, bool closed) {
    return "<path d=\"" + placedPathData(runs, at) + (closed ? " Z" : "") + "\"";
  };
  const auto circle = [&] {
    const Point c = at({5, 5});
    return "<circle cx=\"" + num(c.x) + "\" cy=\"" + num(c.y) + "\" r=\"" + num(3.5 * at.scale) + "\"";
  };
  // Inline, boxStroke × scale = (10·w/size)·(size/10) = w. An open marker's stroke is therefore
  // exactly as wide as the line.
  const std::string sw = num(boxStroke * at.scale);
  const std::initializer_list<Point> triangle = {{0, 0}, {10, 5}, {0, 10}};
  const std::initializer_list<Point> diamond = {{0, 5}, {5, 0}, {10, 5}, {5, 10}};
  switch (m) {
  case Marker::Arrow:
  case Marker::Slash:
    out += "<path d=\"" + placedPathData(lineStrokesOf(m), at) + "\" fill=\"none\" stroke=\"" + colour +
           "\" stroke-width=\"" + sw + "\"" + (m == Marker::Arrow ? " stroke-linecap=\"round\"" : "") + "/>";
    break;
  case Marker::Triangle: out += path({triangle}, true) + " fill=\"" + colour + "\"/>"; break;
  case Marker::Diamond: out += path({diamond}, true) + " fill=\"" + colour + "\"/>"; break;
  case Marker::HollowTriangle:
  case Marker::HollowDiamond:
    // Hollow shapes are filled with the paper colour so the line beneath does not show through.
    // Miter joins keep their corners sharp.
    out += path({m == Marker::HollowTriangle ? triangle : diamond}, true) + " fill=\"" + paper +
           "\" stroke=\"" + colour + "\" stroke-width=\"" + sw + "\" stroke-linejoin=\"miter\"/>";
    break;
  case Marker::Dot: out += circle() + " fill=\"" + colour + "\"/>"; break;
  case Marker::Circle:
    out += circle() + " fill=\"" + paper + "\" stroke=\"" + colour + "\" stroke-width=\"" +
           num(1.5 * at.scale) + "\"/>";
    break;
  case Marker::None: break;
  }
}

// The line width in box units. For example, width 2 and size 14 give about 1.43; a zero size falls
// back to 1.
double boxStrokeOf(double width, double size) { return size > 0 ? 10 * width / size : 1; }

} // namespace

// Builds a reusable <marker> element in user-space units. A known angle fixes its orientation.
// Without one, auto-start-reverse lets the same definition point outward whether it is used as
// marker-start or marker-end.
std::string markerSvg(const std::string& id, Marker m, double width, double size, bool tipAligned,
                      std::optional<double> angle, const ConnectorPaint& paint) {
  if (m == Marker::None) return "";
  std::string out = "<marker id=\"" + xmlEscaped(id) +
                    "\" viewBox=\"0 0 10 10\" markerUnits=\"userSpaceOnUse\" markerWidth=\"" + num(size) +
                    "\" markerHeight=\"" + num(size) + "\" refX=\"" +
                    num(markerRefX(m, width, size, tipAligned)) + "\" refY=\"5\" orient=\"" +
                    (angle ? num(*angle) : std::string("auto-start-reverse")) + "\">";
  markerShapes(out, m, boxStrokeOf(width, size), paint, {});
  out += "</marker>";
  return out;
}

// Draws a marker's shapes directly at a line end, as placed by placed(), instead of defining a
// <marker> element. Used when connectorSvg inlines markers for the canvas.
std::string placedMarkerSvg(Marker m, double width, double size, bool tipAligned, Point vertex, double angle,
                            const ConnectorPaint& paint) {
  std::string out;
  if (m == Marker::None) return out;
  markerShapes(out, m, boxStrokeOf(width, size), paint, placed(m, width, size, tipAligned, vertex, angle));
  return out;
}

// Returns in degrees the direction of the last stretch as long as the marker, pointing out of the
// end. The marker therefore follows that stretch rather than a tiny last segment. For example, a
// final move of (0,−5) gives −90.
std::optional<double> markerAngle(std::span<const Point> pts, bool atStart, double length) {
  auto walk = walkFromEnd(pts, atStart, length);
  if (!walk) return std::nullopt;
  const Point v = walk->second - walk->first;
  return std::atan2(v.y, v.x) * 180 / std::numbers::pi;
}

// ---- one connector ---------------------------------------------------------------------------------

std::string jumpPathData(std::span<const Point> pts, std::span<const JumpInterval> jumps, double r) {
  std::string out;
  if (pts.empty()) return out;
  const auto L = cumulativeLengths(pts);
  // Turns an arc length into a point by passing its fraction of the total length to
  // pointAtFraction.
  auto at = [&](double s) { return pointAtFraction(pts, L.back() > 0 ? s / L.back() : 0); };
  out = "M " + num(pts[0].x) + " " + num(pts[0].y);
  std::size_t j = 0;
  const std::size_t n = pts.size();
  std::size_t k = 1;
  while (k < n) {
    double cut = 0;
    // A corner is trimmed by the smallest of r and half of each adjacent segment, so neighbouring
    // corners never overlap. The last point gets no corner. For example, r 8 with segments of 10
    // and 30 gives a trim of 5.
    if (k + 1 < n && r > 0) cut = std::min({r, (L[k] - L[k - 1]) / 2, (L[k + 1] - L[k]) / 2});
    // The next jump begins before this corner's trim. The path draws a line to the jump's start,
    // then a half-circle whose diameter is the chord to its end.
    if (j < jumps.size() && jumps[j].start < L[k] - cut) {
      const Point a = at(jumps[j].start), b = at(jumps[j].end);
      const double radius = distance(a, b) / 2;
      // Picks the arc's side from the travel direction. For example, going right (dx > 0, dy = 0)
      // gives sweep 1, which in y-down coordinates hops upward on screen.
      const int sweep = (b.y - a.y) - (b.x - a.x) > 0 ? 0 : 1;
      out += " L " + num(a.x) + " " + num(a.y) + " A " + num(radius) + " " + num(radius) + " 0 0 " +
             std::to_string(sweep) + " " + num(b.x) + " " + num(b.y);
      while (k < n && L[k] <= jumps[j].end) ++k;
      ++j;
      continue;
    }
    const Point p = pts[k];
    if (cut > 0) {
      // The trim points on the incoming and outgoing segments are joined by a quadratic curve with
      // the vertex as its control point.
      const Point before = lerp(p, pts[k - 1], cut / (L[k] - L[k - 1]));
      const Point after = lerp(p, pts[k + 1], cut / (L[k + 1] - L[k]));
      out += " L " + num(before.x) + " " + num(before.y) + " Q " + num(p.x) + " " + num(p.y) + " " +
             num(after.x) + " " + num(after.y);
    } else {
      out += " L " + num(p.x) + " " + num(p.y);
    }
    ++k;
  }
  return out;
}

std::string connectorSvg(const Connector& c, const ShapeLookup& shapes, const ConnectorPaint& givenPaint,
                         const ConnectorRenderOptions& options) {
  // A stroke that names anything outside the drawing (url(http…), a file) draws in ink instead.
  ConnectorPaint safePaint;
  const bool paintSafe = isSelfContainedCss(givenPaint.stroke) && isSelfContainedCss(givenPaint.paper) &&
                         isSelfContainedCss(givenPaint.refined) && isSelfContainedCss(givenPaint.inkMuted);
  if (!paintSafe) {
    // The paint is copied only when some value fails the check, and only the failing values are
    // replaced. Otherwise the given paint is used by reference.
    safePaint = givenPaint;
    for (std::string* value : {&safePaint.stroke, &safePaint.paper, &safePaint.refined, &safePaint.inkMuted})
      if (!isSelfContainedCss(*value)) *value = "var(--ink)";
  }
  const ConnectorPaint& paint = paintSafe ? givenPaint : safePaint;
  auto ends = routeEndsWithMarkers(c, shapes, options.hooks ? *options.hooks : noAnchorHooks());
  // Ends that cannot be resolved give an empty string, so the connector draws nothing.
  if (!ends) return "";
  const std::span<const Point> wps =
      c.waypoints ? std::span<const Point>(*c.waypoints) : std::span<const Point>();
  const std::vector<Point> route = routePoints(c, *ends);
  const double a = strokeWidthOf(c);
  const bool twoWay = isTwoWay(c);
  // Any relationship value aligns diamond and circle tips with the line's end.
  const bool tip = c.relationship.has_value();
  const Marker fromKind = fromMarkerOf(c), toKind = toMarkerOf(c);
  const double fromSize = markerSize(c, true), toSize = markerSize(c, false);
  const std::optional<double> fromAngle = markerAngle(route, true, fromSize);
  const std::optional<double> toAngle = markerAngle(route, false, toSize);
  // Only orthogonal routes round their corners. The radius is used wherever this function builds
  // path data itself, that is for jumped lines and for two-way offset lines.
  const double radius = c.routing == Routing::Orthogonal ? kCornerRadius : 0;
  // Jumps are measured along the line item's strokes (curves sampled finer).
  std::vector<Point> jumpLine = route;
  // This sampling must match lineItem's, since the jump intervals for stroke 0 were measured along
  // that line.
  if (c.routing == Routing::Curved)
    jumpLine = sampleCubics(curvePieces(*ends, wps), static_cast<int>(kJumpSamples));
  // Index 0 is the main stroke, and 1 and 2 are the +d and −d offset lines of a two-way connector,
  // in the order lineItem produces them.
  auto strokeJumps = [&](std::size_t i) -> std::span<const JumpInterval> {
    if (!options.jumps || i >= options.jumps->size()) return {};
    return (*options.jumps)[i];
  };
  // Without jumps, routePath draws the route in its own form, with curves as curves. With jumps,
  // the flattened line is drawn with arcs.
  const std::string mainPath = strokeJumps(0).empty() ? routePath(c.routing, *ends, wps, c.waypointMode)
                                                      : jumpPathData(jumpLine, strokeJumps(0), radius);
  const std::string base = "mk-" + c.id;

  std::string out = "<g data-connector-id=\"" + xmlEscaped(c.id) + "\"";
  if (c.opacity && std::isfinite(*c.opacity)) out += " opacity=\"" + num(*c.opacity) + "\"";
  out += ">";
  const bool anyMarker = fromKind != Marker::None || toKind != Marker::None;
  // In place only where both orientations are known (a degenerate line keeps the element's own).
  const bool inlined = options.forCanvas && fromAngle && toAngle;
  // Two-way connectors need two more definitions whose angles are swapped. The second offset line
  // is drawn with its ends swapped and carries the to marker at the route's start and the from
  // marker at its end.
  if (anyMarker && !inlined) {
    out += "<defs>";
    out += markerSvg(base + "-from", fromKind, a, fromSize, tip, fromAngle, paint);
    out += markerSvg(base + "-to", toKind, a, toSize, tip, toAngle, paint);
    if (twoWay) {
      out += markerSvg(base + "-from-alt", fromKind, a, fromSize, tip, toAngle, paint);
      out += markerSvg(base + "-to-alt", toKind, a, toSize, tip, fromAngle, paint);
    }
    out += "</defs>";
  }
  // Only outside canvas rendering is a transparent stroke, 12 wide and answering pointer events,
  // added under the line. It widens the target for clicks on a thin line.
  if (!options.forCanvas)
    out += "<path d=\"" + mainPath + "\" fill=\"none\" stroke=\"transparent\" stroke-width=\"" +
           num(kHitWidth) + "\" pointer-events=\"stroke\"/>";
  // A line with its markers: as references, or drawn after it at its first and last points (the
  // start of every line turned as the connector's start, its end as the connector's end).
  struct End {
    Marker kind;
    double size;
    const char* id;
  };
  const End atFrom{fromKind, fromSize, "-from"}, atTo{toKind, toSize, "-to"};
  const End toAlt{toKind, toSize, "-to-alt"}, fromAlt{fromKind, fromSize, "-from-alt"};
  const auto line = [&](const std::string& d, std::span<const Point> pts, const End& start, const End& end,
                        bool reverse) {
    if (!inlined) {
      pathElement(out, d, c, paint, start.kind == Marker::None ? "" : base + start.id,
                  end.kind == Marker::None ? "" : base + end.id, reverse);
      return;
    }
    // A solid line draws its open markers (drawn with its own stroke) in its own path: one element
    // fewer for the browser to keep per end. The others follow it.
    const bool solid = dashArray(effectiveStyle(c), a).empty();
    std::string joined = d, after;
    bool roundCaps = false;
    // The start marker always sits at the line's first point turned by fromAngle, and the end
    // marker at its last point turned by toAngle. This holds even on an offset line, where those
    // points are the offset line's own ends.
    for (const auto& [marker, vertex, angle] :
         {std::tuple{start, pts.front(), *fromAngle}, std::tuple{end, pts.back(), *toAngle}}) {
      if (solid && !lineStrokesOf(marker.kind).empty()) {
        joined += ' ' + placedPathData(lineStrokesOf(marker.kind),
                                       placed(marker.kind, a, marker.size, tip, vertex, angle));
        // In a <marker> the open arrow has round caps. Once joined into the line's path it can
        // only get them by making the whole path round-capped.
        roundCaps = roundCaps || marker.kind == Marker::Arrow;
      } else {
        after += placedMarkerSvg(marker.kind, a, marker.size, tip, vertex, angle, paint);
      }
    }
    pathElement(out, joined, c, paint, "", "", reverse, roundCaps);
    out += after;
  };
  if (!twoWay) {
    line(mainPath, route, atFrom, atTo, false);
  } else {
    const double d = twoWayOffset(c);
    // A curved route is offset from its sampled line, so the parallel lines follow the curve.
    const std::vector<Point> src = c.routing == Routing::Curved ? jumpLine : route;
    for (int side = 0; side < 2; ++side) {
      const std::vector<Point> offsetLine = parallelOffset(src, side == 0 ? d : -d);
      const auto jumps = strokeJumps(static_cast<std::size_t>(side + 1));
      // Each offset line takes its own jumps when it has any, otherwise rounded corners for
      // orthogonal routes, otherwise plain segments.
      const std::string dPath = !jumps.empty() ? jumpPathData(offsetLine, jumps, radius)
                                : radius > 0   ? roundedPathData(offsetLine, radius)
                                               : polylinePathData(offsetLine);
      if (side == 0)
        line(dPath, offsetLine, atFrom, atTo, false);
      else
        line(dPath, offsetLine, toAlt, fromAlt, true);
    }
  }
  // The selection glow is a 3-wide translucent stroke of the refined colour along the main path,
  // drawn after the lines so it lies over them.
  if (options.selected) {
    out += "<path d=\"" + mainPath + "\" fill=\"none\" stroke=\"" + xmlEscaped(paint.refined) +
           "\" stroke-width=\"3\" opacity=\"0.25\" stroke-linecap=\"" +
           (effectiveStyle(c) == StrokeStyle::Dotted ? "round" : "butt") + "\" stroke-linejoin=\"round\"/>";
  }
  const std::string text = labelText(c);
  // The middle label is left out while its text is being edited.
  if (!text.empty() && !options.editingLabel) {
    const Point p = labelPoint(c, route);
    // The half-width is 3.5 per UTF-16 unit plus 6. For example, 10 units give a rect 82 wide and
    // 18 tall centred on the label point. labelBox uses the same numbers, so hit tests match the
    // drawing.
    const double hw = static_cast<double>(utf16Length(text)) * 3.5 + 6;
    out += "<g transform=\"translate(" + num(p.x) + " " + num(p.y) + ")\" data-connector-label-id=\"" +
           xmlEscaped(c.id) + "\"><rect x=\"" + num(-hw) + "\" y=\"-9\" width=\"" + num(2 * hw) +
           "\" height=\"18\" rx=\"3\" fill=\"" + xmlEscaped(paint.paper) +
           "\"/><text x=\"0\" y=\"4\" text-anchor=\"middle\" font-family=\"" + xmlEscaped(paint.monoFont) +
           "\" font-size=\"10\" fill=\"" + xmlEscaped(paint.inkMuted) + "\">" + xmlEscaped(text) +
           "</text></g>";
  }
  for (int end = 0; end < 2; ++end) {
    const auto& label = end == 0 ? c.fromLabel : c.toLabel;
    if (!label || label->empty()) continue;
    // The direction defaults to rightward when no direction can be walked, as on a one-point or
    // fully degenerate route.
    Point u{1, 0};
    Point at = end == 0 ? route.front() : route.back();
    if (auto walk = walkFromEnd(route, end == 0, kEndLabelReach)) {
      const Point v = walk->second - walk->first;
      const double l = length(v);
      if (l > 0) u = v * (1 / l);
      at = walk->second;
    }
    // The label is placed 26 back from the end and 12 to the side of the normal (−u.y, u.x). For
    // example, a route ending rightward at (100,50) puts it at (74,62), below the line on screen.
    const Point p = at - u * 26 + Point{-u.y, u.x} * 12;
    out +=
        "<text x=\"" + num(p.x) + "\" y=\"" + num(p.y) +
        "\" text-anchor=\"middle\" dominant-baseline=\"central\" font-family=\"" +
        xmlEscaped(paint.bodyFont) + "\" font-size=\"11\" fill=\"" + xmlEscaped(paint.stroke) +
        "\" stroke=\"" + xmlEscaped(paint.paper) +
        "\" stroke-width=\"3\" stroke-linejoin=\"round\" paint-order=\"stroke\" data-relationship-label=\"" +
        (end == 0 ? "from" : "to") + "\">" + xmlEscaped(stripMarkup(*label)) + "</text>";
  }
  if (options.selected) {
    for (int end = 0; end < 2; ++end) {
      const Point p = end == 0 ? ends->from : ends->to;
      const bool attached = (end == 0 ? c.from : c.to).shapeEnd() != nullptr;
      // Attached ends are drawn as filled dots and free ends as hollow ones, by swapping the fill
      // and stroke colours.
      out += "<circle cx=\"" + num(p.x) + "\" cy=\"" + num(p.y) + "\" r=\"4\" fill=\"" +
             xmlEscaped(attached ? paint.refined : paint.paper) + "\" stroke=\"" +
             xmlEscaped(attached ? paint.paper : paint.refined) + "\" stroke-width=\"1.5\"/>";
    }
  }
  out += "</g>";
  return out;
}

namespace {

// The end's shape pointer, or null for a free end or an id not in the lookup.
ShapePtr endShape(const Endpoint& e, const ShapeLookup& shapes) {
  const ShapeEnd* se = e.shapeEnd();
  if (!se) return nullptr;
  auto it = shapes.find(se->shape);
  return it == shapes.end() ? nullptr : it->second;
}

} // namespace

// An entry is reused only when every input matches. That means the same connector pointer
// (identity, not content) and the same end-shape pointers. It also means the same silhouette
// epoch, since new icon masks can move anchors. Selection, label editing, paint, hooks pointer and
// jump intervals must match too. Anything else triggers a fresh render that replaces the entry.
const std::string& ConnectorSvgCache::get(const ConnectorPtr& c, const ShapeLookup& shapes,
                                          const ConnectorPaint& paint,
                                          const ConnectorRenderOptions& options) {
  const ShapePtr from = endShape(c->from, shapes), to = endShape(c->to, shapes);
  const std::uint64_t epoch = silhouetteEpoch();
  // A static empty value, so that having no jumps compares equal from call to call.
  static const ConnectorJumps noJumps;
  const ConnectorJumps& jumps = options.jumps ? *options.jumps : noJumps;
  auto it = entries_.find(c->id);
  if (it != entries_.end()) {
    const Entry& e = it->second;
    if (e.connector == c && e.from == from && e.to == to && e.epoch == epoch &&
        e.selected == options.selected && e.editingLabel == options.editingLabel && e.paint == paint &&
        e.hooks == options.hooks && e.jumps == jumps)
      return e.svg;
  }
  Entry e{c,
          from,
          to,
          paint,
          options.selected,
          options.editingLabel,
          jumps,
          options.hooks,
          epoch,
          connectorSvg(*c, shapes, paint, options)};
  Entry& stored = entries_[c->id];
  stored = std::move(e);
  return stored.svg;
}

namespace {

// Drops the entries whose connector id is not among `live`.
template <class Entries> void keepLive(Entries& entries, ConnectorView live) {
  if (entries.empty()) return;
  // The string_views point into the live connectors' ids, which outlive this call.
  std::unordered_set<std::string_view> ids;
  ids.reserve(live.size());
  for (const auto& c : live) ids.insert(c->id);
  std::erase_if(entries, [&](const auto& entry) { return !ids.contains(entry.first); });
}

} // namespace

void ConnectorSvgCache::prune(ConnectorView live) { keepLive(entries_, live); }

// The dashed keyframes shift by 8, the "5 3" dash period, every 0.6 s. The dotted ones shift by
// the per-path custom property. Users who ask for reduced motion get no animation.
std::string_view flowAnimationCss() {
  return "@keyframes lumbra-flow-dashed-fwd{from{stroke-dashoffset:0}to{stroke-dashoffset:-8}}"
         "@keyframes lumbra-flow-dashed-rev{from{stroke-dashoffset:0}to{stroke-dashoffset:8}}"
         "@keyframes lumbra-flow-dotted-fwd{from{stroke-dashoffset:0}to{stroke-dashoffset:calc(-1 * "
         "var(--lumbra-flow-period, 5px))}}"
         "@keyframes "
         "lumbra-flow-dotted-rev{from{stroke-dashoffset:0}to{stroke-dashoffset:var(--lumbra-flow-period, "
         "5px)}}"
         ".lumbra-flow-dashed-fwd{animation:lumbra-flow-dashed-fwd 0.6s linear infinite}"
         ".lumbra-flow-dashed-rev{animation:lumbra-flow-dashed-rev 0.6s linear infinite}"
         ".lumbra-flow-dotted-fwd{animation:lumbra-flow-dotted-fwd 0.5s linear infinite}"
         ".lumbra-flow-dotted-rev{animation:lumbra-flow-dotted-rev 0.5s linear infinite}"
         "@media (prefers-reduced-motion: reduce){.lumbra-flow-dashed-fwd,.lumbra-flow-dashed-rev,"
         ".lumbra-flow-dotted-fwd,.lumbra-flow-dotted-rev{animation:none}}";
}

// The dash offset a flow class has at time t in seconds, following the CSS keyframes. Dotted
// classes use the CSS fallback period of 5, not a per-path value. Unknown classes give nothing.
std::optional<double> flowDashOffset(std::string_view flowClass, double t) {
  double period = 0, shift = 0;
  if (flowClass == "lumbra-flow-dashed-fwd")
    period = 0.6, shift = -8;
  else if (flowClass == "lumbra-flow-dashed-rev")
    period = 0.6, shift = 8;
  else if (flowClass == "lumbra-flow-dotted-fwd")
    period = 0.5, shift = -5;
  else if (flowClass == "lumbra-flow-dotted-rev")
    period = 0.5, shift = 5;
  else
    return std::nullopt;
  if (!std::isfinite(t)) t = 0;
  // The double fmod keeps the phase in [0, period) for negative t as well. For example, dashed-fwd
  // at t = 0.9 gives −8·0.3/0.6 = −4, and t = −0.1 gives phase 0.5.
  return shift * std::fmod(std::fmod(t, period) + period, period) / period;
}

// ---- line jumps ------------------------------------------------------------------------------------

std::optional<LineItem> lineItem(const ConnectorPtr& c, const ShapeLookup& shapes, const AnchorHooks& hooks) {
  auto ends = routeEndsWithMarkers(*c, shapes, hooks);
  if (!ends) return std::nullopt;
  LineItem item;
  item.connector = c;
  item.width = strokeWidthOf(*c);
  std::vector<Point> main;
  if (c->routing == Routing::Curved) {
    const std::span<const Point> wps =
        c->waypoints ? std::span<const Point>(*c->waypoints) : std::span<const Point>();
    main = sampleCubics(curvePieces(*ends, wps), static_cast<int>(kJumpSamples));
  } else {
    main = routePoints(*c, *ends);
  }
  item.strokes.push_back(main);
  if (isTwoWay(*c)) {
    const double d = twoWayOffset(*c);
    item.strokes.push_back(parallelOffset(main, d));
    item.strokes.push_back(parallelOffset(main, -d));
  }
  return item;
}

// Reuses an entry while the connector pointer, end-shape pointers, hooks address and silhouette
// epoch all match. An unresolvable result (nothing) is cached like any other. The item is returned
// by copy.
std::optional<LineItem> LineItemCache::get(const ConnectorPtr& c, const ShapeLookup& shapes,
                                           const AnchorHooks& hooks) {
  const ShapePtr from = endShape(c->from, shapes), to = endShape(c->to, shapes);
  const std::uint64_t epoch = silhouetteEpoch();
  auto it = entries_.find(c->id);
  if (it != entries_.end() && it->second.connector == c && it->second.from == from && it->second.to == to &&
      it->second.hooks == &hooks && it->second.epoch == epoch)
    return it->second.item;
  Entry e{c, from, to, &hooks, epoch, lineItem(c, shapes, hooks)};
  auto item = e.item;
  entries_[c->id] = std::move(e);
  return item;
}

void LineItemCache::prune(ConnectorView live) { keepLive(entries_, live); }

namespace {

struct Bounds {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  [[nodiscard]] bool overlaps(const Bounds& o) const {
    // The intervals are closed, so boxes that only touch count as overlapping.
    return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1;
  }
};

// pts must not be empty, since the first point seeds the box.
Bounds boundsOf(std::span<const Point> pts) {
  Bounds b{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
  for (Point p : pts) {
    b.x0 = std::min(b.x0, p.x);
    b.y0 = std::min(b.y0, p.y);
    b.x1 = std::max(b.x1, p.x);
    b.y1 = std::max(b.y1, p.y);
  }
  return b;
}

struct IndexedLine {
  const std::vector<Point>* pts = nullptr;
  // Run r covers points r·8 up to min(last, r·8+8), sharing its last point with the next run. For
  // example, 20 points give runs 0–8, 8–16 and 16–19.
  std::vector<Bounds> runs; // one per 8 segments
  Bounds all;
  // Arc length at each point. It places crossings and corner zones along the stroke.
  std::vector<double> lengths;
};

IndexedLine indexLine(const std::vector<Point>& pts) {
  IndexedLine l;
  l.pts = &pts;
  // Lines under two points keep zero bounds and no runs, and lineJumps skips them.
  if (pts.size() < 2) return l;
  l.all = boundsOf(pts);
  for (std::size_t s = 0; s + 1 < pts.size(); s += kRunLength) {
    const std::size_t e = std::min(pts.size() - 1, s + kRunLength);
    l.runs.push_back(boundsOf(std::span<const Point>(pts).subspan(s, e - s + 1)));
  }
  l.lengths = cumulativeLengths(pts);
  return l;
}

struct Budget {
  long left;
  // Subtracts the cost and reports whether the budget is still not negative. lineJumps stops at
  // the first failure.
  bool spend(long n) {
    left -= n;
    return left >= 0;
  }
};

// Turning (radians) at vertex k of a polyline.
double turnAt(std::span<const Point> p, std::size_t k) {
  const Point a = p[k] - p[k - 1], b = p[k + 1] - p[k];
  if (length(a) == 0 || length(b) == 0) return 0;
  // The absolute turning angle in [0, π], and 0 at a degenerate segment. k must lie between 1 and
  // size − 2.
  return std::abs(std::atan2(cross(a, b), dot(a, b)));
}

} // namespace

// Only connectors whose hop flag is set get jumps. Each of their strokes is tested against the
// main stroke of every other item except later hopping ones. Where two hopping lines cross, only
// the later one in the items order jumps. Running out of budget at any point returns an empty map,
// not partial results.
JumpMap lineJumps(std::span<const LineItem> items, long budgetSteps) {
  JumpMap out;
  const bool anyHop =
      std::any_of(items.begin(), items.end(), [](const LineItem& i) { return hops(*i.connector); });
  if (!anyHop) return out;
  Budget budget{budgetSteps};
  std::vector<std::vector<IndexedLine>> index(items.size());
  std::vector<double> halfWidth(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    for (const auto& s : items[i].strokes) index[i].push_back(indexLine(s));
    const Connector& c = *items[i].connector;
    // The half-width the other line occupies. For a two-way connector it covers both parallel
    // lines: for example, width 2 gives 4 + 1 = 5.
    halfWidth[i] = isTwoWay(c) ? twoWayOffset(c) + items[i].width / 2 : items[i].width / 2;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Connector& c = *items[i].connector;
    if (!hops(c)) continue;
    const double a = items[i].width;
    double startKeep = markerLength(c, true), endKeep = markerLength(c, false);
    // Each offset line of a two-way connector carries both kinds of marker at swapped ends, so
    // both ends keep the larger length.
    if (isTwoWay(c)) startKeep = endKeep = std::max(startKeep, endKeep);
    ConnectorJumps jumps(items[i].strokes.size());
    bool any = false;
    for (std::size_t si = 0; si < items[i].strokes.size(); ++si) {
      const IndexedLine& line = index[i][si];
      const auto& pts = items[i].strokes[si];
      if (pts.size() < 2) continue;
      std::vector<JumpInterval> found;
      for (std::size_t j = 0; j < items.size(); ++j) {
        if (j == i || (j > i && hops(*items[j].connector))) continue;
        if (index[j].empty()) continue;
        const IndexedLine& other = index[j][0];
        const auto& op = *other.pts;
        if (op.size() < 2 || !line.all.overlaps(other.all)) continue;
        for (std::size_t ra = 0; ra < line.runs.size(); ++ra) {
          for (std::size_t rb = 0; rb < other.runs.size(); ++rb) {
            // Each run pair costs 1, each segment pair 1 and each accepted crossing 8. A budget
            // overrun anywhere drops every jump.
            if (!budget.spend(1)) return {};
            if (!line.runs[ra].overlaps(other.runs[rb])) continue;
            const std::size_t a0 = ra * kRunLength, a1 = std::min(pts.size() - 1, a0 + kRunLength);
            const std::size_t b0 = rb * kRunLength, b1 = std::min(op.size() - 1, b0 + kRunLength);
            for (std::size_t sa = a0; sa < a1; ++sa)
              for (std::size_t sb = b0; sb < b1; ++sb) {
                if (!budget.spend(1)) return {};
                const Point p = pts[sa], r = pts[sa + 1] - p;
                const Point q = op[sb], s = op[sb + 1] - q;
                const double rl = length(r), sl = length(s);
                if (rl == 0 || sl == 0) continue;
                // Solves p + t·r = q + u·s with cross products. t is the position along this
                // segment and u along the other; both must lie in [0, 1].
                const double den = cross(r, s);
                const double sine = std::abs(den) / (rl * sl);
                // Near-parallel segments are skipped, which also guards the divisions below.
                if (sine < 1e-6) continue;
                const double t = ((q.x - p.x) * s.y - (q.y - p.y) * s.x) / den;
                const double u = ((q.x - p.x) * r.y - (q.y - p.y) * r.x) / den;
                if (t < 0 || t > 1 || u < 0 || u > 1) continue;
                // A crossing at the other line's own end is where it attaches, not a crossing.
                if ((sb == 0 && u == 0) || (sb + 2 == op.size() && u == 1)) continue;
                if (sine < kJumpSine) continue;
                if (!budget.spend(8)) return {};
                const double at = line.lengths[sa] + t * rl;
                // The other line's half-width divided by the sine, since a slanted line spans more
                // length, plus half of this line's width plus 2, at least 4. For example,
                // half-width 1 and own width 2 give 4 at a right angle and 5 at 30°.
                const double half = std::max(4.0, halfWidth[j] / sine + a / 2 + 2);
                found.push_back({at - half, at + half});
              }
          }
        }
      }
      if (found.empty()) continue;
      // Sorting by start and merging overlaps turns nearby crossings into one longer jump, and
      // leaves the disjoint, ordered intervals jumpPathData needs.
      std::sort(found.begin(), found.end(),
                [](const JumpInterval& x, const JumpInterval& y) { return x.start < y.start; });
      std::vector<JumpInterval> merged;
      for (const auto& f : found) {
        if (!merged.empty() && f.start <= merged.back().end)
          merged.back().end = std::max(merged.back().end, f.end);
        else
          merged.push_back(f);
      }
      const double total = line.lengths.back();
      // Corner zones and turning.
      std::vector<std::pair<double, double>> zones;
      // Orthogonal routes block each rounded corner's arc, using the same radius rule as
      // jumpPathData. Other routings block a single point at each vertex that turns more than 10°.
      for (std::size_t k = 1; k + 1 < pts.size(); ++k) {
        const double in = line.lengths[k] - line.lengths[k - 1], o = line.lengths[k + 1] - line.lengths[k];
        if (c.routing == Routing::Orthogonal) {
          if (turnAt(pts, k) > 1e-9) {
            const double r = std::min({kCornerRadius, in / 2, o / 2});
            zones.emplace_back(line.lengths[k] - r, line.lengths[k] + r);
          }
        } else if (turnAt(pts, k) > 10 * std::numbers::pi / 180) {
          zones.emplace_back(line.lengths[k], line.lengths[k]);
        }
      }
      for (const auto& m : merged) {
        // Jumps must stay 4 beyond each end's marker length.
        if (m.start < startKeep + 4 || m.end > total - endKeep - 4) continue;
        bool touches = false;
        for (const auto& [z0, z1] : zones)
          if (m.start <= z1 && z0 <= m.end) touches = true;
        if (touches) continue;
        double turning = 0;
        // A jump whose span turns more than 30° in total is skipped, as on a tight stretch of a
        // sampled curve.
        for (std::size_t k = 1; k + 1 < pts.size(); ++k)
          if (line.lengths[k] > m.start && line.lengths[k] < m.end) turning += turnAt(pts, k);
        if (turning > 30 * std::numbers::pi / 180) continue;
        jumps[si].push_back(m);
        any = true;
      }
    }
    // Only connectors with at least one jump get an entry. Each has one list per stroke, matching
    // the indices connectorSvg reads.
    if (any) out[c.id] = std::move(jumps);
  }
  return out;
}

// ---- whole diagram ---------------------------------------------------------------------------------

std::string connectorsSvg(ConnectorView connectors, const ShapeLookup& shapes,
                          const std::function<ConnectorPaint(const Connector&)>& paintOf,
                          const IdSet& selected, const AnchorHooks& hooks) {
  std::vector<std::size_t> order(connectors.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // A stable sort by z, with a missing z counting as 0, keeps input order among ties. This order
  // sets painting order (later on top) and which of two hopping lines jumps.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return connectors[a]->z.value_or(0) < connectors[b]->z.value_or(0);
  });
  std::vector<LineItem> items;
  for (std::size_t i : order)
    if (auto item = lineItem(connectors[i], shapes, hooks)) items.push_back(std::move(*item));
  const JumpMap jumps = lineJumps(items);
  std::string out;
  for (const LineItem& item : items) {
    const Connector& c = *item.connector;
    ConnectorPaint paint;
    // paintOf wins when given. Otherwise the default paint is used with only the connector's own
    // stroke copied in.
    if (paintOf)
      paint = paintOf(c);
    else if (c.stroke)
      paint.stroke = *c.stroke;
    ConnectorRenderOptions options;
    options.selected = selected.count(c.id) > 0;
    options.hooks = &hooks;
    auto it = jumps.find(c.id);
    if (it != jumps.end()) options.jumps = &it->second;
    out += connectorSvg(c, shapes, paint, options);
  }
  return out;
}

std::string diagramConnectorsSvg(const Diagram& diagram, LayerMode mode,
                                 const std::function<ConnectorPaint(const Connector&)>& paintOf,
                                 const IdSet& selected, const AnchorHooks& hooks) {
  // The lookup is built once. Jumps are found only among connectors visible in this layer mode, so
  // hidden ones cause none.
  const ShapeLookup shapes = buildLookup(diagram.shapes);
  std::vector<ConnectorPtr> visible;
  visible.reserve(diagram.connectors.size());
  for (const auto& c : diagram.connectors)
    if (connectorVisible(*c, mode, shapes)) visible.push_back(c);
  return connectorsSvg(visible, shapes, paintOf, selected, hooks);
}

// ---- hit areas -------------------------------------------------------------------------------------

std::vector<Point> hitPolyline(const Connector& c, const ShapeLookup& shapes, const AnchorHooks& hooks) {
  auto ends = routeEnds(c, shapes, 0, 0, hooks);
  if (!ends) return {};
  // A straight connector is hit along the segments through its waypoints. Other routings use their
  // computed route points.
  if (c.routing == Routing::Straight) {
    std::vector<Point> out{ends->from};
    if (c.waypoints) out.insert(out.end(), c.waypoints->begin(), c.waypoints->end());
    out.push_back(ends->to);
    return out;
  }
  return routePoints(c, *ends);
}

double distanceToPolyline(Point p, std::span<const Point> pts) {
  // An empty polyline is infinitely far away, so it is never hit.
  if (pts.empty()) return std::numeric_limits<double>::infinity();
  if (pts.size() == 1) return distance(p, pts[0]);
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 1; i < pts.size(); ++i)
    best = std::min(best, distanceToSegment(p, pts[i - 1], pts[i]));
  return best;
}

ConnectorPtr connectorAt(Point p, ConnectorView connectors, const ShapeLookup& shapes, double zoom,
                         double radius, const AnchorHooks& hooks) {
  // The radius is given in screen units and divided by the zoom. For example, 6 at zoom 2 gives 3
  // canvas units. A zoom of zero or less counts as 1.
  const double r = radius / (zoom > 0 ? zoom : 1);
  // The walk runs from last to first, so the connector drawn on top wins.
  for (std::size_t i = connectors.size(); i-- > 0;) {
    const auto pts = hitPolyline(*connectors[i], shapes, hooks);
    if (!pts.empty() && distanceToPolyline(p, pts) <= r) return connectors[i];
  }
  return nullptr;
}

std::optional<Box> labelBox(const Connector& c, const ShapeLookup& shapes, const AnchorHooks& hooks) {
  const std::string text = labelText(c);
  if (text.empty()) return std::nullopt;
  auto ends = routeEnds(c, shapes, 0, 0, hooks);
  if (!ends) return std::nullopt;
  const Point p = labelPoint(c, routePoints(c, *ends));
  const double hw = static_cast<double>(utf16Length(text)) * 3.5 + 6;
  // Same size and centring as the rect connectorSvg draws for the label.
  return Box{p.x - hw, p.y - 9, 2 * hw, 18};
}

// Gives one entry per route segment: a drag handle at the midpoint, or nothing for segments
// shorter than 28. When the midpoint falls inside the label box grown by 9, the handle moves to
// where the segment enters or leaves that box.
std::vector<std::optional<Point>> segmentHandlePoints(std::span<const Point> route,
                                                      const std::optional<Box>& label) {
  constexpr double kHandleMin = 14;
  std::vector<std::optional<Point>> out;
  for (std::size_t i = 0; i + 1 < route.size(); ++i) {
    const Point a = route[i], b = route[i + 1];
    const double len = distance(a, b);
    if (len < 2 * kHandleMin) {
      out.emplace_back();
      continue;
    }
    const Point mid = midpoint(a, b);
    if (!label) {
      out.emplace_back(mid);
      continue;
    }
    const Box g{label->x - 9, label->y - 9, label->w + 18, label->h + 18};
    if (!containsPoint(g, mid)) {
      out.emplace_back(mid);
      continue;
    }
    // Where the segment enters and leaves the grown label box (Liang–Barsky clipping).
    const Point d = b - a;
    double t0 = 0, t1 = 1;
    auto clip = [&](double pp, double q) {
      if (pp == 0) return q >= 0;
      const double r = q / pp;
      if (pp < 0)
        t0 = std::max(t0, r);
      else
        t1 = std::min(t1, r);
      return true;
    };
    // Each call clips against one edge of the grown box, leaving t0 as the entry and t1 as the
    // exit parameter.
    clip(-d.x, a.x - g.x);
    clip(d.x, g.x + g.w - a.x);
    clip(-d.y, a.y - g.y);
    clip(d.y, g.y + g.h - a.y);
    std::optional<Point> pick;
    double pickDist = 0;
    // Takes whichever clip point lies at least 14 from both segment ends and nearest the midpoint,
    // the entry winning ties. If neither qualifies, the midpoint is kept. For example, a 100-long
    // segment with clip points at 0.31 and 0.69 takes the point at 0.31.
    for (double t : {t0, t1}) {
      const double s = t * len;
      if (s < kHandleMin || len - s < kHandleMin) continue;
      const Point q = a + d * t;
      const double dm = distance(q, mid);
      if (!pick || dm < pickDist) {
        pick = q;
        pickDist = dm;
      }
    }
    out.emplace_back(pick ? *pick : mid);
  }
  return out;
}

// Handles are tried in order. First come the end points within 9 (using the marked ends, where
// they are drawn). Then come waypoints within 7, except on orthogonal routes. Last come segment
// handles within 5. All distances are in screen units divided by the zoom.
std::optional<ConnectorHandle> connectorHandleAt(Point p, const Connector& c, const ShapeLookup& shapes,
                                                 double zoom, const AnchorHooks& hooks) {
  const double z = zoom > 0 ? zoom : 1;
  auto ends = routeEndsWithMarkers(c, shapes, hooks);
  if (!ends) return std::nullopt;
  if (distance(p, ends->from) <= 9 / z) return ConnectorHandle{ConnectorHandle::Kind::FromEnd, 0, ends->from};
  if (distance(p, ends->to) <= 9 / z) return ConnectorHandle{ConnectorHandle::Kind::ToEnd, 0, ends->to};
  if (c.routing != Routing::Orthogonal && c.waypoints)
    for (std::size_t i = 0; i < c.waypoints->size(); ++i)
      if (distance(p, (*c.waypoints)[i]) <= 7 / z)
        return ConnectorHandle{ConnectorHandle::Kind::Waypoint, i, (*c.waypoints)[i]};
  const auto route = hitPolyline(c, shapes, hooks);
  const auto handles = segmentHandlePoints(route, labelBox(c, shapes, hooks));
  for (std::size_t i = 0; i < handles.size(); ++i)
    if (handles[i] && distance(p, *handles[i]) <= 5 / z)
      return ConnectorHandle{ConnectorHandle::Kind::Segment, i, *handles[i]};
  return std::nullopt;
}

} // namespace lumbra
