// Connector drawing: one connector as an SVG group (stroke and dash, the nine markers, two-way
// double lines, flow animation classes, line jumps, middle and end labels, hit stroke, selection
// highlight), the line jumps of a whole diagram, and the hit areas the canvas uses.
//
// Colours come in as plain CSS values (token references such as "var(--ink)" or resolved
// colours); resolving tokens is the renderer's business.
#pragma once

#include "connectors/routing.hpp"

#include <unordered_map>

namespace lumbra {

/// The paints a connector is drawn with.
struct ConnectorPaint {
  std::string stroke = "var(--ink)"; // the connector's token-resolved `stroke`, else `--ink`
  std::string paper = "var(--paper)";
  std::string refined = "var(--refined)";
  std::string inkMuted = "var(--ink-muted)";
  std::string monoFont = "var(--font-mono)";
  std::string bodyFont = "var(--font-body)";
  bool operator==(const ConnectorPaint&) const = default;
};

/// An arc-length interval of a stroke where it jumps over another line.
struct JumpInterval {
  double start = 0, end = 0;
  bool operator==(const JumpInterval&) const = default;
};
/// One list per stroke of the connector's line item.
using ConnectorJumps = std::vector<std::vector<JumpInterval>>;
using JumpMap = std::unordered_map<std::string, ConnectorJumps>;

struct ConnectorRenderOptions {
  bool selected = false;
  bool editingLabel = false; // the middle label is being edited: not drawn
  const ConnectorJumps* jumps = nullptr;
  const AnchorHooks* hooks = nullptr; // how ends anchor on notation symbols and racks (none: plain)
  /// Drawn for the editor's canvas, where every element costs the browser work on each repaint:
  /// markers in place at the line's ends instead of as <marker> elements (each would be a layer
  /// of its own to compose), an open arrow or a slash in the line's own path when the line is
  /// solid, and no wide hit stroke (the engine finds what is under the pointer).
  bool forCanvas = false;
};

// ---- derived values --------------------------------------------------------------------------
[[nodiscard]] bool isTwoWay(const Connector& c);
[[nodiscard]] bool isAnimated(const Connector& c);
[[nodiscard]] bool hops(const Connector& c);
/// ± d of the two lines of a two-way connector: max(2, a + 2).
[[nodiscard]] double twoWayOffset(const Connector& c);
[[nodiscard]] StrokeStyle effectiveStyle(const Connector& c);
/// "5 3", "0 4a" or "" (solid).
[[nodiscard]] std::string dashArray(StrokeStyle style, double width);
[[nodiscard]] double markerSize(const Connector& c, bool atFrom);
/// The marker's reference x in its 10 × 10 box.
[[nodiscard]] double markerRefX(Marker m, double width, double size, bool tipAligned);
/// The SVG <marker> element.
[[nodiscard]] std::string markerSvg(const std::string& id, Marker m, double width, double size,
                                    bool tipAligned, std::optional<double> angle,
                                    const ConnectorPaint& paint);
/// The marker's shapes drawn where a <marker> would put them: its reference point on `vertex`,
/// turned by `angle` degrees.
[[nodiscard]] std::string placedMarkerSvg(Marker m, double width, double size, bool tipAligned, Point vertex,
                                          double angle, const ConnectorPaint& paint);
/// The marker orientation at the end (or start) of a polyline, in degrees, pointing away from the
/// line; nothing when no segment is usable.
[[nodiscard]] std::optional<double> markerAngle(std::span<const Point> pts, bool atStart, double length);

/// The SVG group of one connector; "" when an end cannot be resolved.
[[nodiscard]] std::string connectorSvg(const Connector& c, const ShapeLookup& shapes,
                                       const ConnectorPaint& paint,
                                       const ConnectorRenderOptions& options = {});

/// The flow-animation style rules (keyframes and the four classes, off under reduced motion).
[[nodiscard]] std::string_view flowAnimationCss();
/// The dash offset of a flow class at time t seconds (frame capture).
[[nodiscard]] std::optional<double> flowDashOffset(std::string_view flowClass, double t);

/// Path data along a polyline that jumps over the given (sorted) intervals with half circles;
/// corners cut with radius r (0: none).
[[nodiscard]] std::string jumpPathData(std::span<const Point> pts, std::span<const JumpInterval> jumps,
                                       double r);

/// Connector SVG memoised per input identity: the same connector record, end shape records,
/// selection, jumps, paint, hooks and silhouette epoch give the stored string without drawing
/// again. One entry per connector id; `prune` lets the entries of connectors that are gone go.
class ConnectorSvgCache {
public:
  [[nodiscard]] const std::string& get(const ConnectorPtr& c, const ShapeLookup& shapes,
                                       const ConnectorPaint& paint,
                                       const ConnectorRenderOptions& options = {});
  /// Keeps only the entries of `live` connectors (by id).
  void prune(ConnectorView live);
  void clear() { entries_.clear(); }
  [[nodiscard]] std::size_t size() const { return entries_.size(); }

private:
  struct Entry {
    ConnectorPtr connector;
    ShapePtr from, to;
    ConnectorPaint paint;
    bool selected = false, editingLabel = false;
    ConnectorJumps jumps;
    const AnchorHooks* hooks = nullptr;
    std::uint64_t epoch = 0;
    std::string svg;
  };
  std::unordered_map<std::string, Entry> entries_;
};

// ---- line jumps ------------------------------------------------------------------------------
struct LineItem {
  ConnectorPtr connector;
  std::vector<std::vector<Point>> strokes; // route points, then the two offsets of a two-way connector
  double width = 1.25;
};
[[nodiscard]] std::optional<LineItem> lineItem(const ConnectorPtr& c, const ShapeLookup& shapes,
                                               const AnchorHooks& hooks = noAnchorHooks());

/// Line items reused while the connector record, its two end shapes, the hooks and the silhouette
/// epoch stay. One entry per connector id; `prune` lets the entries of connectors that are gone go.
class LineItemCache {
public:
  [[nodiscard]] std::optional<LineItem> get(const ConnectorPtr& c, const ShapeLookup& shapes,
                                            const AnchorHooks& hooks = noAnchorHooks());
  /// Keeps only the entries of `live` connectors (by id).
  void prune(ConnectorView live);
  [[nodiscard]] std::size_t size() const { return entries_.size(); }

private:
  struct Entry {
    ConnectorPtr connector;
    ShapePtr from, to;
    const AnchorHooks* hooks = nullptr;
    std::uint64_t epoch = 0;
    std::optional<LineItem> item;
  };
  std::unordered_map<std::string, Entry> entries_;
};

inline constexpr long kJumpBudget = 500'000;
/// Jump intervals of every hopping connector; empty when none hops or the budget runs out.
[[nodiscard]] JumpMap lineJumps(std::span<const LineItem> items, long budget = kJumpBudget);

// ---- whole diagram ---------------------------------------------------------------------------
/// Every drawable connector of a diagram in draw order (z, then list order) with line jumps.
/// `paintOf` gives each connector's paint (default: the stroke as given, else "var(--ink)").
[[nodiscard]] std::string connectorsSvg(ConnectorView connectors, const ShapeLookup& shapes,
                                        const std::function<ConnectorPaint(const Connector&)>& paintOf = {},
                                        const IdSet& selected = {},
                                        const AnchorHooks& hooks = noAnchorHooks());

/// The connectors of a diagram that are visible in the layer mode, drawn as above. Connectors
/// whose ends cannot be resolved are left out.
[[nodiscard]] std::string
diagramConnectorsSvg(const Diagram& diagram, LayerMode mode,
                     const std::function<ConnectorPaint(const Connector&)>& paintOf = {},
                     const IdSet& selected = {}, const AnchorHooks& hooks = noAnchorHooks());

// ---- hit areas -------------------------------------------------------------------------------
/// The polyline a connector is hit along (curved: the sampled curve; orthogonal: the route
/// points; otherwise from, waypoints, to), without marker insets.
[[nodiscard]] std::vector<Point> hitPolyline(const Connector& c, const ShapeLookup& shapes,
                                             const AnchorHooks& hooks = noAnchorHooks());
[[nodiscard]] double distanceToPolyline(Point p, std::span<const Point> pts);
/// The topmost connector (last in the list) within 10/zoom of the point.
[[nodiscard]] ConnectorPtr connectorAt(Point p, ConnectorView connectors, const ShapeLookup& shapes,
                                       double zoom, double radius = 10,
                                       const AnchorHooks& hooks = noAnchorHooks());
/// The middle label's box around its point (half-width characters·3.5 + 6, half-height 9).
[[nodiscard]] std::optional<Box> labelBox(const Connector& c, const ShapeLookup& shapes,
                                          const AnchorHooks& hooks = noAnchorHooks());
/// The handle point of each segment of the route (nothing for segments shorter than 28).
[[nodiscard]] std::vector<std::optional<Point>> segmentHandlePoints(std::span<const Point> route,
                                                                    const std::optional<Box>& label);

/// A handle of a selected connector under the pointer.
struct ConnectorHandle {
  enum class Kind : std::uint8_t { FromEnd, ToEnd, Waypoint, Segment };
  Kind kind = Kind::FromEnd;
  std::size_t index = 0; // the waypoint or segment index
  Point at;
};
/// End handles (9/zoom around each drawn end) first, then waypoint handles (7/zoom, not on
/// orthogonal routes), then segment handles (5/zoom around each segment's handle point).
[[nodiscard]] std::optional<ConnectorHandle> connectorHandleAt(Point p, const Connector& c,
                                                               const ShapeLookup& shapes, double zoom,
                                                               const AnchorHooks& hooks = noAnchorHooks());

} // namespace lumbra
