/*
 * Checks the markup conversions and the text-placement rules against tables of inputs and expected
 * outputs. The markup tests go both ways: from marker text to HTML and plain text, and from rich
 * node trees or Value messages back to markers, and parseMarkup yields plain text with styled
 * ranges. The placement tests build shapes with makeShape, set label, body, anchor and
 * kind-specific fields, and read back caption lines, body boxes, badges, container captions and
 * group tags from placeShapeText or placeCaptionLines. Only the container test needs a lookup,
 * because its caption follows an icon that it finds through anchorId.
 */
#include "geometry/markup.hpp"
#include "geometry/text_placement.hpp"

#include "test_shapes.hpp"

#include <gtest/gtest.h>

namespace lumbra {
namespace {

using test::makeShape;
using test::ptr;

TEST(Markup, RichAndPlainInBothDirections) {
  struct Case {
    std::string text, html, plain;
  };
  // Each case gives the source, its HTML and its plain form. Markers that do not pair stay as
  // text. In "2 * 3 * 4" the single stars still pair across spaces, so the plain form keeps two
  // spaces on each side. Escaping of <, & and > happens only in the HTML form, and a newline
  // becomes <br>.
  const Case cases[] = {
      {"*italic* then **bold**", "<em>italic</em> then <strong>bold</strong>", "italic then bold"},
      {"a __u__ b", "a <u>u</u> b", "a u b"},
      {"lone ** stays", "lone ** stays", "lone ** stays"},
      {"**", "**", "**"},
      {"2 * 3 * 4", "2 <em> 3 </em> 4", "2  3  4"},
      {"***both***", "<em><strong>both</strong></em>", "both"},
      {"x<y & z>w", "x&lt;y &amp; z&gt;w", "x<y & z>w"},
      {"one\ntwo", "one<br>two", "one\ntwo"},
      {"**un*closed**", "**un*closed**", "**un*closed**"}, // nothing pairs up
      {"*lead*", "<em>lead</em>", "lead"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(markupToHtml(c.text), c.html) << c.text;
    EXPECT_EQ(stripMarkup(c.text), c.plain) << c.text;
  }
  // Long text is scanned without recursion.
  const std::string huge = "**" + std::string(200000, 'a') + "**";
  // Both markers are removed, so exactly the 200000 inner characters remain.
  EXPECT_EQ(stripMarkup(huge).size(), 200000u);
}

// A text leaf has an empty tag and only its second member set; element() gives a tagged node with
// no text of its own.
RichNode text(std::string t) { return RichNode{"", std::move(t), "", "", "", {}}; }
RichNode element(std::string tag, std::vector<RichNode> children) {
  return RichNode{std::move(tag), "", "", "", "", std::move(children)};
}

TEST(Markup, EditedRichContentBackToMarkers) {
  RichNode styled = element("SPAN", {text("heavy")});
  styled.fontWeight = "700";
  RichNode underlined = element("SPAN", {text("line")});
  underlined.textDecoration = "underline solid";
  // The tree mixes styles from tags (B, I, U) with styles from fields (fontWeight "700", a
  // textDecoration that starts with underline), uses BR and P as line breaks, ends a run with a
  // zero-width space that drops out, and adds an empty EM that contributes nothing.
  const RichNode root =
      element("DIV", {text("plain "), element("B", {element("I", {element("U", {text("all")})})}), text(" "),
                      styled, text(" "), underlined, element("BR", {}), text("next\u200B"),
                      element("P", {text("block")}), element("EM", {text("")})});
  EXPECT_EQ(markupFromRich(root), "plain ***__all__*** **heavy** __line__\nnext\nblock");
  // Markers made from rich content read back as the same styles.
  EXPECT_EQ(markupToHtml("***__all__***"), "<em><strong><u>all</u></strong></em>");
  const Value message(
      Fields{{"tag", "DIV"},
             {"children", ValueList{Value(Fields{{"tag", "SPAN"},
                                                 {"fontWeight", 600.0},
                                                 {"children", ValueList{Value(Fields{{"text", "x"}})}}})}}});
  // A numeric fontWeight of 600 in the message also reads as bold.
  EXPECT_EQ(markupFromRich(richNodeFromValue(message)), "**x**");
}

TEST(Placement, BodyOutsideAndNothingInside) {
  Shape r = makeShape("r", ShapeKind::Rect, 0, 0, 100, 50);
  r.label = "Label";
  r.body = "Body";
  r.labelAnchor = "below";
  const ShapeText t = placeShapeText(r, {});
  ASSERT_EQ(t.captionLines.size(), 1u);
  EXPECT_EQ(t.captionLines[0].text, "Body");
  // For the below anchor, x is the centre (50) and y = 0 + 50 + F + 2 = 65, so F is 13 here.
  EXPECT_EQ(t.captionLines[0].at, (Point{50, 65})); // y + h + F + 2
  EXPECT_FALSE(t.body);
  EXPECT_FALSE(t.caption);
  // Inside, the rect shows only its body; its label is never drawn.
  r.labelAnchor.reset();
  // Without labelAnchor the text goes inside, and the body gets a padTop of 6 because no caption
  // is drawn.
  const ShapeText inside = placeShapeText(r, {});
  EXPECT_TRUE(inside.captionLines.empty());
  EXPECT_FALSE(inside.caption);
  ASSERT_TRUE(inside.body);
  EXPECT_EQ(inside.body->padTop, 6);
}

TEST(Placement, ServiceCaptionBodyBadgeAndSublabel) {
  Shape s = makeShape("s", ShapeKind::Service, 0, 0, 200, 100);
  s.label = "API";
  s.body = "Handles requests";
  s.icon = "λ";
  s.sublabel = "v2";
  const ShapeText t = placeShapeText(s, {});
  ASSERT_EQ(t.captionLines.size(), 1u);
  // The caption sits at the centre, with y = 50 − 4 = 46 because a sublabel is present; the
  // sublabel itself is drawn at y 64.
  EXPECT_EQ(t.captionLines[0].at, (Point{100, 46})); // centre, −4 with a sublabel
  ASSERT_TRUE(t.body);
  // The padTop of 22 here, against 6 once the label moves outside, leaves room for the centred
  // caption.
  EXPECT_EQ(t.body->padTop, 22); // a centred caption is drawn as well
  EXPECT_EQ(t.body->lineHeight, 1.3);
  ASSERT_TRUE(t.badge);
  EXPECT_EQ(t.badge->rect, (Box{10, 8, 18, 18}));
  EXPECT_EQ(t.badge->ink, "var(--accent)");
  ASSERT_TRUE(t.sublabel);
  EXPECT_EQ(t.sublabel->at, (Point{100, 64}));
  // With the label outside the service's body stays inside.
  s.labelAnchor = "above";
  const ShapeText above = placeShapeText(s, {});
  EXPECT_EQ(above.captionLines[0].text, "API");
  EXPECT_EQ(above.body->padTop, 6);
}

TEST(Placement, CaptionLineTable) {
  const Box b{0, 0, 100, 40};
  const double F = 10;
  struct Case {
    const char* anchor;
    Point first;
    TextAnchor align;
  };
  // Box 100×40 with F = 10 and two lines. For below, y = 40 + 10 + 2 = 52. For above, y = 0 − 6 −
  // 1.15·10 = −17.5. Right starts at 100 + 8 = 108, and inside-right ends at 100 − 8 = 92. The
  // outside corner anchors sit 6 beyond the edge and align away from the box.
  const Case cases[] = {
      {"below", {50, 52}, TextAnchor::Middle},
      {"outside-bottom-left", {-6, 52}, TextAnchor::End},
      {"above", {50, -17.5}, TextAnchor::Middle}, // y − 6 − 1·1.15F for the first of two
      {"outside-top-right", {106, -17.5}, TextAnchor::Start},
      {"right", {108, 17.75}, TextAnchor::Start},
      {"inside-right", {92, 17.75}, TextAnchor::End},
      {"top-left", {8, 14}, TextAnchor::Start},
      {"inside-bottom", {50, 22.5}, TextAnchor::Middle},
      {"center", {50, 19.25}, TextAnchor::Middle},
      {"right-of-icon", {50, 19.25}, TextAnchor::Middle},
  };
  for (const auto& c : cases) {
    const auto lines = placeCaptionLines(b, c.anchor, "one\ntwo", F, false);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NEAR(lines[0].at.x, c.first.x, 1e-9) << c.anchor;
    EXPECT_NEAR(lines[0].at.y, c.first.y, 1e-9) << c.anchor;
    EXPECT_EQ(lines[0].anchor, c.align) << c.anchor;
  }
}

TEST(Placement, TextShapesIconsAndNotes) {
  Shape t = makeShape("t", ShapeKind::Text, 0, 0, 100, 20);
  t.label = "**Hi**";
  t.autoSize = AutoSize::On;
  // With autoSize On the text box has padLeft 4 and does not wrap; with Off it wraps.
  ShapeText p = placeShapeText(t, {});
  ASSERT_TRUE(p.textBox);
  EXPECT_EQ(p.textBox->padLeft, 4);
  EXPECT_FALSE(p.textBox->wrap);
  t.autoSize = AutoSize::Off;
  EXPECT_TRUE(placeShapeText(t, {}).textBox->wrap);

  Shape icon = makeShape("i", ShapeKind::Icon, 0, 0, 40, 40);
  icon.label = "**DB**";
  p = placeShapeText(icon, {});
  // An icon's label defaults to below, and its caption lines carry the plain text without markers.
  EXPECT_EQ(p.anchor, "below");
  ASSERT_EQ(p.captionLines.size(), 1u);
  EXPECT_EQ(p.captionLines[0].text, "DB"); // plain lines lose the markers

  Shape note = makeShape("n", ShapeKind::Note, 0, 0, 100, 100);
  note.label = "Caption";
  p = placeShapeText(note, {});
  // A note uses the sketch family at size 18, weight 400 and padLeft 8.
  EXPECT_EQ(p.fontSize, 18);
  EXPECT_EQ(p.fontFamily, "var(--font-sketch)");
  ASSERT_TRUE(p.caption);
  EXPECT_EQ(p.caption->weight, 400);
  EXPECT_EQ(p.caption->padLeft, 8);
}

TEST(Placement, ContainerCaptionsAndGroupTags) {
  Shape box = makeShape("box", ShapeKind::Container, 0, 0, 300, 200);
  box.label = "VPC";
  box.anchorId = "ic";
  Shape icon = makeShape("ic", ShapeKind::Icon, 12, 12, 24, 24);
  icon.parent = "box";
  const std::vector<ShapePtr> shapes{ptr(box), ptr(icon)};
  const ShapeLookup lookup = buildLookup(shapes);
  // Through the lookup, the caption follows icon "ic": x = 12 + 24 + 12 = 48, and y = 24 + 0.35·13
  // centres the text on the icon's middle, since 12 + 24/2 = 24. Without the icon it falls back to
  // (12, 12 + 0.85·13).
  ShapeText p = placeShapeText(box, lookup);
  ASSERT_TRUE(p.containerCaption);
  EXPECT_EQ(p.containerCaption->at, (Point{48, 24 + 0.35 * 13}));
  EXPECT_EQ(p.containerCaption->lineBox.w, 600);
  EXPECT_NEAR(p.containerCaption->lineBox.y, p.containerCaption->at.y - 0.85 * 13, 1e-9);
  p = placeShapeText(box, {}); // no icon found
  EXPECT_EQ(p.containerCaption->at, (Point{12, 12 + 0.85 * 13}));
  box.labelAnchor = "top-right";
  p = placeShapeText(box, lookup);
  EXPECT_EQ(p.containerCaption->anchor, TextAnchor::End);
  // The line box is 600 wide; at top-right its right end sits at 292 = 300 − 8.
  EXPECT_EQ(p.containerCaption->lineBox.x, 292 - 600);
  box.labelAnchor = "somewhere";
  p = placeShapeText(box, lookup);
  // An unknown anchor gives no container caption, and a group tag is placed instead.
  EXPECT_FALSE(p.containerCaption);
  ASSERT_TRUE(p.groupTag);

  Shape g = makeShape("g", ShapeKind::Group, 10, 10, 100, 100);
  g.label = "Tier";
  g.layer = Layer::Notes;
  p = placeShapeText(g, {});
  ASSERT_TRUE(p.groupTag);
  // For "Tier": x = 10 + 8, y = 1, width = 4·6.5 + 12, height 18. The text sits at x 24 = 18 + 6,
  // baseline 14. The Notes layer picks the notes ink and size 14.
  EXPECT_EQ(p.groupTag->rect, (Box{18, 1, 4 * 6.5 + 12, 18}));
  EXPECT_EQ(p.groupTag->textAt, (Point{24, 14}));
  EXPECT_EQ(p.groupTag->ink, "var(--notes-ink)");
  EXPECT_EQ(p.groupTag->fontSize, 14);
}

TEST(Placement, CalloutBodyFollowsItsBodyBoxMirrored) {
  Shape c = makeShape("c", ShapeKind::Polygon, 0, 0, 200, 100);
  c.polygonPreset = "callout";
  c.body = "Hello";
  Callout tail;
  tail.side = "left";
  c.callout = tail;
  // A left tail moves the body box 24 to the right, giving width 176 = 200 − 24. flipH mirrors it
  // back to x 0.
  EXPECT_EQ(placeShapeText(c, {}).body->box, (Box{24, 0, 176, 100}));
  c.flipH = true;
  EXPECT_EQ(placeShapeText(c, {}).body->box, (Box{0, 0, 176, 100}));
}

} // namespace
} // namespace lumbra

namespace lumbra {
namespace {

TEST(Markup, ParseMarkupGivesStyledRanges) {
  // The trailing control character does not appear in the plain result.
  const StyledText t = parseMarkup("a **b** *c* __d__ ***e***\x01");
  EXPECT_EQ(t.plain, "a b c d e");
  // Each span is a start and end offset into the plain text plus bold, italic and underline flags.
  // "***e***" sets both bold and italic.
  const std::vector<StyledSpan> want{{2, 3, true, false, false},
                                     {4, 5, false, true, false},
                                     {6, 7, false, false, true},
                                     {8, 9, true, true, false}};
  EXPECT_EQ(t.spans, want);
  EXPECT_EQ(parseMarkup("lone ** stays").plain, "lone ** stays");
  EXPECT_TRUE(parseMarkup("plain").spans.empty());
}

} // namespace
} // namespace lumbra
