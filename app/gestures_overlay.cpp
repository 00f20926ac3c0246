// What the page draws for the gestures: selection outlines and handles, previews of shapes and
// connectors being drawn, alignment guides and spacing hints, the marquee, drop targets, ports and
// trails. Every fragment is in diagram units under the view transform, with screen sizes divided by
// the zoom, and is marked as an editing aid that exports leave out.
#include "app/gestures_p.hpp"

#include "connectors/drawing.hpp"
#include "connectors/routing.hpp"
#include "geometry/outlines.hpp"
#include "render/svg_p.hpp"

#include <algorithm>
#include <cmath>

namespace lumbra {

namespace {

constexpr std::size_t kOutlinedLimit = 200; // selected shapes outlined one by one
constexpr std::string_view kGuideColour = "#f0508c";
constexpr std::string_view kAid = "var(--accent)";

// Starts an overlay group that the caller fills and add() later closes with </g>. The
// export-exclude marker keeps the group out of exports. pointer-events none keeps its elements
// from being targets of pointer events.
std::string open(std::string_view kind) {
  std::string out = "<g data-export-exclude=\"true\" pointer-events=\"none\"";
  svg::attr(out, "data-overlay", kind);
  out += ">";
  return out;
}

// A negative width or height is clamped to zero rather than flipped, so a box dragged up or left
// must be normalized before it reaches here, or it draws as nothing. Dash and transform are
// written only when non-empty.
void rect(std::string& out, const Box& b, std::string_view stroke, double width,
          std::string_view fill = "none", std::string_view dash = {}, std::string_view transform = {}) {
  out += "<rect";
  svg::attr(out, "x", b.x);
  svg::attr(out, "y", b.y);
  svg::attr(out, "width", std::max(0.0, b.w));
  svg::attr(out, "height", std::max(0.0, b.h));
  svg::attr(out, "fill", fill);
  svg::attr(out, "stroke", stroke);
  svg::attr(out, "stroke-width", width);
  if (!dash.empty()) svg::attr(out, "stroke-dasharray", dash);
  if (!transform.empty()) svg::attr(out, "transform", transform);
  out += "/>";
}

void line(std::string& out, Point a, Point b, std::string_view stroke, double width,
          std::string_view dash = {}) {
  out += "<line";
  svg::attr(out, "x1", a.x);
  svg::attr(out, "y1", a.y);
  svg::attr(out, "x2", b.x);
  svg::attr(out, "y2", b.y);
  svg::attr(out, "stroke", stroke);
  svg::attr(out, "stroke-width", width);
  if (!dash.empty()) svg::attr(out, "stroke-dasharray", dash);
  out += "/>";
}

void circle(std::string& out, Point c, double r, std::string_view fill, std::string_view stroke,
            double width) {
  out += "<circle";
  svg::attr(out, "cx", c.x);
  svg::attr(out, "cy", c.y);
  svg::attr(out, "r", r);
  svg::attr(out, "fill", fill);
  svg::attr(out, "stroke", stroke);
  svg::attr(out, "stroke-width", width);
  out += "/>";
}

// Builds one path with an M for the first point and an L for each later one. Fewer than two points
// draws nothing. Opacity is written only below 1, so the default leaves the attribute off.
void polyline(std::string& out, const std::vector<Point>& pts, std::string_view stroke, double width,
              double opacity = 1) {
  if (pts.size() < 2) return;
  std::string d;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    d += i == 0 ? 'M' : 'L';
    d += svg::num(pts[i].x);
    d += ' ';
    d += svg::num(pts[i].y);
  }
  out += "<path";
  svg::attr(out, "d", d);
  out += " fill=\"none\" stroke-linecap=\"round\" stroke-linejoin=\"round\"";
  svg::attr(out, "stroke", stroke);
  svg::attr(out, "stroke-width", width);
  if (opacity < 1) svg::attr(out, "opacity", opacity);
  out += "/>";
}

// Rotates about the centre of the normalized box: a rotation of 30 on box 0,0,100,50 turns 30
// degrees about (50,25). No rotation returns an empty string, which makes rect() skip the
// transform attribute.
std::string rotation(const Shape& s) {
  const double r = effectiveRotation(s);
  if (r == 0) return {};
  const Point c = centreOf(normalizedBox(boxOf(s)));
  return "rotate(" + svg::num(r) + " " + svg::num(c.x) + " " + svg::num(c.y) + ")";
}

// Each handle is 8 screen pixels across at any zoom: the half-size is 4/z, so at zoom 2 a square
// is 4 diagram units wide with a 0.625 stroke. Each square carries the shape's transform, so it
// follows a rotated outline.
void handles(std::string& out, const Box& b, double z, std::string_view transform) {
  const double hs = 4 / z;
  for (Handle h : kHandles) {
    const Point p = handlePosition(b, h);
    rect(out, {p.x - hs, p.y - hs, 2 * hs, 2 * hs}, kAid, 1.25 / z, "var(--paper)", {}, transform);
  }
}

// A distance within 0.05 of a whole number prints as that number, and anything else prints to one
// decimal. So 12.03 shows as 12, and 12.36 shows as 12.4 because round(123.6)/10 is 12.4.
std::string distanceText(double d) {
  const double r = std::round(d);
  return svg::num(std::abs(d - r) < 0.05 ? r : std::round(d * 10) / 10);
}

} // namespace

// Builds the overlay fragments in draw order, each keyed overlay:<kind> on layer:overlay. A
// section with nothing to show adds no fragment. Every size meant to look constant on screen is
// divided by z.
std::vector<CanvasFragment> CanvasGestures::Impl::overlay(const ViewGeometry& v) const {
  std::vector<CanvasFragment> out;
  // A zero or negative zoom falls back to 1, so the divisions below stay finite.
  const double z = v.zoom > 0 ? v.zoom : 1;
  const CanvasHits h(svc.scene, state().layerMode, z);
  const auto& lookup = svc.scene.lookup();
  // add() appends the closing </g>, so every fragment body must begin with open().
  auto add = [&](std::string key, std::string svg) {
    svg += "</g>";
    out.push_back({std::move(key), "layer:overlay", std::move(svg)});
  };

  // The selection: outlines, handles, the rotation handle, ports, and connector bends.
  const bool showHandles = g.kind == GestureKind::Idle || g.kind == GestureKind::Dragging ||
                           g.kind == GestureKind::Resizing || g.kind == GestureKind::ResizingMulti ||
                           g.kind == GestureKind::Rotating;
  // Selected ids are split into visible shapes and connectors. Ids that resolve to neither are
  // dropped, as are shapes hidden in the current layer mode.
  std::vector<ShapePtr> shapes;
  std::vector<ConnectorPtr> connectors;
  for (const auto& id : selection()) {
    if (auto s = h.shape(id)) {
      if (shapeVisible(*s, state().layerMode)) shapes.push_back(s);
    } else if (auto c = h.connector(id)) {
      connectors.push_back(c);
    }
  }
  // A lone connector gets its aids here, but several connectors with no shapes show no selection
  // group at all.
  if (showHandles && (!shapes.empty() || connectors.size() == 1)) {
    std::string svg = open("selection");
    if (shapes.size() == 1) {
      const Shape& s = *shapes.front();
      const Box b = normalizedBox(boxOf(s));
      const std::string t = rotation(s);
      rect(svg, b, kAid, 1 / z, "none", {}, t);
      // Handles, the rotation knob and ports appear only at Idle. While dragging, resizing or
      // rotating, only the outline remains.
      if (g.kind == GestureKind::Idle) {
        handles(svg, b, z, t);
        // Groups get no rotation knob, and neither do icons whose constraints lock rotation.
        if (s.kind != ShapeKind::Group && !(s.iconConstraints && s.iconConstraints->lockRotation)) {
          // The knob sits kRotationHandleOffsetPx screen pixels left of the box at mid height.
          // Both points go through localToWorld because the line and the circle carry no rotate
          // transform.
          const Point at = localToWorld({b.x - kRotationHandleOffsetPx / z, b.y + b.h / 2}, s);
          const Point edge = localToWorld({b.x, b.y + b.h / 2}, s);
          line(svg, at, edge, kAid, 1 / z);
          circle(svg, at, 4.5 / z, "var(--paper)", kAid, 1.25 / z);
        }
        // Ports of the selected shape start connectors.
        const bool global = state().prefs.smartAnchorsGlobal;
        // With smart ports not wanted, the count passed to shapePorts is 0.
        const int count =
            smartPortsWanted(s, lookup, global) ? smartPortCount(s, state().prefs.smartAnchorCountGlobal) : 0;
        // Freehand strokes and groups show no ports.
        if (s.kind != ShapeKind::Freehand && s.kind != ShapeKind::Group)
          for (const Port& port : shapePorts(s, count)) circle(svg, port.world, 2.5 / z, kAid, "none", 0);
      }
    } else if (shapes.size() > 1) {
      // The union starts from the first shape's rotated bounds rather than an empty box, so the
      // origin is never pulled in. The loop then unions the first shape again, which leaves the
      // union unchanged.
      Box all = rotatedBoundingBox(*shapes.front());
      for (std::size_t i = 0; i < shapes.size(); ++i) {
        // Past kOutlinedLimit shapes, individual outlines stop, but every shape still widens the
        // union.
        if (i < kOutlinedLimit)
          rect(svg, normalizedBox(boxOf(*shapes[i])), kAid, 1 / z, "none", {}, rotation(*shapes[i]));
        all = unionBox(all, rotatedBoundingBox(*shapes[i]));
      }
      // The group box is dashed 4 by 3 screen pixels and drawn without rotation, since it already
      // bounds the rotated shapes.
      rect(svg, all, kAid, 1 / z, "none", svg::num(4 / z) + " " + svg::num(3 / z));
      if (g.kind == GestureKind::Idle) handles(svg, all, z, {});
    }
    // Connector aids appear only when a single connector is the whole selection and no gesture is
    // running.
    if (connectors.size() == 1 && shapes.empty() && g.kind == GestureKind::Idle) {
      const Connector& c = *connectors.front();
      // Orthogonal connectors get no waypoint squares, only the segment handles below.
      if (c.routing != Routing::Orthogonal && c.waypoints)
        for (Point w : *c.waypoints) {
          const double s = 4 / z;
          rect(svg, {w.x - s, w.y - s, 2 * s, 2 * s}, kAid, 1.25 / z, "var(--paper)");
        }
      const auto route = hitPolyline(c, lookup);
      // Entries without a point are skipped.
      for (const auto& p : segmentHandlePoints(route, labelBox(c, lookup)))
        if (p) circle(svg, *p, 3 / z, "var(--paper)", kAid, 1.25 / z);
    }
    add("overlay:selection", std::move(svg));
  }

  // Alignment guides across the visible canvas.
  if (!preview.guides.vx.empty() || !preview.guides.hy.empty()) {
    // Guides span only the visible area, so their length follows the current pan and zoom rather
    // than the diagram's extent.
    const Box seen = visibleArea(v);
    std::string svg = open("guides");
    for (double x : preview.guides.vx) line(svg, {x, seen.y}, {x, seen.y + seen.h}, kGuideColour, 1 / z);
    for (double y : preview.guides.hy) line(svg, {seen.x, y}, {seen.x + seen.w, y}, kGuideColour, 1 / z);
    add("overlay:guides", std::move(svg));
  }
  // Equal spacing (always) and distances (with measurements on).
  std::string hints;
  for (const SnapHint& hint : preview.hints) {
    // Distance hints need the measurements preference, while equal-spacing hints always show.
    if (hint.kind == SnapHint::Kind::Distance && !state().prefs.showMeasurements) continue;
    const std::string_view colour =
        hint.kind == SnapHint::Kind::Equal ? kGuideColour : std::string_view("var(--ink-muted)");
    for (const SnapGap& gap : hint.gaps) {
      // An X-axis hint runs horizontally at y = perp, and any other runs vertically at x = perp.
      // For example, axis X with from 100, to 160 and perp 40 draws (100,40) to (160,40), with
      // ticks 4 screen pixels above and below each end.
      const bool across = hint.axis == Axis::X;
      const Point a = across ? Point{gap.from, hint.perp} : Point{hint.perp, gap.from};
      const Point b = across ? Point{gap.to, hint.perp} : Point{hint.perp, gap.to};
      line(hints, a, b, colour, 1 / z);
      const Point tick = across ? Point{0, 4 / z} : Point{4 / z, 0};
      line(hints, {a.x - tick.x, a.y - tick.y}, {a.x + tick.x, a.y + tick.y}, colour, 1 / z);
      line(hints, {b.x - tick.x, b.y - tick.y}, {b.x + tick.x, b.y + tick.y}, colour, 1 / z);
      const Point mid{(a.x + b.x) / 2, (a.y + b.y) / 2};
      hints += "<text";
      // The label sits 6 screen pixels above a horizontal gap's midpoint, or 6 to the right of a
      // vertical one. The anchoring centres it along the gap.
      svg::attr(hints, "x", mid.x + (across ? 0 : 6 / z));
      svg::attr(hints, "y", mid.y - (across ? 6 / z : 0));
      svg::attr(hints, "font-size", 11 / z);
      svg::attr(hints, "fill", colour);
      hints += " font-family=\"var(--font-mono)\"";
      hints += across ? " text-anchor=\"middle\"" : " dominant-baseline=\"middle\"";
      hints += ">";
      hints += distanceText(gap.distance);
      hints += "</text>";
    }
  }
  // The group is opened only after the loop, so when every hint is skipped no empty fragment is
  // added.
  if (!hints.empty()) add("overlay:hints", open("hints") + hints);

  // The marquee and what it catches.
  if (preview.marquee) {
    std::string svg = open("marquee");
    // Caught shapes get a 1.5-pixel outline. Caught connectors show their hit polyline 3 screen
    // pixels wide at half opacity.
    for (const auto& id : preview.caught) {
      if (auto s = h.shape(id))
        rect(svg, normalizedBox(boxOf(*s)), kAid, 1.5 / z, "none", {}, rotation(*s));
      else if (auto c = h.connector(id))
        polyline(svg, hitPolyline(*c, lookup), kAid, 3 / z, 0.5);
    }
    // The marquee is drawn after the caught items, so its tinted fill lies over them.
    rect(svg, *preview.marquee, kAid, 1 / z, "rgba(31,111,235,0.08)",
         svg::num(4 / z) + " " + svg::num(3 / z));
    add("overlay:marquee", std::move(svg));
  }

  // A shape being drawn.
  if (preview.createRect) {
    std::string svg = open("create");
    const Box& b = *preview.createRect;
    // The dash is shared by every preview outline and stays 5 by 4 screen pixels at any zoom.
    const std::string dash = svg::num(5 / z) + " " + svg::num(4 / z);
    // createTool picks the preview outline: an ellipse, a diamond, or a rectangle for any other
    // tool.
    if (preview.createTool == "ellipse") {
      svg += "<ellipse";
      svg::attr(svg, "cx", b.x + b.w / 2);
      svg::attr(svg, "cy", b.y + b.h / 2);
      svg::attr(svg, "rx", b.w / 2);
      svg::attr(svg, "ry", b.h / 2);
      svg::attr(svg, "stroke-width", 1.25 / z);
      svg::attr(svg, "stroke-dasharray", dash);
      svg += " fill=\"none\" stroke=\"var(--accent)\"/>";
    } else if (preview.createTool == "diamond") {
      // The diamond joins the midpoints of the box edges and repeats the first point, because
      // polyline draws an open path.
      polyline(svg,
               {{b.x + b.w / 2, b.y},
                {b.x + b.w, b.y + b.h / 2},
                {b.x + b.w / 2, b.y + b.h},
                {b.x, b.y + b.h / 2},
                {b.x + b.w / 2, b.y}},
               kAid, 1.25 / z);
    } else {
      rect(svg, b, kAid, 1.25 / z, "none", dash);
    }
    add("overlay:create", std::move(svg));
  }

  // A connector being drawn: its line, the shape it will attach to and the port under the pointer.
  if (preview.lineFrom && preview.lineTo) {
    std::string svg = open("connect");
    // The shape the connector would attach to gets an outline in the shape's own rotation.
    if (preview.lineTarget)
      rect(svg, normalizedBox(boxOf(*preview.lineTarget)), kAid, 1.5 / z, "none", {},
           rotation(*preview.lineTarget));
    line(svg, *preview.lineFrom, *preview.lineTo, kAid, 1.5 / z, svg::num(6 / z) + " " + svg::num(4 / z));
    // A dwelling port shows as a hollow ring, and an armed port as a filled one. Both can show at
    // once.
    if (preview.dwelling) circle(svg, preview.dwelling->world, 5 / z, "none", kAid, 1.5 / z);
    if (preview.armed) circle(svg, preview.armed->world, 5 / z, kAid, "var(--paper)", 1.25 / z);
    add("overlay:connect", std::move(svg));
  }
  // Ports near a dragged connector end.
  if (!preview.portShapes.empty() ||
      (g.kind == GestureKind::DragEndpoint && (preview.dwelling || preview.armed))) {
    std::string svg = open("ports");
    const bool global = state().prefs.smartAnchorsGlobal;
    for (const auto& s : preview.portShapes) {
      // Uses the same port-count rule as the selected shape, drawn at a smaller radius with a
      // paper fill.
      const int count =
          smartPortsWanted(*s, lookup, global) ? smartPortCount(*s, state().prefs.smartAnchorCountGlobal) : 0;
      for (const Port& port : shapePorts(*s, count))
        circle(svg, port.world, 3 / z, "var(--paper)", kAid, 1 / z);
    }
    if (preview.dwelling) circle(svg, preview.dwelling->world, 5 / z, "none", kAid, 1.5 / z);
    if (preview.armed) circle(svg, preview.armed->world, 5 / z, kAid, "var(--paper)", 1.25 / z);
    add("overlay:ports", std::move(svg));
  }
  // Containers that will take the dragged shapes.
  if (!preview.dropTargets.empty()) {
    std::string svg = open("drop");
    for (const auto& c : preview.dropTargets)
      rect(svg, normalizedBox(boxOf(*c)), kAid, 2.5 / z, "rgba(31,111,235,0.06)", {}, rotation(*c));
    add("overlay:drop", std::move(svg));
  }
  // Pen and freeform strokes, and the laser.
  if (preview.trail.size() >= 2) {
    std::string svg = open("trail");
    std::vector<Point> pts = preview.trail;
    // A freeform stroke repeats its first point to close the loop. The copy leaves preview.trail
    // untouched.
    if (g.kind == GestureKind::Freeform) pts.push_back(pts.front());
    // penWidth is not divided by z, so a pen trail scales with zoom like diagram content. Other
    // trails use the accent at 1.5 screen pixels.
    polyline(svg, pts, g.kind == GestureKind::Pen ? std::string_view(state().penColor) : kAid,
             g.kind == GestureKind::Pen ? state().penWidth : 1.5 / z);
    add("overlay:trail", std::move(svg));
  }
  // The laser needs at least two samples. Its trail is drawn at 0.85 opacity, with a dot on the
  // last sample.
  if (laser.size() >= 2) {
    std::string svg = open("laser");
    std::vector<Point> pts;
    for (const auto& l : laser) pts.push_back(l.at);
    polyline(svg, pts, "#ff3b30", 4 / z, 0.85);
    circle(svg, pts.back(), 4 / z, "#ff3b30", "none", 0);
    add("overlay:laser", std::move(svg));
  }
  return out;
}

// An active gesture maps straight to a cursor. Only at Idle does the choice fall through to the
// space key, the tool and what lies under the pointer.
std::string CanvasGestures::Impl::cursor() const {
  switch (g.kind) {
  case GestureKind::Panning:
  case GestureKind::Pinching: return "grabbing";
  case GestureKind::Dragging:
  // A drag shows move only once g.moved is set, so a press that has not moved keeps the default
  // arrow.
  case GestureKind::TranslateConnector: return g.moved ? "move" : "default";
  case GestureKind::Resizing:
  case GestureKind::ResizingMulti: return std::string(cursorFor(g.handle, 1, 1));
  case GestureKind::Rotating: return "grabbing";
  case GestureKind::Marquee: return "default";
  case GestureKind::CreatingShape:
  case GestureKind::CreatingConnector:
  case GestureKind::Pen:
  case GestureKind::Freeform:
  case GestureKind::Laser: return "crosshair";
  case GestureKind::DragEndpoint:
  case GestureKind::DragWaypoint:
  case GestureKind::CreateWaypoint:
  case GestureKind::DraggingConnectorLabel: return "grabbing";
  case GestureKind::Idle: break;
  }
  // Order matters here: holding space for panning beats the tool, and a non-select tool beats any
  // hover hit.
  if (spaceHeld) return "grab";
  if (activeTool() != "select") return "crosshair";
  if (!hasPointer) return "default";
  const Point p = toCanvas(lastScreen);
  const CanvasHits h = hits();
  std::vector<ShapePtr> selectedShapes;
  for (const auto& id : selection())
    if (auto s = h.shape(id)) selectedShapes.push_back(s);
  // Handle cursors apply only with exactly one selected shape. The rotation knob is tested before
  // the resize handles, so it wins wherever the two overlap.
  if (selectedShapes.size() == 1) {
    const ShapePtr& s = selectedShapes.front();
    if (rotationHandleAt(p, *s)) return "grab";
    if (auto handle = resizeHandleAt(p, s, boxOf(*s))) return std::string(cursorFor(*handle, s->w, s->h));
  }
  // Shapes take precedence over connectors, and connectors are hit with the loose tolerance.
  if (h.shapeAt(p)) return "move";
  if (h.connectorAt(p, kConnectorHitLoosePx)) return "pointer";
  return "default";
}

// Describes the text editor to open: shape text, then a connector label, then a table cell,
// checked in that order, so only the first editing id that is set counts. Returns null when
// nothing is being edited or the target no longer resolves.
nlohmann::json CanvasGestures::Impl::editorField() const {
  const EditorState& s = state();
  const CanvasHits h = hits();
  auto boxJson = [](const Box& b) { return nlohmann::json{{"x", b.x}, {"y", b.y}, {"w", b.w}, {"h", b.h}}; };
  if (s.editingShapeId) {
    const ShapePtr shape = h.shape(*s.editingShapeId);
    if (!shape) return nullptr;
    // Filled kinds edit their body unless they carry a notation. Every other kind, and any shape
    // with a notation, edits its label.
    const bool inside = shape->kind == ShapeKind::Rect || shape->kind == ShapeKind::Ellipse ||
                        shape->kind == ShapeKind::Diamond || shape->kind == ShapeKind::Polygon ||
                        shape->kind == ShapeKind::Service || shape->kind == ShapeKind::Note;
    const std::optional<std::string>& text = inside && !shape->notation ? shape->body : shape->label;
    Box b = normalizedBox(boxOf(*shape));
    // Notes, and shapes on the notes layer, default to size 18 and the sketch font. Everything
    // else defaults to 13.
    const double font =
        shape->fontSize.value_or(shape->kind == ShapeKind::Note || shape->layer == Layer::Notes ? 18 : 13);
    // The box grows to at least four font sizes wide and one line plus 8 tall. At font 13 that is
    // 52 by 23.6, so a tiny shape still gets a usable editor.
    if (b.w < font * 4) b.w = font * 4;
    if (b.h < font * 1.2 + 8) b.h = font * 1.2 + 8;
    return {{"kind", "shape"},
            {"id", shape->id},
            {"text", text.value_or("")},
            {"box", boxJson(b)},
            {"rotation", effectiveRotation(*shape)},
            {"fontSize", font},
            {"fontFamily",
             shape->fontFamily.value_or(shape->kind == ShapeKind::Note || shape->layer == Layer::Notes
                                            ? "var(--font-sketch)"
                                            : "var(--font-body)")},
            {"textAlign", shape->textAlign ? std::string(toString(*shape->textAlign))
                                           : std::string(shape->kind == ShapeKind::Text ? "left" : "center")},
            {"color", shape->textColor.value_or("var(--ink)")}};
  }
  if (s.editingConnectorId) {
    const ConnectorPtr c = h.connector(*s.editingConnectorId);
    if (!c) return nullptr;
    const auto& lookup = svc.scene.lookup();
    Box b;
    // A placed label supplies the box. Otherwise an 80 by 20 box is centred at the labelPosition
    // fraction along the route, 0.5 by default. With no route ends there is nothing to place, and
    // the result is null.
    if (auto label = labelBox(*c, lookup))
      b = *label;
    else if (auto ends = routeEnds(*c, lookup, 0, 0)) {
      const Point m = pointAtFraction(routePoints(*c, *ends), c->labelPosition.value_or(0.5));
      b = {m.x - 40, m.y - 10, 80, 20};
    } else {
      return nullptr;
    }
    // A narrow box widens to 80 around its centre: a 50-wide box at x 100 becomes x 85 with width
    // 80.
    if (b.w < 80) {
      b.x -= (80 - b.w) / 2;
      b.w = 80;
    }
    return {
        {"kind", "connector"},  {"id", c->id},    {"text", c->label.value_or("")},    {"box", boxJson(b)},
        {"rotation", 0},        {"fontSize", 10}, {"fontFamily", "var(--font-mono)"}, {"textAlign", "center"},
        {"color", "var(--ink)"}};
  }
  if (s.editingCell) {
    const ShapePtr table = h.shape(s.editingCell->shapeId);
    if (!table || table->kind != ShapeKind::Table) return nullptr;
    const TableGrid grid = tableGrid(*table);
    const int r = s.editingCell->row, c = s.editingCell->col;
    // Out-of-range row or column indices yield null before the grid edges are read.
    if (r < 0 || c < 0 || r >= grid.rows() || c >= grid.cols()) return nullptr;
    // The cell box runs from column edge c to c + 1 and from row edge r to r + 1, in the table's
    // unrotated frame. The rotation is sent separately.
    const Box b{grid.colEdges[c], grid.rowEdges[r], grid.colEdges[c + 1] - grid.colEdges[c],
                grid.rowEdges[r + 1] - grid.rowEdges[r]};
    std::string text;
    // Cells may be absent, shorter than the grid, or hold empty slots, and each of these cases
    // yields empty text.
    if (table->cells && r < static_cast<int>(table->cells->size()) &&
        c < static_cast<int>((*table->cells)[r].size()) && (*table->cells)[r][c])
      text = (*table->cells)[r][c]->text.value_or("");
    return {{"kind", "cell"},
            {"id", table->id},
            {"row", r},
            {"col", c},
            {"text", text},
            {"box", boxJson(b)},
            {"rotation", effectiveRotation(*table)},
            {"fontSize", table->fontSize.value_or(13)},
            {"fontFamily", table->fontFamily.value_or("var(--font-body)")},
            {"textAlign", "center"},
            {"color", table->textColor.value_or("var(--ink)")}};
  }
  return nullptr;
}

nlohmann::json CanvasGestures::stateFields(const ViewGeometry& view) const {
  (void)view;
  const Impl& m = *impl_;
  nlohmann::json menu = nullptr;
  if (m.menu) {
    nlohmann::json items = nlohmann::json::array();
    for (const auto& [id, label] : m.menu->entries) {
      // An entry with id "-" becomes a separator when its label is empty, or a section heading
      // that shows the label otherwise.
      if (id == "-")
        items.push_back(label.empty() ? nlohmann::json{{"separator", true}}
                                      : nlohmann::json{{"section", label}});
      else
        items.push_back({{"id", id}, {"label", label}});
    }
    menu = {{"x", m.menu->at.x}, {"y", m.menu->at.y}, {"items", std::move(items)}};
  }
  nlohmann::json out;
  // At Idle the stored hoverCursor is used instead of cursor(), which would hit-test under the
  // pointer. Space and non-select tools still override it.
  std::string cursor = m.g.kind != GestureKind::Idle ? m.cursor()
                       : m.spaceHeld                 ? "grab"
                       : m.activeTool() != "select"  ? "crosshair"
                                                     : m.hoverCursor;
  out["cursor"] = std::move(cursor);
  out["contextMenu"] = std::move(menu);
  out["editing"] = m.editorField();
  // Only the freeform tool has a hint; for any other tool the field is JSON null.
  out["toolHint"] =
      m.activeTool() == "freeform"
          ? nlohmann::json("Drag to draw a closed shape \u00b7 release to finish \u00b7 Esc to cancel")
          : nlohmann::json();
  out["gesture"] = toString(m.g.kind);
  return out;
}

} // namespace lumbra
