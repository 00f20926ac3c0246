#include "editor/clipboard.hpp"

namespace lumbra {

std::string clipboardText(const Fragment& fragment) {
  // The diagram writer holds the one record-to-value conversion; a fragment is its three lists.
  Diagram holder;
  holder.shapes = fragment.shapes;
  holder.connectors = fragment.connectors;
  holder.assets = fragment.assets;
  const Value whole = toValue(holder);
  Fields out;
  for (std::string_view key : {"shapes", "connectors", "assets"})
    if (const Value* v = whole.find(key)) out.emplace_back(std::string(key), *v);
  return std::string(kClipboardPrefix) + toJson(Value(std::move(out)));
}

std::optional<Fragment> readClipboardText(std::string_view text) {
  if (!text.starts_with(kClipboardPrefix)) return std::nullopt;
  return parseFragment(fromJsonText(text.substr(kClipboardPrefix.size())));
}

} // namespace lumbra
