/*
 * Exercises the parser that turns a shape's raw SVG icon markup into a viewBox, a size, a
 * monochrome flag and inner content whose ids are prefixed per shape. It also covers the cache
 * that keeps those parses. Parse results are pointers, null for rejected markup. The cache hands
 * back the same pointer for a repeated lookup, and the tests compare those pointers directly.
 */
#include "render/icon_markup.hpp"

#include "render_fixture.hpp"

#include <gtest/gtest.h>

namespace lumbra {
namespace {

using test::contains;

TEST(IconMarkup, PrefixesIdsAndRewritesEveryReference) {
  const std::string markup =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" viewBox=\"0 0 "
      "10 10\">"
      "<style>.a{fill:url(#g)}</style>"
      "<defs><linearGradient id=\"g\"><stop offset=\"0\"/></linearGradient><path id=\"p\" d=\"M0 0\"/></defs>"
      "<rect fill=\"url(#g)\" mask=\"url('#g')\"/><use href=\"#p\"/><use xlink:href=\"#p\"/><use "
      "href=\"#other\"/>"
      "</svg>";
  const auto m = parseIconMarkup(markup, "icon 1/x");
  ASSERT_TRUE(m);
  // The prefix comes from the shape id: "icon 1/x" has its space and slash turned into hyphens and
  // "__i__" appended, giving "icon-1-x__i__".
  EXPECT_EQ(iconIdPrefix("icon 1/x"), "icon-1-x__i__");
  EXPECT_EQ(m->viewBox, "0 0 10 10");
  EXPECT_TRUE(contains(m->inner, "<linearGradient id=\"icon-1-x__i__g\">")) << m->inner;
  EXPECT_TRUE(contains(m->inner, "<path id=\"icon-1-x__i__p\""));
  // References are rewritten in every form the markup uses: CSS url(#…) inside style, quoted
  // url('#…') in attributes, and both href and xlink:href.
  EXPECT_TRUE(contains(m->inner, ".a{fill:url(#icon-1-x__i__g)}"));
  EXPECT_TRUE(contains(m->inner, "fill=\"url(#icon-1-x__i__g)\" mask=\"url('#icon-1-x__i__g')\""));
  EXPECT_TRUE(contains(m->inner, "<use href=\"#icon-1-x__i__p\"/><use xlink:href=\"#icon-1-x__i__p\"/>"));
  EXPECT_TRUE(contains(m->inner, "<use href=\"#other\"/>")); // not an id of this icon
}

TEST(IconMarkup, AcceptsOnlyAnSvgRootAndDefaultsItsSize) {
  struct Case {
    const char* markup;
    bool accepted;
    double w, h;
    const char* viewBox;
  };
  // A missing, zero or negative size falls back to 24, and a "px" suffix is read as its number.
  // The viewBox is built from the final width and height. A leading comment is allowed, but a
  // leading element, a wrapped svg or a non-svg root is rejected.
  const Case cases[] = {
      {"<svg><path/></svg>", true, 24, 24, "0 0 24 24"},
      {"<!-- c --><svg width=\"48\" height=\"0\"><path/></svg>", true, 48, 24, "0 0 48 24"},
      {"<svg width=\"-5\" height=\"16px\"/>", true, 24, 16, "0 0 24 16"},
      {"<div><svg/></div>", false, 0, 0, ""},
      {"<math></math>", false, 0, 0, ""},
      {"<title>x</title><svg/>", false, 0, 0, ""},
      {"just text", false, 0, 0, ""},
      {"", false, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.markup);
    const auto m = parseIconMarkup(c.markup, "s");
    ASSERT_EQ(m != nullptr, c.accepted);
    if (!m) continue;
    EXPECT_DOUBLE_EQ(m->width, c.w);
    EXPECT_DOUBLE_EQ(m->height, c.h);
    EXPECT_EQ(m->viewBox, c.viewBox);
  }
}

TEST(IconMarkup, KeepsSvgCaseOfElementsAndAttributes) {
  const auto m = parseIconMarkup("<svg viewBox=\"0 0 4 4\"><linearGradient gradientUnits=\"userSpaceOnUse\"/>"
                                 "<feColorMatrix/><clipPath clipPathUnits=\"objectBoundingBox\"/></svg>",
                                 "s");
  ASSERT_TRUE(m);
  EXPECT_TRUE(contains(m->inner, "<linearGradient gradientUnits=\"userSpaceOnUse\"/>")) << m->inner;
  EXPECT_TRUE(contains(m->inner, "<feColorMatrix/>"));
  EXPECT_TRUE(contains(m->inner, "<clipPath clipPathUnits=\"objectBoundingBox\"/>"));
}

TEST(IconMarkup, MonochromeWhenAtMostOneExplicitColour) {
  struct Case {
    const char* markup;
    bool mono;
  };
  // Values such as none, currentColor, inherit and transparent are not counted as colours.
  // Declarations inside style do count, and colours compare without case, so "red" and "RED" are
  // one colour.
  const Case cases[] = {
      {"<svg><path fill=\"#000\"/><path fill=\"#000\" stroke=\"none\"/></svg>", true},
      {"<svg fill=\"currentColor\"><path stroke=\"inherit\"/><path fill=\"transparent\"/></svg>", true},
      {"<svg><path fill=\"#000\"/><path stroke=\"#f00\"/></svg>", false},
      {"<svg><path style=\"fill: red; stroke: blue\"/></svg>", false},
      {"<svg><path style=\"fill:red\"/><path fill=\"RED\"/></svg>", true},
  };
  // Every markup here has an svg root, so the result is dereferenced without a null check.
  for (const auto& c : cases) EXPECT_EQ(parseIconMarkup(c.markup, "s")->monochrome, c.mono) << c.markup;
}

TEST(IconMarkupCache, EvictsLeastRecentlyUsedWithinEntryAndSizeBudgets) {
  // The limits are two entries and 100 characters of markup.
  IconMarkupCache cache(2, 100);
  const auto a = cache.get("a", "<svg/>");
  ASSERT_TRUE(a);
  EXPECT_EQ(cache.get("a", "<svg/>"), a); // a lookup, the same parse
  (void)cache.get("b", "<svg><g/></svg>");
  (void)cache.get("a", "<svg/>");             // a is now the most recent
  (void)cache.get("c", "<svg><path/></svg>"); // evicts b
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.get("a", "<svg/>"), a);
  // Changed markup of the same shape replaces its entry.
  const auto changed = cache.get("a", "<svg><rect/></svg>");
  EXPECT_NE(changed, a);
  EXPECT_EQ(cache.size(), 2u);
  // Markup larger than the whole budget is parsed but not kept.
  const std::string big = "<svg>" + std::string(200, ' ') + "</svg>";
  // This markup is 5 + 200 + 6 = 211 characters, more than the 100-character budget on its own.
  EXPECT_TRUE(cache.get("big", big));
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_LE(cache.chars(), 100u);
  // The character budget evicts too.
  IconMarkupCache small(10, 30);
  (void)small.get("x", "<svg><path/><path/></svg>"); // 25 characters
  (void)small.get("y", "<svg><g/></svg>");           // 15: over budget, x goes
  EXPECT_EQ(small.size(), 1u);
  EXPECT_EQ(small.chars(), 15u);
}

} // namespace
} // namespace lumbra
