#include "model/xml_text.hpp"

#include "model/utf8.hpp"

namespace lumbra {

namespace {

// Walks `text` by code point and calls `ascii(c)` for each byte below 0x80 and `other(bytes)`
// with the UTF-8 of every other character XML can carry; the rest is dropped.
template <class Ascii, class Other> void forEachXmlChar(std::string_view text, Ascii ascii, Other other) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (isXmlChar(c)) ascii(static_cast<char>(c));
      ++i;
      continue;
    }
    const std::size_t start = i;
    const char32_t cp = decodeUtf8(text, i);
    if (!isXmlChar(cp)) continue;
    // A malformed sequence decodes as U+FFFD after one byte: write the replacement, not the byte.
    other(cp == 0xFFFD ? kReplacement : text.substr(start, i - start));
  }
}

} // namespace

void appendXmlEscaped(std::string& out, std::string_view text, XmlPlace place) {
  forEachXmlChar(
      text,
      [&](char c) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += place == XmlPlace::Attribute ? "&quot;" : "\""; break;
        default: out += c;
        }
      },
      [&](std::string_view bytes) { out += bytes; });
}

std::string xmlEscaped(std::string_view text, XmlPlace place) {
  std::string out;
  out.reserve(text.size());
  appendXmlEscaped(out, text, place);
  return out;
}

std::string xmlChars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  forEachXmlChar(
      text, [&](char c) { out += c; }, [&](std::string_view bytes) { out += bytes; });
  return out;
}

} // namespace lumbra
