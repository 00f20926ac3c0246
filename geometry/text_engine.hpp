// The text engine: Pango (HarfBuzz, FreeType, fontconfig) over the font files that ship with the
// program, registered in a private font configuration so that measurements never depend on the
// fonts installed on the machine. Measures and breaks lines for the text-shape rules, the
// renderers and the exporters, with a cache keyed by everything that changes the result.
//
// Thread-safe: one lock guards the engine and the cache (slow work may measure from a worker).
#pragma once

#include "model/validation.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

/// The three bundled families.
inline constexpr std::string_view kBodyFamily = "Manrope";
inline constexpr std::string_view kSketchFamily = "Comic Neue";
inline constexpr std::string_view kMonoFamily = "JetBrains Mono";

/// The bundled family a CSS font family stands for: "var(--font-sketch)" and handwriting names
/// → sketch, "var(--font-mono)" and monospace names → mono, anything else → body.
[[nodiscard]] std::string_view resolveFontFamily(std::string_view cssFamily);

/// Where the font files are read from (default: the source tree's assets/fonts). Changing it
/// restarts the engine and empties the cache.
void setFontDirectory(const std::filesystem::path& dir);
/// The folder the font files are read from.
[[nodiscard]] std::filesystem::path fontDirectory();

/// Text measurement with line height 1.2 (horizontal) or 1 (vertical), whole pixels:
/// - horizontal: wraps at `wrapWidth` (> 0) breaking inside long words when needed, else only at
///   line feeds; width = max(1, measured), height = max(ceil(size·1.2), measured);
/// - "vertical" / "vertical-upright": right-to-left columns, one per line, no wrapping (upright
///   glyphs with letter spacing −0.15em for "vertical-upright"); width = max(ceil(size·1.2),
///   measured), height = max(1, measured).
/// Labels are measured as they show: inline markup is removed and its bold runs measured bolder
/// (700, or 900 from a base of 600 and more), its italic runs italic.
/// An empty text measures as one zero-width space. Results are cached.
/// Throws Error("measureText: no DOM (called from a non-browser context)") when no font loads.
[[nodiscard]] TextSize measureText(const TextMeasureRequest& request);
/// The same without the cache (for benchmarks and checks of the cache).
[[nodiscard]] TextSize measureTextUncached(const TextMeasureRequest& request);

/// The measurer for the text-shape rules (`ModelContext::measureText`): empty when
/// the engine cannot measure.
[[nodiscard]] TextMeasurer textEngineMeasurer();

void clearTextMeasureCache();
[[nodiscard]] std::size_t textMeasureCacheSize();

/// Horizontal lines as the engine breaks them, for renderers that emit positioned SVG text.
struct TextLine {
  std::string text; // without the line feed or the break's trailing spaces
  double width = 0; // whole pixels
};
struct TextLayout {
  std::vector<TextLine> lines;
  TextSize size;
};
[[nodiscard]] TextLayout breakLines(const TextMeasureRequest& request);
/// The texts of the lines `breakLines` gives, always the same ones. When no paragraph can come near
/// the wrap width (the sum of its characters' advances in the widest of its faces, with room to
/// spare for kerning, stays inside it) the lines are the paragraphs, found without a layout.
[[nodiscard]] std::vector<std::string> lineTexts(const TextMeasureRequest& request);

/// One line of plain text (markers and line feeds taken as they are) in a bundled face: the sum of
/// each character's own advance, without shaping, so kerning and ligatures are left out; a
/// character the face lacks counts one em. Ascent and descent are the face's. Cheap enough for
/// every text of a large drawing (the bounds of an export), fractional pixels.
struct TextRunMetrics {
  double width = 0;
  double ascent = 0;
  double descent = 0;
};
/// Throws Error("measureText: no DOM (called from a non-browser context)") when no font loads.
[[nodiscard]] TextRunMetrics measureTextRun(std::string_view text, std::string_view cssFamily,
                                            double fontSize, int fontWeight, bool italic);

} // namespace lumbra
