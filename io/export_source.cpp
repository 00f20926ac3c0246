/*
 * Writes and finds the workspace text embedded in exported files. buildEmbeddedSource serializes
 * one tab and refuses text over kMaxEmbeddedSource. insertSvgSource escapes it into a metadata
 * element at the document's headEnd. readEmbeddedSource hands PNG bytes to readPngSource and scans
 * anything else as SVG text for that element by its id, using a case-insensitive search and a
 * small attribute reader rather than an XML parser.
 */
#include "io/export_source.hpp"

#include "io/export_markup.hpp"
#include "io/png_chunks.hpp"
#include "model/ascii_text.hpp"
#include "model/lumbra_file.hpp"

#include <algorithm>
#include <cctype>

namespace lumbra {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Position of `needle` in `hay` from `from`, comparing ASCII letters in any case.
std::size_t findNoCase(std::string_view hay, std::string_view needle, std::size_t from = 0) {
  // Characters pass through unsigned char before tolower, so bytes above 127 are valid input. A
  // start past the end simply finds nothing.
  if (needle.size() > hay.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    bool match = true;
    for (std::size_t j = 0; j < needle.size() && match; ++j)
      match = std::tolower(static_cast<unsigned char>(hay[i + j])) ==
              std::tolower(static_cast<unsigned char>(needle[j]));
    if (match) return i;
  }
  return std::string_view::npos;
}

// An opening tag of `name` at `at` ("<name" followed by white space, "/" or ">").
bool tagStartsAt(std::string_view s, std::size_t at, std::string_view name) {
  // Only the character after the name is checked; callers have already found "<name" at `at`. A
  // name ending the string does not count.
  const std::size_t end = at + 1 + name.size();
  return end < s.size() && (isSpace(s[end]) || s[end] == '>' || s[end] == '/');
}

// The value of attribute `name` in the start tag text (between "<name" and ">").
std::optional<std::string> attributeIn(std::string_view tag, std::string_view name) {
  std::size_t i = 0;
  while (i < tag.size()) {
    while (i < tag.size() && isSpace(tag[i])) ++i;
    const std::size_t start = i;
    while (i < tag.size() && !isSpace(tag[i]) && tag[i] != '=' && tag[i] != '>' && tag[i] != '/') ++i;
    const std::string_view attr = tag.substr(start, i - start);
    while (i < tag.size() && isSpace(tag[i])) ++i;
    if (i < tag.size() && tag[i] == '=') {
      ++i;
      while (i < tag.size() && isSpace(tag[i])) ++i;
      std::string_view value;
      if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
        const char quote = tag[i++];
        // An unclosed quote takes the value to the end and ends the scan.
        const std::size_t end = std::min(tag.find(quote, i), tag.size());
        value = tag.substr(i, end - i);
        i = end + 1;
      } else {
        const std::size_t vstart = i;
        while (i < tag.size() && !isSpace(tag[i]) && tag[i] != '>') ++i;
        value = tag.substr(vstart, i - vstart);
      }
      // The first attribute with this exact, case-sensitive name wins.
      if (attr == name) return decodeXmlText(value);
    } else if (attr.empty()) {
      // Steps over a character that starts no name, such as '/', so the loop always advances.
      ++i;
    }
  }
  return std::nullopt;
}

} // namespace

EmbeddedSource buildEmbeddedSource(const Tab& tab) {
  // A workspace holding only this tab, with it active.
  std::string text = serializeWorkspace(Workspace{tab.id, {tab}});
  if (text.size() > kMaxEmbeddedSource) return {std::nullopt, std::string(kSourceTooLarge)};
  return {std::move(text), std::nullopt};
}

void insertSvgSource(ExportDocument& document, std::string_view text) {
  const std::string element = "<metadata id=\"lumbra-source\" data-type=\"application/x-lumbra+yaml\">" +
                              escapeXml(text) + "</metadata>";
  document.svg.insert(document.headEnd, element);
  // Moving headEnd past the element makes a later insertion land after it.
  document.headEnd += element.size();
}

std::optional<std::string> readSvgSource(std::string_view bytes) {
  std::string_view s = bytes;
  if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  if (!s.starts_with("<")) return std::nullopt;
  // Only the first 4096 bytes are searched for the root element.
  const std::string_view head = s.substr(0, 4096);
  bool svg = false;
  for (std::size_t at = findNoCase(head, "<svg"); at != std::string_view::npos && !svg;
       at = findNoCase(head, "<svg", at + 1))
    svg = tagStartsAt(head, at, "svg") || at + 4 == head.size();
  if (!svg) return std::nullopt;

  for (std::size_t at = findNoCase(s, "<metadata"); at != std::string_view::npos;
       at = findNoCase(s, "<metadata", at + 1)) {
    if (!tagStartsAt(s, at, "metadata")) continue;
    const std::size_t close = s.find('>', at);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view tag = s.substr(at + 9, close - at - 9);
    // A missing id yields nullopt, which never equals the string.
    if (attributeIn(tag, "id") != "lumbra-source") continue;
    if (!tag.empty() && tag.back() == '/') return std::nullopt; // <metadata .../>: empty
    const std::size_t end = findNoCase(s, "</metadata", close + 1);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view content = s.substr(close + 1, end - close - 1);
    std::string_view inner = content;
    while (!inner.empty() && isSpace(inner.front())) inner.remove_prefix(1);
    while (!inner.empty() && isSpace(inner.back())) inner.remove_suffix(1);
    std::string text;
    // One CDATA section wrapping the whole content is taken verbatim; anything else is decoded as
    // escaped XML text.
    if (inner.starts_with("<![CDATA[") && inner.ends_with("]]>") && inner.find("]]>") == inner.size() - 3)
      text = std::string(inner.substr(9, inner.size() - 12));
    else
      text = decodeXmlText(content);
    if (trimAsciiSpace(text).empty()) return std::nullopt; // the same blank rule as PNG sources
    return text;
  }
  return std::nullopt;
}

std::optional<std::string> readEmbeddedSource(std::string_view bytes) {
  if (bytes.starts_with(kPngSignature)) return readPngSource(bytes);
  return readSvgSource(bytes);
}

} // namespace lumbra
