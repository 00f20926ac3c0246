// Positioned SVG text from the text engine's own line breaks: blocks of marked-up text (bold,
// italic and underlined runs as tspans) and single plain lines, so that the canvas and every
// export show the same lines.
#pragma once

#include "geometry/text_placement.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

/// A run of text with its inline styles; line feeds are kept in `text`.
struct StyledRun {
  std::string text;
  bool bold = false, italic = false, underline = false;
  bool operator==(const StyledRun&) const = default;
};
/// The marked-up text split into styled runs (the markers removed by the same rules as display).
[[nodiscard]] std::vector<StyledRun> styledRuns(std::string_view marked);

struct TextPaint {
  std::string fontFamily; // CSS family, such as "var(--font-body)"
  double fontSize = 13;
  std::string fill = "var(--ink)";
};

/// A text block broken into lines by the text engine (wrapping at the padded width when the block
/// wraps) and placed by its alignment; one `<text>` element, nothing for an empty text.
[[nodiscard]] std::string textBlockSvg(const TextBlock& block, const TextPaint& paint);

/// Plain lines at their baselines with their text anchors, one `<text>` element.
[[nodiscard]] std::string placedLinesSvg(std::span<const PlacedLine> lines, const TextPaint& paint,
                                         int weight);

/// The SVG `text-anchor` value.
[[nodiscard]] std::string_view textAnchorName(TextAnchor a);

} // namespace lumbra
