// Fonts inside exported SVG: the faces the program ships (the same files the page loads as web
// fonts and the text engine measures with), which of them a document's text uses, and the
// `@font-face` rules with the files as data URLs.
#pragma once

#include "io/export_document.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

struct CodePointRange {
  char32_t first = 0, last = 0;
  bool operator==(const CodePointRange&) const = default;
};

struct FontFace {
  std::string family;    // lower case, as matched
  std::string cssFamily; // as written in the rule
  int weightLow = 400, weightHigh = 400;
  std::string style = "normal";
  std::vector<CodePointRange> ranges; // empty: every character
  std::string file;                   // in the font folder
  std::string format;                 // "truetype", "opentype", "woff2" ...
};

/// The faces that ship with the program.
[[nodiscard]] std::span<const FontFace> bundledFontFaces();

/// "U+0-FF, U+131, U+4??" as ranges (each "?" stands for any hexadecimal digit); unreadable
/// items are skipped.
[[nodiscard]] std::vector<CodePointRange> parseUnicodeRanges(std::string_view list);

/// What a document's text uses: a family, weight and style with the characters written in it.
struct FontUse {
  std::string family; // lower case, one of the faces' families
  int weight = 400;
  std::string style = "normal";
  std::vector<char32_t> codePoints; // sorted, without white space
};
/// The uses of the `text` and `tspan` elements of a document, the family being the first name of
/// the inherited font-family list that one of `faces` carries.
[[nodiscard]] std::vector<FontUse> collectFontUses(std::string_view svg, std::span<const FontFace> faces);

/// The faces for one use: same family; the same style, else normal; faces whose weights contain
/// the weight, else the nearest weight (500 for 400 and 400 for 500 when present; lighter first
/// up to 400, heavier first above); then only faces covering at least one of its characters.
[[nodiscard]] std::vector<const FontFace*> chooseFontFaces(std::span<const FontFace> faces,
                                                           const FontUse& use);

struct FontReport {
  int embedded = 0;
  std::size_t bytes = 0; // characters of the data URLs
  int skipped = 0;       // over the budget or unreadable
};

/// Data URLs of embedded fonts stay within 6 MiB of text.
inline constexpr std::size_t kFontBudget = 6 * 1024 * 1024;

/// Adds a `style` element with attribute `data-lumbra-fonts` and one `@font-face` rule per face
/// the text uses, right after the token style. Faces whose file cannot be read are skipped with
/// a diagnostic line "[lumbra export] could not embed font".
FontReport embedDocumentFonts(ExportDocument& document, std::span<const FontFace> faces = bundledFontFaces());

} // namespace lumbra
