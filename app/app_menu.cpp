/*
 * Pairs the fixed menu table with a list of id-to-callback bindings: features call bind, the page
 * receives entries(), which is the table filtered by those bindings, and run() calls the callback
 * for the id the page sends back.
 */
#include "app/app_menu.hpp"

#include <array>

namespace lumbra {

std::span<const AppMenuItem> appMenuItems() {
  // Mod is Ctrl on this platform.
  static constexpr std::array<AppMenuItem, 15> items{{
      {"new", "New", "Alt+Ctrl+N"},
      {"open", "Open\u2026", "Ctrl+O"},
      {"import-drawio", "Import draw.io\u2026", ""},
      {"import-excalidraw", "Import Excalidraw\u2026", ""},
      {"import-mermaid", "Import Mermaid\u2026", ""},
      {"", "", ""},
      {"save", "Save", "Ctrl+S"},
      {"save-as", "Save As\u2026", "Shift+Ctrl+S"},
      {"yaml-inspector", "YAML Inspector", ""},
      {"copy-png", "Copy as PNG", "Shift+Ctrl+C"},
      {"export-image", "Export image\u2026", ""},
      {"", "", ""},
      {"settings", "Settings\u2026", ""},
      {"", "", ""},
      {"legal", "Legal", ""},
  }};
  return items;
}

// Rebinding an id replaces its callback in place, so each id is bound at most once and lookups
// find that single entry.
void AppMenu::bind(std::string_view id, Run run) {
  for (auto& [name, bound] : bindings_)
    if (name == id) {
      bound = std::move(run);
      return;
    }
  bindings_.emplace_back(std::string(id), std::move(run));
}

bool AppMenu::bound(std::string_view id) const {
  for (const auto& [name, run] : bindings_)
    if (name == id) return true;
  return false;
}

bool AppMenu::run(std::string_view id, CommandContext& ctx) const {
  for (const auto& [name, run] : bindings_)
    if (name == id) {
      run(ctx);
      return true;
    }
  return false;
}

nlohmann::json AppMenu::entries() const {
  nlohmann::json out = nlohmann::json::array();
  for (const AppMenuItem& item : appMenuItems()) {
    // Separators are emitted whether or not the entries beside them are kept.
    if (item.id.empty()) {
      out.push_back({{"separator", true}});
      continue;
    }
    // "settings" is listed even when nothing is bound to it; run on that id still returns false
    // until it is bound.
    if (item.id != "settings" && !bound(item.id)) continue;
    nlohmann::json entry = {{"id", item.id}, {"label", item.label}};
    if (!item.shortcut.empty()) entry["shortcut"] = item.shortcut;
    out.push_back(std::move(entry));
  }
  return out;
}

} // namespace lumbra
