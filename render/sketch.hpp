// The hand-drawn look of the notes layer: the mulberry32 random source, jitter and bowed
// midpoints, and the rough outlines (rounded rectangle, diamond, note, ellipse) as SVG path data.
// The same seed always gives the same strokes.
#pragma once

#include "geometry/primitives.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace lumbra {

/// mulberry32: the state advances by 1831565813; each draw is in [0, 1). The state is kept as a
/// double and wrapped to 32 bits on use, so any finite seed gives the same sequence everywhere.
class Mulberry32 {
public:
  explicit Mulberry32(double seed) : state_(seed) {}
  [[nodiscard]] double next();

private:
  double state_;
};

/// Jitter of pass `pass` for `seed` with roughness a: draws (u − 0.5)·2·A, A = a for pass 0 and
/// 1.25·a after, from a generator seeded with seed + 7919·pass.
class Jitter {
public:
  Jitter(double seed, int pass, double roughness);
  [[nodiscard]] double next();

private:
  Mulberry32 random_;
  double amplitude_;
};

/// midpoint + n·(jitter·d·bow) + (jitter·0.4, jitter·0.4), n the unit normal (−dy, dx)/d.
[[nodiscard]] Point bowedMidpoint(Point p, Point q, Jitter& jitter, double bow = 0.025);

/// Path data of one pass each (two passes for the rectangle, diamond and note; one for the
/// ellipse). Roughness defaults: rectangle and diamond 1.5, note 1.2, ellipse 1.2.
[[nodiscard]] std::vector<std::string> roughRoundedRect(const Box& box, double radius, double seed,
                                                        double roughness = 1.5);
[[nodiscard]] std::vector<std::string> roughDiamond(const Box& box, double seed, double roughness = 1.5);
[[nodiscard]] std::vector<std::string> roughNoteOutline(const Box& box, double fold, double seed,
                                                        double roughness = 1.2);
[[nodiscard]] std::string roughEllipse(Point centre, double rx, double ry, double seed,
                                       double roughness = 1.2);

} // namespace lumbra
