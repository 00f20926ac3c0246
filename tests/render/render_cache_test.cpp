/*
 * Exercises ShapeRenderCache, which turns a list of shape records into drawn fragments in drawing
 * order, and renderDiagramSvg, which assembles a whole diagram. Each fragment carries its shape, a
 * shared pointer to its SVG text and a fresh flag. The flag is true only when the fragment was
 * drawn on this call rather than reused. A fragment is reused only while the shape's record, the
 * render context, the shape's interface state and the records it depends on, such as a container's
 * anchored icon, stay unchanged.
 */
#include "render/render_cache.hpp"

#include "model/error.hpp"
#include "render/diagram_svg.hpp"
#include "render_fixture.hpp"

#include <gtest/gtest.h>

namespace lumbra {
namespace {

using test::contains;
using test::shapeOf;

TEST(ShapeRenderCache, ReusesFragmentsOfIdenticalRecordsAndRedrawsChangedOnes) {
  auto d = test::diagramOf({"{id: a, kind: rect, x: 0, y: 0, w: 10, h: 10}",
                            "{id: b, kind: ellipse, x: 20, y: 0, w: 10, h: 10}",
                            "{id: c, kind: diamond, x: 40, y: 0, w: 10, h: 10}"});
  std::vector<ShapePtr> shapes = d->shapes.toVector();
  ShapeRenderCache cache;
  RenderContext ctx;
  const auto first = cache.render(shapes, ctx);
  ASSERT_EQ(first.size(), 3u);
  for (const auto& f : first) EXPECT_TRUE(f.fresh);

  // An edit replaces one record: only that one is drawn again; the others are the same fragments.
  Shape moved = *shapes[1];
  moved.x = 25;
  // A new record, not an edit in place, is what marks the shape as changed.
  shapes[1] = std::make_shared<const Shape>(moved);
  const auto second = cache.render(shapes, ctx);
  EXPECT_FALSE(second[0].fresh);
  EXPECT_TRUE(second[1].fresh);
  EXPECT_FALSE(second[2].fresh);
  // svg is a pointer, so equality here means the very same reused string, not just equal text.
  EXPECT_EQ(second[0].svg, first[0].svg);
  // The ellipse centre is x + w/2 = 25 + 5 = 30.
  EXPECT_TRUE(contains(*second[1].svg, "cx=\"30\""));

  // A change of context (theme, animation setting) or of interface state draws again.
  RenderContext light = ctx;
  light.theme = Theme::Light;
  for (const auto& f : cache.render(shapes, light)) EXPECT_TRUE(f.fresh);
  ShapeUiState chosen;
  chosen.selected = true;
  UiStates ui{{"c", chosen}};
  // Interface state is looked up by shape id, so only c, the selected one, is drawn again.
  const auto selected = cache.render(shapes, light, &ui);
  EXPECT_FALSE(selected[0].fresh);
  EXPECT_TRUE(selected[2].fresh);
  // Clearing the state draws the shape plainly again, once.
  const auto cleared = cache.render(shapes, light);
  EXPECT_TRUE(cleared[2].fresh);
  EXPECT_FALSE(cleared[0].fresh);
  for (const auto& f : cache.render(shapes, light)) EXPECT_FALSE(f.fresh);
}

TEST(ShapeRenderCache, FollowsInsertionsRemovalsAndZChanges) {
  auto d = test::diagramOf({"{id: a, kind: rect, x: 0, y: 0, w: 1, h: 1}",
                            "{id: b, kind: rect, x: 0, y: 0, w: 1, h: 1}",
                            "{id: c, kind: rect, x: 0, y: 0, w: 1, h: 1}"});
  std::vector<ShapePtr> shapes = d->shapes.toVector();
  ShapeRenderCache cache;
  auto ids = [](const std::vector<RenderedShape>& out) {
    std::string s;
    for (const auto& f : out) s += f.shape->id;
    return s;
  };
  EXPECT_EQ(ids(cache.render(shapes, {})), "abc");
  // Raise a to the top: the order follows even though only one record changed.
  Shape raised = *shapes[0];
  raised.z = 5;
  shapes[0] = std::make_shared<const Shape>(raised);
  // Raising a to z 5 sorts it after b and c, whose z is 0.
  EXPECT_EQ(ids(cache.render(shapes, {})), "bca");
  // Insert at the front and remove c: the unchanged records are reused at their new positions.
  shapes.insert(shapes.begin(), test::shapeOf("{id: n, kind: rect, x: 0, y: 0, w: 1, h: 1}"));
  shapes.pop_back();
  const auto out = cache.render(shapes, {});
  // n is new and drawn; b and the raised a come from the cache at shifted positions.
  EXPECT_EQ(ids(out), "nba");
  EXPECT_TRUE(out[0].fresh);
  EXPECT_FALSE(out[1].fresh);
  EXPECT_FALSE(out[2].fresh);
}

TEST(ShapeRenderCache, RedrawsAContainerWhenItsAnchoredIconChanges) {
  auto d =
      test::diagramOf({"{id: box, kind: container, x: 0, y: 0, w: 300, h: 200, anchorId: ic, label: VPC}",
                       "{id: ic, kind: icon, x: 10, y: 10, w: 20, h: 20, parent: box}"});
  std::vector<ShapePtr> shapes = d->shapes.toVector();
  ShapeRenderCache cache;
  const auto first = cache.render(shapes, {});
  // The caption sits right of the icon: x = 10 + 20 + 12.
  EXPECT_TRUE(contains(*first[0].svg, "<text x=\"42\""));
  Shape icon = *shapes[1];
  icon.x = 50;
  shapes[1] = std::make_shared<const Shape>(icon);
  const auto second = cache.render(shapes, {});
  // The container's own record is unchanged. It is drawn again because its caption is placed from
  // the anchored icon, now at 50 + 20 + 12 = 82.
  EXPECT_TRUE(second[0].fresh);
  EXPECT_TRUE(contains(*second[0].svg, "<text x=\"82\""));
}

TEST(ShapeRenderCache, DrawsInZOrderThenListOrderAndForgetsRemovedShapes) {
  auto d = test::diagramOf(
      {"{id: a, kind: rect, x: 0, y: 0, w: 1, h: 1, z: 2}", "{id: b, kind: rect, x: 0, y: 0, w: 1, h: 1}",
       "{id: c, kind: rect, x: 0, y: 0, w: 1, h: 1, z: -1}", "{id: d, kind: rect, x: 0, y: 0, w: 1, h: 1}"});
  ShapeRenderCache cache;
  const auto out = cache.render(d->shapes, {});
  std::string order;
  for (const auto& f : out) order += f.shape->id;
  // Shapes sort by z (c at -1, b and d at 0, a at 2), and list order puts b before d.
  EXPECT_EQ(order, "cbda");
  std::vector<ShapePtr> none;
  for (int i = 0; i < 3; ++i) (void)cache.render(none, {});
  EXPECT_EQ(cache.size(), 4u); // under the sweep threshold, kept
  std::vector<ShapePtr> many;
  for (int i = 0; i < 200; ++i)
    many.push_back(shapeOf("{id: m" + std::to_string(i) + ", kind: rect, x: 0, y: 0, w: 1, h: 1}"));
  (void)cache.render(many, {});
  std::vector<ShapePtr> few(many.begin(), many.begin() + 10);
  (void)cache.render(few, {});
  // After the 200-shape pass, rendering only ten drops the 190 others from the cache.
  EXPECT_EQ(cache.size(), 10u);
}

TEST(DiagramSvg, DefinitionsPaperTokensAndOverlays) {
  auto d = test::diagramOf(
      {"{id: a, kind: rect, x: 0, y: 0, w: 100, h: 50, strokeGradient: {palette: lumbra, speed: fast}}",
       "{id: n, kind: note, x: 200, y: 0, w: 100, h: 100, layer: notes}"});
  DiagramSvgOptions options;
  options.resolveTokens = false;
  options.overlays.push_back(
      [](const Diagram&, const RenderContext&) { return std::string("<g data-connectors=\"\"/>"); });
  const DiagramSvg out = renderDiagramSvg(*d, options);
  EXPECT_TRUE(contains(out.text, "<style data-lumbra-tokens=\"\">:root, svg { --paper: #171b21;"));
  EXPECT_TRUE(contains(out.text, "id=\"lumbra-prism-lumbra-fast\""));
  EXPECT_TRUE(contains(out.text, "id=\"notes-glow\""));
  EXPECT_TRUE(contains(out.text, "<g data-shape-id=\"a\">"));
  // Overlays are appended after the shapes, so connectors draw on top.
  EXPECT_LT(out.text.find("data-shape-id=\"n\""), out.text.find("data-connectors"));
  EXPECT_TRUE(contains(out.text, "<animateTransform"));

  options.freeze = true;
  options.resolveTokens = true;
  options.theme = Theme::Light;
  options.layers = LayerMode::Blueprint;
  // Freezing, resolved tokens, the light theme and blueprint-only layers together remove
  // animations, every var() reference and the notes-layer shape. The light paper colour is written
  // literally.
  const DiagramSvg still = renderDiagramSvg(*d, options);
  EXPECT_FALSE(contains(still.text, "<animateTransform"));
  EXPECT_FALSE(contains(still.text, "var(--"));
  EXPECT_FALSE(contains(still.text, "data-shape-id=\"n\""));
  EXPECT_TRUE(contains(still.text, "fill=\"#f7f9fa\""));

  // A diagram with no shapes throws instead of producing an empty picture.
  EXPECT_THROW((void)renderDiagramSvg(*test::diagramOf({}), {}), Error);
}

} // namespace
} // namespace lumbra
