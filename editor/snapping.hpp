// Snapping: the rules that turn a rough pointer position into a precise one while the user moves,
// resizes or draws on the canvas. Alignment with other shapes' edges and centres, equal spacing
// between neighbours, size matching, the grid, and the capture of connector ends by anchor ports
// (with latching and dwell arming). Everything here is a pure function of the targets it is given;
// the targets live in a `SnapIndex`, so a search looks at the shapes near the answer, never at
// every shape of the diagram.
#pragma once

#include "connectors/anchors.hpp"
#include "geometry/primitives.hpp"
#include "geometry/resize.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace lumbra {

// ---- constants (screen pixels are divided by the zoom) -----------------------------------------
inline constexpr double kSnapDistancePx = 8;
inline constexpr double kAlignTolerance = 1e-7;
inline constexpr double kSpacingTolerance = 1e-6;
inline constexpr double kResizeEdgeMinSize = 1;   // a snapped edge keeps at least this size
inline constexpr double kResizeSpacingMinSpan = 4; // a spacing snap keeps at least this span
inline constexpr double kGridResizeMinSize = 4;   // a grid-snapped edge keeps at least this size
inline constexpr double kSpacingRotationLimit = 0.01; // degrees: rotated shapes take no part in spacing
inline constexpr int kSpacingNeighbours = 2;          // intervals kept per side of the box
inline constexpr int kCorrectionRounds = 3;
inline constexpr double kAnchorCapturePx = 14;
inline constexpr double kAnchorCaptureMinimumPx = 7;
inline constexpr double kAnchorLatchPx = 22;
inline constexpr double kAnchorTieSlackPx = 4;
inline constexpr double kAnchorDwellPx = 5;
inline constexpr int kAnchorDwellMs = 500;
inline constexpr int kAnchorDwellSnappingMs = 250;
inline constexpr double kCreateMinSize = 8;

/// The grid step at a zoom: 24 below 2, 12 from 2 to below 4, 6 from 4 on.
[[nodiscard]] double gridStep(double zoom);

enum class Axis : std::uint8_t { X, Y };

/// The box a shape takes part in snapping with: its box (for an unframed icon the part its ink
/// covers), turned by its rotation, as the axis-aligned bounding box of the turned rectangle.
[[nodiscard]] Box visualBox(const Shape& s);

/// The shapes a moving set may snap to: `candidates` except the moving shapes, the groups above a
/// moving shape and the shapes below one. `lookup` resolves parents.
[[nodiscard]] std::vector<ShapePtr> snapTargets(std::span<const ShapePtr> candidates, const ShapeLookup& lookup,
                                                const IdSet& movingIds);

// ---- targets and their index -------------------------------------------------------------------

struct SnapTarget {
  std::string id;
  Box box;              // the visual box
  double w = 0, h = 0;  // the plain size (size matching)
  bool spacing = false; // unrotated with a positive size: takes part in equal spacing
};
[[nodiscard]] SnapTarget snapTargetOf(const Shape& s);

/// Targets sorted by their reference values on each axis (alignment), by size (size matching),
/// and filed in a uniform grid (spacing neighbours and overlap tests).
class SnapIndex {
public:
  SnapIndex() = default;
  explicit SnapIndex(std::vector<SnapTarget> targets, double cellSize = 256);

  [[nodiscard]] std::size_t size() const { return targets_.size(); }
  [[nodiscard]] const SnapTarget& operator[](std::size_t i) const { return targets_[i]; }

  struct Reference {
    double value = 0;
    std::uint32_t target = 0;
    bool centre = false;
  };
  /// References on an axis with lo ≤ value ≤ hi, in value order.
  [[nodiscard]] std::span<const Reference> references(Axis axis, double lo, double hi) const;
  /// Targets whose boxes meet `area` (edges included), each once, in no particular order.
  void query(const Box& area, std::vector<std::uint32_t>& out) const;
  /// Targets whose extent on `axis` meets [lo, hi]; any position on the other axis.
  void strip(Axis across, double lo, double hi, std::vector<std::uint32_t>& out) const;
  /// The plain sizes on an axis, sorted.
  [[nodiscard]] std::span<const double> sizes(Axis axis) const { return axis == Axis::X ? widths_ : heights_; }

private:
  [[nodiscard]] std::int64_t cellOf(double v) const;

  std::vector<SnapTarget> targets_;
  std::vector<Reference> refsX_, refsY_;
  std::vector<double> widths_, heights_;
  double cell_ = 256;
  std::unordered_map<std::int64_t, std::vector<std::uint32_t>> grid_;
  std::vector<std::uint32_t> large_;
  std::int64_t minCx_ = 0, maxCx_ = -1, minCy_ = 0, maxCy_ = -1;
  mutable std::vector<std::uint32_t> seen_;
  mutable std::uint32_t stamp_ = 0;
};

// ---- results -----------------------------------------------------------------------------------

/// Where alignment lines are drawn: vertical lines at `vx`, horizontal lines at `hy`.
struct SnapGuides {
  std::vector<double> vx, hy;
  bool operator==(const SnapGuides&) const = default;
};
struct SnapGap {
  double from = 0, to = 0, distance = 0;
  bool operator==(const SnapGap&) const = default;
};
/// A spacing or distance hint: gaps along `axis` ("horizontal" is X) on the line `perp`.
struct SnapHint {
  enum class Kind : std::uint8_t { Equal, Distance };
  Axis axis = Axis::X;
  double perp = 0;
  Kind kind = Kind::Equal;
  std::vector<SnapGap> gaps;
  bool operator==(const SnapHint&) const = default;
};

struct SnapOptions {
  bool shape = true; // shape snapping on and Alt not held
  bool grid = true;  // grid snapping on and Alt not held
  bool lockX = false, lockY = false; // Shift axis lock: the axis keeps offset 0
};

struct MoveSnap {
  double dx = 0, dy = 0;
  SnapGuides guides;
  std::vector<SnapHint> hints;
};
/// Snaps a moving set. `box` is the union of the moving shapes' visual boxes at the raw position,
/// `rawTopLeft` the top-left of the union of their plain boxes (what the grid rounds).
[[nodiscard]] MoveSnap snapMove(const Box& box, Point rawTopLeft, const SnapIndex& targets, double zoom,
                                const SnapOptions& options);

struct SnappedBox {
  Box box;
  SnapGuides guides;
  std::vector<SnapHint> hints;
};
/// Snaps a box resized by `handle` (only its moving edges move). `sizeTargets` holds the sizes
/// to match (usually the same index).
[[nodiscard]] SnappedBox snapResize(const Box& box, const Box& startBox, Handle handle, const SnapIndex& targets,
                                 const SnapIndex& sizeTargets, double zoom, const SnapOptions& options);

struct CreateSnapOptions {
  bool shape = true, grid = true;
  bool square = false;
  double minSize = kCreateMinSize;
};
/// The rectangle of a shape being drawn from `start` to `current`, snapped, normalised.
[[nodiscard]] SnappedBox snapCreateRect(Point start, Point current, const SnapIndex& targets, double zoom,
                                     const CreateSnapOptions& options);

/// A new shape's first corner.
[[nodiscard]] Point snapPoint(Point p, const SnapIndex& targets, double zoom, const SnapOptions& options);

/// What to draw for a box that is already placed.
[[nodiscard]] SnapGuides alignmentGuides(const Box& box, const SnapIndex& targets);
[[nodiscard]] std::vector<SnapHint> spacingHints(const Box& box, const SnapIndex& targets);

// ---- anchor capture ----------------------------------------------------------------------------

struct CapturedAnchor {
  ShapePtr shape;
  Point fraction; // the port's fraction of the box
  Point world;
  double distance = 0;
  [[nodiscard]] bool sameAs(const CapturedAnchor& o) const {
    return shape && o.shape && shape->id == o.shape->id && fraction == o.fraction;
  }
};

struct AnchorCaptureOptions {
  double distancePx = kAnchorCapturePx;
  bool smallShapeMinimum = true; // small shapes capture within max(min(d, 0.22·side), min(d, 7/zoom))
  std::function<bool(const Shape&)> filter;
  std::function<int(const Shape&)> smartCount; // smart ports per shape (0: none)
};
/// The anchor port nearest a point among `shapes` (freehand shapes and groups never capture).
[[nodiscard]] std::optional<CapturedAnchor> captureAnchor(Point p, ShapeView shapes, const ShapeLookup& lookup,
                                                          double zoom, const AnchorCaptureOptions& options);

/// Latching and dwell arming of a connector end that is being dragged.
class AnchorLatch {
public:
  enum class Mode : std::uint8_t {
    Latch, // capture immediately and keep it while within the release distance
    Dwell, // an anchor under the pointer is armed after the pointer stays on it
  };
  struct Step {
    std::optional<CapturedAnchor> captured; // latched or dwelling anchor
    bool armed = false;                     // usable as the end's port
  };
  /// One pointer position. `found` is the capture at that point (in dwell mode, with the dwell
  /// distance); `dwellMs` the time an anchor must be held.
  Step update(const std::optional<CapturedAnchor>& found, Point p, double zoom, std::int64_t now, Mode mode,
              int dwellMs);
  /// The state at `now` without a new position (a dwell may have become armed).
  [[nodiscard]] Step at(std::int64_t now, int dwellMs) const;
  void reset() { *this = {}; }

private:
  std::optional<CapturedAnchor> held_;
  std::int64_t since_ = 0;
  Mode mode_ = Mode::Latch;
};

// ---- what a press picks ------------------------------------------------------------------------

/// A press that hits both a shape and a connector: the connector wins when it was hit within the
/// precise tolerance (4/zoom), or when the shape is a container or group and the connector is
/// painted no lower than it.
[[nodiscard]] bool connectorWinsTie(bool preciseHit, const Shape& shape, double shapePaintKey,
                                    double connectorPaintKey);

} // namespace lumbra
