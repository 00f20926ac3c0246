/*
 * Checks the shared moving gradients used for prism strokes: their SVG definitions, the CSS of
 * each palette, which shapes get one, the stroke-opacity pulse curve, freezing at a fixed phase,
 * and the limits on animating a diagram. The definitions come as one block of sixteen gradients,
 * four palettes times four speeds. A shape refers to a gradient by an id of the form
 * lumbra-prism-<palette>-<speed>.
 */
#include "render/prism.hpp"

#include "render_fixture.hpp"

#include <gtest/gtest.h>

namespace lumbra {
namespace {

using test::contains;
using test::count;
using test::shapeOf;

TEST(PrismDefinitions, SixteenSharedGradientsMarkedWithPeriodAndSeconds) {
  const std::string defs = prismGradientDefinitions(false);
  EXPECT_EQ(count(defs, "<linearGradient"), 16u);
  EXPECT_EQ(count(defs, "data-lumbra-prism=\"grad\""), 16u);
  // Each gradient repeats every 280 units and the animation translates it by exactly that period.
  // The repeated pattern therefore looks the same at the end of a cycle as at the start, and it
  // loops without a jump.
  EXPECT_EQ(count(defs, "data-lumbra-prism-period=\"280\""), 16u);
  EXPECT_TRUE(contains(defs, "id=\"lumbra-prism-stratum-slow\" data-lumbra-prism=\"grad\" "
                             "data-lumbra-prism-period=\"280\" data-lumbra-prism-seconds=\"30\""));
  EXPECT_TRUE(contains(defs, "gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"0\" x2=\"280\" y2=\"0\" "
                             "spreadMethod=\"repeat\""));
  // The static speed of each palette is fixed; the other twelve move over their seconds.
  EXPECT_EQ(count(defs, "<animateTransform"), 12u);
  EXPECT_EQ(count(defs, "gradientTransform=\"translate(35 0)\""), 4u);
  EXPECT_TRUE(contains(defs, "from=\"0 0\" to=\"280 0\" dur=\"9s\" repeatCount=\"indefinite\""));
  EXPECT_TRUE(contains(defs, "<stop offset=\"0.5\" stop-color=\"#fbbf24\"/>"));

  // With reduced motion all sixteen gradients, not only the four static ones, are fixed at the
  // same offset, and nothing animates.
  const std::string reduced = prismGradientDefinitions(true);
  EXPECT_EQ(count(reduced, "<animateTransform"), 0u);
  EXPECT_EQ(count(reduced, "gradientTransform=\"translate(35 0)\""), 16u);
}

TEST(PrismPalettes, CssGradientsAndDescriptions) {
  EXPECT_EQ(paletteCss(*findPrismPalette("lumbra")),
            "linear-gradient(90deg, #7c3aed 0%, #0ea5e9 25%, #10b981 50%, #0ea5e9 75%, #7c3aed 100%)");
  EXPECT_EQ(findPrismPalette("continuum")->description, "continuum - violet → fuchsia");
  EXPECT_EQ(findPrismPalette("nope"), nullptr);
}

TEST(PrismActive, DependsOnKindFrameAndPalette) {
  struct Case {
    const char* yaml;
    bool active;
    const char* speed;
    bool pulse;
  };
  // Notes, groups and unframed icons never get a prism; an icon or image needs a frame. Speed
  // falls back to "normal" and pulse to false when the gradient gives neither.
  const Case cases[] = {
      {"{id: a, kind: rect, x: 0, y: 0, w: 10, h: 10, strokeGradient: {palette: podium}}", true, "normal",
       false},
      {"{id: a, kind: ellipse, x: 0, y: 0, w: 10, h: 10, strokeGradient: {palette: stratum, speed: fast, "
       "pulse: true}}",
       true, "fast", true},
      {"{id: a, kind: note, x: 0, y: 0, w: 10, h: 10, strokeGradient: {palette: podium}}", false, "", false},
      {"{id: a, kind: group, x: 0, y: 0, w: 10, h: 10, strokeGradient: {palette: podium}}", false, "", false},
      {"{id: a, kind: icon, x: 0, y: 0, w: 10, h: 10, strokeGradient: {palette: podium}}", false, "", false},
      {"{id: a, kind: icon, x: 0, y: 0, w: 10, h: 10, frame: circle, strokeGradient: {palette: podium, "
       "speed: static}}",
       true, "static", false},
      {"{id: a, kind: image, x: 0, y: 0, w: 10, h: 10, frame: square, strokeGradient: {palette: lumbra}}",
       true, "normal", false},
      // An unknown palette became "lumbra" when read.
      {"{id: a, kind: table, x: 0, y: 0, w: 10, h: 10, strokeGradient: {palette: neon}}", true, "normal",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    const auto p = activePrism(*shapeOf(c.yaml));
    ASSERT_EQ(p.has_value(), c.active);
    if (!p) continue;
    EXPECT_EQ(p->speed, c.speed);
    EXPECT_EQ(p->pulse, c.pulse);
  }
}

// The pulse repeats with period 1, so 1.1 and -0.9 both land on phase 0.1. It rises from 0.45 to 1
// by 0.2, holds until 0.55 and falls back to 0.45 at 1.
TEST(PrismPulse, FollowsTheKeyTimesAndEasing) {
  EXPECT_DOUBLE_EQ(pulseValue(0), 0.45);
  EXPECT_NEAR(pulseValue(0.2), 1, 1e-9);
  EXPECT_NEAR(pulseValue(0.4), 1, 1e-9);
  EXPECT_NEAR(pulseValue(0.55), 1, 1e-9);
  EXPECT_NEAR(pulseValue(1), 0.45, 1e-9);
  EXPECT_NEAR(pulseValue(1.1), pulseValue(0.1), 1e-12);
  EXPECT_NEAR(pulseValue(-0.9), pulseValue(0.1), 1e-12);
  // The ease-out spline rises fast: halfway through the first segment it is well past halfway.
  EXPECT_GT(pulseValue(0.1), 0.9);
  EXPECT_LT(pulseValue(0.1), 1);
  // Falling back: at the middle of the last segment, between the two values.
  const double falling = pulseValue(0.775);
  EXPECT_GT(falling, 0.45);
  EXPECT_LT(falling, 0.7);
}

TEST(PrismFreeze, FixesGradientsAndPulseAtTheGivenPhase) {
  const std::string defs = prismGradientDefinitions(false);
  const std::string shape = "<g data-shape-id=\"a\"><g data-lumbra-prism=\"pulse\">" + pulseAnimation() +
                            "<rect stroke=\"url(#lumbra-prism-lumbra-fast)\"/></g></g>";
  // The second argument is the gradient phase. The third is the pulse opacity, written onto the
  // pulse group in place of its animation.
  const std::string frozen = freezeAnimations(defs + shape, 0.5, 0.7);
  EXPECT_EQ(count(frozen, "<animateTransform"), 0u);
  EXPECT_EQ(count(frozen, "<animate "), 0u);
  // Moving gradients at 280·0.5, static ones at their fixed 35.
  EXPECT_EQ(count(frozen, "gradientTransform=\"translate(140 0)\""), 12u);
  EXPECT_EQ(count(frozen, "gradientTransform=\"translate(35 0)\""), 4u);
  EXPECT_TRUE(contains(frozen, "<g data-lumbra-prism=\"pulse\" stroke-opacity=\"0.7\"><rect"));
  // Freezing leaves the stops alone: sixteen gradients of five stops each make 80.
  EXPECT_EQ(count(frozen, "<stop "), 80u);
}

TEST(PrismAnimation, CappedAtEightyGradientShapesAndByReducedMotion) {
  std::vector<ShapePtr> shapes;
  // Eighty shapes with a gradient is still within the cap, and the plain shape does not count
  // toward it. The eighty-first gradient shape added below turns animation off.
  for (int i = 0; i < 80; ++i)
    shapes.push_back(shapeOf("{id: r" + std::to_string(i) +
                             ", kind: rect, x: 0, y: 0, w: 1, h: 1, strokeGradient: {palette: lumbra}}"));
  shapes.push_back(shapeOf("{id: plain, kind: rect, x: 0, y: 0, w: 1, h: 1}"));
  EXPECT_TRUE(prismAnimationAllowed(shapes, false));
  EXPECT_FALSE(prismAnimationAllowed(shapes, true));
  shapes.push_back(
      shapeOf("{id: r80, kind: rect, x: 0, y: 0, w: 1, h: 1, strokeGradient: {palette: lumbra}}"));
  EXPECT_FALSE(prismAnimationAllowed(shapes, false));
}

TEST(PrismAnimation, DiagramHasAnimationFromConnectorsOrMovingGradients) {
  auto still =
      test::diagramOf({"{id: a, kind: rect, x: 0, y: 0, w: 1, h: 1, strokeGradient: {palette: lumbra, "
                       "speed: static}}"});
  // A static speed alone is still, but a pulse or an animated connector each makes the diagram
  // animate.
  EXPECT_FALSE(diagramHasAnimation(*still));
  auto pulsing =
      test::diagramOf({"{id: a, kind: rect, x: 0, y: 0, w: 1, h: 1, strokeGradient: {palette: lumbra, "
                       "speed: static, pulse: true}}"});
  EXPECT_TRUE(diagramHasAnimation(*pulsing));
  auto flowing =
      test::diagramOf({"{id: a, kind: rect, x: 0, y: 0, w: 1, h: 1}"},
                      "connectors:\n  - {id: c, from: {x: 0, y: 0}, to: {shape: a}, animated: true}\n");
  EXPECT_TRUE(diagramHasAnimation(*flowing));
}

TEST(NotesGlow, FilterRegionAndFlood) {
  const std::string f = notesGlowFilter();
  // The region reaches further past the right and bottom than past the left and top, leaving room
  // for the shadow offset by dx 1.5, dy 2. The flood colour comes from a CSS variable, so it
  // follows the theme tokens.
  EXPECT_TRUE(contains(f, "id=\"notes-glow\" x=\"-15%\" y=\"-15%\" width=\"135%\" height=\"140%\""));
  EXPECT_TRUE(contains(f, "stdDeviation=\"1\""));
  EXPECT_TRUE(contains(f, "dx=\"1.5\" dy=\"2\""));
  EXPECT_TRUE(contains(f, "flood-color=\"rgb(var(--notes-glow))\" flood-opacity=\"0.3\""));
  EXPECT_TRUE(contains(f, "<feMergeNode in=\"SourceGraphic\"/>"));
}

} // namespace
} // namespace lumbra
