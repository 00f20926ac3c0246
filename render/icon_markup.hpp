// Inline icon markup: parsed as HTML, accepted only with an SVG root, every id prefixed per
// shape (and every reference to it rewritten) so that icons never share ids on one canvas, and a
// parse cache by shape id with a size budget.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lumbra {

struct IconMarkup {
  /// The root's own attributes other than namespaces, size, position and view box, ready to put
  /// on a group around `inner` (they carry the icon's default paint).
  std::vector<std::pair<std::string, std::string>> rootAttributes;
  std::string inner;   // serialised children of the root, ids prefixed
  std::string viewBox; // the root's, or "0 0 width height"
  double width = 24, height = 24;
  /// At most one explicit fill or stroke colour (ignoring "", "currentColor", "none",
  /// "transparent", "inherit").
  bool monochrome = false;
};

/// The id prefix of a shape: the id with characters other than letters, digits, "_" and "-"
/// replaced by "-", followed by "__i__".
[[nodiscard]] std::string iconIdPrefix(std::string_view shapeId);

/// Parses markup; nullptr when its first element is not an SVG element in the SVG namespace.
/// `solid`: every explicit fill and stroke colour becomes "currentColor" (the plain one-colour
/// recolouring used until the icon recolouring facility is plugged in).
[[nodiscard]] std::shared_ptr<const IconMarkup> parseIconMarkup(std::string_view markup,
                                                                std::string_view shapeId, bool solid = false);

/// Parsed markup by shape id, least recently used evicted first once more than `maxEntries`
/// entries or `maxChars` characters of markup are held; an entry larger than the whole budget is
/// not kept. Thread-safe.
class IconMarkupCache {
public:
  explicit IconMarkupCache(std::size_t maxEntries = 512, std::size_t maxChars = 2 * 1024 * 1024)
      : maxEntries_(maxEntries), maxChars_(maxChars) {}
  [[nodiscard]] std::shared_ptr<const IconMarkup> get(std::string_view shapeId, std::string_view markup,
                                                      bool solid = false);
  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] std::size_t chars() const;
  void clear();

private:
  struct Entry {
    std::string key; // the shape id, marked for the solid variant
    std::string markup;
    bool solid = false;
    std::shared_ptr<const IconMarkup> parsed;
  };
  mutable std::mutex lock_;
  std::size_t maxEntries_, maxChars_;
  std::size_t chars_ = 0;
  std::list<Entry> order_; // most recent first
  std::unordered_map<std::string, std::list<Entry>::iterator> byId_;
};

/// The program's cache, alive until the program ends.
[[nodiscard]] IconMarkupCache& iconMarkupCache();

} // namespace lumbra
