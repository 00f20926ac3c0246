// Markup passes over SVG documents that the renderers produced (well-formed XML): start tags are
// read with their attributes, may be edited or dropped with their content, and everything else is
// copied as it stands. Used to turn a drawing into an export document (editing aids left out,
// interactivity stripped, frames frozen) and to find what the text of a document uses.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumbra {

/// One start tag; attribute values are decoded (entities replaced).
struct MarkupTag {
  std::string_view name;
  std::vector<std::pair<std::string, std::string>> attributes;
  bool selfClosing = false;

  [[nodiscard]] const std::string* find(std::string_view attribute) const;
  void set(std::string_view attribute, std::string value);
  void erase(std::string_view attribute);
  /// Whether `set` or `erase` changed the tag (only changed tags are written again).
  [[nodiscard]] bool changed() const { return changed_; }
  void markChanged() { changed_ = true; }

private:
  bool changed_ = false;
};

enum class TagEdit : std::uint8_t { Keep, Drop };

/// The document with every start tag passed through `edit`. A tag that answers `Drop` is removed
/// with its content and end tag. Text, comments, CDATA and end tags are copied unchanged.
[[nodiscard]] std::string rewriteTags(std::string_view svg, const std::function<TagEdit(MarkupTag&)>& edit);

/// Walks the elements of a document: `open` for each start tag (with the depth of the element),
/// `text` for decoded character data inside elements, `close` after an element's content.
struct MarkupVisitor {
  std::function<void(const MarkupTag&)> open;
  std::function<void(std::string_view name)> close;
  std::function<void(std::string_view text)> text;
};
void walkMarkup(std::string_view svg, const MarkupVisitor& visitor);

/// Character data with the five XML entities and decimal or hexadecimal character references
/// replaced; references to code points XML cannot carry are dropped.
[[nodiscard]] std::string decodeXmlText(std::string_view text);

/// Text escaped for XML character data and attribute values ("&", "<", ">", '"'); characters XML
/// cannot carry are left out.
[[nodiscard]] std::string escapeXml(std::string_view text);

/// CSS declarations of a `style` attribute: "name: value" pairs split at ";" (names lower-cased).
[[nodiscard]] std::vector<std::pair<std::string, std::string>> styleDeclarations(std::string_view style);

} // namespace lumbra
