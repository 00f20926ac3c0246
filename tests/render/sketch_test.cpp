/*
 * Tests the seeded sketch primitives: the Mulberry32 generator, the Jitter wrapper that turns its
 * draws into signed offsets per pass, the bowed midpoint, and the rough outline builders that emit
 * SVG path strings. Reference draws for fixed seeds are reused as literals in later tests, so
 * expected coordinates can be traced by hand from the generator through Jitter into the paths.
 * Each shape is checked for pass count, Q-segment count, same output for the same seed and
 * different output for another seed.
 */
#include "render/sketch.hpp"

#include "render_fixture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <regex>

namespace lumbra {
namespace {

using test::count;

// Reference values of the mulberry32 generator for fixed seeds (the first four draws).
TEST(Mulberry32, MatchesTheReferenceSequenceForFixedSeeds) {
  struct Case {
    double seed;
    std::array<double, 4> draws;
  };
  const Case cases[] = {
      {1, {0.62707394058816135, 0.0027357211802154779, 0.52744703995995224, 0.98105096747167408}},
      {42, {0.60110375192016363, 0.44829055899754167, 0.85246579349040985, 0.66973404143936932}},
      {7920, {0.16673601930961013, 0.82467085425741971, 0.20848138467408717, 0.16767327743582428}},
      {123456, {0.38233304349705577, 0.79726290749385953, 0.99653023737482727, 0.16001168475486338}},
  };
  for (const auto& c : cases) {
    // A fresh generator per case, so each seed's four draws are checked from the start of its
    // sequence.
    Mulberry32 r(c.seed);
    for (double expected : c.draws) EXPECT_DOUBLE_EQ(r.next(), expected) << "seed " << c.seed;
  }
}

TEST(Mulberry32, WrapsLargeAndNegativeSeedsToThirtyTwoBits) {
  // 1 + 2^32 and -(2^32 - 1) both reduce to 1 modulo 2^32, so all three generators must produce
  // the same first draw.
  Mulberry32 a(1), b(1 + 4294967296.0), c(-4294967295.0);
  const double first = a.next();
  EXPECT_DOUBLE_EQ(b.next(), first);
  EXPECT_DOUBLE_EQ(c.next(), first);
}

TEST(Jitter, PassOneUsesSeedPlus7919AndAQuarterMoreAmplitude) {
  // Pass 1 of seed 1 draws from the generator of seed 7920.
  Jitter pass0(1, 0, 2), pass1(1, 1, 2);
  // A draw u becomes (u - 0.5) * 2 * amplitude, a signed offset in [-amplitude, amplitude); here
  // amplitude 2.
  EXPECT_DOUBLE_EQ(pass0.next(), (0.62707394058816135 - 0.5) * 2 * 2);
  // Pass 1 reseeds with 1 + 7919 = 7920, matching the reference case above, and scales amplitude 2
  // by 1.25 to 2.5.
  EXPECT_DOUBLE_EQ(pass1.next(), (0.16673601930961013 - 0.5) * 2 * 2.5);
  EXPECT_DOUBLE_EQ(pass1.next(), (0.82467085425741971 - 0.5) * 2 * 2.5);
}

TEST(Jitter, BowedMidpointOffsetsAlongTheNormalThenBothAxes) {
  // Horizontal segment of length 100: the normal is (0, 1).
  Jitter j(42, 0, 1);
  // Draw order matters: the first draw bows along the normal, scaled by length 100 times 0.025,
  // then one draw each for x and y.
  const Point m = bowedMidpoint({0, 0}, {100, 0}, j, 0.025);
  const double u[] = {0.60110375192016363, 0.44829055899754167, 0.85246579349040985};
  const double along = (u[0] - 0.5) * 2 * 100 * 0.025;
  // The per-axis draws here are scaled by 0.4 rather than the Jitter's amplitude of 1.
  EXPECT_DOUBLE_EQ(m.x, 50 + (u[1] - 0.5) * 2 * 0.4);
  EXPECT_DOUBLE_EQ(m.y, along + (u[2] - 0.5) * 2 * 0.4);
}

TEST(RoughStrokes, HaveTheirPassesAndSegmentsAndRepeatForTheSameSeed) {
  const Box box{10, 20, 160, 90};
  struct Case {
    const char* name;
    std::vector<std::string> a, b, other;
    std::size_t passes, quads;
  };
  // Each case builds the same shape twice with seed 7 and once with seed 8; the ellipse returns a
  // single path, so it is wrapped in a one-element vector.
  const Case cases[] = {
      {"rounded rectangle", roughRoundedRect(box, 10, 7, 1.15), roughRoundedRect(box, 10, 7, 1.15),
       roughRoundedRect(box, 10, 8, 1.15), 2, 8},
      {"diamond", roughDiamond(box, 7, 1.15), roughDiamond(box, 7, 1.15), roughDiamond(box, 8, 1.15), 2, 4},
      {"note", roughNoteOutline(box, 16, 7, 1), roughNoteOutline(box, 16, 7, 1),
       roughNoteOutline(box, 16, 8, 1), 2, 5},
      {"ellipse",
       {roughEllipse({90, 65}, 80, 45, 7, 1.45)},
       {roughEllipse({90, 65}, 80, 45, 7, 1.45)},
       {roughEllipse({90, 65}, 80, 45, 8, 1.45)},
       1,
       12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.a.size(), c.passes);
    EXPECT_EQ(c.a, c.b);
    EXPECT_NE(c.a, c.other);
    for (const auto& d : c.a) {
      EXPECT_EQ(d.front(), 'M');
      EXPECT_EQ(count(d, "Q"), c.quads);
    }
    if (c.passes == 2) {
      // The two passes of one shape must differ, which holds because pass 1 uses its own seed and
      // larger amplitude.
      EXPECT_NE(c.a[0], c.a[1]);
    }
  }
  // The ellipse lifts off with a straight tail.
  EXPECT_EQ(count(cases[3].a[0], " L"), 1u);
}

TEST(RoughStrokes, StayCloseToTheOutline) {
  // Jitter amplitude 1.5 (1.875 for the second pass) plus bows (2.5% of a side): every coordinate within 8
  // units.
  const Box box{0, 0, 200, 100};
  // Pulls every decimal number out of the path; they are read as x, y pairs in order, so a path
  // must hold an even count.
  const std::regex number(R"(-?\d+(\.\d+)?)");
  for (const auto& d : roughRoundedRect(box, 10, 3)) {
    std::vector<double> nums;
    for (std::sregex_iterator it(d.begin(), d.end(), number), end; it != end; ++it)
      nums.push_back(std::stod(it->str()));
    ASSERT_EQ(nums.size() % 2, 0u);
    for (std::size_t i = 0; i < nums.size(); i += 2) {
      EXPECT_GT(nums[i], -8);
      EXPECT_LT(nums[i], 208);
      EXPECT_GT(nums[i + 1], -8);
      EXPECT_LT(nums[i + 1], 108);
    }
  }
}

TEST(RoughStrokes, RoundedRectangleOfSeedOneStartsAtTheJitteredArcEnd) {
  // First point: (x + c + jitter, y + jitter) with c = min(r, w/2 − 1, h/2 − 1) = 10.
  const auto passes = roughRoundedRect({0, 0, 100, 60}, 10, 1, 1.5);
  double x = 0, y = 0;
  // The path text is parsed back, so the checks below use a tolerance instead of exact equality.
  ASSERT_EQ(std::sscanf(passes[0].c_str(), "M%lf %lf", &x, &y), 2);
  EXPECT_NEAR(x, 10 + (0.62707394058816135 - 0.5) * 3, 1e-3);
  EXPECT_NEAR(y, (0.0027357211802154779 - 0.5) * 3, 1e-3);
}

} // namespace
} // namespace lumbra
