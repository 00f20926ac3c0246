// The animated GIF of a diagram's moving parts (connector flows, gradient outlines): the loop's
// timing, a 256-colour quantiser per frame, and the GIF89a writer (giflib) looping forever.
#pragma once

#include "io/export_raster.hpp"
#include "model/document.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumbra {

inline constexpr std::string_view kNothingAnimated = "Nothing animated on the canvas. Toggle .animated on a "
                                                     "connector or .prism on a shape to enable GIF capture.";
/// GIF frames are at most this many pixels on their longest side.
inline constexpr double kMaxGifSide = 800;

struct GifTiming {
  double loopSeconds = 2.4; // L
  int frames = 48;          // max(1, round(L × 20))
  int delayMs = 50;
};
/// The loop of a diagram: 2.4 s without animated connectors (gradient outlines only), 3 s when
/// animated connectors mix dotted and other styles, 0.6 s when none is dotted, 0.5 s when all are.
[[nodiscard]] GifTiming gifTiming(const Diagram& diagram);

/// A frame reduced to at most 256 colours: the palette and one index per pixel.
struct QuantizedFrame {
  int width = 0, height = 0;
  std::vector<std::array<std::uint8_t, 3>> palette;
  std::vector<std::uint8_t> indices;
};
/// The frame's own colours when it has at most 256, else a median cut of its colour histogram
/// (5 bits per channel) with every pixel mapped to the nearest palette colour. Pixels are taken
/// as opaque.
[[nodiscard]] QuantizedFrame quantizeFrame(const Pixmap& pixmap);

/// Writes GIF89a frames as they come: the first frame's palette is the global colour table,
/// later frames carry their own; an application extension NETSCAPE2.0 with repeat count 0 makes
/// it loop forever; no transparency.
class GifWriter {
public:
  GifWriter(int width, int height);
  ~GifWriter();
  GifWriter(const GifWriter&) = delete;
  GifWriter& operator=(const GifWriter&) = delete;
  /// Throws `Error` "GIF capture failed: ..." when the encoder fails or the size differs.
  void addFrame(const QuantizedFrame& frame, int delayMs);
  /// The file; the writer cannot take frames afterwards.
  [[nodiscard]] std::string finish();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace lumbra
