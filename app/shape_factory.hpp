// New shapes for the drawing tools and the palette: the kind of each tool, a fresh id and seed,
// the active layer and the remembered style.
#pragma once

#include "editor/state.hpp"
#include "geometry/primitives.hpp"

#include <functional>
#include <optional>
#include <string_view>

namespace lumbra {

/// The shape a tool ("rect", "ellipse", "diamond", "container", "text", "note", "table", or the
/// binding of a custom tool key) draws into `box`, or nothing for a tool that draws no shape.
/// `seed` is the random seed for the sketch look (an integer below 1,000,000).
[[nodiscard]] ShapePtr shapeForTool(std::string_view tool, const Box& box, const EditorState& state, double seed);

/// The size a shape inserted without drawing it (palette, menus) gets for a tool.
[[nodiscard]] std::optional<Box> defaultToolBox(std::string_view tool);

/// Where an item added from a panel goes: its top-left is `centre` minus half its size, moved by
/// (24, 24) while a shape already sits within 0.5 units of that corner, at most 12 times.
[[nodiscard]] Point placeNearCentre(Point centre, double w, double h, ShapeView shapes);

/// A random seed from a source of random numbers in [0, 1).
[[nodiscard]] double newSeed(const std::function<double()>& random);

} // namespace lumbra
