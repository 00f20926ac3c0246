// Pixels for the tiles of a far zoomed-out canvas. There a shape is a few pixels across and a huge
// diagram puts tens of thousands of them in view: one small picture per tile costs the page a
// bounded amount to draw, where the same outlines as vector paths cost it time per outline at
// every zoom step. Outlines are drawn without anti-aliasing into palette indices, which keeps
// both the drawing and the PNG encoding to a few nanoseconds a pixel.
#pragma once

#include "geometry/primitives.hpp"
#include "io/export_raster.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lumbra {

class IndexedRaster {
public:
  /// A bitmap of width × height pixels, all transparent (index 0).
  IndexedRaster(int width, int height);

  /// The palette index of a colour, added on first use. Past 256 colours the nearest one
  /// already in the palette is used.
  [[nodiscard]] std::uint8_t colour(Rgba8 c);

  /// Fills the pixels whose centres lie inside the polygon (even-odd rule). Points are in pixels.
  void fillPolygon(std::span<const Point> points, std::uint8_t index);
  /// Draws one-pixel lines through the points (and back to the first when `closed`), clipped to
  /// the bitmap.
  void polyline(std::span<const Point> points, bool closed, std::uint8_t index);

  [[nodiscard]] int width() const { return width_; }
  [[nodiscard]] int height() const { return height_; }
  [[nodiscard]] std::uint8_t at(int x, int y) const {
    return pixels_[static_cast<std::size_t>(y) * width_ + x];
  }
  [[nodiscard]] const std::vector<Rgba8>& palette() const { return palette_; }
  /// Whether anything was drawn.
  [[nodiscard]] bool drawn() const { return drawn_; }
  /// The bitmap as PNG bytes.
  [[nodiscard]] std::string png() const;

private:
  void line(Point a, Point b, std::uint8_t index);

  int width_, height_;
  std::vector<std::uint8_t> pixels_;
  std::vector<Rgba8> palette_;
  std::vector<double> crossings_; // scratch of `fillPolygon`
  bool drawn_ = false;
};

} // namespace lumbra
