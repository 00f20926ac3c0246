/*
 * Turns marked-up text into SVG <text> elements. The text is parsed into styled runs laid end to
 * end over the plain text, and each run's start offset in that plain text lets appendStyled cut
 * any character range, such as one line, back into escaped text and bold, italic or underlined
 * tspans. Horizontal blocks take their line breaks from the text engine and find each line in the
 * plain text in turn; vertical blocks split at line feeds and place one column per line.
 * placedLinesSvg writes lines positioned elsewhere, with no styles.
 */
#include "render/text_svg.hpp"

#include "geometry/markup.hpp"
#include "geometry/text_engine.hpp"
#include "render/svg_p.hpp"

#include <algorithm>

namespace lumbra {

namespace {

using svg::appendNum;
using svg::attr;

// Runs covering the whole plain text: the styled spans with unstyled runs between them.
std::vector<StyledRun> runsOf(const StyledText& styled) {
  // Spans are taken in their stored order; one that starts before the end of the previous one, or
  // is empty, is skipped, and the text it covered is picked up by the next unstyled run. Example:
  // plain "ab cd" with span [3,5) bold gives runs "ab " (plain) and "cd" (bold).
  std::vector<StyledRun> runs;
  std::size_t at = 0;
  // Adds the unstyled gap from `at` up to `end`; nothing when the gap is empty.
  auto plainUpTo = [&](std::size_t end) {
    if (end > at) runs.push_back({styled.plain.substr(at, end - at), false, false, false});
  };
  for (const StyledSpan& span : styled.spans) {
    if (span.start < at || span.end <= span.start) continue;
    plainUpTo(span.start);
    runs.push_back(
        {styled.plain.substr(span.start, span.end - span.start), span.bold, span.italic, span.underline});
    at = span.end;
  }
  plainUpTo(styled.plain.size());
  return runs;
}

// Leaves the tag open so callers can append more attributes before writing '>'.
void openText(std::string& out, const TextPaint& paint, int weight) {
  out += "<text";
  attr(out, "font-family", paint.fontFamily);
  attr(out, "font-size", paint.fontSize);
  attr(out, "font-weight", static_cast<double>(weight));
  attr(out, "fill", paint.fill);
}

// Styled tspans for [from, to) of the plain text, whose runs start at `offsets`.
void appendStyled(std::string& out, const std::vector<StyledRun>& runs,
                  const std::vector<std::size_t>& offsets, std::size_t from, std::size_t to, int weight) {
  // Each run is clipped to [from, to) using its start offset; runs wholly outside give a ≥ b and
  // are skipped. Example: a 4-character run at offset 6 with range [8, 20) yields characters 2 to
  // 4 of that run.
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const std::size_t a = std::max(from, offsets[r]);
    const std::size_t b = std::min(to, offsets[r] + runs[r].text.size());
    if (a >= b) continue;
    const std::string_view piece = std::string_view(runs[r].text).substr(a - offsets[r], b - a);
    const StyledRun& run = runs[r];
    // Unstyled pieces go out as bare escaped text with no tspan around them.
    if (!run.bold && !run.italic && !run.underline) {
      appendXmlEscaped(out, piece);
      continue;
    }
    out += "<tspan";
    // Bold is "bolder" than the text around it, as the text engine measures it.
    if (run.bold) out += weight < 600 ? " font-weight=\"700\"" : " font-weight=\"900\"";
    if (run.italic) out += " font-style=\"italic\"";
    if (run.underline) out += " text-decoration=\"underline\"";
    out += '>';
    appendXmlEscaped(out, piece);
    out += "</tspan>";
  }
}

} // namespace

// The marked text is parsed once, and the gaps between its spans are filled with unstyled runs.
std::vector<StyledRun> styledRuns(std::string_view marked) { return runsOf(parseMarkup(marked)); }

std::string_view textAnchorName(TextAnchor a) {
  // Any anchor other than Start or End gives "middle".
  return a == TextAnchor::Start ? "start" : (a == TextAnchor::End ? "end" : "middle");
}

std::string textBlockSvg(const TextBlock& block, const TextPaint& paint) {
  // The plain text is rebuilt from the runs, and `offsets` records where each run starts in it;
  // appendStyled needs both to map a line's range back to its styles.
  const std::vector<StyledRun> runs = styledRuns(block.text);
  std::string plain;
  std::vector<std::size_t> offsets;
  for (const auto& r : runs) {
    offsets.push_back(plain.size());
    plain += r.text;
  }
  // Text that is empty or made only of spaces, line feeds and tabs produces no element at all.
  if (plain.find_first_not_of(" \n\t") == std::string::npos) return {};
  const double F = paint.fontSize;
  // The padded content box; its width and height clamp to 0 when the padding exceeds the box.
  const double x0 = block.box.x + block.padLeft,
               w0 = std::max(0.0, block.box.w - block.padLeft - block.padRight);
  const double y0 = block.box.y + block.padTop,
               h0 = std::max(0.0, block.box.h - block.padTop - block.padBottom);
  std::string out;

  if (block.direction == "vertical" || block.direction == "vertical-upright") {
    // Columns from right to left, one per line; no wrapping.
    std::vector<std::pair<std::size_t, std::size_t>> lines;
    std::size_t start = 0;
    // Splits at every line feed; a trailing line feed yields a final empty line, so each line feed
    // adds one column.
    for (;;) {
      const std::size_t nl = plain.find('\n', start);
      lines.emplace_back(start, nl == std::string::npos ? plain.size() : nl);
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    // Each column is F wide, so `right` is the right edge of the column group. Example: 3 lines at
    // F 13, centred in w0 100, give total 39 and right = x0 + 50 + 19.5 = x0 + 69.5.
    const double total = static_cast<double>(lines.size()) * F;
    const double right = block.h == HAlign::Left    ? x0 + total
                         : block.h == HAlign::Right ? x0 + w0
                                                    : x0 + w0 / 2 + total / 2;
    // Each column starts where its measured length puts it, so every renderer shows it alike.
    openText(out, paint, block.weight);
    out += " writing-mode=\"vertical-rl\" text-anchor=\"start\"";
    if (block.direction == "vertical-upright")
      out += " text-orientation=\"upright\" letter-spacing=\"-0.15em\"";
    out += '>';
    for (std::size_t i = 0; i < lines.size(); ++i) {
      out += "<tspan";
      TextMeasureRequest column;
      column.text = plain.substr(lines[i].first, lines[i].second - lines[i].first);
      column.fontFamily = paint.fontFamily;
      column.fontSize = F;
      column.fontWeight = block.weight;
      column.direction = block.direction;
      // An empty column measures 0, so its start is placed like a point at the top, bottom or
      // middle.
      const double length = column.text.empty() ? 0 : measureText(column).height;
      const double y = block.v == VAlign::Top      ? y0
                       : block.v == VAlign::Bottom ? y0 + h0 - length
                                                   : y0 + (h0 - length) / 2;
      // Column i is centred half a font size inside its own slot, counting leftward from `right`;
      // column 0 sits at right − 0.5·F.
      attr(out, "x", right - (static_cast<double>(i) + 0.5) * F);
      attr(out, "y", y);
      out += '>';
      appendStyled(out, runs, offsets, lines[i].first, lines[i].second, block.weight);
      out += "</tspan>";
    }
    out += "</text>";
    return out;
  }

  TextMeasureRequest request;
  request.text = block.text; // the engine measures the marked-up text as it shows
  request.fontFamily = paint.fontFamily;
  request.fontSize = F;
  request.fontWeight = block.weight;
  // The wrap width never drops below 1, so the engine is never asked to wrap at zero width when
  // padding fills the box.
  if (block.wrap) request.wrapWidth = std::max(1.0, w0);
  const std::vector<std::string> lines = lineTexts(request);
  const double lineH = block.lineHeight * F;
  const double total = static_cast<double>(lines.size()) * lineH;
  // Vertical alignment treats the lines as one stack, lineHeight·F each.
  const double top =
      block.v == VAlign::Top ? y0 : (block.v == VAlign::Bottom ? y0 + h0 - total : y0 + (h0 - total) / 2);
  const double x = block.h == HAlign::Left ? x0 : (block.h == HAlign::Right ? x0 + w0 : x0 + w0 / 2);
  openText(out, paint, block.weight);
  attr(out, "text-anchor", block.h == HAlign::Left ? "start" : (block.h == HAlign::Right ? "end" : "middle"));
  out += '>';
  std::size_t cursor = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& text = lines[i];
    // Each line is searched for from `cursor`, so repeated lines match successive occurrences. A
    // line that is not found is assumed to start at the cursor.
    std::size_t at = plain.find(text, cursor);
    if (at == std::string::npos) at = cursor;
    const std::size_t end = std::min(plain.size(), at + text.size());
    cursor = end;
    // An empty line writes no tspan but still uses its index, so the lines after it keep their
    // slots.
    if (text.empty()) continue;
    out += "<tspan";
    attr(out, "x", x);
    // The baseline is the middle of the line's slot plus 0.35·F. Example: top 10, lineH 20, F 13
    // and i 1 give 10 + 20 + 10 + 4.55 = 44.55.
    attr(out, "y", top + static_cast<double>(i) * lineH + lineH / 2 + 0.35 * F);
    out += '>';
    appendStyled(out, runs, offsets, at, end, block.weight);
    out += "</tspan>";
  }
  out += "</text>";
  return out;
}

std::string placedLinesSvg(std::span<const PlacedLine> lines, const TextPaint& paint, int weight) {
  std::string out;
  bool any = false;
  // Nothing is written when every line is empty.
  for (const auto& l : lines) any = any || !l.text.empty();
  if (!any) return out;
  openText(out, paint, weight);
  out += '>';
  for (const auto& l : lines) {
    if (l.text.empty()) continue;
    out += "<tspan";
    attr(out, "x", l.at.x);
    attr(out, "y", l.at.y);
    attr(out, "text-anchor", textAnchorName(l.anchor));
    out += '>';
    // Placed lines carry no styles, only escaped text.
    appendXmlEscaped(out, l.text);
    out += "</tspan>";
  }
  out += "</text>";
  return out;
}

} // namespace lumbra
