#include "app/canvas_painter.hpp"

#include "render/svg_p.hpp"

#include <cmath>
#include <map>

namespace lumbra {

namespace {

// Whole units are far below a pixel at the zoom levels where outlines are simplified.
void appendRounded(std::string& out, double v) { appendShortestNumber(out, std::isfinite(v) ? std::round(v) : 0); }

void moveTo(std::string& d, char op, Point p, const OutlineFrame& f) {
  d += op;
  appendRounded(d, (p.x - f.origin.x) * f.scale);
  d += ' ';
  appendRounded(d, (p.y - f.origin.y) * f.scale);
}

ShapeUiState uiStateOf(const Shape& s, const CanvasMarks& marks) {
  ShapeUiState ui;
  ui.selected = marks.selected.contains(s.id);
  ui.onlySelected = ui.selected && marks.selected.size() == 1;
  ui.editingText = marks.editingShapeId == s.id;
  if (marks.cellShapeId == s.id) {
    ui.cells.selected = marks.selectedCell;
    ui.cells.editing = marks.editingCell;
  }
  return ui;
}

std::string simplePaint(const std::optional<std::string>& colour, const RenderHooks* hooks,
                        std::string_view fallback) {
  if (!colour || colour->empty() || colour->starts_with("url(")) return std::string(fallback);
  return hooks && hooks->colorToken ? hooks->colorToken(*colour) : *colour;
}

// Straight runs through a connector's ends and waypoints (attached ends at their shape's centre).
std::string simplifiedConnector(const Connector& c, const ShapeLookup& lookup, const OutlineFrame& frame = {}) {
  std::vector<Point> pts;
  auto endPoint = [&](const Endpoint& e) -> std::optional<Point> {
    if (const ShapeEnd* attached = e.shapeEnd()) {
      auto found = lookup.find(attached->shape);
      if (found == lookup.end()) return std::nullopt;
      return centreOf(boxOf(*found->second));
    }
    if (const FreeEnd* free = e.freeEnd()) return free->at;
    return std::nullopt;
  };
  const auto a = endPoint(c.from), b = endPoint(c.to);
  if (!a || !b) return {};
  pts.push_back(*a);
  if (c.waypoints) pts.insert(pts.end(), c.waypoints->begin(), c.waypoints->end());
  pts.push_back(*b);
  std::string d;
  for (std::size_t i = 0; i < pts.size(); ++i) moveTo(d, i == 0 ? 'M' : 'L', pts[i], frame);
  return d;
}

} // namespace

ConnectorPaint connectorPaint(const Connector& c, const RenderHooks* hooks) {
  ConnectorPaint paint;
  if (c.stroke) paint.stroke = hooks && hooks->colorToken ? hooks->colorToken(*c.stroke) : *c.stroke;
  return paint;
}

std::string simplifiedOutline(const Shape& s, const OutlineFrame& frame) {
  if (s.kind == ShapeKind::Group) return {};
  const Box b = normalizedBox(boxOf(s));
  const Point c = centreOf(b);
  const double r = effectiveRotation(s);
  auto at = [&](double x, double y) { return r == 0 ? Point{x, y} : rotatePoint({x, y}, c, r); };
  std::string d;
  if (s.kind == ShapeKind::Ellipse) {
    // Two arcs; rotation turns the ellipse about its centre.
    const double rx = b.w / 2, ry = b.h / 2;
    moveTo(d, 'M', at(b.x, c.y), frame);
    for (int half = 0; half < 2; ++half) {
      d += 'A';
      appendRounded(d, rx * frame.scale);
      d += ' ';
      appendRounded(d, ry * frame.scale);
      d += ' ';
      appendRounded(d, r);
      d += " 1 0 ";
      const Point to = at(half == 0 ? b.x + b.w : b.x, c.y);
      appendRounded(d, (to.x - frame.origin.x) * frame.scale);
      d += ' ';
      appendRounded(d, (to.y - frame.origin.y) * frame.scale);
    }
    d += 'z';
    return d;
  }
  std::vector<Point> corners;
  if (s.kind == ShapeKind::Diamond)
    corners = {at(c.x, b.y), at(b.x + b.w, c.y), at(c.x, b.y + b.h), at(b.x, c.y)};
  else
    corners = {at(b.x, b.y), at(b.x + b.w, b.y), at(b.x + b.w, b.y + b.h), at(b.x, b.y + b.h)};
  for (std::size_t i = 0; i < corners.size(); ++i) moveTo(d, i == 0 ? 'M' : 'L', corners[i], frame);
  d += 'z';
  return d;
}

const std::string& CanvasPainter::item(const CanvasScene& scene, ItemHandle h, Detail detail,
                                       const CanvasLook& look, const CanvasMarks& marks) {
  if (memo_.size() <= h) memo_.resize(h + 1);
  Entry& e = memo_[h];
  const SceneItem& it = scene.item(h);
  const ShapeLookup& lookup = scene.lookup();

  if (it.kind == ItemKind::Shape) {
    const Shape& s = *it.shape;
    const ShapePtr icon = s.kind == ShapeKind::Container ? anchoredIcon(s, lookup) : nullptr;
    const ShapeUiState ui = uiStateOf(s, marks);
    if (e.record == it.shape && e.dependA == icon && e.ui == ui && e.detail == detail &&
        e.generation == look.generation)
      return e.svg;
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
      if (!d.empty()) {
        e.svg = "<g";
        svg::attr(e.svg, "data-shape-id", s.id);
        e.svg += "><path";
        svg::attr(e.svg, "d", d);
        svg::attr(e.svg, "fill", simplePaint(s.fill, look.hooks, "var(--paper)"));
        svg::attr(e.svg, "stroke", ui.selected ? "var(--refined)" : simplePaint(s.stroke, look.hooks, "var(--ink)"));
        e.svg += " stroke-width=\"1\" vector-effect=\"non-scaling-stroke\"/></g>";
      }
    }
    return e.svg;
  }

  const Connector& c = *it.connector;
  ShapePtr from, to;
  if (const ShapeEnd* a = c.from.shapeEnd())
    if (auto found = lookup.find(a->shape); found != lookup.end()) from = found->second;
  if (const ShapeEnd* b = c.to.shapeEnd())
    if (auto found = lookup.find(b->shape); found != lookup.end()) to = found->second;
  const bool selected = marks.selected.contains(c.id);
  const bool editing = marks.editingConnectorId == c.id;
  if (e.record == it.connector && e.dependA == from && e.dependB == to && e.selected == selected &&
      e.editing == editing && e.detail == detail && e.generation == look.generation)
    return e.svg;
  e = Entry{it.connector, from, to, {}, selected, editing, detail, look.generation, {}};
  if (detail == Detail::Full) {
    ConnectorRenderOptions options;
    options.selected = selected;
    options.editingLabel = editing;
    e.svg = connectorSvg(c, lookup, connectorPaint(c, look.hooks), options);
  } else {
    const std::string d = simplifiedConnector(c, lookup);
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
                                const CanvasLook& look, Point origin, double scale) const {
  const OutlineFrame frame{origin, scale};
  // One path per (fill, stroke) pair keeps the element count small whatever the item count.
  std::map<std::pair<std::string, std::string>, std::string> shapePaths;
  std::map<std::string, std::string> connectorPaths;
  for (ItemHandle h : items) {
    const SceneItem& it = scene.item(h);
    if (it.kind == ItemKind::Shape) {
      const Shape& s = *it.shape;
      const std::string d = simplifiedOutline(s, frame);
      if (d.empty()) continue;
      shapePaths[{simplePaint(s.fill, look.hooks, "var(--paper)"), simplePaint(s.stroke, look.hooks, "var(--ink)")}] +=
          d;
    } else {
      const Connector& c = *it.connector;
      connectorPaths[connectorPaint(c, look.hooks).stroke] += simplifiedConnector(c, scene.lookup(), frame);
    }
  }
  std::string out;
  for (const auto& [paint, d] : shapePaths) {
    out += "<path";
    svg::attr(out, "d", d);
    svg::attr(out, "fill", paint.first);
    svg::attr(out, "stroke", paint.second);
    out += " stroke-width=\"1\" vector-effect=\"non-scaling-stroke\"/>";
  }
  for (const auto& [stroke, d] : connectorPaths) {
    if (d.empty()) continue;
    out += "<path";
    svg::attr(out, "d", d);
    svg::attr(out, "stroke", stroke);
    out += " fill=\"none\" stroke-width=\"1\" vector-effect=\"non-scaling-stroke\"/>";
  }
  return out;
}

void CanvasPainter::forget(ItemHandle h) {
  if (h < memo_.size()) memo_[h] = Entry{};
}

} // namespace lumbra
