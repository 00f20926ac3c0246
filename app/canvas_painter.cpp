/*
 * Produces the canvas fragments for scene items. item() keeps one entry per handle in memo_ and
 * redraws only when the record pointer, the shapes the drawing depends on, the interface state,
 * the detail or the look's generation differ from what the entry holds. Full detail goes to the
 * shared shape and connector renderers; simple detail goes to one path built here from rounded
 * points. tile() draws the same simplified outlines of many items into a palette bitmap and wraps
 * it as an embedded PNG image, and forget() clears an entry whose item is gone.
 */
#include "app/canvas_painter.hpp"

#include "app/canvas_raster.hpp"
#include "model/assets.hpp"
#include "render/svg_p.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

namespace lumbra {

namespace {

// Whole units are far below a pixel at the zoom levels where outlines are simplified.
void appendRounded(std::string& out, double v) {
  // Non-finite values are written as 0, so the path data stays parseable.
  appendShortestNumber(out, std::isfinite(v) ? std::round(v) : 0);
}

void moveTo(std::string& d, char op, Point p) {
  // No space before the command letter, because the letter itself separates a point from the
  // previous number.
  d += op;
  appendRounded(d, p.x);
  d += ' ';
  appendRounded(d, p.y);
}

ShapeUiState uiStateOf(const Shape& s, const CanvasMarks& marks) {
  ShapeUiState ui;
  ui.selected = marks.selected.contains(s.id);
  // onlySelected holds only when this shape is the whole selection.
  ui.onlySelected = ui.selected && marks.selected.size() == 1;
  ui.editingText = marks.editingShapeId == s.id;
  // Cell selection and editing belong only to the table named by cellShapeId.
  if (marks.cellShapeId == s.id) {
    ui.cells.selected = marks.selectedCell;
    ui.cells.editing = marks.editingCell;
  }
  return ui;
}

std::string simplePaint(const std::optional<std::string>& colour, const RenderHooks* hooks,
                        std::string_view fallback) {
  // Absent or empty colours and url(...) paint references fall back to the given variable; the
  // rest go through the colour-token hook when one is set.
  if (!colour || colour->empty() || colour->starts_with("url(")) return std::string(fallback);
  return hooks && hooks->colorToken ? hooks->colorToken(*colour) : *colour;
}

// The points of a connector's straight runs: its ends (attached ends at the centre of their
// shape, `from` and `to` as the scene resolved them) and waypoints; empty when an end cannot be
// resolved.
std::vector<Point> simplifiedConnectorPoints(const Connector& c, const Shape* from, const Shape* to) {
  auto endPoint = [&](const Endpoint& e, const Shape* shape) -> std::optional<Point> {
    // An attached end uses the centre of its shape's unrotated box; when that shape is unresolved,
    // the connector yields no points at all.
    if (e.shapeEnd()) {
      if (!shape) return std::nullopt;
      return centreOf(boxOf(*shape));
    }
    if (const FreeEnd* free = e.freeEnd()) return free->at;
    return std::nullopt;
  };
  const auto a = endPoint(c.from, from), b = endPoint(c.to, to);
  if (!a || !b) return {};
  std::vector<Point> pts{*a};
  if (c.waypoints) pts.insert(pts.end(), c.waypoints->begin(), c.waypoints->end());
  pts.push_back(*b);
  return pts;
}

std::string simplifiedConnector(const Connector& c, const Shape* from, const Shape* to) {
  const std::vector<Point> pts = simplifiedConnectorPoints(c, from, to);
  std::string d;
  // No points give empty path data, and item treats that as drawing nothing.
  for (std::size_t i = 0; i < pts.size(); ++i) moveTo(d, i == 0 ? 'M' : 'L', pts[i]);
  return d;
}

// The corners of a simplified outline (rectangle or diamond, rotated) into `out`; an ellipse as a
// polygon of `ellipseCorners` corners.
void simplifiedCorners(const Shape& s, int ellipseCorners, std::vector<Point>& out) {
  const Box b = normalizedBox(boxOf(s));
  const Point c = centreOf(b);
  const double r = effectiveRotation(s);
  // Rotation is about the box centre; an r of 0 skips the rotation call.
  auto at = [&](double x, double y) { return r == 0 ? Point{x, y} : rotatePoint({x, y}, c, r); };
  out.clear();
  // ellipseCorners must be positive on this branch; simplifiedOutline passes 0 only for shapes
  // that are not ellipses.
  if (s.kind == ShapeKind::Ellipse) {
    // Points of the unit circle by repeated rotation: one sine and cosine per ellipse.
    const double step = 2 * std::numbers::pi / ellipseCorners;
    const double cosStep = std::cos(step), sinStep = std::sin(step);
    double ux = 1, uy = 0;
    for (int k = 0; k < ellipseCorners; ++k) {
      // Starts at the rightmost point (angle 0). With 8 corners each step turns 45 degrees, so the
      // fifth corner is the leftmost.
      out.push_back(at(c.x + b.w / 2 * ux, c.y + b.h / 2 * uy));
      const double nx = ux * cosStep - uy * sinStep;
      uy = ux * sinStep + uy * cosStep;
      ux = nx;
    }
  } else if (s.kind == ShapeKind::Diamond) {
    // The midpoints of the top, right, bottom and left edges.
    out = {at(c.x, b.y), at(b.x + b.w, c.y), at(c.x, b.y + b.h), at(b.x, c.y)};
  } else {
    // Any kind other than ellipse and diamond is drawn as its box corners, clockwise from
    // top-left.
    out = {at(b.x, b.y), at(b.x + b.w, b.y), at(b.x + b.w, b.y + b.h), at(b.x, b.y + b.h)};
  }
}

// A colour of the simplified drawing as tile pixels; nothing for "none" and transparent paint.
std::optional<Rgba8> tileColour(const std::string& paint, Theme theme) {
  // A colour that colorToRgb cannot turn into RGB is also not painted.
  if (paint == "none" || paint == "transparent") return std::nullopt;
  const std::optional<Rgb> rgb = colorToRgb(paint, theme);
  if (!rgb) return std::nullopt;
  // Channels are rounded and clamped to 0..255, and alpha is set to 255 (opaque).
  const auto byte = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
  return Rgba8{byte(rgb->r), byte(rgb->g), byte(rgb->b), 255};
}

} // namespace

ConnectorPaint connectorPaint(const Connector& c, const RenderHooks* hooks) {
  ConnectorPaint paint;
  // Without a stroke of its own, the paint keeps ConnectorPaint's default.
  if (c.stroke) paint.stroke = hooks && hooks->colorToken ? hooks->colorToken(*c.stroke) : *c.stroke;
  return paint;
}

std::string simplifiedOutline(const Shape& s) {
  // Groups yield empty data, which item turns into an empty fragment.
  if (s.kind == ShapeKind::Group) return {};
  std::string d;
  if (s.kind == ShapeKind::Ellipse) {
    // Two arcs; rotation turns the ellipse about its centre.
    const Box b = normalizedBox(boxOf(s));
    const Point c = centreOf(b);
    const double r = effectiveRotation(s);
    auto at = [&](double x, double y) { return r == 0 ? Point{x, y} : rotatePoint({x, y}, c, r); };
    // Starts at the leftmost point, then draws one arc to the rightmost and one back, since a
    // single SVG arc whose ends coincide draws nothing.
    moveTo(d, 'M', at(b.x, c.y));
    for (int half = 0; half < 2; ++half) {
      d += 'A';
      appendRounded(d, b.w / 2);
      d += ' ';
      appendRounded(d, b.h / 2);
      d += ' ';
      // The arc's axis rotation is the shape's rotation, so the radii stay along the shape's own
      // axes.
      appendRounded(d, r);
      d += " 1 0 ";
      const Point to = at(half == 0 ? b.x + b.w : b.x, c.y);
      appendRounded(d, to.x);
      d += ' ';
      appendRounded(d, to.y);
    }
    d += 'z';
    return d;
  }
  std::vector<Point> corners;
  simplifiedCorners(s, 0, corners);
  for (std::size_t i = 0; i < corners.size(); ++i) moveTo(d, i == 0 ? 'M' : 'L', corners[i]);
  d += 'z';
  return d;
}

const std::string& CanvasPainter::item(const CanvasScene& scene, ItemHandle h, Detail detail,
                                       const CanvasLook& look, const CanvasMarks& marks) {
  // The memo grows to the highest handle asked for, and the returned string lives inside it.
  if (memo_.size() <= h) memo_.resize(h + 1);
  Entry& e = memo_[h];
  const SceneItem& it = scene.item(h);
  const ShapeLookup& lookup = scene.lookup();

  if (it.kind == ItemKind::Shape) {
    const Shape& s = *it.shape;
    const ShapePtr icon = s.kind == ShapeKind::Container ? anchoredIcon(s, lookup) : nullptr;
    const ShapeUiState ui = uiStateOf(s, marks);
    // Records are compared by pointer, so a sync that swaps in an equal copy still redraws. A
    // default entry has a null record and never matches.
    if (e.record == it.shape && e.dependA == icon && e.ui == ui && e.detail == detail &&
        e.generation == look.generation)
      return e.svg;
    // Overwriting the entry clears the previous drawing before the new one is made.
    e = Entry{it.shape, icon, nullptr, ui, ui.selected, ui.editingText, detail, look.generation, {}};
    if (detail == Detail::Full) {
      RenderContext ctx;
      ctx.theme = look.theme;
      ctx.assets = look.assets;
      ctx.animate = look.animate;
      ctx.readOnly = look.readOnly;
      ctx.hooks = look.hooks;
      e.svg = renderShape(s, ctx, ShapeInputs{icon, ui});
    } else {
      const std::string d = simplifiedOutline(s);
      // Groups give empty path data and leave the fragment empty.
      if (!d.empty()) {
        e.svg = "<g";
        svg::attr(e.svg, "data-shape-id", s.id);
        e.svg += "><path";
        svg::attr(e.svg, "d", d);
        svg::attr(e.svg, "fill", simplePaint(s.fill, look.hooks, "var(--paper)"));
        // At this detail, selection shows only in the stroke colour.
        svg::attr(e.svg, "stroke",
                  ui.selected ? "var(--refined)" : simplePaint(s.stroke, look.hooks, "var(--ink)"));
        // non-scaling-stroke keeps the line one screen pixel wide at every zoom.
        e.svg += " stroke-width=\"1\" vector-effect=\"non-scaling-stroke\"/></g>";
      }
    }
    return e.svg;
  }

  const Connector& c = *it.connector;
  const ShapePtr& from = it.fromShape;
  const ShapePtr& to = it.toShape;
  const bool selected = marks.selected.contains(c.id);
  const bool editing = marks.editingConnectorId == c.id;
  // End shapes are compared by pointer too, so a replaced end-shape record redraws the connector.
  if (e.record == it.connector && e.dependA == from && e.dependB == to && e.selected == selected &&
      e.editing == editing && e.detail == detail && e.generation == look.generation)
    return e.svg;
  e = Entry{it.connector, from, to, {}, selected, editing, detail, look.generation, {}};
  if (detail == Detail::Full) {
    ConnectorRenderOptions options;
    options.selected = selected;
    options.editingLabel = editing;
    options.forCanvas = true;
    e.svg = connectorSvg(c, lookup, connectorPaint(c, look.hooks), options);
  } else {
    const std::string d = simplifiedConnector(c, from.get(), to.get());
    if (!d.empty()) {
      e.svg = "<path";
      svg::attr(e.svg, "data-connector-id", c.id);
      svg::attr(e.svg, "d", d);
      svg::attr(e.svg, "stroke", selected ? "var(--refined)" : connectorPaint(c, look.hooks).stroke);
      e.svg += " fill=\"none\" stroke-width=\"1\" vector-effect=\"non-scaling-stroke\"/>";
    }
  }
  return e.svg;
}

std::string CanvasPainter::tile(const CanvasScene& scene, std::span<const ItemHandle> items,
                                const CanvasLook& look, Point origin, double scale, int pixels) const {
  IndexedRaster raster(pixels, pixels);
  // Paints are resolved once per tile, by the colour as the record holds it: a diagram uses a
  // handful of them.
  std::map<std::string, std::optional<std::uint8_t>, std::less<>> indices;
  // Keyed by the colour as written, or by the fallback when it is absent. A colour that resolves
  // to nothing is cached as nothing and not parsed again.
  const auto indexOf = [&](const std::optional<std::string>& colour, std::string_view fallback) {
    const std::string_view raw = colour ? std::string_view(*colour) : fallback;
    auto found = indices.find(raw);
    if (found == indices.end()) {
      std::optional<std::uint8_t> index;
      // Palette indices are spent only on colours that resolve.
      if (auto c = tileColour(simplePaint(colour, look.hooks, fallback), look.theme))
        index = raster.colour(*c);
      found = indices.emplace(std::string(raw), index).first;
    }
    return found->second;
  };
  // Reused for every item, so the point buffer is not reallocated per shape.
  std::vector<Point> pts;
  const auto toPixels = [&](std::vector<Point>& points) {
    // Diagram units to tile pixels: with origin (100, 200) and scale 0.25, the point (140, 200)
    // lands at pixel (10, 0).
    for (Point& p : points) p = {(p.x - origin.x) * scale, (p.y - origin.y) * scale};
  };
  for (ItemHandle h : items) {
    const SceneItem& it = scene.item(h);
    if (it.kind == ItemKind::Shape) {
      const Shape& s = *it.shape;
      // Groups have no outline, and items hidden by the layer mode are skipped.
      if (s.kind == ShapeKind::Group || !shapeVisible(s, look.layers)) continue;
      // An ellipse gets a corner for about every two pixels of its outline.
      const double across = std::max(std::abs(s.w), std::abs(s.h)) * scale;
      // A shape 40 units across at scale 0.5 is 20 pixels, giving 32 corners about two pixels
      // apart on a 63-pixel outline. Tiny ellipses keep 8 corners and huge ones at most 128.
      simplifiedCorners(s, std::clamp(static_cast<int>(across * 1.6), 8, 128), pts);
      toPixels(pts);
      // The fill goes first so the outline is drawn over its edge.
      if (auto fill = indexOf(s.fill, "var(--paper)")) raster.fillPolygon(pts, *fill);
      if (auto stroke = indexOf(s.stroke, "var(--ink)")) {
        // The outline half a pixel inside, on the fill's outermost pixels: a corner on a pixel
        // edge would otherwise land on the pixel past the fill (a spur below an ellipse).
        const Point c = centreOf(normalizedBox(boxOf(s)));
        const Point cp{(c.x - origin.x) * scale, (c.y - origin.y) * scale};
        for (Point& p : pts) {
          // With the centre at x 10, a corner at 16 moves to 15.5 and one at 4 moves to 4.5;
          // coordinates within half a pixel of the centre stay put.
          p.x += p.x > cp.x + 0.5 ? -0.5 : p.x < cp.x - 0.5 ? 0.5 : 0;
          p.y += p.y > cp.y + 0.5 ? -0.5 : p.y < cp.y - 0.5 ? 0.5 : 0;
        }
        raster.polyline(pts, true, *stroke);
      }
    } else {
      if (!connectorVisible(*it.connector, look.layers, it.fromShape.get(), it.toShape.get())) continue;
      // An unresolvable connector gives no points, and polyline draws nothing for an empty list.
      pts = simplifiedConnectorPoints(*it.connector, it.fromShape.get(), it.toShape.get());
      toPixels(pts);
      if (auto stroke = indexOf(it.connector->stroke, "var(--ink)")) raster.polyline(pts, false, *stroke);
    }
  }
  // An empty tile is left out of the page rather than sent as a transparent picture.
  if (!raster.drawn()) return {};
  std::string out = "<image";
  svg::attr(out, "width", pixels);
  svg::attr(out, "height", pixels);
  out += " href=\"data:image/png;base64,";
  out += encodeBase64(raster.png());
  out += "\"/>";
  return out;
}

void CanvasPainter::forget(ItemHandle h) {
  // Handles the memo never reached are ignored; the reset releases the record and the end shapes
  // the entry held.
  if (h < memo_.size()) memo_[h] = Entry{};
}

} // namespace lumbra
