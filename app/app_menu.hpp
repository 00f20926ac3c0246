// The application menu behind the page's "Menu" button: one ordered table of entries with their
// shortcut texts. Features bind the entries they run; the page is sent only bound entries (and
// the separators between them) and calls `{ "name": "menu", "args": { "id": … } }` to run one.
#pragma once

#include "app/commands.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

struct AppMenuItem {
  std::string_view id;       // empty for a separator
  std::string_view label;
  std::string_view shortcut; // as shown on this platform
};

/// Every entry in menu order. "settings" is the page's own dialog and is always listed.
[[nodiscard]] std::span<const AppMenuItem> appMenuItems();

class AppMenu {
public:
  using Run = std::function<void(CommandContext&)>;
  void bind(std::string_view id, Run run);
  [[nodiscard]] bool bound(std::string_view id) const;
  /// Runs an entry; false when it is unknown or unbound.
  bool run(std::string_view id, CommandContext& ctx) const;
  /// The list the page shows: bound entries, "settings" and the separators, in table order.
  [[nodiscard]] nlohmann::json entries() const;

private:
  std::vector<std::pair<std::string, Run>> bindings_;
};

} // namespace lumbra
