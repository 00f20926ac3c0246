// Point arithmetic: points as 2-D vectors in canvas units (y down). The one home for these
// operators, so every module computes `a + (b - a) * t` the same way.
#pragma once

#include "model/document.hpp"

#include <cmath>

namespace lumbra {

[[nodiscard]] constexpr Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
[[nodiscard]] constexpr Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
[[nodiscard]] constexpr Point operator-(Point a) { return {-a.x, -a.y}; }
/// Each coordinate times k.
[[nodiscard]] constexpr Point operator*(Point a, double k) { return {a.x * k, a.y * k}; }
[[nodiscard]] constexpr Point operator*(double k, Point a) { return a * k; }

/// a·b = ax·bx + ay·by.
[[nodiscard]] constexpr double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
/// The z of a × b: positive when b turns clockwise on screen from a (y down).
[[nodiscard]] constexpr double cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }
/// |a| = √(ax² + ay²), without overflow for large coordinates.
[[nodiscard]] inline double length(Point a) { return std::hypot(a.x, a.y); }
[[nodiscard]] inline double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }
/// The point at fraction t of the way from a to b: a + (b − a)·t.
[[nodiscard]] constexpr Point lerp(Point a, Point b, double t) { return a + (b - a) * t; }
/// (a + b)·½.
[[nodiscard]] constexpr Point midpoint(Point a, Point b) { return (a + b) * 0.5; }

} // namespace lumbra
