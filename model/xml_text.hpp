// Text for XML documents (every SVG the program writes): markup characters escaped, and the
// characters XML 1.0 cannot carry left out, so that no label, id or colour a file holds can make
// a drawing unreadable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumbra {

/// Whether XML 1.0 can carry a code point: not a control character other than tab, line feed and
/// carriage return, and not U+FFFE or U+FFFF.
[[nodiscard]] constexpr bool isXmlChar(char32_t cp) {
  return (cp >= 0x20 || cp == '\t' || cp == '\n' || cp == '\r') && cp != 0xFFFE && cp != 0xFFFF;
}

/// Where escaped text goes: a double-quoted attribute value (`"` escaped too) or character data.
enum class XmlPlace : std::uint8_t { Attribute, Text };

/// Appends `text` escaped for XML: `&`, `<`, `>` (and `"` in an attribute) as entities,
/// characters XML cannot carry left out, bytes that are not UTF-8 as U+FFFD.
void appendXmlEscaped(std::string& out, std::string_view text, XmlPlace place = XmlPlace::Attribute);
[[nodiscard]] std::string xmlEscaped(std::string_view text, XmlPlace place = XmlPlace::Attribute);

/// `text` as valid UTF-8 holding only characters XML can carry (nothing escaped).
[[nodiscard]] std::string xmlChars(std::string_view text);

} // namespace lumbra
