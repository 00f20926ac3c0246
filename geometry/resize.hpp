// Resize handles and the resize rules: one box (aspect lock, from-centre), a rotated shape (the
// fixed edge stays still on screen), text shapes, a multi-selection, and the release step.
#pragma once

#include "geometry/primitives.hpp"

#include <array>
#include <functional>
#include <string_view>

namespace lumbra {

/// The eight handles in drawing and hit-test order.
enum class Handle : std::uint8_t { NW, NE, SW, SE, N, S, E, W };
inline constexpr std::array<Handle, 8> kHandles{Handle::NW, Handle::NE, Handle::SW, Handle::SE,
                                                Handle::N,  Handle::S,  Handle::E,  Handle::W};
[[nodiscard]] std::string_view toString(Handle h);
[[nodiscard]] std::optional<Handle> parseHandle(std::string_view s);
[[nodiscard]] bool isCornerHandle(Handle h);

[[nodiscard]] Point handlePosition(const Box& b, Handle h);
/// The point that stays fixed while the handle is dragged.
[[nodiscard]] Point oppositeAnchor(const Box& b, Handle h);
/// "ns-resize", "ew-resize", "nwse-resize" or "nesw-resize"; corners mirror with negative sizes.
[[nodiscard]] std::string_view cursorFor(Handle h, double w, double h2);

struct ResizeOptions {
  bool lockAspect = false; // Shift, or an icon with a locked aspect or a framed icon/image
  bool fromCenter = false; // Ctrl / Cmd
};

/// The options the canvas passes: lockAspect with Shift, and always for an icon whose
/// `iconConstraints.lockAspect` is set or an icon or image with a `frame`; fromCenter with Ctrl/Cmd.
[[nodiscard]] ResizeOptions resizeOptionsFor(const Shape& s, bool shift, bool ctrlOrCmd);

/// One box resized by a pointer movement (dx, dy) in the box's own frame. The result may have a
/// negative width or height while dragging.
[[nodiscard]] Box resizeBox(const Box& start, Handle h, double dx, double dy, ResizeOptions opt);

/// Snapping hook applied to the resized box before the rotation correction.
using BoxSnap = std::function<Box(const Box&)>;

/// The canvas's resize of a possibly rotated shape: `delta` is the pointer movement on screen
/// (canvas units); the box keeps the opposite corner or edge still on screen.
[[nodiscard]] Box resizeRotated(const Box& start, double rotationDegrees, Handle h, Point delta,
                                ResizeOptions opt, const BoxSnap& snap = {});

/// The release step for one shape: the normalised box as a patch ({x, y, w, h}, only changed
/// fields), with a freehand shape's points translated by the change of origin. Empty when the
/// box is already normal.
[[nodiscard]] Fields finishResize(const Shape& shape);

/// A text shape dragged by a handle from its start record; `localDelta` is the pointer movement
/// in the shape's frame. Returns the patch, or nothing when the rule refuses the size.
[[nodiscard]] std::optional<Fields> resizeTextShape(const Shape& start, Handle h, Point localDelta);

/// After an auto-sized text was re-measured on release: the origin that keeps the handle's
/// opposite corner of `before` where it was, for the measured size.
[[nodiscard]] Point reanchorMeasured(const Box& before, double measuredW, double measuredH, Handle h);

/// A multi-selection resized as one unrotated box. `members` are the selected shapes at the start.
[[nodiscard]] PatchList resizeSelection(ShapeView members, Handle h, double dx, double dy,
                                        ResizeOptions opt);

} // namespace lumbra
