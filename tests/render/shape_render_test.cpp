/*
 * Checks renderShape, which turns one shape record into an SVG group, and resolvePaints, which
 * works out stroke, fill, dash, font and text colour from kind, layer and explicit fields. Shapes
 * are written as one-line YAML and read through validation by shapeOf before drawing. The render
 * context selects theme, assets, animation, read-only mode and hooks for notation, racks, icon
 * catalogue lookup and colour tokens. ShapeInputs carries interface state such as selection, table
 * cells and in-place text editing. Checks search the output for exact SVG substrings, so attribute
 * order and number formatting are part of what is asserted.
 */
#include "render/shape_render.hpp"

#include "model/assets.hpp"
#include "render/sketch.hpp"
#include "render_fixture.hpp"

#include <gtest/gtest.h>

namespace lumbra {
namespace {

using test::contains;
using test::count;
using test::shapeOf;

// The YAML is parsed first, so any field the reader drops or normalises never reaches renderShape.
std::string render(std::string_view yaml, const RenderContext& ctx = {}, const ShapeInputs& in = {}) {
  return renderShape(*shapeOf(yaml), ctx, in);
}

// The text between the first `open` and the matching position of `close` after it.
std::string between(const std::string& s, std::string_view open, std::string_view close) {
  // The result starts at open itself and stops before the first close after it; this is not a
  // balanced match, so a nested closing tag ends it early. It is empty when open is missing and
  // runs to the end when close is missing.
  const std::size_t a = s.find(open);
  if (a == std::string::npos) return {};
  const std::size_t b = s.find(close, a + open.size());
  return s.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

TEST(ShapeGroup, MarksIdRotationGlowAndOpacity) {
  const std::string plain = render("{id: r-1, kind: rect, x: 10, y: 20, w: 100, h: 50}");
  EXPECT_TRUE(plain.starts_with("<g data-shape-id=\"r-1\">"));
  EXPECT_TRUE(plain.ends_with("</g>"));

  const std::string turned =
      render("{id: r-2, kind: rect, x: 10, y: 20, w: 100, h: 50, rotation: 30, opacity: 0.5, layer: notes}");
  // Rotation is about the shape centre: 10 + 100/2 = 60 and 20 + 50/2 = 45. The notes layer adds
  // the glow filter, and opacity comes last.
  EXPECT_TRUE(turned.starts_with("<g data-shape-id=\"r-2\" transform=\"rotate(30 60 45)\" "
                                 "filter=\"url(#notes-glow)\" opacity=\"0.5\">"));
  // A rotated group draws unrotated; groups never glow.
  const std::string group =
      render("{id: g, kind: group, x: 0, y: 0, w: 10, h: 10, rotation: 45, layer: notes}");
  EXPECT_TRUE(group.starts_with("<g data-shape-id=\"g\">"));
  // The group body is an almost invisible fill, so the area still takes pointer hits.
  EXPECT_TRUE(contains(group, "fill=\"rgba(0,0,0,0.001)\" stroke=\"none\""));
}

TEST(ShapeGroup, FlipMirrorsTheBodyButNeverTheText) {
  const std::string s =
      render("{id: f, kind: rect, x: 0, y: 0, w: 100, h: 40, flipH: true, body: \"Hello\"}");
  // scale(-1 1) mirrors around x = 0, and translate(100 0) moves the result back over the 100-wide
  // shape.
  const std::string flipped = between(s, "<g transform=\"translate(100 0) scale(-1 1)\">", "</g>");
  ASSERT_FALSE(flipped.empty()) << s;
  EXPECT_TRUE(contains(flipped, "<rect"));
  EXPECT_FALSE(contains(flipped, "<text"));
  EXPECT_TRUE(contains(s, ">Hello</tspan>"));
  // The text comes after the flipped group closes, so it is never mirrored.
  EXPECT_GT(s.find("<text"), s.find("</g>"));
}

TEST(ResolvedPaints, DefaultsPerKindAndLayer) {
  struct Case {
    const char* yaml;
    const char* stroke;
    const char* fill;
    double width;
    const char* dash;
    const char* font;
    double size;
    int weight;
    const char* text;
  };
  // An explicit stroke also colours the text; dashed is "6 4" and dotted "1.5 4". The notes layer
  // and the note kind switch to the sketch font at 18 and weight 400. Containers default to a
  // muted, dashed, 1-wide stroke unless the style says solid. Freehand draws 2 wide and notations
  // 1.5. A gradient takes over the stroke paint while the explicit stroke still colours the text.
  const Case cases[] = {
      {"{id: a, kind: rect, x: 0, y: 0, w: 1, h: 1}", "var(--ink)", "var(--paper)", 1.25, "",
       "var(--font-body)", 13, 500, "var(--ink)"},
      {"{id: a, kind: rect, x: 0, y: 0, w: 1, h: 1, stroke: '#123456', strokeStyle: dashed}", "#123456",
       "var(--paper)", 1.25, "6 4", "var(--font-body)", 13, 500, "#123456"},
      {"{id: a, kind: rect, x: 0, y: 0, w: 1, h: 1, layer: notes, strokeStyle: dotted}", "var(--ink)",
       "var(--paper)", 1.25, "1.5 4", "var(--font-sketch)", 18, 400, "var(--notes-ink)"},
      {"{id: a, kind: note, x: 0, y: 0, w: 1, h: 1}", "var(--ink)", "var(--paper)", 1.25, "",
       "var(--font-sketch)", 18, 400, "#5b4a14"},
      {"{id: a, kind: container, x: 0, y: 0, w: 1, h: 1}", "var(--ink-muted)", "var(--paper)", 1, "6 4",
       "var(--font-body)", 13, 500, "var(--ink)"},
      {"{id: a, kind: container, x: 0, y: 0, w: 1, h: 1, strokeStyle: solid}", "var(--ink-muted)",
       "var(--paper)", 1, "", "var(--font-body)", 13, 500, "var(--ink)"},
      {"{id: a, kind: freehand, x: 0, y: 0, w: 1, h: 1, fill: red, textColor: blue}", "var(--ink)", "red", 2,
       "", "var(--font-body)", 13, 500, "blue"},
      {"{id: a, kind: rect, x: 0, y: 0, w: 1, h: 1, notation: {type: flow-process}}", "var(--ink)",
       "var(--paper)", 1.5, "", "var(--font-body)", 13, 500, "var(--ink)"},
      {"{id: a, kind: rect, x: 0, y: 0, w: 1, h: 1, strokeGradient: {palette: stratum, speed: slow}, stroke: "
       "red}",
       "url(#lumbra-prism-stratum-slow)", "var(--paper)", 1.25, "", "var(--font-body)", 13, 500, "red"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    const ResolvedPaints p = resolvePaints(*shapeOf(c.yaml), {});
    EXPECT_EQ(p.strokePaint, c.stroke);
    EXPECT_EQ(p.fillPaint, c.fill);
    EXPECT_DOUBLE_EQ(p.strokeWidth, c.width);
    EXPECT_EQ(p.dash, c.dash);
    EXPECT_EQ(p.fontFamily, c.font);
    EXPECT_DOUBLE_EQ(p.fontSize, c.size);
    EXPECT_EQ(p.fontWeight, c.weight);
    EXPECT_EQ(p.textColor, c.text);
  }
}

TEST(ShapeBodies, PlainBodiesOfEachKind) {
  struct Case {
    const char* yaml;
    std::vector<const char*> parts;
  };
  // Ellipse radii are half the size, and the diamond joins the edge midpoints. A zero corner
  // radius leaves rx out. Freehand points are offsets from x,y, so (0,0) and (20,20) at 10,10
  // become 10 10 and 30 30. A text box gets a transparent hit rect unless it has its own fill.
  const Case cases[] = {
      {"{id: a, kind: rect, x: 0, y: 0, w: 100, h: 50, fillOpacity: 0.3}",
       {"<rect x=\"0\" y=\"0\" width=\"100\" height=\"50\" rx=\"4\" fill=\"var(--paper)\" "
        "fill-opacity=\"0.3\" "
        "stroke=\"var(--ink)\" stroke-width=\"1.25\"/>"}},
      {"{id: a, kind: service, x: 0, y: 0, w: 100, h: 12}", {"rx=\"6\""}}, // 8 clamped to h/2
      {"{id: a, kind: rect, x: 0, y: 0, w: 100, h: 50, cornerRadius: 0}", {"height=\"50\" fill="}},
      {"{id: a, kind: ellipse, x: 0, y: 0, w: 100, h: 50}",
       {"<ellipse cx=\"50\" cy=\"25\" rx=\"50\" ry=\"25\""}},
      {"{id: a, kind: diamond, x: 0, y: 0, w: 100, h: 50}", {"<polygon points=\"50,0 100,25 50,50 0,25\""}},
      {"{id: a, kind: polygon, x: 0, y: 0, w: 100, h: 50, sides: 4}",
       {"<polygon points=", "stroke-linejoin=\"round\""}},
      {"{id: a, kind: polygon, x: 0, y: 0, w: 100, h: 50, polygonPreset: chevron}",
       {"<path d=\"M 0 0 L 60 0"}},
      {"{id: a, kind: polygon, x: 0, y: 0, w: 100, h: 50, polygonVertices: [{x: 0, y: 0}, {x: 1, y: 0}, {x: "
       "0, y: 1}]}",
       {"fill-rule=\"evenodd\" data-freeform-outline=\"\""}},
      {"{id: a, kind: container, x: 0, y: 0, w: 100, h: 50}",
       {"rx=\"6\" fill=\"var(--ink)\" fill-opacity=\"0.05\" stroke=\"var(--ink-muted)\" stroke-width=\"1\" "
        "stroke-dasharray=\"6 4\""}},
      {"{id: a, kind: freehand, x: 10, y: 10, w: 20, h: 20, points: [{x: 0, y: 0}, {x: 20, y: 20}]}",
       {"<path d=\"M 10 10 L 30 30\" fill=\"none\" stroke=\"var(--ink)\" stroke-width=\"2\" "
        "stroke-linecap=\"round\" stroke-linejoin=\"round\"/>"}},
      {"{id: a, kind: note, x: 0, y: 0, w: 100, h: 100}",
       {"fill=\"#f0d97a\" stroke=\"none\"", "fill=\"var(--note-bg)\" stroke=\"none\"",
        "stroke=\"var(--note-ink)\" stroke-width=\"1.1\" stroke-linecap=\"round\""}},
      {"{id: a, kind: text, x: 0, y: 0, w: 100, h: 20, label: Hi}",
       {"rx=\"4\" fill=\"rgba(0,0,0,0.001)\" stroke=\"none\""}},
      {"{id: a, kind: text, x: 0, y: 0, w: 100, h: 20, label: Hi, fill: '#eee', stroke: none}",
       {"rx=\"4\" fill=\"#eee\" stroke=\"none\""}},
      {"{id: a, kind: text, x: 0, y: 0, w: 100, h: 20, label: Hi, strokeGradient: {palette: podium}}",
       {"stroke=\"url(#lumbra-prism-podium-normal)\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    const std::string s = render(c.yaml);
    for (const char* part : c.parts) EXPECT_TRUE(contains(s, part)) << part << "\n in " << s;
  }
  // A freehand stroke of one point and an unknown-sized nothing draw no path.
  EXPECT_FALSE(
      contains(render("{id: a, kind: freehand, x: 0, y: 0, w: 1, h: 1, points: [{x: 0, y: 0}]}"), "<path"));
  // The note sheet and fold come from the note outline: fold 18 on a 100-unit note.
  EXPECT_EQ(count(render("{id: a, kind: note, x: 0, y: 0, w: 100, h: 100}"), "stroke=\"var(--note-ink)\""),
            2u);
}

TEST(ShapeBodies, SketchyOnTheNotesLayerExceptPolygons) {
  // On the notes layer the body is a plain fill with no stroke, with a corner radius of 10, plus
  // two rough stroke paths.
  const std::string rect = render("{id: a, kind: rect, x: 0, y: 0, w: 100, h: 50, layer: notes, seed: 5}");
  EXPECT_TRUE(contains(rect,
                       "<rect x=\"0\" y=\"0\" width=\"100\" height=\"50\" rx=\"10\" fill=\"var(--paper)\" "
                       "stroke=\"none\"/>"));
  EXPECT_EQ(count(rect, "<path"), 2u);
  EXPECT_EQ(count(rect, "fill=\"none\" stroke=\"var(--ink)\" stroke-width=\"1.25\" stroke-linecap=\"round\" "
                        "stroke-linejoin=\"round\""),
            2u);
  // The same seed draws the very same strokes; the strokes are those of the rough rectangle.
  EXPECT_EQ(rect, render("{id: a, kind: rect, x: 0, y: 0, w: 100, h: 50, layer: notes, seed: 5}"));
  // roughRoundedRect returns the strokes as separate path strings, and index 1 is the second of
  // the two.
  EXPECT_TRUE(contains(rect, roughRoundedRect({0, 0, 100, 50}, 10, 5, 1.15)[1]));
  EXPECT_NE(rect, render("{id: a, kind: rect, x: 0, y: 0, w: 100, h: 50, layer: notes, seed: 6}"));

  const std::string ellipse = render("{id: a, kind: ellipse, x: 0, y: 0, w: 100, h: 50, layer: notes}");
  EXPECT_TRUE(contains(ellipse, roughEllipse({50, 25}, 50, 25, 1, 1.45)));
  EXPECT_EQ(count(ellipse, "<path"), 1u);
  const std::string diamond =
      render("{id: a, kind: diamond, x: 0, y: 0, w: 100, h: 50, layer: notes, seed: 3}");
  EXPECT_EQ(count(diamond, "<path"), 2u);
  EXPECT_TRUE(contains(diamond, roughDiamond({0, 0, 100, 50}, 3, 1.15)[0]));
  const std::string container = render("{id: a, kind: container, x: 0, y: 0, w: 100, h: 50, layer: notes}");
  EXPECT_EQ(count(container, "<path"), 2u);
  // The container's dash survives sketching.
  EXPECT_TRUE(contains(container, "stroke-dasharray=\"6 4\""));

  const std::string polygon =
      render("{id: a, kind: polygon, x: 0, y: 0, w: 100, h: 50, layer: notes, sides: 5}");
  // Polygons stay exact on the notes layer: one polygon and no rough paths.
  EXPECT_EQ(count(polygon, "<path"), 0u);
  EXPECT_EQ(count(polygon, "<polygon"), 1u);
}

TEST(ShapePrism, GradientReferencePulseGroupAndAnimationSetting) {
  const char* yaml =
      "{id: a, kind: rect, x: 0, y: 0, w: 100, h: 50, strokeGradient: {palette: podium, speed: fast, "
      "pulse: true}}";
  const std::string moving = render(yaml);
  EXPECT_TRUE(contains(moving, "stroke=\"url(#lumbra-prism-podium-fast)\""));
  // The pulse is an animate of stroke-opacity over 2.4s in its own group, with the same values and
  // keyTimes that pulseValue follows.
  EXPECT_TRUE(contains(moving, "<g data-lumbra-prism=\"pulse\"><animate attributeName=\"stroke-opacity\" "
                               "values=\"0.45;1;1;0.45\" keyTimes=\"0;0.2;0.55;1\" calcMode=\"spline\" "
                               "keySplines=\"0.22 1 0.36 1;0 0 1 1;0.22 1 0.36 1\" dur=\"2.4s\""));
  RenderContext still;
  still.animate = false;
  // With animation off the pulse group is dropped, but the stroke still refers to the gradient.
  const std::string calm = render(yaml, still);
  EXPECT_FALSE(contains(calm, "data-lumbra-prism=\"pulse\""));
  EXPECT_TRUE(contains(calm, "stroke=\"url(#lumbra-prism-podium-fast)\""));
  // An unframed icon ignores the gradient; a framed one carries it on its frame.
  EXPECT_FALSE(
      contains(render("{id: a, kind: icon, x: 0, y: 0, w: 10, h: 10, strokeGradient: {palette: podium}}"),
               "lumbra-prism"));
  EXPECT_TRUE(contains(
      render("{id: a, kind: icon, x: 0, y: 0, w: 10, h: 10, frame: circle, strokeGradient: "
             "{palette: podium}}"),
      "stroke=\"url(#lumbra-prism-podium-normal)\" stroke-width=\"1.25\" data-media-frame=\"circle\""));
}

TEST(ShapeImages, SourceFiltersClipTintAndPlaceholder) {
  // A missing asset and a missing source draw the placeholder.
  const char* placeholder = "fill=\"rgba(0,0,0,0.04)\" stroke=\"var(--ink-muted)\" stroke-dasharray=\"4 3\"";
  EXPECT_TRUE(contains(render("{id: i, kind: image, x: 0, y: 0, w: 10, h: 10}"), placeholder));
  const std::string key(64, 'a');
  // An asset reference whose key is not in the context's asset map, here with no map at all, falls
  // back to the placeholder.
  EXPECT_TRUE(contains(render("{id: i, kind: image, x: 0, y: 0, w: 10, h: 10, src: 'asset:" + key + "'}"),
                       placeholder));

  AssetMap assets{{key, Asset{"image/png", "iVBORw0KGgo="}}};
  RenderContext ctx;
  ctx.assets = &assets;
  ctx.theme = Theme::Light;
  // The id "i 1" is used verbatim inside the clip and filter ids.
  const std::string s = render("{id: 'i 1', kind: image, x: 0, y: 0, w: 100, h: 50, src: 'asset:" + key +
                                   "', imageFilter: sepia, cornerRadius: 6, imageTint: 'var(--ink)'}",
                               ctx);
  // An asset is embedded as a data URI built from its MIME type and base64 text.
  EXPECT_TRUE(contains(s, "href=\"data:image/png;base64,iVBORw0KGgo=\""));
  EXPECT_TRUE(contains(s, "preserveAspectRatio=\"none\""));
  EXPECT_TRUE(contains(s, "style=\"filter:sepia(85%)\""));
  EXPECT_TRUE(contains(
      s, "<clipPath id=\"img-clip-i 1\"><rect x=\"0\" y=\"0\" width=\"100\" height=\"50\" rx=\"6\"/>"));
  EXPECT_TRUE(contains(s, "clip-path=\"url(#img-clip-i 1)\""));
  // The tint token is looked up in the current (light) theme: #1c1a14.
  EXPECT_TRUE(contains(s,
                       "<filter id=\"img-tint-i 1\" color-interpolation-filters=\"sRGB\" x=\"-2%\" y=\"-2%\" "
                       "width=\"104%\" height=\"104%\">"));
  // The first matrix turns every channel into the luminance, using the usual 0.299, 0.587, 0.114
  // weights.
  EXPECT_TRUE(contains(s, "0.299 0.587 0.114 0 0 0.299 0.587 0.114 0 0 0.299 0.587 0.114 0 0 0 0 0 1 0"));
  // The second matrix scales that grey by each channel of #1c1a14 over 255: 0x1c = 28 gives 28/255
  // ≈ 0.11, 0x1a = 26 gives 0.102, and 0x14 = 20 gives 0.078.
  EXPECT_TRUE(contains(s, "values=\"0.11 0 0 0 0 0 0.102 0 0 0 0 0 0.078 0 0 0 0 0 1 0\""));
  EXPECT_TRUE(contains(s, "filter=\"url(#img-tint-i 1)\""));
  // Inversion is an explicit filter in sRGB (the CSS shorthand's colour space differs between
  // rasterisers), on the picture itself.
  const std::string inverted = render("{id: i, kind: image, x: 0, y: 0, w: 10, h: 10, imageFilter: invert, "
                                      "src: 'data:image/png;base64,AAAA'}");
  EXPECT_TRUE(contains(inverted, "<filter id=\"img-invert-i\" color-interpolation-filters=\"sRGB\">"
                                 "<feComponentTransfer><feFuncR type=\"table\" tableValues=\"1 0\"/>"));
  EXPECT_TRUE(contains(inverted, "preserveAspectRatio=\"none\" filter=\"url(#img-invert-i)\"/>"));
  EXPECT_FALSE(contains(inverted, "invert(100%)"));
  // An unconvertible tint applies no filter; a framed image keeps its aspect and marks its frame.
  const std::string framed =
      render("{id: i, kind: image, x: 0, y: 0, w: 100, h: 100, frame: square, imageTint: red, "
             "src: 'data:image/png;base64,AAAA'}");
  // "red" is not a form the tint filter can convert, so no tint filter is written.
  EXPECT_FALSE(contains(framed, "img-tint"));
  EXPECT_TRUE(contains(framed, "data-media-frame=\"square\""));
  // A framed image is inset equally on each side (17 + 66 + 17 = 100) and keeps its aspect with
  // xMidYMid meet instead of stretching.
  EXPECT_TRUE(contains(framed, "<image x=\"17\" y=\"17\" width=\"66\" height=\"66\""));
  EXPECT_TRUE(contains(framed, "preserveAspectRatio=\"xMidYMid meet\""));
  // A GIF stays animated as an HTML image.
  EXPECT_TRUE(
      contains(render("{id: i, kind: image, x: 0, y: 0, w: 10, h: 10, src: 'data:image/gif;base64,R0lG'}"),
               "<foreignObject x=\"0\" y=\"0\" width=\"10\" height=\"10\"><img "
               "xmlns=\"http://www.w3.org/1999/xhtml\""));
}

TEST(ShapeImages, OnlyEmbeddedPicturesAndSelfContainedPaintsAreDrawn) {
  // Anything else would be fetched from the network or the disk by whoever opens the SVG.
  const char* placeholder = "fill=\"rgba(0,0,0,0.04)\" stroke=\"var(--ink-muted)\" stroke-dasharray=\"4 3\"";
  struct Case {
    const char* src;
    bool drawn;
  };
  // Only data URIs of image types are drawn. Web, protocol-relative, relative and absolute paths,
  // file URIs, other data types and script URIs all get the placeholder.
  const Case cases[] = {
      {"data:image/png;base64,AAAA", true},
      {"data:image/jpeg;base64,/9j/", true},
      {"data:image/svg+xml;base64,PHN2Zy8+", true},
      {"https://example.com/a.png", false},
      {"http://example.com/a.png", false},
      {"//example.com/a.png", false},
      {"../../etc/passwd", false},
      {"/etc/passwd", false},
      {"file:///etc/passwd", false},
      {"data:text/html;base64,PHNjcmlwdD4=", false},
      {"javascript:alert(1)", false},
  };
  for (const Case& c : cases) {
    const std::string s =
        render("{id: i, kind: image, x: 0, y: 0, w: 10, h: 10, src: '" + std::string(c.src) + "'}");
    // The source appears unchanged as the href exactly when it is drawn, and the placeholder
    // appears exactly when it is not.
    EXPECT_EQ(contains(s, "href=\"" + std::string(c.src) + "\""), c.drawn) << c.src << "\n" << s;
    EXPECT_EQ(contains(s, placeholder), !c.drawn) << c.src;
  }
  // External url() paints, with URL in any case, are stripped from fill, stroke and text colour
  // alike.
  for (const char* paint : {"url(http://example.com/p.svg#g)", "url('../x.svg#g')", "URL(//example.com/g)"}) {
    const std::string s =
        render("{id: r, kind: rect, x: 0, y: 0, w: 10, h: 10, fill: \"" + std::string(paint) +
               "\", stroke: \"" + paint + "\", textColor: \"" + paint + "\", label: hi}");
    EXPECT_FALSE(contains(s, "example.com")) << paint << "\n" << s;
    EXPECT_FALSE(contains(s, "../x.svg")) << paint;
  }
  // A reference to a fragment in the same document is kept.
  EXPECT_TRUE(
      contains(render("{id: r, kind: rect, x: 0, y: 0, w: 10, h: 10, fill: 'url(#own)'}"), "url(#own)"));
}

TEST(ShapeIcons, ViewportColouringAndPlaceholder) {
  const std::string mono =
      render("{id: ic, kind: icon, x: 0, y: 0, w: 48, h: 48, stroke: '#ff0000', iconSvg: '<svg "
             "xmlns=\"http://www.w3.org/2000/svg\" "
             "viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\"><path d=\"M0 0h24\"/></svg>'}");
  // The icon's own viewBox is kept on a nested svg viewport sized to the shape. The icon root's
  // attributes move to an inner group, and the shape's stroke becomes the color that currentColor
  // resolves to.
  EXPECT_TRUE(contains(
      mono, "<svg x=\"0\" y=\"0\" width=\"48\" height=\"48\" viewBox=\"0 0 24 24\" "
            "preserveAspectRatio=\"xMidYMid meet\" overflow=\"visible\" fill=\"currentColor\" "
            "color=\"#ff0000\"><g fill=\"none\" stroke=\"currentColor\"><path d=\"M0 0h24\"/></g></svg>"))
      << mono;
  // Multi-coloured without a tint: not recoloured, no current colour.
  const std::string multi = render(
      "{id: ic, kind: icon, x: 0, y: 0, w: 48, h: 48, iconSvg: '<svg xmlns=\"http://www.w3.org/2000/svg\" "
      "width=\"32\"><path fill=\"#f00\"/><path fill=\"#0f0\"/></svg>'}");
  // Height defaults to 24 next to the given width of 32, as in the parser cases.
  EXPECT_TRUE(
      contains(multi, "viewBox=\"0 0 32 24\" preserveAspectRatio=\"xMidYMid meet\" overflow=\"visible\">"));
  // A framed icon takes its tint from iconTint; the catalogue can mark the vendor parametric.
  RenderHooks hooks;
  // The hook is asked for the catalogue entry by the attribution's iconId; any other id gets
  // nullopt.
  hooks.iconEntry = [](std::string_view id) -> std::optional<IconCatalogueEntry> {
    if (id == "lucide/box") return IconCatalogueEntry{true, "var(--refined)", true};
    return std::nullopt;
  };
  RenderContext ctx;
  ctx.hooks = &hooks;
  const std::string framed =
      render("{id: ic, kind: icon, x: 0, y: 0, w: 50, h: 50, frame: circle, iconTint: '#00ff00', "
             "iconAttribution: {source: iconify, iconId: lucide/box, holder: h, license: l, "
             "sourceUrl: ''}, iconSvg: '<svg xmlns=\"http://www.w3.org/2000/svg\"><path/></svg>'}",
             ctx);
  // A framed icon takes its colour from iconTint instead of stroke.
  EXPECT_TRUE(contains(framed, "fill=\"currentColor\" color=\"#00ff00\" stroke-width=\"2\""));
  // A monochrome icon with a tint is drawn in one colour that follows it (solid recolouring).
  const std::string solid =
      render("{id: ic, kind: icon, x: 0, y: 0, w: 24, h: 24, stroke: '#10b981', iconSvg: '<svg "
             "xmlns=\"http://www.w3.org/2000/svg\"><path fill=\"#000\" "
             "style=\"stroke:#000;opacity:0.5\"/></svg>'}");
  // Both the fill attribute and the stroke inside style are recoloured to currentColor, while the
  // opacity is kept.
  EXPECT_TRUE(contains(
      solid, "color=\"#10b981\"><g><path fill=\"currentColor\" style=\"stroke:currentColor;opacity:0.5\"/>"))
      << solid;
  // Not an SVG root: placeholder.
  EXPECT_TRUE(contains(render("{id: ic, kind: icon, x: 0, y: 0, w: 5, h: 5, iconSvg: '<div>x</div>'}"),
                       "stroke-dasharray=\"4 3\""));
}

TEST(ShapeTables, GridHeaderCellsTextsAndCellState) {
  const char* yaml =
      "{id: t, kind: table, x: 0, y: 0, w: 300, h: 90, rows: 2, cols: 3, headerRow: true, "
      "rowHeights: [2, 1], cells: [[Name, {text: Type, fill: '#eee'}, null], [id, '**1.0**']]}";
  const std::string s = render(yaml);
  // An invisible zone reaches 24 past every side: it starts at -24 and is 300 + 48 = 348 wide and
  // 90 + 48 = 138 high.
  EXPECT_TRUE(
      contains(s, "<rect class=\"lumbra-table-zone\" x=\"-24\" y=\"-24\" width=\"348\" height=\"138\""));
  EXPECT_TRUE(contains(s, "width=\"300\" height=\"90\" rx=\"2\""));
  // Header cells get the faint grey unless they have their own fill; rows of 60 and 30.
  EXPECT_TRUE(
      contains(s, "<rect x=\"0\" y=\"0\" width=\"100\" height=\"60\" fill=\"rgba(127,127,127,0.10)\""));
  EXPECT_TRUE(contains(s, "<rect x=\"100\" y=\"0\" width=\"100\" height=\"60\" fill=\"#eee\""));
  EXPECT_TRUE(
      contains(s, "<rect x=\"200\" y=\"0\" width=\"100\" height=\"60\" fill=\"rgba(127,127,127,0.10)\""));
  // Only inner grid lines are drawn: one row line at y 60 and column lines at x 100 and 200,
  // thinner than the outline.
  EXPECT_TRUE(contains(
      s, "d=\"M0 60H300M100 0V90M200 0V90\" fill=\"none\" stroke=\"var(--ink)\" stroke-width=\"0.875\""));
  // Two header texts are at weight 600 and two body texts at 400; the null cell and the missing
  // third body cell draw no text.
  EXPECT_EQ(count(s, "font-weight=\"600\""), 2u);
  EXPECT_EQ(count(s, "font-weight=\"400\""), 2u);
  // Cell text takes markdown-style emphasis, so **1.0** becomes a bold tspan.
  EXPECT_TRUE(contains(s, "<tspan font-weight=\"700\">1.0</tspan>"));
  EXPECT_FALSE(contains(s, "data-export-exclude"));

  ShapeInputs in;
  in.ui.selected = true;
  // CellIndex is row then column: the selected {1, 0} lands at y 60, x 0.
  in.ui.cells.selected = CellIndex{1, 0};
  in.ui.cells.hovered = CellIndex{0, 2};
  in.ui.cells.editing = CellIndex{0, 0};
  const std::string editing = render(yaml, {}, in);
  // The cell being edited hides its text.
  EXPECT_FALSE(contains(editing, ">Name<"));
  // The highlight of the selected cell carries data-export-exclude, which the plain render never
  // contains.
  EXPECT_TRUE(contains(editing,
                       "<rect data-export-exclude=\"\" x=\"0\" y=\"60\" width=\"100\" height=\"30\" "
                       "fill=\"rgba(31,111,235,0.10)\" stroke=\"var(--accent)\" stroke-width=\"1.4\"/>"));
  EXPECT_TRUE(contains(editing, "fill=\"rgba(31,111,235,0.06)\" stroke=\"rgba(31,111,235,0.35)\""));
  EXPECT_TRUE(contains(editing, "<title>Insert row at top</title>"));
  EXPECT_TRUE(contains(editing, "<title>Insert column before column 2</title>"));
}

TEST(ShapeText, CaptionsBodiesBadgesSublabelsAndTags) {
  // A body inside; the label of a rect is never drawn on its own.
  const std::string rect =
      render("{id: a, kind: rect, x: 0, y: 0, w: 200, h: 100, label: Hidden, body: 'The *body*'}");
  EXPECT_FALSE(contains(rect, "Hidden"));
  EXPECT_TRUE(contains(rect, "font-weight=\"400\""));
  EXPECT_TRUE(contains(rect, "The <tspan font-style=\"italic\">body</tspan>"));
  // Outside anchor: the body becomes the caption below.
  const std::string below =
      render("{id: a, kind: rect, x: 0, y: 0, w: 200, h: 100, label: L, body: Below, labelAnchor: below}");
  // The caption is centred at x = 200/2 = 100, below the 100-high shape.
  EXPECT_TRUE(contains(below, "<tspan x=\"100\" y=\"115\" text-anchor=\"middle\">Below</tspan>"));
  // Service: badge, centred caption and sublabel.
  const std::string service =
      render("{id: a, kind: service, x: 0, y: 0, w: 120, h: 90, icon: DB, label: Orders, sublabel: v2}");
  EXPECT_TRUE(contains(service,
                       "<rect x=\"10\" y=\"8\" width=\"18\" height=\"18\" rx=\"3\" fill=\"var(--accent)\"/>"
                       "<text x=\"19\" y=\"21\" text-anchor=\"middle\" font-family=\"var(--font-mono)\" "
                       "font-size=\"9\" font-weight=\"700\" fill=\"#ffffff\">DB</text>"));
  EXPECT_TRUE(contains(service, ">Orders</tspan>"));
  // The sublabel is centred at half of the 120 width.
  EXPECT_TRUE(contains(service,
                       "<text x=\"60\" y=\"59\" text-anchor=\"middle\" font-family=\"var(--font-mono)\" "
                       "font-size=\"10\" fill=\"var(--ink-muted)\">v2</text>"));
  // Group tag and container caption.
  const std::string group = render("{id: g, kind: group, x: 0, y: 0, w: 100, h: 100, label: Tier}");
  // The group tag sits across the top edge, starting at y -9 for an 18-high tag.
  EXPECT_TRUE(
      contains(group, "<rect x=\"8\" y=\"-9\" width=\"38\" height=\"18\" rx=\"4\" fill=\"var(--paper)\""));
  EXPECT_TRUE(contains(group, "font-family=\"var(--font-mono)\" font-size=\"10\" font-weight=\"500\" "
                              "fill=\"var(--accent)\">Tier</text>"));
  const std::string container = render("{id: c, kind: container, x: 0, y: 0, w: 300, h: 200, label: VPC}");
  EXPECT_TRUE(contains(container, "<text x=\"12\" y=\"23.05\" text-anchor=\"start\""));
  // A wrapping text box clips its overflow when read-only.
  RenderContext readOnly;
  readOnly.readOnly = true;
  const char* wrapping =
      "{id: t, kind: text, x: 0, y: 0, w: 60, h: 20, autoSize: false, label: 'a long label that wraps'}";
  // The clip appears only when read-only; while editable the overflow stays visible.
  EXPECT_TRUE(contains(render(wrapping, readOnly),
                       "<clipPath id=\"text-clip-t\"><rect x=\"0\" y=\"0\" width=\"60\" "
                       "height=\"20\"/></clipPath><g clip-path=\"url(#text-clip-t)\"><text"));
  EXPECT_FALSE(contains(render(wrapping), "clipPath"));
  // Text hidden while edited in place.
  ShapeInputs editing;
  editing.ui.editingText = true;
  EXPECT_FALSE(contains(
      render("{id: a, kind: service, x: 0, y: 0, w: 120, h: 90, label: Orders}", {}, editing), "Orders"));
  // Escaping of text and attributes; control characters XML cannot carry are dropped.
  EXPECT_TRUE(contains(render("{id: a, kind: text, x: 0, y: 0, w: 100, h: 20, label: \"bell\\abell\"}"), ">bellbell<"));
  // Quotes and angle brackets in an id are escaped inside the attribute.
  EXPECT_TRUE(contains(render("{id: 'a\"<', kind: text, x: 0, y: 0, w: 100, h: 20, label: 'x < y & z'}"),
                       "data-shape-id=\"a&quot;&lt;\""));
  EXPECT_TRUE(contains(render("{id: a, kind: text, x: 0, y: 0, w: 100, h: 20, label: 'x < y & z'}"),
                       "x &lt; y &amp; z"));
}

TEST(ShapeEditingAids, AddIconButtonAndCalloutHandlesAreExcludedFromExports) {
  ShapeInputs selected;
  selected.ui.selected = true;
  selected.ui.onlySelected = true;
  // With both selected and onlySelected set, the add-icon button shows for a lone selected
  // container.
  const std::string container = render("{id: c, kind: container, x: 0, y: 0, w: 300, h: 200}", {}, selected);
  EXPECT_TRUE(contains(container,
                       "<g data-export-exclude=\"\" class=\"lumbra-add-icon\" transform=\"translate(10 10)\">"
                       "<title>Add an icon to this container</title>"));
  EXPECT_TRUE(contains(container, "d=\"M9 4v10M4 9h10\""));
  // A labelled container shows no add-icon button, and neither does a read-only one.
  EXPECT_FALSE(
      contains(render("{id: c, kind: container, x: 0, y: 0, w: 300, h: 200, label: VPC}", {}, selected),
               "lumbra-add-icon"));
  RenderContext readOnly;
  readOnly.readOnly = true;
  EXPECT_FALSE(contains(render("{id: c, kind: container, x: 0, y: 0, w: 300, h: 200}", readOnly, selected),
                        "lumbra-add-icon"));

  const std::string callout =
      render("{id: p, kind: polygon, x: 0, y: 0, w: 100, h: 100, polygonPreset: callout, "
             "rotation: 90, flipH: true}",
             {}, selected);
  // The handles are a separate group placed after the shape's own group.
  const std::size_t outerEnd = callout.find("<g data-export-exclude=\"\" class=\"lumbra-callout-handles\"");
  ASSERT_NE(outerEnd, std::string::npos);
  // The handles take the shape's rotation about its centre, 50,50 of the 100-unit box.
  EXPECT_TRUE(contains(callout.substr(outerEnd), "transform=\"rotate(90 50 50)\""));
  EXPECT_TRUE(contains(callout, "<title>Aim callout tail</title>"));
  EXPECT_TRUE(contains(callout, "<title>Move callout tail base</title>"));
  // The handles sit after the shape's own group.
  EXPECT_TRUE(callout.substr(0, outerEnd).ends_with("</g>"));
}

TEST(ShapeDelegates, NotationAndRackReceiveResolvedPaints) {
  RenderHooks hooks;
  std::string seenStroke;
  // The hook sees paints that are already resolved, so the explicit stroke '#123' reaches it.
  hooks.notation = [&](const Shape& s, const ResolvedPaints& p, const RenderContext&) {
    seenStroke = p.strokePaint;
    return DelegateDrawing{"<rect data-notation=\"" + s.notation->type + "\"/>",
                           "<text data-notation-text=\"\"/>"};
  };
  hooks.rack = [](const Shape&, const ResolvedPaints& p, const RenderContext&) {
    return DelegateDrawing{"<rect data-rack=\"\" fill=\"" + p.fillPaint + "\"/>", ""};
  };
  RenderContext ctx;
  ctx.hooks = &hooks;
  const std::string notation =
      render("{id: n, kind: rect, x: 0, y: 0, w: 10, h: 10, stroke: '#123', flipH: true, "
             "notation: {type: bpmn-task}, label: ignored}",
             ctx);
  EXPECT_EQ(seenStroke, "#123");
  // The delegate's body goes inside the flip group, and its text is put after that group
  // unflipped. The shape's own label is not drawn.
  EXPECT_TRUE(contains(notation,
                       "<g transform=\"translate(10 0) scale(-1 1)\"><rect data-notation=\"bpmn-task\"/></g>"
                       "<text data-notation-text=\"\"/>"));
  EXPECT_FALSE(contains(notation, "ignored"));
  EXPECT_TRUE(contains(render("{id: r, kind: rack, x: 0, y: 0, w: 10, h: 10, rack: {units: 4}}", ctx),
                       "<rect data-rack=\"\" fill=\"var(--paper)\"/>"));
  // A shape with a rackUnit also goes through the rack hook, not only the rack kind.
  EXPECT_TRUE(
      contains(render("{id: u, kind: rect, x: 0, y: 0, w: 10, h: 10, rackUnit: {u: 1}}", ctx), "data-rack"));
  // Swatch colours become tokens through the colour hook before drawing.
  hooks.colorToken = [](std::string_view c) {
    // Only #1f6feb is mapped, to var(--refined); every other colour passes through unchanged.
    return c == "#1f6feb" ? std::string("var(--refined)") : std::string(c);
  };
  EXPECT_TRUE(contains(render("{id: a, kind: rect, x: 0, y: 0, w: 10, h: 10, stroke: '#1f6feb'}", ctx),
                       "stroke=\"var(--refined)\""));
}

} // namespace
} // namespace lumbra
