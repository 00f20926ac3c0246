#include "app/canvas_raster.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumbra {

namespace {

// A whole pixel position as an int, held within −1..limit first: a far-off coordinate would
// overflow the conversion, and one step past either edge still reads as outside.
int pixelIndex(double v, int limit) {
  return static_cast<int>(std::clamp(v, -1.0, static_cast<double>(limit)));
}

} // namespace

IndexedRaster::IndexedRaster(int width, int height)
    : width_(std::max(width, 1)), height_(std::max(height, 1)),
      pixels_(static_cast<std::size_t>(width_) * height_, 0), palette_{Rgba8{0, 0, 0, 0}} {}

std::uint8_t IndexedRaster::colour(Rgba8 c) {
  for (std::size_t i = 0; i < palette_.size(); ++i)
    if (palette_[i] == c) return static_cast<std::uint8_t>(i);
  if (palette_.size() < 256) {
    palette_.push_back(c);
    return static_cast<std::uint8_t>(palette_.size() - 1);
  }
  std::size_t best = 1;
  int bestDistance = std::numeric_limits<int>::max();
  for (std::size_t i = 1; i < palette_.size(); ++i) {
    const Rgba8& p = palette_[i];
    const int d = (p.r - c.r) * (p.r - c.r) + (p.g - c.g) * (p.g - c.g) + (p.b - c.b) * (p.b - c.b) +
                  (p.a - c.a) * (p.a - c.a);
    if (d < bestDistance) bestDistance = d, best = i;
  }
  return static_cast<std::uint8_t>(best);
}

void IndexedRaster::fillPolygon(std::span<const Point> points, std::uint8_t index) {
  if (points.size() < 3) return;
  double top = points[0].y, bottom = points[0].y;
  for (const Point& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
  }
  // Rows whose centre line (y + 0.5) crosses the polygon.
  const int y0 = std::max(0, pixelIndex(std::ceil(top - 0.5), height_));
  const int y1 = std::min(height_ - 1, pixelIndex(std::floor(bottom - 0.5), height_));
  std::vector<double>& crossings = crossings_;
  for (int y = y0; y <= y1; ++y) {
    const double cy = y + 0.5;
    crossings.clear();
    for (std::size_t i = 0; i < points.size(); ++i) {
      const Point& a = points[i];
      const Point& b = points[(i + 1) % points.size()];
      if ((a.y <= cy) == (b.y <= cy)) continue; // the edge does not cross this row
      crossings.push_back(a.x + (cy - a.y) / (b.y - a.y) * (b.x - a.x));
    }
    std::sort(crossings.begin(), crossings.end());
    for (std::size_t k = 0; k + 1 < crossings.size(); k += 2) {
      // Pixels whose centre x + 0.5 lies within the span; a centre on an edge belongs to the span
      // on its right (and a row on an edge to the polygon below), so shapes that share an edge
      // do not both take its pixels.
      const int x0 = std::max(0, pixelIndex(std::ceil(crossings[k] - 0.5), width_));
      const int x1 = std::min(width_ - 1, pixelIndex(std::ceil(crossings[k + 1] - 0.5) - 1, width_));
      if (x0 > x1) continue;
      std::fill_n(pixels_.begin() + static_cast<std::ptrdiff_t>(y) * width_ + x0, x1 - x0 + 1, index);
      drawn_ = true;
    }
  }
}

void IndexedRaster::polyline(std::span<const Point> points, bool closed, std::uint8_t index) {
  if (points.empty()) return;
  if (points.size() == 1) {
    line(points[0], points[0], index);
    return;
  }
  for (std::size_t i = 0; i + 1 < points.size(); ++i) line(points[i], points[i + 1], index);
  if (closed && points.size() > 2) line(points.back(), points.front(), index);
}

void IndexedRaster::line(Point a, Point b, std::uint8_t index) {
  if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y)) return;
  // Clipped to the bitmap first (Liang–Barsky), so a line from far outside costs nothing.
  double t0 = 0, t1 = 1;
  const double dx = b.x - a.x, dy = b.y - a.y;
  const auto clip = [&](double p, double q) {
    if (p == 0) return q >= 0;
    const double t = q / p;
    if (p < 0) {
      if (t > t1) return false;
      t0 = std::max(t0, t);
    } else {
      if (t < t0) return false;
      t1 = std::min(t1, t);
    }
    return true;
  };
  const double w = width_, h = height_;
  if (!clip(-dx, a.x) || !clip(dx, w - a.x) || !clip(-dy, a.y) || !clip(dy, h - a.y)) return;
  const Point from{a.x + t0 * dx, a.y + t0 * dy}, to{a.x + t1 * dx, a.y + t1 * dy};
  // The pixels containing the ends, then Bresenham's steps between them.
  const auto cell = [](double v, int limit) {
    return std::clamp(pixelIndex(std::floor(v), limit), 0, limit - 1);
  };
  int x = cell(from.x, width_), y = cell(from.y, height_);
  const int xEnd = cell(to.x, width_), yEnd = cell(to.y, height_);
  const int stepX = x < xEnd ? 1 : -1, stepY = y < yEnd ? 1 : -1;
  const int spanX = std::abs(xEnd - x), spanY = -std::abs(yEnd - y);
  int error = spanX + spanY;
  for (;;) {
    pixels_[static_cast<std::size_t>(y) * width_ + x] = index;
    if (x == xEnd && y == yEnd) break;
    const int twice = 2 * error;
    if (twice >= spanY) error += spanY, x += stepX;
    if (twice <= spanX) error += spanX, y += stepY;
  }
  drawn_ = true;
}

std::string IndexedRaster::png() const { return encodeIndexedPng(width_, height_, pixels_, palette_); }

} // namespace lumbra
