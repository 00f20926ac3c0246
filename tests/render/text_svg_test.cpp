/*
 * Tests the conversion of text blocks to SVG text: styledRuns splits inline markup into flagged
 * runs, and textBlockSvg lays out lines and emits one tspan per line. Line breaks are checked
 * against breakLines run on the markup-free text with the padded width, so both must agree on
 * where lines break. Alignment, writing direction and the empty-text case are checked on the
 * emitted attribute strings.
 */
#include "render/text_svg.hpp"

#include "geometry/text_engine.hpp"
#include "render/svg_p.hpp"
#include "render_fixture.hpp"

#include <gtest/gtest.h>

namespace lumbra {
namespace {

using test::contains;
using test::count;

TEST(StyledRuns, FollowTheMarkupRules) {
  using R = StyledRun;
  // The first flag marks runs wrapped in **, the second in *, the third in __; plain text between
  // them becomes its own run.
  EXPECT_EQ(styledRuns("a *b* **c** __d__"), (std::vector<R>{{"a ", false, false, false},
                                                             {"b", false, true, false},
                                                             {" ", false, false, false},
                                                             {"c", true, false, false},
                                                             {" ", false, false, false},
                                                             {"d", false, false, true}}));
  // An unclosed ** is kept as literal text.
  EXPECT_EQ(styledRuns("**x"), (std::vector<R>{{"**x", false, false, false}}));
  // Angle brackets, ampersands and newlines pass through the run splitter unchanged.
  EXPECT_EQ(styledRuns("1 < 2 & 3\nz"), (std::vector<R>{{"1 < 2 & 3\nz", false, false, false}}));
}

TEST(TextBlockSvg, LinesAreTheTextEnginesBreaks) {
  TextBlock block;
  block.text = "The quick brown fox jumps over the **lazy** dog again and again";
  block.box = {0, 0, 120, 200};
  block.padLeft = block.padRight = 8;
  block.padTop = block.padBottom = 6;
  block.lineHeight = 1.3;
  block.weight = 400;
  TextPaint paint{"var(--font-body)", 13, "var(--ink)"};
  const std::string out = textBlockSvg(block, paint);

  TextMeasureRequest r;
  // The same text without the ** markers, since the markers are not drawn.
  r.text = "The quick brown fox jumps over the lazy dog again and again";
  r.fontFamily = "var(--font-body)";
  r.fontSize = 13;
  r.fontWeight = 400;
  // 120 wide box minus 8 padding on each side.
  r.wrapWidth = 104;
  const TextLayout layout = breakLines(r);
  ASSERT_GT(layout.lines.size(), 2u);
  EXPECT_EQ(count(out, "<tspan x="), layout.lines.size());
  for (const auto& line : layout.lines)
    if (!contains(line.text, "lazy")) {
      EXPECT_TRUE(contains(out, ">" + line.text + "</tspan>")) << line.text;
    }
  EXPECT_TRUE(contains(out, "<tspan font-weight=\"700\">lazy</tspan>"));
  // Centred both ways: x at the middle of the padded box; lines 1.3·13 apart.
  EXPECT_TRUE(contains(out, "text-anchor=\"middle\"><tspan x=\"60\""));
  const double n = static_cast<double>(layout.lines.size());
  // Line height 1.3 * 13 = 16.9; inner height 200 - 6 - 6 = 188; the block is centred in it, and
  // the first baseline sits half a line plus 0.35 of the font size below the top.
  const double top = 6 + (188 - n * 16.9) / 2;
  EXPECT_TRUE(contains(out, "y=\"" + svg::num(top + 16.9 / 2 + 0.35 * 13) + "\"")) << out;
}

TEST(TextBlockSvg, AlignmentVerticalWritingAndEmptyText) {
  TextBlock block;
  block.text = "A\nB";
  block.box = {10, 10, 100, 100};
  block.h = HAlign::Right;
  block.v = VAlign::Top;
  block.wrap = false;
  TextPaint paint{"var(--font-body)", 10, "red"};
  const std::string right = textBlockSvg(block, paint);
  // No padding is set, so right alignment anchors at 10 + 100 = 110; baselines 19.5 = 10 + 6 + 3.5
  // and 31.5 are 12 apart, 1.2 times size 10.
  EXPECT_TRUE(contains(
      right, "text-anchor=\"end\"><tspan x=\"110\" y=\"19.5\">A</tspan><tspan x=\"110\" y=\"31.5\">B"));
  block.direction = "vertical-upright";
  const std::string vertical = textBlockSvg(block, paint);
  EXPECT_TRUE(
      contains(vertical, "writing-mode=\"vertical-rl\" text-anchor=\"start\" text-orientation=\"upright\""));
  EXPECT_EQ(count(vertical, "<tspan x="), 2u);
  block.text = " \n ";
  // Text of only whitespace and newlines yields no SVG at all.
  EXPECT_EQ(textBlockSvg(block, paint), "");
}

} // namespace
} // namespace lumbra
