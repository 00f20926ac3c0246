// Inline markup of labels and bodies: "**" bold, "*" italic, "__" underline, line feeds as
// breaks. Text is stored plain with these markers; this turns it into rich text for display,
// strips it for plain lines and measuring, and turns edited rich content back into markers.
#pragma once

#include "model/value.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

/// Rich text for display: "&", "<", ">" escaped, line feeds as <br>, then **x** as <strong>,
/// __x__ as <u> and *x* (a lone asterisk on each side) as <em>; x is a non-empty run without the
/// marker character. Unclosed markers stay literal.
[[nodiscard]] std::string markupToHtml(std::string_view text);

/// The same text with the three kinds of markers removed (line feeds kept).
[[nodiscard]] std::string stripMarkup(std::string_view text);

/// Marked-up text as plain text with styled byte ranges, for measuring and line breaking the way
/// the rich text shows.
struct StyledSpan {
  std::size_t start = 0, end = 0; // byte offsets into `plain`
  bool bold = false, italic = false, underline = false;
  bool operator==(const StyledSpan&) const = default;
};
struct StyledText {
  std::string plain;
  std::vector<StyledSpan> spans; // only styled ranges, in order
};
[[nodiscard]] StyledText parseMarkup(std::string_view text);

/// One node of edited rich content: an element (`tag` in upper case, such as "B", "DIV", "BR")
/// or, when `tag` is empty, a text run.
struct RichNode {
  std::string tag;
  std::string text;
  std::string fontWeight;     // computed style: "bold", "600" ...
  std::string fontStyle;      // "italic" ...
  std::string textDecoration; // "underline" ...
  std::vector<RichNode> children;
};

/// A node from its message form {tag, text, fontWeight, fontStyle, textDecoration, children}.
[[nodiscard]] RichNode richNodeFromValue(const Value& v);

/// Edited rich content back to marked-up text: runs (zero-width spaces removed) wrapped with
/// "__" (underline, innermost), "*" (italic), "**" (bold); <br> as a line feed; block elements
/// start on a new line.
[[nodiscard]] std::string markupFromRich(const RichNode& root);

} // namespace lumbra
