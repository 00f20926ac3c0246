// Geometric primitives over the document records: boxes, parent chains, coordinates, rotation and
// flips, hit tests, marquee capture, bounds, layers and visibility.
//
// Everything here is a pure function of the records it is given. Patch lists (the result of the
// editing geometry in resize.hpp, box_setting.hpp and arrange.hpp) are defined here too.
#pragma once

#include "model/document.hpp"

#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace lumbra {

/// A box in canvas units. While a resize is in progress `w` and `h` may be negative.
struct Box {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Box&) const = default;
};

/// One entry of a patch list: the id of a shape and only its changed fields, by their file names
/// ("x", "y", "w", "h", "points", "fontSize", "autoSize", "minH", "callout", "rowHeights" ...).
/// Values use the file representation (numbers, booleans, lists of {x, y} maps, maps).
struct PatchEntry {
  std::string id;
  Fields patch;
  bool operator==(const PatchEntry&) const = default;
};
/// Ordered {id, patch} entries, applied by the store in order.
using PatchList = std::vector<PatchEntry>;

/// The number of a patch field, when present and a number.
[[nodiscard]] std::optional<double> patchNumber(const Fields& patch, std::string_view key);

/// A copy of `shape` with the geometric fields of `patch` applied (x, y, w, h, points, fontSize,
/// autoSize, minH, rowHeights, colWidths, callout); other keys are ignored. Used to chain
/// geometric steps and by tests; the store applies patches in general.
[[nodiscard]] Shape applyGeometryPatch(const Shape& shape, const Fields& patch);

// ---- constants -------------------------------------------------------------------------------
inline constexpr double kEdgeBand = 14;
inline constexpr double kGroupPadding = 12;
inline constexpr double kMinShapeSize = 1;
inline constexpr double kContainerIconInset = 12;
inline constexpr double kDefaultArrangeGap = 24;
inline constexpr double kArrangeEpsilon = 1e-8;

// ---- boxes -----------------------------------------------------------------------------------
[[nodiscard]] inline Box boxOf(const Shape& s) { return {s.x, s.y, s.w, s.h}; }
[[nodiscard]] inline Point centreOf(const Box& b) { return {b.x + b.w / 2, b.y + b.h / 2}; }
/// Negative sizes flipped into positive ones: when w < 0, x += w and w = −w (h likewise).
[[nodiscard]] Box normalizedBox(Box b);
/// The smallest box holding both (boxes are normalised first).
[[nodiscard]] Box unionBox(const Box& a, const Box& b);
[[nodiscard]] bool containsPoint(const Box& b, Point p); // inclusive edges, b normalised

// ---- parent chains ---------------------------------------------------------------------------
/// Id → shape, built once from a shape list (the first shape wins when ids repeat).
using ShapeLookup = std::unordered_map<std::string, ShapePtr>;
using IdSet = std::unordered_set<std::string>;
[[nodiscard]] ShapeLookup buildLookup(ShapeView shapes);
/// The start ids plus every shape whose `parent` is in the set, repeated until nothing is added.
[[nodiscard]] IdSet descendantClosure(const IdSet& ids, ShapeView shapes);
/// As descendantClosure, but following only parents of kind "group".
[[nodiscard]] IdSet groupClosure(const IdSet& ids, ShapeView shapes);
/// True when `candidate` is on the parent chain of `id`; stops at the top or at a repeated id.
[[nodiscard]] bool isAncestor(const std::string& id, const std::string& candidate, const ShapeLookup& lookup);
/// Number of parent links above a shape, never following a parent twice.
[[nodiscard]] int depthOf(const Shape& shape, const ShapeLookup& lookup);
/// The anchored icon of a container: its `anchorId` child of kind "icon" or "image", or null.
[[nodiscard]] ShapePtr anchoredIcon(const Shape& container, const ShapeLookup& lookup);

// ---- coordinates -----------------------------------------------------------------------------
struct View {
  Point pan;
  double zoom = 1;
};
[[nodiscard]] Point pointerToElement(Point client, Point elementTopLeft);
/// ((x − pan.x) / zoom, (y − pan.y) / zoom).
[[nodiscard]] Point elementToCanvas(Point p, const View& view);
/// p rotated about c by `degrees` clockwise on screen (y down).
[[nodiscard]] Point rotatePoint(Point p, Point c, double degrees);
/// Rotation in degrees, 0 when absent, non-finite, or the shape is a group.
[[nodiscard]] double effectiveRotation(const Shape& s);
/// Flips, always false for racks, tables, groups and freehand strokes.
[[nodiscard]] bool effectiveFlipH(const Shape& s);
[[nodiscard]] bool effectiveFlipV(const Shape& s);
[[nodiscard]] Point worldToLocal(Point p, const Shape& s);
[[nodiscard]] Point localToWorld(Point p, const Shape& s);
/// Mirrors a point within the shape's box by its effective flips.
[[nodiscard]] Point flipPoint(Point p, const Shape& s);
/// The SVG transform that mirrors a shape's body, or "" when not flipped:
/// "translate(tx ty) scale(sx sy)".
[[nodiscard]] std::string flipTransform(const Shape& s);

// ---- point lists (freehand `points`, relative to the box origin) -----------------------------
[[nodiscard]] std::vector<Point> scalePoints(std::span<const Point> pts, const Box& from, const Box& to);
[[nodiscard]] std::vector<Point> translatePoints(std::span<const Point> pts, const Box& from, const Box& to);
enum class MirrorAxis : std::uint8_t { Horizontal, Vertical };
[[nodiscard]] std::vector<Point> mirrorPoints(std::span<const Point> pts, const Box& box, MirrorAxis axis);
/// A point list as the file value: a list of {x, y} maps.
[[nodiscard]] Value pointsValue(std::span<const Point> pts);

// ---- hit tests -------------------------------------------------------------------------------
[[nodiscard]] bool pointInShape(Point p, const Shape& s);
/// The distance from the (local) point to the shape's box is at most r.
[[nodiscard]] bool nearShape(Point p, const Shape& s, double r);
/// Where a connector started on a shape attaches: inside, and narrow/low or near a side.
[[nodiscard]] bool inEdgeBand(Point p, const Shape& s, double band = kEdgeBand);
/// Even-odd rule over a closed polygon.
[[nodiscard]] bool pointInPolygon(Point p, std::span<const Point> polygon);
[[nodiscard]] double distanceToSegment(Point p, Point a, Point b);

struct MarqueeCapture {
  std::vector<std::string> shapeIds;     // in shape order
  std::vector<std::string> connectorIds; // in connector order
};
[[nodiscard]] MarqueeCapture marqueeCapture(Box marquee, ShapeView shapes, ConnectorView connectors);

// ---- bounds ----------------------------------------------------------------------------------
/// The box around the shapes' unrotated boxes (what fit-to-content frames); nothing for no shapes.
[[nodiscard]] std::optional<Box> shapesBounds(ShapeView shapes);
/// Shape boxes, free connector ends and waypoints; nothing for an empty diagram.
[[nodiscard]] std::optional<Box> diagramBounds(ShapeView shapes, ConnectorView connectors);
/// The axis-aligned box of the rotated shape, centred on its centre.
[[nodiscard]] Box rotatedBoundingBox(const Shape& s);

// ---- visibility ------------------------------------------------------------------------------
[[nodiscard]] bool shapeVisible(const Shape& s, LayerMode mode);
[[nodiscard]] bool connectorVisible(const Connector& c, LayerMode mode, const ShapeLookup& lookup);
/// The same with the end shapes already resolved (null: a free end, or an attached end whose
/// shape is missing).
[[nodiscard]] bool connectorVisible(const Connector& c, LayerMode mode, const Shape* from, const Shape* to);
/// Ids of the visible shapes and connectors.
[[nodiscard]] IdSet visibleIds(const Diagram& d, LayerMode mode);

} // namespace lumbra
