// Where each piece of a shape's text goes: the caption (inside, or outside at its anchor), the
// body box, a text shape's own box, container captions, group tags, sublabels and the service
// badge. Renderers turn these into SVG; nothing here measures.
#pragma once

#include "geometry/primitives.hpp"

#include <string>
#include <string_view>

namespace lumbra {

/// SVG `text-anchor` of a line.
enum class TextAnchor : std::uint8_t { Start, Middle, End };
enum class HAlign : std::uint8_t { Left, Center, Right };
enum class VAlign : std::uint8_t { Top, Middle, Bottom };

/// A single plain line (markup removed) with its baseline point.
struct PlacedLine {
  std::string text;
  Point at;
  TextAnchor anchor = TextAnchor::Middle;
};

/// A block of (marked-up) text laid out inside a box.
struct TextBlock {
  std::string text;
  Box box; // the whole area; the padding is inside it
  HAlign h = HAlign::Center;
  VAlign v = VAlign::Middle;
  double padTop = 0, padRight = 0, padBottom = 0, padLeft = 0;
  double lineHeight = 1.2;
  int weight = 500;
  bool wrap = true;
  std::string direction = "horizontal"; // or "vertical", "vertical-upright"
};

struct ContainerCaption {
  std::string text; // plain, one line
  Point at;
  TextAnchor anchor = TextAnchor::Start;
  Box lineBox; // at least 600 wide, from y − 0.85F, 1.4F high
};

struct GroupTag {
  std::string text;
  Box rect; // paper-coloured rounded rectangle
  Point textAt;
  std::string ink;        // "var(--accent)", or "var(--notes-ink)" on the notes layer
  std::string fontFamily; // "var(--font-mono)", or "var(--font-sketch)" on the notes layer
  double fontSize = 10;
  int weight = 500;
};

struct Sublabel {
  std::string text;
  Point at; // centre of the line
  std::string fontFamily;
  double fontSize = 10;
  std::string ink = "var(--ink-muted)";
};

struct ServiceBadge {
  std::string text;
  Box rect;     // 18 × 18, corner radius 3
  Point textAt; // (9, 13) inside the square
  std::string ink;
  double opacity = 1;
  double fontSize = 9;
  int weight = 700;
};

struct ShapeText {
  double fontSize = 13;                 // F
  std::string fontFamily;               // the shape's, or the body / sketch default
  std::string anchor;                   // the effective label anchor
  std::optional<TextBlock> textBox;     // a text shape with `autoSize` set
  std::optional<TextBlock> caption;     // a centred caption filling the box
  std::vector<PlacedLine> captionLines; // every other caption
  std::optional<TextBlock> body;
  std::optional<ContainerCaption> containerCaption;
  std::optional<GroupTag> groupTag;
  std::optional<Sublabel> sublabel;
  std::optional<ServiceBadge> badge;
};

/// Kinds that draw their `body` text in a box inside the shape.
[[nodiscard]] bool hasBodyBox(ShapeKind kind);
/// Kinds that never draw their `label` on its own: their text is the body.
[[nodiscard]] bool bodyOnlyKind(ShapeKind kind);

/// F: `fontSize`, else 18 on the notes layer and for notes, else 13.
[[nodiscard]] double fontSizeOf(const Shape& s);
/// `fontFamily`, else the sketch font on the notes layer and for notes, else the body font.
[[nodiscard]] std::string fontFamilyOf(const Shape& s);
/// "above", "below", "left", "right" and the four "outside-" anchors.
[[nodiscard]] bool isOutsideLabelAnchor(std::string_view anchor);

/// How text sits in its box at a label position: the "top-…"/"inside-top" rows at the top, the
/// "bottom-…"/"inside-bottom" rows at the bottom, the "…-left"/"inside-left" columns on the left,
/// the "…-right"/"inside-right" columns on the right; the middle and centre otherwise.
struct BlockAlignment {
  HAlign h = HAlign::Center;
  VAlign v = VAlign::Middle;
};
[[nodiscard]] BlockAlignment alignmentAt(std::string_view labelPosition);

/// All text positions of a shape; `lookup` finds a container's anchored icon.
[[nodiscard]] ShapeText placeShapeText(const Shape& s, const ShapeLookup& lookup);

/// The caption lines of step "every other caption" for a box, an anchor and plain text.
[[nodiscard]] std::vector<PlacedLine> placeCaptionLines(const Box& box, std::string_view anchor,
                                                        std::string_view plainText, double F,
                                                        bool hasSublabel);

} // namespace lumbra
