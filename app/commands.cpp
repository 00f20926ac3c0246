/*
 * Holds the keyboard command table, the bindings that run its commands, the application menu, the
 * command palette search and the tip texts. A key press goes through `Commands::dispatch`, which
 * walks `table()` in order. The first entry whose `KeyTest` matches, has a bound handler and
 * passes the form, dialog and read-only gates decides the outcome. Handlers act only by
 * dispatching actions to `ctx.store`. The keymap, the menu and the palette all read the same
 * static tables. They show an id only when it is bound, or when the caller's `available` accepts
 * it.
 */
#include "app/commands.hpp"

#include "app/editing_commands.hpp"
#include "geometry/primitives.hpp"
#include "model/ascii_text.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace lumbra {

using nlohmann::json;

namespace {

// One-letter flags keep each table row on one line; `T` and `F` fill the `KeyTest` modifier slots
// and the three trailing flags of an entry.
constexpr bool T = true;
constexpr bool F = false;

// Shorthands for the table below.
KeyTest keys(std::initializer_list<std::string_view> k, std::optional<bool> mod = std::nullopt,
             std::optional<bool> shift = std::nullopt, std::optional<bool> alt = std::nullopt) {
  // Builds a test on key text only, with no `codes`; a modifier left as nullopt is not checked by
  // `KeyTest::matches`, so `keys({"delete"})` also fires with Ctrl or Shift held.
  return KeyTest{std::vector<std::string_view>(k), {}, mod, shift, alt};
}

// Built once, on first use, as a function-local static. Row order matters because `dispatch` takes
// the first usable match. Most overlapping keys are told apart by modifiers: Ctrl+D with Shift is
// toggle-theme, without it duplicate-selection. Bare `f` is tool-freeform, because find-replace
// needs the modifier. new-diagram is matched by the code `KeyN` rather than by key text, with mod
// and alt required and shift unchecked.
const std::vector<CommandEntry>& table() {
  static const std::vector<CommandEntry> entries = {
      {"find-replace", "Find / replace", keys({"f"}, T, F), T, T, F},
      {"toggle-theme", "Toggle light/dark theme", keys({"d"}, T, T), T, T, F},
      {"font-size-bump", "Bump font size \u00b11px", keys({">", "<", ".", ","}, T, T), T, T, T},
      {"palette", "Command palette", keys({"k"}, T), F, T, F},
      {"edit-label", "Edit selected label (F2)", keys({"f2"}, F, F), F, F, T},
      {"delete-selection", "Delete selection", keys({"delete", "backspace"}), F, F, T},
      {"undo", "Undo", keys({"z"}, T, F), F, T, T},
      {"redo-shift-z", "Redo", keys({"z"}, T, T), F, T, T},
      {"redo-y", "Redo (Cmd+Y)", keys({"y"}, T), F, T, T},
      {"duplicate-selection", "Duplicate selection", keys({"d"}, T, F), F, T, T},
      {"select-all", "Select all visible", keys({"a"}, T, F), F, T, F},
      {"deselect-all", "Deselect all", keys({"a"}, T, T), F, T, F},
      {"nudge", "Nudge selection", keys({"arrowleft", "arrowright", "arrowup", "arrowdown"}), F, F, T},
      {"z-bring-to-front", "Bring to front", keys({"]", "}"}, T, T), F, T, T},
      {"z-send-to-back", "Send to back", keys({"[", "{"}, T, T), F, T, T},
      {"z-bring-forward", "Bring forward", keys({"]"}, F, F), F, F, T},
      {"z-send-backward", "Send backward", keys({"["}, F, F), F, F, T},
      {"toggle-gridlines", "Toggle major-gridline overlay", keys({";"}, T, F), F, T, F},
      {"next-tab", "Switch to next/previous diagram tab", keys({"pagedown", "pageup"}, F), F, F, F},
      {"flip-horizontal", "Flip horizontal", keys({"h"}, F, T), F, F, T},
      {"flip-vertical", "Flip vertical", keys({"v"}, F, T), F, F, T},
      {"promote-selection", "Promote selection Notes \u2192 Blueprint", keys({"p"}, T, T), F, T, T},
      {"group", "Group selection", keys({"g"}, T, F), F, T, T},
      {"ungroup", "Ungroup selection", keys({"g"}, T, T), F, T, T},
      {"reverse-connector", "Reverse connector direction", keys({"r"}, F), F, F, T},
      {"swap-connector", "Swap connector endpoints", keys({"tab"}), F, F, T},
      {"save-as", "Save as\u2026", keys({"s"}, T, T), F, T, F},
      {"save", "Save (format picker)", keys({"s"}, T, F), T, T, F},
      {"copy-png", "Copy as PNG (selection, or the whole diagram)", keys({"c"}, T, T), F, T, F},
      {"open", "Open file", keys({"o"}, T), F, T, F},
      {"new-diagram", "New diagram", KeyTest{{}, {"KeyN"}, T, std::nullopt, T}, F, T, T},
      {"zoom-in", "Zoom in", keys({"=", "+"}, T), F, T, F},
      {"zoom-out", "Zoom out", keys({"-"}, T), F, T, F},
      {"reset-view", "Reset view", keys({"0"}, T), F, T, F},
      {"fit-content", "Fit to content", keys({"1"}, T), F, T, F},
      {"toggle-lock", "Toggle tool lock", keys({"q"}, F), F, F, F},
      {"toggle-draw-layer", "Switch draw layer (Notes / Blueprint)", keys({"w"}, F), F, F, F},
      {"toggle-library", "Toggle library panel", keys({"s"}, F, F), F, F, F},
      {"tool-digit", "Activate tool 1-9", keys({"1", "2", "3", "4", "5", "6", "7", "8", "9"}, F), F, F, F},
      {"tool-laser", "Laser pointer", keys({"l"}, F), F, F, F},
      {"tool-freeform", "Freeform shape", keys({"f"}, F, F), F, F, F},
      {"tool-table", "Table tool", keys({"t"}, F), F, F, F},
      {"tool-note", "Sticky-note tool", keys({"n"}, F), F, F, F},
      {"toggle-snap", "Toggle workspace snap", keys({"x"}, F, F), F, F, F},
      {"toggle-measurements", "Toggle measurements", keys({"m"}, F, F), F, F, F},
      {"toggle-smart-anchors", "Toggle workspace smart anchors", keys({"a"}, F, F), F, F, F},
  };
  return entries;
}

// Shapes come first, then connectors, each in diagram order; connector visibility is judged with a
// lookup built from the diagram's shapes.
std::vector<std::string> visibleSelectable(const EditorState& s) {
  std::vector<std::string> ids;
  const Diagram& d = *s.diagram;
  const ShapeLookup lookup = buildLookup(d.shapes);
  for (const auto& shape : d.shapes)
    if (shapeVisible(*shape, s.layerMode)) ids.push_back(shape->id);
  for (const auto& c : d.connectors)
    if (connectorVisible(*c, s.layerMode, lookup)) ids.push_back(c->id);
  return ids;
}

// Switches tools only when the preferences carry hotkey bindings and one exists for `key`;
// otherwise false, which `dispatch` reports as the outcome.
bool activateTool(CommandContext& ctx, const std::string& key) {
  const EditorState& s = *ctx.store.state();
  if (!s.prefs.hotkeyBindings || !s.prefs.hotkeyBindings->contains(key)) return false;
  ctx.store.dispatch(action::SetActiveTool{key});
  return true;
}

// No centre while the view size is unknown (zero or negative), so the zoom actions then get
// nullopt instead of a point.
std::optional<Point> viewCentre(const CommandContext& ctx) {
  if (ctx.viewWidth <= 0 || ctx.viewHeight <= 0) return std::nullopt;
  return Point{ctx.viewWidth / 2, ctx.viewHeight / 2};
}

// The commands this module can run with the store alone.
void bindCore(Commands& c) {
  // Wraps a handler that returns nothing so that it reports success every time.
  auto always = [](auto fn) {
    return [fn](CommandContext& ctx) {
      fn(ctx);
      return true;
    };
  };
  c.bind("toggle-theme", always([](CommandContext& ctx) { ctx.store.dispatch(action::ToggleTheme{}); }));
  c.bind("palette", always([](CommandContext& ctx) { ctx.store.dispatch(action::ToggleCmdk{}); }));
  c.bind("undo", always([](CommandContext& ctx) { ctx.store.dispatch(action::Undo{}); }));
  c.bind("redo-shift-z", always([](CommandContext& ctx) { ctx.store.dispatch(action::Redo{}); }));
  c.bind("redo-y", always([](CommandContext& ctx) { ctx.store.dispatch(action::Redo{}); }));
  c.bind("select-all", always([](CommandContext& ctx) {
           ctx.store.dispatch(action::SetSelected{visibleSelectable(*ctx.store.state())});
         }));
  c.bind("deselect-all", always([](CommandContext& ctx) { ctx.store.dispatch(action::SetSelected{}); }));
  c.bind("toggle-gridlines", always([](CommandContext& ctx) {
           ctx.store.dispatch(action::SetShowGrid{!ctx.store.state()->prefs.showGrid});
         }));
  // The second lambda is the readiness test, reported by `notReady`; the run itself also refuses
  // with fewer than two tabs.
  c.bind(
      "next-tab",
      [](CommandContext& ctx) {
        const EditorState& s = *ctx.store.state();
        const auto& tabs = *s.diagramTabs;
        if (tabs.size() < 2) return false;
        const auto at = std::find(tabs.begin(), tabs.end(), s.activeTabId);
        // An active tab missing from the list counts as index 0.
        const std::size_t i = at == tabs.end() ? 0 : static_cast<std::size_t>(at - tabs.begin());
        // With no key (run by id), the direction is forward; only PageUp goes back.
        const bool back = ctx.key && asciiLower(ctx.key->key) == "pageup";
        // Adding the size before subtracting keeps the unsigned index from wrapping: with 3 tabs
        // and i = 0, back gives (0 + 3 − 1) % 3 = 2, forward gives 1.
        const std::size_t next = back ? (i + tabs.size() - 1) % tabs.size() : (i + 1) % tabs.size();
        ctx.store.dispatch(action::SwitchDiagramTab{tabs[next]});
        return true;
      },
      [](const EditorState& s) { return s.diagramTabs->size() >= 2; });
  // Zooms in by a factor of 1.2 and out by 1/1.2, so one step in and one out return to the same
  // zoom (up to rounding), about the view centre when it is known.
  c.bind("zoom-in", always([](CommandContext& ctx) {
           ctx.store.dispatch(action::ZoomBy{1.2, viewCentre(ctx)});
         }));
  c.bind("zoom-out", always([](CommandContext& ctx) {
           ctx.store.dispatch(action::ZoomBy{1 / 1.2, viewCentre(ctx)});
         }));
  c.bind("reset-view", always([](CommandContext& ctx) { ctx.store.dispatch(action::ResetView{}); }));
  c.bind("fit-content", always([](CommandContext& ctx) {
           ctx.store.dispatch(action::FitToContent{ctx.viewWidth, ctx.viewHeight});
         }));
  c.bind("toggle-lock", always([](CommandContext& ctx) { ctx.store.dispatch(action::ToggleLock{}); }));
  c.bind("toggle-draw-layer",
         always([](CommandContext& ctx) { ctx.store.dispatch(action::ToggleActiveLayer{}); }));
  // The pressed key's text ("1"–"9") is itself the binding key; run without a key, the command
  // fails.
  c.bind("tool-digit", [](CommandContext& ctx) { return ctx.key && activateTool(ctx, ctx.key->key); });
  c.bind("tool-laser", [](CommandContext& ctx) { return activateTool(ctx, "l"); });
  c.bind("tool-freeform", [](CommandContext& ctx) { return activateTool(ctx, "f"); });
  c.bind("tool-table", [](CommandContext& ctx) { return activateTool(ctx, "t"); });
  // Refused in Blueprint layer mode, both when run and in its readiness test.
  c.bind(
      "tool-note",
      [](CommandContext& ctx) {
        if (ctx.store.state()->layerMode == LayerMode::Blueprint) return false;
        return activateTool(ctx, "n");
      },
      [](const EditorState& s) { return s.layerMode != LayerMode::Blueprint; });
  c.bind("toggle-snap", always([](CommandContext& ctx) { ctx.store.dispatch(action::ToggleSnapEnabled{}); }));
  c.bind("toggle-measurements", always([](CommandContext& ctx) {
           ctx.store.dispatch(action::SetShowMeasurements{!ctx.store.state()->prefs.showMeasurements});
         }));
  c.bind("toggle-smart-anchors", always([](CommandContext& ctx) {
           ctx.store.dispatch(action::SetSmartAnchorsGlobal{!ctx.store.state()->prefs.smartAnchorsGlobal});
         }));
}

} // namespace

// Key text is lowercased before comparison, so the table lists names in lowercase ("f2",
// "arrowleft"). A code is tried only when no key text matched. Every modifier the test sets must
// then agree. Example: Ctrl+Shift+"D" lowercases to "d", which toggle-theme accepts (mod true,
// shift true) and duplicate-selection rejects on shift.
bool KeyTest::matches(const KeyInput& k) const {
  bool hit = false;
  if (!keys.empty()) {
    const std::string key = asciiLower(k.key);
    hit = std::find(keys.begin(), keys.end(), key) != keys.end();
  }
  if (!hit && !codes.empty()) hit = std::find(codes.begin(), codes.end(), k.code) != codes.end();
  if (!hit) return false;
  if (mod && *mod != k.mod()) return false;
  if (shift && *shift != k.shift) return false;
  if (alt && *alt != k.alt) return false;
  return true;
}

// Empty lists and unset modifiers are left out, so an absent field means "not checked", as in
// `matches`.
json toJson(const KeyTest& test) {
  json out = json::object();
  if (!test.keys.empty()) out["keys"] = test.keys;
  if (!test.codes.empty()) out["codes"] = test.codes;
  if (test.mod) out["mod"] = *test.mod;
  if (test.shift) out["shift"] = *test.shift;
  if (test.alt) out["alt"] = *test.alt;
  return out;
}

std::span<const CommandEntry> commandTable() { return table(); }

// Core bindings come first; `bind` replaces an id already bound, so an editing binding with the
// same id takes over.
Commands::Commands() {
  bindCore(*this);
  bindEditingCommands(*this);
}

// A linear search over the bindings. Rebinding replaces the handler in place and keeps the id's
// first position, which fixes the order `notReady` reports.
void Commands::bind(std::string_view id, CommandRun run, CommandReady ready) {
  for (auto& [name, binding] : bindings_)
    if (name == id) {
      binding = {std::move(run), std::move(ready)};
      return;
    }
  bindings_.emplace_back(std::string(id), Binding{std::move(run), std::move(ready)});
}

const Commands::Binding* Commands::find(std::string_view id) const {
  for (const auto& [name, binding] : bindings_)
    if (name == id) return &binding;
  return nullptr;
}

bool Commands::bound(std::string_view id) const { return find(id) != nullptr; }

// Escape skips the table. It always closes the overlays and clears the selection only outside a
// form field. The outcome's flag is true only in that case.
Commands::Outcome Commands::dispatch(CommandContext& ctx, const KeyInput& key, bool readOnly) {
  if (asciiLower(key.key) == "escape") {
    ctx.store.dispatch(action::CloseAllOverlays{});
    if (!key.inForm) ctx.store.dispatch(action::SetSelected{});
    return {"escape", !key.inForm};
  }
  // Handlers get a copy with `key` pointing at the caller's input, which `tool-digit` and
  // `next-tab` read; the pointer is valid only during this call.
  CommandContext withKey = ctx;
  withKey.key = &key;
  for (const CommandEntry& entry : table()) {
    if (!entry.test.matches(key)) continue;
    const Binding* binding = find(entry.id);
    if (!binding) continue;
    // Inside a form field, only entries allowed in forms may run. In a dialog outside a form,
    // entries not allowed in dialogs still run when Ctrl/Cmd or Alt is held. A skipped entry lets
    // later rows be tried.
    if (key.inForm && !entry.allowInForm) continue;
    if (key.inDialog && !key.inForm && !entry.allowInDialog && !(key.mod() || key.alt)) continue;
    // An editing command in read-only mode ends the search with a false outcome; no later row gets
    // the key.
    if (entry.edits && readOnly) return {entry.id, false};
    return {entry.id, binding->run(withKey)};
  }
  // No row matched, or each matching row was unbound or gated: an empty outcome.
  return {};
}

// Running by id bypasses the key table and so its form, dialog and read-only gates; an unbound id
// returns false.
bool Commands::run(std::string_view id, CommandContext& ctx) {
  const Binding* binding = find(id);
  return binding && binding->run(ctx);
}

// Lists the table's rows in order, leaving out any id with no binding, so the page sees only keys
// that can act.
json Commands::keymap() const {
  json out = json::array();
  for (const CommandEntry& entry : table()) {
    if (!bound(entry.id)) continue;
    out.push_back({{"id", entry.id},
                   {"label", entry.label},
                   {"test", toJson(entry.test)},
                   {"allowInForm", entry.allowInForm},
                   {"allowInDialog", entry.allowInDialog},
                   {"edits", entry.edits}});
  }
  return out;
}

// Entries bound without a readiness test count as ready and are never listed.
std::vector<std::string> Commands::notReady(const EditorState& state) const {
  std::vector<std::string> out;
  for (const auto& [id, binding] : bindings_)
    if (binding.ready && !binding.ready(state)) out.push_back(id);
  return out;
}

// ---- application menu ------------------------------------------------------------------------

std::span<const MenuItem> menuItems() {
  // Rows whose last field is true are separators; the others give id, label and shortcut text.
  static const std::array<MenuItem, 16> items{{
      {"new", "New", "Alt+Ctrl+N"},
      {"open", "Open\u2026", "Ctrl+O"},
      {"import-drawio", "Import draw.io\u2026", ""},
      {"import-excalidraw", "Import Excalidraw\u2026", ""},
      {"import-mermaid", "Import Mermaid\u2026", ""},
      {"", "", "", true},
      {"save", "Save", "Ctrl+S"},
      {"save-as", "Save As\u2026", "Shift+Ctrl+S"},
      {"yaml-inspector", "YAML Inspector", ""},
      {"copy-png", "Copy as PNG", "Shift+Ctrl+C"},
      {"export-image", "Export image\u2026", ""},
      {"", "", "", true},
      {"settings", "Settings\u2026", ""},
      {"", "", "", true},
      {"legal", "Legal", ""},
      {"", "", "", true},
  }};
  return items;
}

// False when no action is registered under `id` in `runs_`; otherwise runs it once.
bool Menu::run(std::string_view id) const {
  auto found = runs_.find(std::string(id));
  if (found == runs_.end()) return false;
  found->second();
  return true;
}

// Unbound items are dropped, except settings, which is always shown. A separator is added only
// after a shown item, never at the start or twice in a row. Trailing ones are removed after the
// loop. Example: if none of save, save-as, yaml-inspector, copy-png or export-image is bound, the
// two separators around that group collapse into one.
json Menu::entries() const {
  json out = json::array();
  for (const MenuItem& item : menuItems()) {
    if (item.separator) {
      // Separators only between shown groups.
      if (!out.empty() && !out.back().contains("separator"))
        out.push_back({{"id", "-"}, {"separator", true}});
      continue;
    }
    if (item.id != "settings" && !bound(item.id)) continue;
    json entry = {{"id", item.id}, {"label", item.label}};
    if (!item.shortcut.empty()) entry["shortcut"] = item.shortcut;
    out.push_back(std::move(entry));
  }
  while (!out.empty() && out.back().contains("separator")) out.erase(out.end() - 1);
  return out;
}

// ---- palette ---------------------------------------------------------------------------------

std::span<const PaletteCommand> paletteCommands() {
  // The rows are offered in this order; `paletteSearch` keeps only those the caller's `available`
  // accepts.
  static const std::array<PaletteCommand, 24> rows{{
      {"cmd:new", "New diagram", "clear canvas", "new-diagram"},
      {"cmd:save", "Save\u2026", "save dialog", "save"},
      {"cmd:export-image", "Export image\u2026", "PNG \u00b7 SVG \u00b7 PDF\u2026", ""},
      {"cmd:copy-png", "Copy as PNG", "\u21e7\u2318C \u00b7 to clipboard", "copy-png"},
      {"cmd:undo", "Undo", "\u2318Z", "undo"},
      {"cmd:redo", "Redo", "\u2318\u21e7Z", "redo-shift-z"},
      {"cmd:theme", "Toggle theme (light / dark)", "", "toggle-theme"},
      {"cmd:layer-blueprint", "Show Blueprint layer only", "layer mode", ""},
      {"cmd:layer-notes", "Show Notes layer only", "layer mode", ""},
      {"cmd:layer-both", "Show both layers", "layer mode", ""},
      {"cmd:draw-on-blueprint", "Draw on Blueprint layer", "draw layer", ""},
      {"cmd:draw-on-notes", "Draw on Notes layer", "draw layer", ""},
      {"cmd:inspector", "Toggle inspector", "", ""},
      {"cmd:library", "Toggle library panel", "", "toggle-library"},
      {"cmd:tips", "Toggle tips", "", ""},
      {"cmd:tool-lock", "Toggle tool-lock", "Q", "toggle-lock"},
      {"cmd:fit", "Fit to content", "F", "fit-content"},
      {"cmd:reset-view", "Reset view (1:1)", "\u23180", "reset-view"},
      {"cmd:group", "Group selection", "\u2318G", "group"},
      {"cmd:ungroup", "Ungroup", "\u2318\u21e7G", "ungroup"},
      {"cmd:duplicate", "Duplicate selection", "\u2318D", "duplicate-selection"},
      {"cmd:delete", "Delete selection", "Del", "delete-selection"},
      {"cmd:bring-front", "Bring to front", "", "z-bring-to-front"},
      {"cmd:send-back", "Send to back", "", "z-send-to-back"},
  }};
  return rows;
}

std::span<const PaletteShape> paletteShapes() {
  static const std::array<PaletteShape, 7> rows{{
      {"rect", "Insert rectangle"},
      {"ellipse", "Insert ellipse"},
      {"diamond", "Insert diamond"},
      {"note", "Insert sticky note"},
      {"text", "Insert text"},
      {"table", "Insert table"},
      {"container", "Insert container"},
  }};
  return rows;
}

// Matching is a case-insensitive substring search, so "SEL" finds "Group selection". An empty
// query matches every row, because `find` of an empty string returns 0. Commands come first, then
// shape tools, then personal library entries. The library ids carry the entry's index
// ("personal:2"), so they change when the library is reordered.
std::vector<PaletteRow> paletteSearch(std::string_view query, const EditorState& state,
                                      const std::function<bool(std::string_view id)>& available) {
  const std::string q = asciiLower(query);
  auto matches = [&](std::string_view text) { return asciiLower(text).find(q) != std::string::npos; };
  std::vector<PaletteRow> rows;
  for (const PaletteCommand& c : paletteCommands()) {
    if (!available(c.id)) continue;
    if (matches(c.label) || matches(c.id))
      rows.push_back({"command", std::string(c.id), std::string(c.label), std::string(c.hint), "cmd"});
  }
  for (const PaletteShape& s : paletteShapes())
    if (matches(s.label))
      rows.push_back(
          {"shape-kind", std::string(s.tool), std::string(s.label), "drops at view centre", "shape"});
  if (state.personalLibrary)
    for (std::size_t i = 0; i < state.personalLibrary->size(); ++i) {
      const LibraryEntry& e = (*state.personalLibrary)[i];
      if (matches(e.label))
        rows.push_back({"library", "personal:" + std::to_string(i), e.label, "Personal", "lib"});
    }
  return rows;
}

// ---- tips ------------------------------------------------------------------------------------

std::optional<std::string> tipText(std::string_view key) {
  // Tips are found by a linear search over the keys; an unknown key gives nullopt.
  static const std::array<std::pair<std::string_view, std::string_view>, 11> tips{{
      {"shift-perfect-square", "Hold {{shift}} to draw a perfect square"},
      {"shift-perfect-circle", "Hold {{shift}} to draw a perfect circle"},
      {"shift-perfect-diamond", "Hold {{shift}} to draw a perfect diamond"},
      {"drag-shape", "{{mod}} duplicate \u00b7 {{alt}} free-place \u00b7 {{shift}} lock axis"},
      {"drag-connector", "{{alt}} free-place \u00b7 {{shift}} lock axis"},
      {"resize-corner", "{{mod}} from centre \u00b7 {{alt}} free-resize \u00b7 {{shift}} lock ratio"},
      {"resize-edge", "{{mod}} both sides \u00b7 {{alt}} free-resize \u00b7 {{shift}} lock ratio"},
      {"rotate-free", "Hold {{alt}} to rotate freely"},
      {"right-click-delete-bend", "Right click on a bend to delete it"},
      {"dblclick-group-select", "Double click to select individual objects in a group"},
      {"label-edit-newline", "{{shift}}\u23ce new line \u00b7 \u23ce done \u00b7 Esc cancel"},
  }};
  for (const auto& [k, text] : tips) {
    if (k != key) continue;
    std::string out(text);
    // This platform's key names.
    for (const auto& [from, to] : std::array<std::pair<std::string_view, std::string_view>, 3>{
             {{"{{mod}}", "Ctrl"}, {"{{alt}}", "Alt"}, {"{{shift}}", "Shift"}}})
      for (std::size_t at; (at = out.find(from)) != std::string::npos;) out.replace(at, from.size(), to);
    return out;
  }
  return std::nullopt;
}

} // namespace lumbra
