// Pixels of export documents: the size limits, drawing an SVG with librsvg and cairo, and the
// PNG, JPEG and WebP encoders with the resolution each file records.
#pragma once

#include "geometry/primitives.hpp"
#include "render/theme.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

/// Bitmaps stay allocatable: at most 16384 pixels on a side and 100,000,000 pixels in all; the
/// scale never goes below 0.1. Sides over 8192 pixels draw a warning.
inline constexpr double kMaxBitmapSide = 16384;
inline constexpr double kMaxBitmapPixels = 100'000'000;
inline constexpr double kLargeBitmapSide = 8192;
inline constexpr double kMinExportScale = 0.1;
inline constexpr double kMaxExportScale = 16;

struct ScaledSize {
  double scale = 1;
  int width = 1, height = 1;
  bool reduced = false; // the limits lowered the preferred scale
};

/// The scale for a document of w × h units: the preferred scale lowered so that the longest side
/// stays within `maxSide` pixels and the area within 100,000,000 pixels, never below 0.1; pixel
/// sides = max(1, round(side × scale)).
[[nodiscard]] ScaledSize scaleUnderLimits(double w, double h, double preferred,
                                          double maxSide = kMaxBitmapSide);

/// dpi = round(96 × scale).
[[nodiscard]] int dpiForScale(double scale);

/// The warning for a size ("Scale reduced to 1.64× to stay under ..." or "Large image - ..."), if any.
[[nodiscard]] std::optional<std::string> sizeWarning(const ScaledSize& size);

/// Premultiplied ARGB pixels (cairo's layout: one 32-bit word per pixel, rows from the top).
struct Pixmap {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
};

/// An SVG document parsed once and drawn as often as needed (export frames, PDF pages).
/// Not for use by two threads at once.
class SvgPicture {
public:
  /// Throws `Error` "Could not read the drawing: ..." for unreadable SVG.
  explicit SvgPicture(std::string_view svg);
  ~SvgPicture();
  SvgPicture(const SvgPicture&) = delete;
  SvgPicture& operator=(const SvgPicture&) = delete;

  /// The region `area` (in the document's user units) at `scale` pixels per unit, on a w × h
  /// bitmap filled with `background` first (transparent when none). Throws `Error`
  /// "Could not allocate ..." or "Could not draw ..." when the bitmap cannot be made.
  [[nodiscard]] Pixmap draw(const Box& area, double scale, int width, int height,
                            const std::optional<Rgb>& background) const;

  /// The user-unit region the document's viewport shows (width and height are its size in
  /// pixels at scale 1).
  [[nodiscard]] Box viewBox() const;

  /// Draws the region `area` at `scale` onto a cairo context (`cairo_t*`) whose origin is the
  /// region's top-left corner, for vector output.
  void drawOnto(void* cairoContext, const Box& area, double scale) const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// PNG bytes (8-bit RGBA, or RGB when every pixel is opaque).
[[nodiscard]] std::string encodePng(const Pixmap& pixmap);
/// An 8-bit colour with alpha, not premultiplied.
struct Rgba8 {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba8&) const = default;
};
/// PNG bytes of a palette picture: `indices` holds width × height palette indices, rows from the
/// top; `palette` has 1–256 colours (those with alpha below 255 are written as transparency).
/// Meant for pictures of a few flat colours, which it encodes in a fraction of the RGBA time.
[[nodiscard]] std::string encodeIndexedPng(int width, int height, std::span<const std::uint8_t> indices,
                                           std::span<const Rgba8> palette);
/// JPEG bytes at quality 0.5–1 (pixels taken as opaque).
[[nodiscard]] std::string encodeJpeg(const Pixmap& pixmap, double quality);
/// Lossy WebP bytes at quality 0.5–1, with alpha. Throws `Error` when the encoder refuses the
/// picture (a side above 16383 pixels).
[[nodiscard]] std::string encodeWebp(const Pixmap& pixmap, double quality);
/// Rows of 8-bit RGB with alpha dropped (for PDF pages).
[[nodiscard]] std::string rgbBytes(const Pixmap& pixmap);

/// The JPEG with its resolution set to `dpi` (clamped to 1–65535): a JFIF APP0 segment right
/// after the start-of-image marker gets unit 1 (dots per inch) and the density; without one, a
/// new 18-byte JFIF segment is inserted there. Bytes that do not start with FF D8 are returned
/// unchanged.
[[nodiscard]] std::string setJpegDensity(std::string_view jpeg, int dpi);

/// The largest side WebP can encode.
inline constexpr double kMaxWebpSide = 16383;

} // namespace lumbra
