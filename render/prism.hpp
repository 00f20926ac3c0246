// Prism outlines: the four stroke-gradient palettes, their shared animated definitions, the
// pulse, the animation cap, the frozen frame used by exports, and the notes-layer glow filter.
#pragma once

#include "model/document.hpp"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumbra {

struct PrismPalette {
  std::string_view name;
  std::array<std::string_view, 5> stops; // at offsets 0, 0.25, 0.5, 0.75, 1
  std::string_view description;
};
[[nodiscard]] std::span<const PrismPalette> prismPalettes();
[[nodiscard]] const PrismPalette* findPrismPalette(std::string_view name);

struct PrismSpeed {
  std::string_view name;
  double seconds; // per cycle; 0 is static
};
/// "static" 0, "slow" 30, "normal" 18, "fast" 9.
[[nodiscard]] std::span<const PrismSpeed> prismSpeeds();

inline constexpr double kPrismPeriod = 280;
inline constexpr double kPrismStaticPhase = 0.125;
inline constexpr double kPulseSeconds = 2.4;
/// Above this many shapes with a `strokeGradient`, every gradient is drawn static.
inline constexpr std::size_t kPrismAnimationCap = 80;

/// The shape's active gradient: palette known and kind able to carry it (icons and images only
/// with a frame). `speed` is the speed name after the fallback to "normal".
struct ActivePrism {
  std::string_view palette;
  std::string_view speed;
  double seconds = 0;
  bool pulse = false;
};
[[nodiscard]] std::optional<ActivePrism> activePrism(const Shape& s);
/// "lumbra-prism-<palette>-<speed>".
[[nodiscard]] std::string prismGradientId(std::string_view palette, std::string_view speed);

/// The 16 shared gradient definitions (palette × speed), each marked `data-lumbra-prism` "grad";
/// `reduced` (reduced motion, or too many gradient shapes) draws them all static.
[[nodiscard]] std::string prismGradientDefinitions(bool reduced);

/// "linear-gradient(90deg, #7c3aed 0%, ...)".
[[nodiscard]] std::string paletteCss(const PrismPalette& palette);

/// Stroke opacity of the pulse at phase t (any real; taken modulo 1).
[[nodiscard]] double pulseValue(double t);

/// The `<animate>` element of a pulse group.
[[nodiscard]] std::string pulseAnimation();

/// The drawing with its animations frozen at phase t (0..1) and pulse opacity v: gradients marked
/// "grad" get translate(period·t 0) when their seconds are positive, else translate(period·0.125 0);
/// elements marked "pulse" get stroke opacity v. Works on SVG text produced by this renderer.
[[nodiscard]] std::string freezeAnimations(std::string_view svg, double t, double v);

/// The "notes-glow" filter definition.
[[nodiscard]] std::string notesGlowFilter();

/// Whether anything in the diagram moves: an `animated` connector, or a shape whose active
/// gradient pulses or has a speed other than "static".
[[nodiscard]] bool diagramHasAnimation(const Diagram& d);

/// Whether gradients may animate: motion allowed and at most 80 shapes carry a `strokeGradient`.
[[nodiscard]] bool prismAnimationAllowed(ShapeView shapes, bool reducedMotion);

} // namespace lumbra
