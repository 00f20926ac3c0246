// The export document: areas, view box, backgrounds, themes, editing aids and animations.
#include "io/export_document.hpp"

#include "../model/error_message.hpp"
#include "export_fixture.hpp"
#include "io/export_markup.hpp"

#include <gtest/gtest.h>

namespace lumbra {
namespace {

using test::contains;

// A default context with no overlays, shared by every call that goes through prepare.
const ExportContext kContext{};

// Wraps prepareExportDocument so that each case only names the tab, the format and the options.
// Left out, the format is SVG and the options are defaults.
ExportDocument prepare(const Tab& tab, ExportFormat format = ExportFormat::Svg, ExportOptions options = {}) {
  return prepareExportDocument(*tab.diagram, format, options, kContext);
}

// The view box is the ink box widened by bleed and padding, with its corners rounded outward to
// whole units. With padding 0, the 100..150 square plus bleed 4 runs from 96 to 154, so it is 58
// wide.
TEST(ExportDocument, ViewBoxIsTheBoxesPlusBleedAndPaddingWithWholeCorners) {
  // The rectangle spans 100 to 150 on both axes; its bleed is half its stroke width (2) plus 3.
  struct Case {
    double padding;
    Box view;
  };
  // Padding 24 gives 72 and 72 + 106 = 178. Padding 10.5 gives 85.5 and 164.5, rounded out to 85
  // and 165, so the width is 80. Negative padding acts as 0.
  for (const Case c : {Case{0, {96, 96, 58, 58}}, Case{24, {72, 72, 106, 106}}, Case{10.5, {85, 85, 80, 80}},
                       Case{-5, {96, 96, 58, 58}}}) {
    ExportOptions options;
    options.padding = c.padding;
    const ExportDocument doc = prepare(test::boxTab(), ExportFormat::Svg, options);
    EXPECT_EQ(doc.viewBox, c.view) << c.padding;
    // The document's pixel width is the whole view-box width.
    EXPECT_EQ(doc.width, static_cast<int>(c.view.w));
    // Only the opening of the root tag is checked here.
    EXPECT_TRUE(doc.svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\"")) << doc.svg.substr(0, 80);
  }
}

// Label text is measured into the bounds, not only the shape's own rectangle.
TEST(ExportDocument, CaptionsBeyondTheShapeWidenTheViewBox) {
  // A long caption to the right of a small shape runs far past the shape's box.
  const Tab tab = test::tabOf("t", "T",
                              {"{id: s, kind: rect, x: 0, y: 0, w: 20, h: 20, body: \"a caption that runs "
                               "on and on well past the little box it belongs to\", labelAnchor: right}"});
  ExportOptions options;
  options.padding = 0;
  const ExportDocument doc = prepare(tab, ExportFormat::Svg, options);
  // The shape ends at x = 20, so a right edge past 300 can only come from the caption.
  EXPECT_GT(doc.viewBox.x + doc.viewBox.w, 300);
  EXPECT_LE(doc.viewBox.y, 0);
}

// Each way of ending up with nothing throws NothingToExport, and the message names the cause.
TEST(ExportDocument, NothingToExportSaysWhy) {
  const Tab empty = test::tabOf("t", "Empty", {});
  EXPECT_EQ(test::messageOf([&] { (void)prepare(empty); }), "Nothing to export - the canvas is empty.");
  ExportOptions selection;
  selection.area = ExportArea::Selection;
  EXPECT_EQ(test::messageOf([&] { (void)prepare(test::boxTab(), ExportFormat::Png, selection); }),
            "Nothing to export - the selection is empty.");
  // Ids that match no shape count the same as an empty selection.
  selection.ids = {"no-such-shape"};
  EXPECT_EQ(test::messageOf([&] { (void)prepare(test::boxTab(), ExportFormat::Png, selection); }),
            "Nothing to export - the selection is empty.");
  // A layer filter that hides everything leaves nothing either.
  ExportOptions notes;
  // boxTab's only shape is on the blueprint layer (tabOf's default), so showing only notes leaves
  // nothing.
  notes.layers = LayerMode::Notes;
  EXPECT_THROW((void)prepare(test::boxTab(), ExportFormat::Png, notes), NothingToExport);
}

// Two shapes lie far away so that pulling them in by mistake would show in the cropped view box.
TEST(ExportDocument, SelectionTakesChildrenAndConnectorsBetweenSelectedShapes) {
  const Tab tab = test::tabOf("t", "T",
                              {"{id: box, kind: container, x: 0, y: 0, w: 300, h: 200}",
                               "{id: a, kind: rect, x: 20, y: 20, w: 40, h: 40, parent: box}",
                               "{id: inner, kind: rect, x: 100, y: 20, w: 40, h: 40, parent: a}",
                               "{id: far, kind: rect, x: 900, y: 900, w: 40, h: 40}",
                               "{id: far2, kind: rect, x: 1000, y: 900, w: 40, h: 40}"},
                              {"{id: c-in, from: {shape: a}, to: {shape: inner}}",
                               "{id: c-out, from: {shape: a}, to: {shape: far}}",
                               "{id: c-child, from: {shape: far}, to: {shape: far2}, parent: box}"});
  // Selecting "box" pulls in its descendants "a" and "inner" and the connector "c-in" between two
  // selected shapes. It also pulls in "c-child", whose parent is "box" although neither of its
  // ends is selected. "c-out" stays out because "far" is not selected.
  const IdSet area = selectionArea(*tab.diagram, {"box"});
  EXPECT_EQ(area, (IdSet{"box", "a", "inner", "c-in", "c-child"}));
  // An empty selection yields an empty area, not the whole diagram.
  EXPECT_TRUE(selectionArea(*tab.diagram, {}).empty());

  ExportOptions options;
  options.area = ExportArea::Selection;
  // Selecting only "a" brings in its child "inner" but not its parent "box".
  options.ids = {"a"};
  options.padding = 0;
  const ExportDocument doc = prepare(tab, ExportFormat::Svg, options);
  EXPECT_TRUE(contains(doc.svg, "data-shape-id=\"inner\""));
  EXPECT_FALSE(contains(doc.svg, "data-shape-id=\"box\""));
  EXPECT_FALSE(contains(doc.svg, "data-shape-id=\"far\""));
  EXPECT_TRUE(contains(doc.svg, "data-connector-id=\"c-in\""));
  EXPECT_FALSE(contains(doc.svg, "data-connector-id=\"c-out\""));
  // The selected shapes end at x = 140 and padding is 0, so a right edge below 200 shows that
  // "far" at x = 900 is not in the bounds.
  EXPECT_LT(doc.viewBox.x + doc.viewBox.w, 200); // cropped to the selection
}

TEST(ExportDocument, ViewportAreaIsTheVisibleRegionRounded) {
  ExportOptions options;
  options.area = ExportArea::Viewport;
  // The box is rounded outward. x 10.4 becomes 10 and y -20.6 becomes -21. The right edge 310.9
  // becomes 311, so w = 301. The bottom -20.4 becomes -20, so h = 1.
  options.viewport = Box{10.4, -20.6, 300.5, 0.2};
  const ExportDocument doc = prepare(test::boxTab(), ExportFormat::Png, options);
  EXPECT_EQ(doc.viewBox, (Box{10, -21, 301, 1}));
}

// Formats that can hold alpha (PNG, WebP, SVG) keep a transparent or unset background as nullopt.
// JPEG, PDF and GIF fill it with the theme paper. A named or literal colour passes through.
TEST(ExportDocument, BackgroundFollowsOptionAndFormat) {
  struct Case {
    const char* name;
    std::optional<std::string> background;
    ExportFormat format;
    std::optional<std::string> expected;
  };
  // The default options use the dark theme, so "paper" resolves to this value.
  const std::string paper = "#171b21"; // the dark theme's paper
  const Case cases[] = {
      {"transparent PNG", "transparent", ExportFormat::Png, std::nullopt},
      {"transparent WebP", "transparent", ExportFormat::Webp, std::nullopt},
      {"transparent SVG", "transparent", ExportFormat::Svg, std::nullopt},
      {"transparent JPEG takes the paper", "transparent", ExportFormat::Jpg, paper},
      {"transparent PDF takes the paper", "transparent", ExportFormat::Pdf, paper},
      {"transparent GIF takes the paper", "transparent", ExportFormat::Gif, paper},
      {"none for PNG", std::nullopt, ExportFormat::Png, std::nullopt},
      {"none for JPEG", std::nullopt, ExportFormat::Jpg, paper},
      {"paper", "paper", ExportFormat::Png, paper},
      {"white", "white", ExportFormat::Svg, "#ffffff"},
      {"custom", "custom", ExportFormat::Png, "#12ab34"},
      {"any colour", "rgb(1, 2, 3)", ExportFormat::Png, "rgb(1, 2, 3)"},
  };
  for (const Case& c : cases) {
    ExportOptions options;
    options.background = c.background;
    // Spaces around the custom colour are trimmed, as the "custom" case expects "#12ab34".
    options.customColor = "  #12ab34 ";
    EXPECT_EQ(exportBackground(c.format, options), c.expected) << c.name;
  }
  ExportOptions emptyCustom;
  emptyCustom.background = "custom";
  emptyCustom.customColor = "  ";
  // A blank custom colour falls back to white.
  EXPECT_EQ(exportBackground(ExportFormat::Png, emptyCustom), "#ffffff");

  ExportOptions clear;
  clear.background = "transparent";
  // No background colour means no background rectangle at all.
  EXPECT_FALSE(contains(prepare(test::boxTab(), ExportFormat::Svg, clear).svg, "data-lumbra-export-bg"));
  ExportOptions white;
  white.background = "white";
  const ExportDocument doc = prepare(test::boxTab(), ExportFormat::Svg, white);
  // The rectangle covers the whole view box. With default options that is 72, 72, 106, 106, the
  // same as the padding 24 case above.
  EXPECT_TRUE(contains(doc.svg, "<rect x=\"72\" y=\"72\" width=\"106\" height=\"106\" fill=\"#ffffff\" "
                                "data-lumbra-export-bg=\"\"/>"))
      << doc.svg;
}

// Theme tokens are written as concrete colours, both in the token block and in the attributes that
// used var().
TEST(ExportDocument, ThemeTokensAreResolvedForTheChosenTheme) {
  ExportOptions light;
  light.theme = Theme::Light;
  const ExportDocument doc = prepare(test::boxTab(), ExportFormat::Svg, light);
  EXPECT_EQ(doc.paper, "#f7f9fa");
  // No var(--...) reference may remain, because a reader of the exported file has no page style
  // sheet to resolve it.
  EXPECT_FALSE(contains(doc.svg, "var(--")) << doc.svg;
  EXPECT_TRUE(contains(doc.svg, "--ink: #1c1a14;"));
  EXPECT_TRUE(contains(doc.svg, "stroke=\"#1c1a14\"")); // the light ink
  EXPECT_TRUE(contains(doc.svg, "fill=\"#f7f9fa\""));   // the light paper as the fill

  ExportOptions customPaper;
  customPaper.canvasPaper = "#fdf6e3";
  // A canvas paper colour set in the options overrides the theme paper.
  EXPECT_EQ(exportPaperColor(customPaper), "#fdf6e3");
  customPaper.canvasPaper = "rgba(0, 0, 0, 0)";
  // A fully transparent canvas paper is ignored, and the dark theme paper is used instead.
  EXPECT_EQ(exportPaperColor(customPaper), "#171b21");
}

// Table edit zones, pointer-events hints and remote images are left out. A data URL image is kept
// because it needs no fetch.
TEST(ExportDocument, EditingAidsAndInteractivityAreLeftOut) {
  const Tab tab = test::tabOf(
      "t", "T",
      {"{id: tbl, kind: table, x: 0, y: 0, w: 200, h: 80, rows: 2, cols: 2}",
       "{id: pic, kind: image, x: 300, y: 0, w: 40, h: 40, src: \"https://example.com/a.png\"}",
       "{id: ok, kind: image, x: 400, y: 0, w: 40, h: 40, src: "
       "\"data:image/"
       "png;base64,"
       "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==\"}"},
      {"{id: c, from: {shape: tbl}, to: {shape: ok}}"});
  const ExportDocument doc = prepare(tab);
  EXPECT_FALSE(contains(doc.svg, "lumbra-table-zone"));
  EXPECT_FALSE(contains(doc.svg, "pointer-events"));
  EXPECT_FALSE(contains(doc.svg, "example.com"));
  EXPECT_TRUE(contains(doc.svg, "data:image/png;base64,"));
  // The one https image is dropped and counted in a single warning.
  EXPECT_EQ(doc.warnings, std::vector<std::string>{"1 image could not be fetched and will be missing"});

  // Anything marked as an editing aid goes, whatever draws it.
  ExportContext context;
  // An overlay marks one part as excluded and gives another part interactive attributes, to check
  // how the markup filter treats each.
  context.overlays.push_back([](const Diagram&, const RenderContext&) {
    return std::string(
        "<g data-export-exclude=\"\"><rect x=\"0\" y=\"0\" width=\"5000\" height=\"5000\"/></g>"
        "<circle cx=\"10\" cy=\"10\" r=\"4\" tabindex=\"0\" role=\"button\" aria-label=\"x\" "
        "onclick=\"go()\" style=\"cursor: pointer; fill: red\"/>");
  });
  const ExportDocument aided = prepareExportDocument(*tab.diagram, ExportFormat::Svg, {}, context);
  // The excluded group goes entirely. Because of that, its 5000-unit rectangle neither shows up in
  // the text nor widens the view box.
  EXPECT_FALSE(contains(aided.svg, "5000"));
  // tabindex, role, aria-label and onclick are stripped, and the cursor declaration is removed
  // from the style while fill stays.
  EXPECT_TRUE(contains(aided.svg, "<circle cx=\"10\" cy=\"10\" r=\"4\" style=\"fill: red\"/>")) << aided.svg;
  EXPECT_LT(aided.viewBox.w, 1000);
}

TEST(ExportDocument, AnimationsStayInSvgAndFreezeElsewhere) {
  const Tab tab = test::tabOf("t", "T",
                              {"{id: a, kind: rect, x: 0, y: 0, w: 60, h: 40, strokeGradient: {palette: "
                               "lumbra, speed: slow, pulse: true}}",
                               "{id: b, kind: rect, x: 200, y: 0, w: 60, h: 40}"},
                              {"{id: c, from: {shape: a}, to: {shape: b}, animated: true}"});
  // SVG keeps the CSS animation class, its keyframes and the SMIL gradient animation.
  const ExportDocument svg = prepare(tab, ExportFormat::Svg);
  EXPECT_TRUE(contains(svg.svg, "class=\"lumbra-flow-dashed-fwd\""));
  EXPECT_TRUE(contains(svg.svg, "@keyframes lumbra-flow-dashed-fwd"));
  EXPECT_TRUE(contains(svg.svg, "<animateTransform"));

  // Raster formats freeze the scene at its starting frame: dash offset 0, gradient shift 35, full
  // stroke opacity.
  const ExportDocument png = prepare(tab, ExportFormat::Png);
  EXPECT_FALSE(contains(png.svg, "lumbra-flow-"));
  EXPECT_FALSE(contains(png.svg, "<animate"));
  EXPECT_TRUE(contains(png.svg, "stroke-dashoffset=\"0\""));
  EXPECT_TRUE(contains(png.svg, "gradientTransform=\"translate(35 0)\""));
  EXPECT_TRUE(contains(png.svg, "stroke-opacity=\"1\""));

  // A frame of the loop: the flow moved on, the gradient at its phase.
  const std::string frame = freezeExportFrame(svg.svg, {false, 0.5, 0.7, 0.3});
  EXPECT_TRUE(contains(frame, "stroke-dashoffset=\"-4\"")) << frame.substr(0, 400);
  EXPECT_TRUE(contains(frame, "gradientTransform=\"translate(140 0)\""));
  EXPECT_TRUE(contains(frame, "stroke-opacity=\"0.7\""));
}

TEST(ExportDocument, FormatNamesAndTypes) {
  struct Case {
    const char* name;
    std::optional<ExportFormat> format;
  };
  // Parsing ignores case and accepts "jpeg" for JPG. Unknown and empty names give nullopt.
  for (const Case c :
       {Case{"png", ExportFormat::Png}, Case{"JPG", ExportFormat::Jpg}, Case{"jpeg", ExportFormat::Jpg},
        Case{"WebP", ExportFormat::Webp}, Case{"svg", ExportFormat::Svg}, Case{"pdf", ExportFormat::Pdf},
        Case{"gif", ExportFormat::Gif}, Case{"tiff", std::nullopt}, Case{"", std::nullopt}})
    EXPECT_EQ(parseExportFormat(c.name), c.format) << c.name;
  EXPECT_EQ(mimeType(ExportFormat::Jpg), "image/jpeg");
  EXPECT_TRUE(hasTransparency(ExportFormat::Webp));
  EXPECT_FALSE(hasTransparency(ExportFormat::Jpg));
  EXPECT_FALSE(isRasterFormat(ExportFormat::Svg));
}

TEST(ExportMarkup, StyleDeclarationsKeepDataUrlsWhole) {
  // The semicolon inside url(data:...) does not split the value. The empty declaration and "x",
  // which has no colon, are dropped, leaving three.
  const auto decls =
      styleDeclarations("fill: red; background: url(data:image/png;base64,AAA=) ; CURSOR:pointer;;x");
  ASSERT_EQ(decls.size(), 3u);
  EXPECT_EQ(decls[1].second, "url(data:image/png;base64,AAA=)");
  // Property names are lower-cased, so "CURSOR" becomes "cursor". Values are trimmed, as the url
  // value shows.
  EXPECT_EQ(decls[2].first, "cursor");
  // Named and numeric references are decoded, including one beyond the BMP. The control character
  // reference &#1; is dropped, and the unknown entity stays as written.
  EXPECT_EQ(decodeXmlText("a&lt;b&#x1F600;&#65;&#1;&bogus;"), "a<b😀A&bogus;");
  // The five XML specials are escaped, and the control byte \x01 is dropped.
  EXPECT_EQ(escapeXml("a<\"b\">&\x01"), "a&lt;&quot;b&quot;&gt;&amp;");
}

} // namespace
} // namespace lumbra
