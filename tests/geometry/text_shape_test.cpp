// The text-shape rules of the model, measuring through the text engine.
#include "geometry/text_engine.hpp"

#include "test_shapes.hpp"

#include <gtest/gtest.h>

namespace lumbra {
namespace {

class TextShapes : public ::testing::Test {
protected:
  const TextMeasurer measure = textEngineMeasurer();
};

ShapePtr textShape(std::optional<AutoSize> mode, std::string label, double w = 200, double h = 20) {
  Shape s = test::makeShape("t", ShapeKind::Text, 0, 0, w, h);
  s.autoSize = mode;
  s.label = std::move(label);
  return test::ptr(std::move(s));
}

TEST_F(TextShapes, EmptyAutoSizedTextIsOneLine) {
  const ShapePtr s = normalizeTextShape(textShape(AutoSize::On, ""), measure);
  EXPECT_EQ(s->h, 16);
  EXPECT_EQ(s->w, 33); // 1 + 2·4 + 24
}

TEST_F(TextShapes, AutoSizeModes) {
  TextMeasureRequest one;
  one.text = "A label that is long enough to wrap";
  one.fontFamily = "var(--font-body)";
  const TextSize unwrapped = measureText(one);
  // true: shrink-wraps the unwrapped text.
  ShapePtr s = normalizeTextShape(textShape(AutoSize::On, one.text), measure);
  EXPECT_EQ(s->w, unwrapped.width + 8 + 24);
  EXPECT_EQ(s->h, 16);
  // "fit" and false keep the width and wrap inside it.
  s = normalizeTextShape(textShape(AutoSize::Off, one.text, 80), measure);
  EXPECT_EQ(s->w, 80);
  EXPECT_GE(s->h, 3 * 16 - 1);
  // The height is raised to minH; absent autoSize leaves the shape alone.
  Shape withMin = *textShape(AutoSize::On, "x");
  withMin.minH = 40;
  EXPECT_EQ(normalizeTextShape(test::ptr(withMin), measure)->h, 40);
  const ShapePtr untouched = textShape(std::nullopt, "x", 5, 5);
  EXPECT_EQ(normalizeTextShape(untouched, measure), untouched);
}

TEST_F(TextShapes, RefitOnFontChangeMeasuresTheNewSize) {
  const ShapePtr s = textShape(AutoSize::Fit, "Fit me");
  const Value patch = refitTextOnFontChange(*s, Value(Fields{{"fontSize", 26.0}}), measure);
  TextMeasureRequest r;
  r.text = "Fit me";
  r.fontFamily = "var(--font-body)";
  r.fontSize = 26;
  const TextSize size = measureText(r);
  ASSERT_TRUE(patch.find("w"));
  EXPECT_EQ(patch.find("w")->asNumber(), size.width + 8);
  EXPECT_EQ(patch.find("h")->asNumber(), 32); // ceil(26 · 1.2) = 31.2 → 32
}

} // namespace
} // namespace lumbra
