// Connector routes: the ends with marker insets, straight, curved and orthogonal routes (the
// automatic cost search and the two waypoint modes), SVG path data with rounded corners,
// arc-length helpers, segment dragging, and what happens to connectors when shapes are deleted
// or copied without their partners.
#pragma once

#include "connectors/anchors.hpp"

namespace lumbra {

/// The two ends of a route with what the routers need to know about them.
struct RouteEnds {
  Point from, to;
  std::optional<Anchor> fromAnchor, toAnchor;
  double fromRotation = 0, toRotation = 0;
  std::optional<Box> fromBox, toBox; // the attached shapes' unrotated boxes
};

/// The room an attached end leaves for its marker: 2 for "arrow", strokeWidth + 2 for
/// "triangle", 0 otherwise.
[[nodiscard]] double markerInset(Marker marker, double strokeWidth);
[[nodiscard]] double strokeWidthOf(const Connector& c);

/// Resolves both ends and moves attached ends by their insets (towards each other for straight
/// routes, outwards along the anchor's direction otherwise). Nothing when an end is unresolvable.
[[nodiscard]] std::optional<RouteEnds> routeEnds(const Connector& c, const ShapeLookup& shapes,
                                                 double fromInset, double toInset,
                                                 const AnchorHooks& hooks = noAnchorHooks());
/// The same with the insets of the connector's markers (free ends get none).
[[nodiscard]] std::optional<RouteEnds> routeEndsWithMarkers(const Connector& c, const ShapeLookup& shapes,
                                                            const AnchorHooks& hooks = noAnchorHooks());

// ---- orthogonal routing ----------------------------------------------------------------------
struct OrthoEnd {
  Point point;
  std::optional<Box> box;
  std::optional<Side> side; // outward side, when the end has one
};
[[nodiscard]] OrthoEnd fromOrthoEnd(const RouteEnds& e);
[[nodiscard]] OrthoEnd toOrthoEnd(const RouteEnds& e);
/// The side an end leaves by: its outward side, else the side of its box (or of its point)
/// facing `towards`.
[[nodiscard]] Side leavingSide(const OrthoEnd& end, Point towards);

/// The automatic router: stubs of 20, about twenty candidate middles, the cheapest wins.
[[nodiscard]] std::vector<Point> autoOrthogonalRoute(const OrthoEnd& a, const OrthoEnd& b);
/// The cost of an orthogonal path between two ends leaving and arriving by the given sides.
[[nodiscard]] double orthogonalCost(std::span<const Point> path, const OrthoEnd& a, Side aSide,
                                    const OrthoEnd& b, Side bSide);
/// Simplification (locked points stay) and spike removal.
[[nodiscard]] std::vector<Point> cleanOrthogonal(std::span<const Point> pts,
                                                 std::span<const Point> locked = {});
/// Waypoints the route passes through (default mode).
[[nodiscard]] std::vector<Point> waypointOrthogonalRoute(const OrthoEnd& a, const OrthoEnd& b,
                                                         std::span<const Point> waypoints);
/// Waypoints as the bend points of a route edited segment by segment (mode "segments").
[[nodiscard]] std::vector<Point> segmentOrthogonalRoute(const OrthoEnd& a, const OrthoEnd& b,
                                                        std::span<const Point> waypoints);
/// Repeats and straight runs merged with a tolerance.
[[nodiscard]] std::vector<Point> mergeStraightRuns(std::span<const Point> pts,
                                                   double tolerance = kWaypointTolerance);

/// Dragging segment i of an orthogonal route by `movement` with snap distance `snap`; nothing
/// when the route does not change.
[[nodiscard]] std::optional<std::vector<Point>> dragSegment(std::span<const Point> route, std::size_t i,
                                                            Point movement, double snap);

// ---- routes and paths ------------------------------------------------------------------------
/// The polyline of the route (curves sampled at 24 steps per piece).
[[nodiscard]] std::vector<Point> routePoints(const Connector& c, const RouteEnds& e);
/// SVG path data of the route.
[[nodiscard]] std::string routePath(Routing routing, const RouteEnds& e, std::span<const Point> waypoints,
                                    const std::optional<std::string>& waypointMode);
/// A polyline drawn with rounded corners of radius min(r, incoming/2, outgoing/2).
[[nodiscard]] std::string roundedPathData(std::span<const Point> pts, double radius);
[[nodiscard]] std::string polylinePathData(std::span<const Point> pts);
/// The cubic pieces of a curved route.
[[nodiscard]] std::vector<CubicSegment> curvePieces(const RouteEnds& e, std::span<const Point> waypoints);
[[nodiscard]] std::vector<Point> sampleCubics(std::span<const CubicSegment> pieces, int steps);

// ---- arc length ------------------------------------------------------------------------------
[[nodiscard]] std::vector<double> cumulativeLengths(std::span<const Point> pts);
[[nodiscard]] Point pointAtFraction(std::span<const Point> pts, double t);
[[nodiscard]] double fractionOfNearestPoint(std::span<const Point> pts, Point p);
/// Each vertex moved by d along the left normal of its averaged direction.
[[nodiscard]] std::vector<Point> parallelOffset(std::span<const Point> pts, double d);

struct RouteLengthLabel {
  std::string text; // "123.4 px"
  Point at;
  Point normal; // the side the label sits on, pointing upwards (left when vertical)
};
[[nodiscard]] RouteLengthLabel routeLengthLabel(std::span<const Point> pts);

// ---- connectors and shape edits --------------------------------------------------------------
/// Connectors after deleting shapes and connectors: deleted connectors go, ends on deleted shapes
/// become dangling free points where they were drawn, unroutable connectors go. Untouched
/// connectors keep their pointers.
[[nodiscard]] std::vector<ConnectorPtr>
connectorsAfterDeletion(ConnectorView connectors, const ShapeLookup& shapesBefore, const IdSet& deletedShapes,
                        const IdSet& deletedConnectors = {}, const AnchorHooks& hooks = noAnchorHooks());
/// An end as copied without its shape: the shape's unrotated anchor position as a free point.
[[nodiscard]] Endpoint endAfterPartialCopy(const Endpoint& end, const IdSet& copied,
                                           const ShapeLookup& shapes);
/// The box around the resolved ends and the waypoints.
[[nodiscard]] std::optional<Box> connectorBounds(const Connector& c, const ShapeLookup& shapes,
                                                 const AnchorHooks& hooks = noAnchorHooks());
/// The parent a connector should have: a group parent stays; otherwise the visible container
/// (or current parent) holding both ends with the highest effective z (`zOf`, default: list
/// order); nothing when none.
[[nodiscard]] std::optional<std::string>
containerOfConnector(const Connector& c, ShapeView shapes, const ShapeLookup& lookup, LayerMode mode,
                     const std::function<double(const Shape&)>& zOf = {},
                     const AnchorHooks& hooks = noAnchorHooks());

} // namespace lumbra
