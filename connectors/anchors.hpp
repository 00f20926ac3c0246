// Connector ends on shapes: anchors (sides, fractions and "auto"), the raw anchor point on each
// kind's outline, flips and rotation, the ray anchor, icon silhouette masks, outward directions,
// and the connection ports a connector end can snap to.
#pragma once

#include "geometry/outlines.hpp"
#include "geometry/primitives.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

// ---- constants -------------------------------------------------------------------------------
inline constexpr double kStubMargin = 20;       // stub length and clearance margin of the router
inline constexpr double kRouterTolerance = 0.5; // geometric tolerance of the orthogonal router
inline constexpr double kWaypointTolerance = 0.01;
inline constexpr double kCornerRadius = 8; // rounded corners of orthogonal routes
inline constexpr int kCurveSteps = 24;
inline constexpr int kDefaultSmartPortCount = 8;
inline constexpr int kSilhouetteSize = 64;

/// A resolved anchor: a side, or a fraction of the shape's box (0,0 top-left, 1,1 bottom-right).
struct Anchor {
  std::optional<Side> side; // set: this side; the fraction is then the side's midpoint fraction
  Point fraction{0.5, 0.5};
  bool operator==(const Anchor&) const = default;
};
[[nodiscard]] Anchor sideAnchor(Side s);
[[nodiscard]] Anchor fractionAnchor(double fx, double fy);
/// The anchor of an attached end, or nothing for "auto" (absent or the string "auto"). Unknown
/// strings and non-finite pairs count as the centre [0.5, 0.5].
[[nodiscard]] std::optional<Anchor> parseAnchor(const std::variant<std::string, Point>& stored);
/// The anchor as stored in a connector end: the side name or the fraction pair.
[[nodiscard]] std::variant<std::string, Point> storedAnchor(const Anchor& a);

/// A connector end resolved to canvas coordinates.
struct ResolvedEnd {
  Point point;
  std::optional<Anchor> anchor; // as seen after flipping; none for a free end
  double rotation = 0;          // the attached shape's effective rotation
  ShapePtr shape;               // the attached shape, or null
};

// ---- hooks for notation symbols and racks ----------------------------------------------------
struct RackArtwork {
  Box box;
  std::optional<std::string> iconId;
};
/// Notation symbols and rack devices supply their own outlines and port layouts. The program
/// builds one set of hooks and passes it to every call that resolves ends or ports (no
/// process-wide registration); without a hook the plain rules apply.
struct AnchorHooks {
  /// The closed outline of a notation symbol in its unrotated, unflipped frame (empty: none).
  std::function<std::vector<Point>(const Shape&)> notationOutline;
  /// The artwork of a rack unit with device artwork: its box and, when the artwork is an icon,
  /// the icon id whose silhouette refines the anchor.
  std::function<std::optional<RackArtwork>(const Shape&)> rackArtwork;
  /// Port fractions of rack ports, modules and units with port layouts (nothing: not such a shape).
  std::function<std::optional<std::vector<Point>>(const Shape&)> rackPorts;
};
/// The empty set: every shape anchors by the plain rules.
[[nodiscard]] const AnchorHooks& noAnchorHooks();

// ---- silhouette masks ------------------------------------------------------------------------
struct SilhouetteMask {
  std::array<bool, kSilhouetteSize * kSilhouetteSize> opaque{}; // row-major
  double fx0 = 0, fy0 = 0, fx1 = 1, fy1 = 1;                    // opaque bounds / 63
  [[nodiscard]] bool at(int col, int row) const {
    return col >= 0 && row >= 0 && col < kSilhouetteSize && row < kSilhouetteSize &&
           opaque[static_cast<std::size_t>(row * kSilhouetteSize + col)];
  }
};
/// Rasterises icon markup into a mask (alpha above 16 is opaque). Nothing when the markup cannot
/// be decoded or has no opaque pixel.
[[nodiscard]] std::optional<SilhouetteMask> rasteriseSilhouette(std::string_view markup);
/// Computes the mask of an icon id once; ids already known, pending or failed are not retried.
/// A failure writes "[lumbra] icon decode failed: <id>". Listeners hear of every new mask.
void requestSilhouette(const std::string& iconId, std::string_view markup);
[[nodiscard]] std::shared_ptr<const SilhouetteMask> silhouetteOf(std::string_view iconId);
/// Grows by one with every arrival; caches of connector geometry compare it.
[[nodiscard]] std::uint64_t silhouetteEpoch();
using SilhouetteListener = std::function<void(const std::string& iconId)>;
[[nodiscard]] int addSilhouetteListener(SilhouetteListener listener);
void removeSilhouetteListener(int token);
/// Forgets every mask (tests only).
void resetSilhouettes();
/// March from the mask centre towards a fraction, remembering the last opaque cell: its
/// fraction, or nothing. A target equal to the centre gives (0.5, 0.5).
[[nodiscard]] std::optional<Point> marchSilhouette(const SilhouetteMask& mask, Point fraction);
/// The mask of an unframed icon shape, when it has arrived.
[[nodiscard]] std::shared_ptr<const SilhouetteMask> shapeSilhouette(const Shape& s);

// ---- anchor points ---------------------------------------------------------------------------
/// The point of an anchor in the shape's unrotated, unflipped frame (on the kind's outline).
[[nodiscard]] Point rawAnchorPoint(const Shape& s, const Anchor& a,
                                   const AnchorHooks& hooks = noAnchorHooks());
/// The world point of an anchor: raw point, flip mapping, rotation.
[[nodiscard]] Point anchorWorldPoint(const Shape& s, const Anchor& a,
                                     const AnchorHooks& hooks = noAnchorHooks());
/// The anchor mirrored by the shape's flips ("left" ↔ "right" under flipH, fx → 1 − fx ...).
[[nodiscard]] Anchor mirroredAnchor(const Shape& s, const Anchor& a);
/// The anchor towards a world point Q (used for "auto" and while dragging a connector end).
[[nodiscard]] Anchor rayAnchor(const Shape& s, Point q);
/// The farthest crossing of the ray from c through p with the closed outline.
[[nodiscard]] std::optional<Point> rayCut(Point c, Point p, std::span<const Point> outline);

/// Resolves an end against the other end; nothing when the attached shape does not exist.
[[nodiscard]] std::optional<ResolvedEnd> resolveEnd(const Endpoint& end, const Endpoint& other,
                                                    const ShapeLookup& shapes,
                                                    const AnchorHooks& hooks = noAnchorHooks());

/// The outward unit direction of an anchor: sides map to their normals, a fraction to its
/// nearest side; rotated and snapped to the dominant axis.
[[nodiscard]] Side outwardSide(const Anchor& a, double rotation);
[[nodiscard]] Point sideDirection(Side s);

// ---- ports -----------------------------------------------------------------------------------
struct Port {
  Point fraction;
  Point world;
};
/// Whether smart ports are wanted for a shape: its own `smartAnchor`, else an ancestor group's
/// within 8 levels, else the workspace setting.
[[nodiscard]] bool smartPortsWanted(const Shape& s, const ShapeLookup& lookup, bool global);
/// The smart-port count: the shape's `smartAnchorCount`, else the workspace count, floored and
/// clamped to 4..64.
[[nodiscard]] int smartPortCount(const Shape& s, int globalCount = kDefaultSmartPortCount);
/// The port fractions: none for freehand, the rack layout, or the eight fixed ports followed by
/// `smartCount` extra ports (0: none) spread along the border.
[[nodiscard]] std::vector<Point> portFractions(const Shape& s, int smartCount,
                                               const AnchorHooks& hooks = noAnchorHooks());
[[nodiscard]] std::vector<Port> shapePorts(const Shape& s, int smartCount,
                                           const AnchorHooks& hooks = noAnchorHooks());
/// The nearest port within `limit` of a world point.
[[nodiscard]] std::optional<Port> nearestPort(const Shape& s, Point world, int smartCount, double limit,
                                              const AnchorHooks& hooks = noAnchorHooks());

struct PortCaptureOptions {
  double distance = 14;          // D
  std::optional<double> minimum; // M
  double tieSlack = 0;           // S
  std::function<bool(const Shape&)> filter;
  std::function<int(const Shape&)> smartCount; // default: no smart ports
  const AnchorHooks* hooks = nullptr;          // default: none
};
struct PortCapture {
  ShapePtr shape;
  Port port;
  double distance = 0;
};
[[nodiscard]] std::optional<PortCapture> capturePort(Point world, ShapeView shapes,
                                                     const ShapeLookup& lookup,
                                                     const PortCaptureOptions& options);

/// Among the rack port list or the four sides and four corners, the anchor closest to a point.
[[nodiscard]] Anchor nearestSideOrCornerAnchor(const Shape& s, Point world,
                                               const AnchorHooks& hooks = noAnchorHooks());

} // namespace lumbra
