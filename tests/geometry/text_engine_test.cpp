#include "geometry/text_engine.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace lumbra {
namespace {

TextMeasureRequest req(std::string text, double size = 13, std::optional<double> wrap = std::nullopt,
                       std::string family = "var(--font-body)", int weight = 500) {
  TextMeasureRequest r;
  r.text = std::move(text);
  r.fontFamily = std::move(family);
  r.fontSize = size;
  r.fontWeight = weight;
  r.wrapWidth = wrap;
  return r;
}

TextMeasureRequest vertical(std::string text, std::string direction) {
  TextMeasureRequest r = req(std::move(text));
  r.direction = std::move(direction);
  return r;
}

bool whole(double v) { return v == std::floor(v); }

TEST(TextEngine, EmptyTextIsOneLineHigh) {
  const TextSize s = measureText(req(""));
  EXPECT_EQ(s.height, 16); // ceil(13 · 1.2)
  EXPECT_EQ(s.width, 1);
  // The auto-size rule adds the side padding and the extra width: 1 + 8 + 24.
  EXPECT_EQ(s.width + 2 * 4 + 24, 33);
}

TEST(TextEngine, LineHeightAndExplicitBreaks) {
  struct Case {
    std::string text;
    double size;
    double height;
  };
  const Case cases[] = {
      {"one line", 13, 16},
      {"a\nb", 13, 32}, // 2 · 15.6 = 31.2 → 32
      {"a\nb\nc", 10, 36},
      {"big", 28, 34}, // 33.6 → 34
  };
  for (const auto& c : cases) {
    const TextSize s = measureText(req(c.text, c.size));
    EXPECT_EQ(s.height, c.height) << c.text;
    EXPECT_TRUE(whole(s.width)) << c.text;
  }
  // Unwrapped text never breaks at spaces.
  EXPECT_EQ(measureText(req("a rather long label that stays on one line")).height, 16);
}

TEST(TextEngine, WrapsAtWordsAndInsideLongWords) {
  const TextSize oneLine = measureText(req("alpha beta gamma"));
  const TextSize wrapped = measureText(req("alpha beta gamma", 13, oneLine.width / 2));
  EXPECT_GT(wrapped.height, oneLine.height);
  EXPECT_LE(wrapped.width, oneLine.width / 2 + 1);
  // A single word longer than the width is broken inside.
  const TextSize longWord = measureText(req("Supercalifragilisticexpialidocious", 13, 40));
  EXPECT_GE(longWord.height, 3 * 16 - 1);
  EXPECT_LE(longWord.width, 40);
  const double widest = std::max(measureText(req("hello")).width, measureText(req("world")).width);
  const TextLayout lines = breakLines(req("hello world", 13, widest + 2));
  ASSERT_EQ(lines.lines.size(), 2u);
  EXPECT_EQ(lines.lines[0].text, "hello");
  EXPECT_EQ(lines.lines[1].text, "world");
}

TEST(TextEngine, FamiliesAndWeightsComeFromTheBundledFiles) {
  EXPECT_EQ(resolveFontFamily("var(--font-body)"), kBodyFamily);
  EXPECT_EQ(resolveFontFamily("var(--font-sketch)"), kSketchFamily);
  EXPECT_EQ(resolveFontFamily("var(--font-mono)"), kMonoFamily);
  EXPECT_EQ(resolveFontFamily("ui-monospace, monospace"), kMonoFamily);
  EXPECT_EQ(resolveFontFamily("Times New Roman"), kBodyFamily);
  // Monospace: narrow and wide letters take the same room.
  EXPECT_EQ(measureText(req("iiiiiiii", 13, {}, "var(--font-mono)")).width,
            measureText(req("MMMMMMMM", 13, {}, "var(--font-mono)")).width);
  EXPECT_LT(measureText(req("iiiiiiii")).width, measureText(req("MMMMMMMM")).width);
  EXPECT_LT(measureText(req("Weight", 13, {}, "var(--font-body)", 400)).width,
            measureText(req("Weight", 13, {}, "var(--font-body)", 700)).width);
  EXPECT_NE(measureText(req("Sketchy notes", 18, {}, "var(--font-sketch)")).width,
            measureText(req("Sketchy notes", 18, {}, "var(--font-body)")).width);
  // A family the program does not ship measures with the body face, never a machine font.
  EXPECT_EQ(measureText(req("Fallback", 13, {}, "Times New Roman")).width,
            measureText(req("Fallback")).width);
}

TEST(TextEngine, MarkupIsMeasuredAsItShows) {
  // The markers take no room; the bold run is measured bold.
  EXPECT_EQ(measureText(req("**Bold**")).width,
            measureText(req("Bold", 13, {}, "var(--font-body)", 700)).width);
  EXPECT_GT(measureText(req("**Bold**")).width, measureText(req("Bold")).width);
  EXPECT_NE(measureText(req("*Slanted words*", 18, {}, "var(--font-sketch)")).width,
            measureText(req("Slanted words", 18, {}, "var(--font-sketch)")).width);
  const TextLayout lines = breakLines(req("**one**\ntwo"));
  ASSERT_EQ(lines.lines.size(), 2u);
  EXPECT_EQ(lines.lines[0].text, "one");
}

TEST(TextEngine, VerticalModes) {
  const TextSize one = measureText(vertical("Label", "vertical"));
  EXPECT_EQ(one.width, 16); // at least ceil(13 · 1.2)
  EXPECT_EQ(one.height, measureText(req("Label")).width);
  const TextSize two = measureText(vertical("Label\nMore", "vertical"));
  EXPECT_EQ(two.width, 26); // two columns of one em
  const TextSize upright = measureText(vertical("Label", "vertical-upright"));
  EXPECT_EQ(upright.width, 16);
  EXPECT_GT(upright.height, 5 * 13 * 0.8);
  EXPECT_TRUE(whole(upright.height));
  EXPECT_EQ(measureText(vertical("", "vertical")).height, 1);
}

TEST(TextEngine, CacheReturnsTheSameAsMeasuring) {
  clearTextMeasureCache();
  const TextMeasureRequest r = req("cached label", 14, 80);
  const TextSize first = measureText(r);
  EXPECT_EQ(textMeasureCacheSize(), 1u);
  const TextSize second = measureText(r);
  EXPECT_EQ(textMeasureCacheSize(), 1u);
  const TextSize fresh = measureTextUncached(r);
  EXPECT_EQ(first.width, second.width);
  EXPECT_EQ(first.width, fresh.width);
  EXPECT_EQ(first.height, fresh.height);
  // Every part of the key matters.
  (void)measureText(req("cached label", 14, 81));
  (void)measureText(req("cached label", 15, 80));
  TextMeasureRequest v = r;
  v.direction = "vertical";
  (void)measureText(v);
  EXPECT_EQ(textMeasureCacheSize(), 4u);
}

TEST(TextEngine, LineTextsAreTheLinesOfTheLayout) {
  // Whether or not the layout is skipped, the lines are the ones the full layout breaks.
  const double hello = measureText(req("Hello world", 13)).width;
  const TextMeasureRequest cases[] = {
      req("Hello world"),
      req(""),
      req("\n"),
      req("one\ntwo  \n\nthree "),
      req("**bold** and *italic*\nnext", 13, 400),
      req("Hello world", 13, hello + 40),    // fits easily: no layout
      req("Hello world", 13, hello + 1),     // barely fits: laid out
      req("Hello world", 13, hello - 1),     // wraps
      req("Hello wor**ld**", 13, hello + 2), // bold runs are wider
      req("Supercalifragilistic", 13, 30),   // breaks inside the word
      req("tab\there", 13, 400),
      req("carriage\r\nreturn", 13, 400),
      req("line\u2028separator", 13, 400),
      req("\u4E2D\u6587 text", 13, 400), // characters no bundled face has
      req("mono text", 10, 200, "var(--font-mono)", 400),
      req("sketch text", 18, 200, "var(--font-sketch)", 400),
  };
  for (const TextMeasureRequest& r : cases) {
    std::vector<std::string> laidOut;
    for (const TextLine& line : breakLines(r).lines) laidOut.push_back(line.text);
    EXPECT_EQ(lineTexts(r), laidOut) << r.text << " at " << r.wrapWidth.value_or(0);
  }
}

TEST(TextEngine, TextRunsAddEachCharactersAdvance) {
  // Monospace: every character one advance; the sum grows with the size.
  const TextRunMetrics one = measureTextRun("m", "var(--font-mono)", 10, 400, false);
  const TextRunMetrics five = measureTextRun("mi.W ", "monospace", 20, 400, false);
  EXPECT_GT(one.width, 3);
  EXPECT_NEAR(five.width, 10 * one.width, 1e-9);
  EXPECT_NEAR(five.ascent, 2 * one.ascent, 1e-9);
  EXPECT_GT(one.ascent, one.descent);
  // Close to the shaped measurement (which rounds up to whole pixels).
  const TextRunMetrics body = measureTextRun("Hello world", "Manrope", 13, 400, false);
  const TextSize shaped = measureText(req("Hello world", 13, std::nullopt, "Manrope", 400));
  EXPECT_NEAR(body.width, shaped.width, 1.5);
  // Bold is wider; a character no bundled face has counts one em; markers are plain characters.
  EXPECT_GT(measureTextRun("Hello", "Manrope", 13, 700, false).width,
            measureTextRun("Hello", "Manrope", 13, 400, false).width);
  EXPECT_DOUBLE_EQ(measureTextRun("\u4E2D", "Manrope", 13, 400, false).width, 13);
  EXPECT_GT(measureTextRun("**a**", "Manrope", 13, 400, false).width,
            measureTextRun("a", "Manrope", 13, 400, false).width);
  EXPECT_EQ(measureTextRun("", "Manrope", 13, 400, false).width, 0);
}

TEST(TextEngine, WithoutFontsMeasurementFails) {
  const std::filesystem::path fonts =
      std::filesystem::path(LUMBRA_FIXTURES) / ".." / ".." / "assets" / "fonts";
  const std::filesystem::path empty = std::filesystem::temp_directory_path() / "lumbra-no-fonts";
  std::filesystem::create_directories(empty);
  setFontDirectory(empty);
  try {
    (void)measureText(req("x"));
    ADD_FAILURE() << "expected an error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "measureText: no DOM (called from a non-browser context)");
  }
  EXPECT_FALSE(textEngineMeasurer()(req("x")));
  setFontDirectory(fonts);
  EXPECT_EQ(textEngineMeasurer()(req(""))->height, 16);
}

} // namespace
} // namespace lumbra
