// Where an export document's drawing lies, measured on its markup: element boxes plus bleed.
#include "io/export_bounds.hpp"

#include "geometry/text_engine.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace lumbra {
namespace {

// Wraps the markup in a content root and one shape group with id "a", with optional extra
// attributes on that group; contentBounds only counts shape and connector groups.
std::string shape(std::string_view inner, std::string_view attributes = {}) {
  return "<g data-lumbra-content=\"\"><g data-shape-id=\"a\"" + std::string(attributes) + ">" +
         std::string(inner) + "</g></g>";
}

// Compares each of x, y, w and h within the tolerance, and labels any failure with the case name.
void expectNear(const Box& got, const Box& want, double tolerance, std::string_view name) {
  EXPECT_NEAR(got.x, want.x, tolerance) << name;
  EXPECT_NEAR(got.y, want.y, tolerance) << name;
  EXPECT_NEAR(got.w, want.w, tolerance) << name;
  EXPECT_NEAR(got.h, want.h, tolerance) << name;
}

TEST(ExportBounds, GeometryPlusBleed) {
  struct Case {
    const char* name;
    std::string content;
    std::string defs;
    Box want;
  };
  // Each expected box is the geometry grown on every side by half the stroke width plus 3. For
  // example, rect 10,20,30,40 with stroke width 4 grows by 5 to (5, 15, 40, 50), while an
  // unstroked rect grows by 3 only. A stroke of none on the group cancels its stroke-width of 20,
  // and a style stroke-width of 2 beats the attribute, giving 1 + 3 = 4.
  const Case cases[] = {
      {"stroked rectangle: half the stroke and 3",
       shape(R"x(<rect x="10" y="20" width="30" height="40" stroke="#000" stroke-width="4"/>)x"),
       "",
       {5, 15, 40, 50}},
      {"unstroked: 3 only",
       shape(R"x(<rect x="10" y="20" width="30" height="40" fill="red"/>)x"),
       "",
       {7, 17, 36, 46}},
      {"stroke none on the group is inherited",
       shape(R"x(<rect x="0" y="0" width="10" height="10" stroke-width="20"/>)x", R"x( stroke="none")x"),
       "",
       {-3, -3, 16, 16}},
      {"stroke width from a style wins over the attribute",
       shape(
           R"x(<rect x="0" y="0" width="10" height="10" stroke="red" stroke-width="20" style="stroke-width: 2"/>)x"),
       "",
       {-4, -4, 18, 18}},
      {"turned group",
       shape(R"x(<rect x="40" y="0" width="20" height="100"/>)x", R"x( transform="rotate(90 50 50)")x"),
       "",
       {-3, 37, 106, 26}},
      {"translated and scaled",
       shape(R"x(<g transform="translate(100 0) scale(2)"><circle cx="5" cy="5" r="5"/></g>)x"),
       "",
       {97, -3, 26, 26}},
      {"cubic bulges to its turning point",
       shape(R"x(<path d="M0 0 C 0 100 100 100 100 0"/>)x"),
       "",
       {-3, -3, 106, 81}},
      {"relative quadratic and lines",
       shape(R"x(<path d="m10 10 q 40 80 80 0 h10 v-10z"/>)x"),
       "",
       {7, -3, 96, 56}},
      {"half-circle arc reaches its top",
       shape(R"x(<path d="M0 50 A50 50 0 0 1 100 50"/>)x"),
       "",
       {-3, -3, 106, 56}},
      {"polygon points run together",
       shape(R"x(<polygon points="0,0 50-10 100,0 50,40"/>)x"),
       "",
       {-3, -13, 106, 56}},
      {"an unreadable path stops where it breaks",
       shape(R"x(<path d="M0 0 L 10 10 L 500"/>)x"),
       "",
       {-3, -3, 16, 16}},
      {"marker from the element's definitions",
       "<g data-connector-id=\"c\"><defs><marker id=\"m\" markerWidth=\"10\" markerHeight=\"6\"><path d=\"M0 "
       "0 "
       "L900 900\"/></marker></defs><path d=\"M0 0 L100 0\" stroke=\"#000\" stroke-width=\"2\" "
       "marker-end=\"url(#m)\"/></g>",
       "",
       {-9, -9, 118, 18}},
      {"marker from the document's definitions",
       R"x(<g data-connector-id="c"><path d="M0 0 L100 0" marker-start="url(#m)"/></g>)x",
       R"x(<marker id="m" markerWidth="20" markerHeight="4"/>)x",
       {-13, -13, 126, 26}},
      {"filter and blur",
       shape(R"x(<rect x="0" y="0" width="10" height="10" filter="url(#f)" style="filter: blur(2px)"/>)x"),
       "",
       {-11, -11, 32, 32}},
      {"clip rectangle keeps what it shows",
       shape(
           R"x(<clipPath id="k"><rect x="0" y="0" width="50" height="20"/></clipPath><g clip-path="url(#k)"><rect x="-100" y="-100" width="1000" height="1000"/></g>)x"),
       "",
       {-3, -3, 56, 26}},
      {"nested drawing counts as its viewport",
       shape(
           R"x(<svg x="10" y="10" width="20" height="20" viewBox="0 0 1 1"><rect x="-500" y="0" width="1000" height="1" stroke="red" stroke-width="90"/></svg>)x"),
       "",
       {7, 7, 26, 26}},
      {"definitions and hidden parts draw nothing",
       shape(
           R"x(<defs><rect x="-900" y="0" width="10" height="10"/></defs><rect x="0" y="0" width="10" height="10" display="none"/><rect x="0" y="0" width="10" height="10"/>)x"),
       "",
       {-3, -3, 16, 16}},
      {"only shapes and connectors count",
       R"x(<rect x="-500" y="-500" width="10" height="10"/><g data-shape-id="a"><rect x="0" y="0" width="10" height="10"/></g>)x",
       "",
       {-3, -3, 16, 16}},
      {"union of elements",
       R"x(<g data-shape-id="a"><rect x="0" y="0" width="10" height="10"/></g><g data-shape-id="b"><line x1="100" y1="100" x2="120" y2="90" stroke="#000" stroke-width="4"/></g>)x",
       "",
       {-3, -3, 128, 108}},
  };
  for (const Case& c : cases) {
    const std::optional<Box> got = contentBounds(c.content, c.defs);
    ASSERT_TRUE(got) << c.name;
    // The tolerance of 0.02 allows for curve and arc sampling.
    expectNear(*got, c.want, 0.02, c.name);
  }
}

TEST(ExportBounds, TextFromItsAnchorAndBaseline) {
  const TextRunMetrics hello = measureTextRun("Hello", "Manrope", 20, 400, false);
  ASSERT_GT(hello.width, 20);
  // Middle anchor: centred on x; alphabetic baseline: ascent above y, descent below.
  auto got =
      contentBounds(shape(R"x(<text x="100" y="50" font-size="20" text-anchor="middle">Hello</text>)x"));
  ASSERT_TRUE(got);
  // The middle anchor centres the run's width on x. The box reaches ascent above the baseline and
  // descent below it, with 3 added on each side.
  expectNear(
      *got,
      {100 - hello.width / 2 - 3, 50 - hello.ascent - 3, hello.width + 6, hello.ascent + hello.descent + 6},
      0.01, "middle");
  // Runs of one line add up; a new x starts a new line with its own anchor.
  const TextRunMetrics bold = measureTextRun("lo", "Manrope", 20, 700, false);
  const TextRunMetrics hel = measureTextRun("Hel", "Manrope", 20, 400, false);
  got = contentBounds(
      shape(R"x(<text font-size="20"><tspan x="0" y="50">Hel<tspan font-weight="bold">lo</tspan></tspan>)x"
            R"x(<tspan x="0" y="80" text-anchor="end">Hello</tspan></text>)x"));
  ASSERT_TRUE(got);
  // The first line's top uses the larger ascent of its two runs. The second line is end-anchored
  // at 0, so it reaches hello.width to the left, and its bottom is 80 plus the descent.
  const double top = 50 - std::max(hel.ascent, bold.ascent);
  expectNear(
      *got,
      {-hello.width - 3, top - 3, hello.width + hel.width + bold.width + 6, 80 + hello.descent - top + 6},
      0.01, "runs and lines");
  // Central baseline and the export root's default size of 13.
  const TextRunMetrics small = measureTextRun("x", "Manrope", 13, 400, false);
  got = contentBounds(shape(R"x(<text x="0" y="0" dominant-baseline="central">x</text>)x"));
  ASSERT_TRUE(got);
  // With no font-size given, the size is 13, and the central baseline centres ascent plus descent
  // on y.
  EXPECT_NEAR(got->y, -(small.ascent + small.descent) / 2 - 3, 0.01);
  // Text of nothing but line feeds has no box.
  EXPECT_FALSE(contentBounds(shape("<text x=\"0\" y=\"0\">\n</text>")));
}

TEST(ExportBounds, NothingDrawnHasNoBounds) {
  // Empty content, an empty root or shape group, a zero-width rect and an unreadable path each
  // give no box.
  for (const char* content : {"", "<g data-lumbra-content=\"\"></g>", R"x(<g data-shape-id="a"></g>)x",
                              R"x(<g data-shape-id="a"><rect x="0" y="0" width="0" height="10"/></g>)x",
                              R"x(<g data-shape-id="a"><path d="not a path"/></g>)x"})
    EXPECT_FALSE(contentBounds(content)) << content;
}

} // namespace
} // namespace lumbra
