// Shape outlines: regular polygons and stars, the seventeen presets (cloud and callout included),
// free vertices, the callout tail and its editing, the note fold, icon/image frames, the table
// grid with its divider drag and insert buttons, freehand smoothing, and the basic shape catalogue.
#pragma once

#include "geometry/primitives.hpp"

#include <string_view>

namespace lumbra {

/// The corner radius a kind is drawn with: `cornerRadius` or the kind's default (rect 4, service 8,
/// text 4, group 6, container 6, table 2, others 0), clamped to 0..min(w, h)/2.
[[nodiscard]] double cornerRadiusOf(const Shape& s);
/// The diamond through the four side midpoints, clockwise from the top.
[[nodiscard]] std::vector<Point> diamondOutline(const Box& box);

struct Outline {
  std::vector<Point> points; // closed: the last point joins the first
  bool evenOdd = false;      // free vertices fill by the even-odd rule
};

/// The outline of a polygon shape: free vertices, a preset, or a regular polygon / star. Unknown
/// presets give an empty outline.
[[nodiscard]] Outline polygonOutline(const Shape& s);
/// The normalised (0..1) vertex list of a table preset; empty for "cloud", "callout",
/// "semicircle" and unknown names. `box` is needed by "capsule" only.
[[nodiscard]] std::vector<Point> presetVertices(std::string_view preset, double w = 1, double h = 1);
/// The most corners a regular polygon is drawn with: a file may ask for any number, and beyond
/// this the outline is a circle on screen anyway while the point list would grow without end.
inline constexpr int kMaxPolygonSides = 1024;
/// n-gon or star (2n points) stretched to fill the box exactly; n = round(sides) within
/// 3..kMaxPolygonSides, 3 when not finite.
[[nodiscard]] std::vector<Point> regularPolygon(const Box& box, double sides, bool star);
/// The cloud's outline in the box, built from its eight circles.
[[nodiscard]] std::vector<Point> cloudOutline(const Box& box);
/// The semicircle's sample points (a half ellipse standing on the bottom edge).
[[nodiscard]] std::vector<Point> semicircleOutline(const Box& box);
/// SVG path data of a polygon shape ("" when nothing is drawn); the semicircle is an arc.
[[nodiscard]] std::string polygonPathData(const Shape& s);
/// A closed path through points: "M x y L ... Z" ("" for fewer than 3 points).
[[nodiscard]] std::string closedPathData(std::span<const Point> pts);

// ---- callout ---------------------------------------------------------------------------------
enum class Side : std::uint8_t { Top, Right, Bottom, Left };
[[nodiscard]] std::string_view toString(Side s);
[[nodiscard]] Side parseSide(std::string_view s, Side fallback = Side::Bottom);

struct CalloutParams {
  Side side = Side::Bottom;
  double position = 0.3, tip = 0.24, length = 24, width = 28;
};
[[nodiscard]] CalloutParams calloutParams(const Shape& s);

struct CalloutGeometry {
  std::vector<Point> outline;
  Box body;
  Point tip, base;
};
[[nodiscard]] CalloutGeometry calloutGeometry(const Box& box, const CalloutParams& p);

enum class CalloutHandle : std::uint8_t { Tip, Base };
/// Dragging a tail handle to `q` (in the shape's unrotated, unflipped frame; see
/// calloutPointerToFrame): the patch {callout, x, y, w, h} that keeps the body still on screen.
[[nodiscard]] Fields editCalloutTail(const Shape& s, CalloutHandle handle, Point q);
/// A screen (canvas) point into the frame `editCalloutTail` works in.
[[nodiscard]] Point calloutPointerToFrame(const Shape& s, Point world);

// ---- table -----------------------------------------------------------------------------------
struct TableGrid {
  std::vector<double> rowEdges; // rows + 1 values from y to y + h
  std::vector<double> colEdges; // cols + 1 values from x to x + w
  [[nodiscard]] int rows() const { return static_cast<int>(rowEdges.size()) - 1; }
  [[nodiscard]] int cols() const { return static_cast<int>(colEdges.size()) - 1; }
};
/// The most rows (and columns) a table has: the file's count is outside input, and the grid,
/// its drawing and its edits allocate per row and column.
inline constexpr int kMaxTableCount = 1000;
/// max(1, floor(value)) up to kMaxTableCount, 3 when absent or not finite.
[[nodiscard]] int tableCount(const std::optional<double>& v);
/// Weights: finite positive entries, else 1.
[[nodiscard]] std::vector<double> tableWeights(const std::optional<std::vector<double>>& given, int count);
[[nodiscard]] TableGrid tableGrid(const Shape& table);
struct CellIndex {
  int row = 0, col = 0;
  bool operator==(const CellIndex&) const = default;
};
/// The cell under a canvas point (clamped to the grid).
[[nodiscard]] CellIndex tableCellAt(const Shape& table, Point world);
/// The cell's text anchor: its own, else `cellAnchor`, else "center"; outside anchors are "center".
[[nodiscard]] std::string cellAnchorOf(const Shape& table, int row, int col);
/// True for cells of the header row / column (drawn bold with a faint background).
[[nodiscard]] bool isHeaderCell(const Shape& table, int row, int col);
/// Dragging the divider between entries `divider − 1` and `divider` of `weights` by `delta` units
/// (already divided by the zoom) over a grid side of `extent` units: new weights, neither
/// neighbour below 12 units.
[[nodiscard]] std::vector<double> dragTableDivider(std::span<const double> weights, int divider, double delta,
                                                   double extent);

/// An interior divider under a canvas point (within 6 units of the line), or nothing.
struct TableDivider {
  bool row = true; // a line between two rows, else between two columns
  int index = 1;   // between entries index − 1 and index
  bool operator==(const TableDivider&) const = default;
};
[[nodiscard]] std::optional<TableDivider> tableDividerAt(const Shape& table, Point world);
/// Within 24 units around the table (where its insert buttons show while hovered).
[[nodiscard]] bool inTableHoverZone(const Shape& table, Point world);

struct TableInsertButton {
  Point centre; // in the table's unrotated frame
  std::string title;
  bool row = true; // row or column insertion
  int edge = 0;    // the edge index passed to the store
};
/// The "+" buttons at each row edge (left of the table) and column edge (above it).
[[nodiscard]] std::vector<TableInsertButton> tableInsertButtons(const Shape& table);

// ---- note, frames, freehand ------------------------------------------------------------------
struct NoteOutline {
  double fold = 0;
  std::vector<Point> sheet; // from (x + s, y) round to (x, y + s)
  std::vector<Point> foldTriangle;
};
[[nodiscard]] NoteOutline noteOutline(const Box& box);

struct FrameGeometry {
  std::string frame; // "circle" or "square"
  double cornerRadius = 0;
  Box content; // where the icon or image is drawn
};
/// The frame of an icon or image with `frame`, or nothing.
[[nodiscard]] std::optional<FrameGeometry> frameGeometry(const Shape& s);

struct CubicSegment {
  Point from, c1, c2, to;
};
/// Smoothed segments through the points; two points give one straight segment (c1 = from,
/// c2 = to).
[[nodiscard]] std::vector<CubicSegment> freehandSegments(std::span<const Point> pts);
/// SVG path data of a freehand stroke, points relative to the box origin.
[[nodiscard]] std::string freehandPathData(std::span<const Point> pts, Point origin);

// ---- basic shapes ----------------------------------------------------------------------------
struct BasicShape {
  std::string_view id, label;
  ShapeKind kind = ShapeKind::Polygon;
  double w = 120, h = 90;
  std::optional<double> cornerRadius;
  std::optional<std::string_view> preset;
  std::optional<int> sides;
  bool star = false;
};
/// The "Basic Shapes" library, in order.
[[nodiscard]] std::span<const BasicShape> basicShapes();
[[nodiscard]] const BasicShape* findBasicShape(std::string_view id);

/// A shape to create from a drag payload: {basicShapeId} or {kind, polygonPreset, sides, polygonStar}.
struct ShapeDescriptor {
  ShapeKind kind = ShapeKind::Polygon;
  std::optional<std::string> preset;
  std::optional<int> sides;
  bool star = false;
  std::optional<double> cornerRadius;
  double w = 120, h = 90;
};
[[nodiscard]] ShapeDescriptor descriptorOf(const BasicShape& b);
/// Validates an "application/x-lumbra-shape" payload; a bad one writes the diagnostic
/// "basic-shape drop: bad payload" and gives nothing.
[[nodiscard]] std::optional<ShapeDescriptor> parseShapeDragPayload(const Value& payload);
/// A new shape centred on `centre`: fresh id, empty label, the layer, the seed.
[[nodiscard]] ShapePtr newBasicShape(const ShapeDescriptor& d, Point centre, Layer layer, double seed);

} // namespace lumbra
