// The editor's commands: one ordered table that every key binding goes through, the palette's
// lists and search, and the tips shown during gestures.
//
// Key tests are data (`KeyTest`), so that the page can tell, while the key event is still being
// dispatched, whether a command will take the key (and suppress the browser's own action); the
// engine decides again with the same table when the key arrives.
#pragma once

#include "editor/store.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

/// A key-down event as the page saw it.
struct KeyInput {
  std::string key;  // the produced key value ("z", "Z", "ArrowLeft", "Delete")
  std::string code; // the physical key ("KeyN")
  bool shift = false, alt = false, ctrl = false, meta = false;
  bool inForm = false;   // the focus is in an input, text area, select or editable element
  bool inDialog = false; // the focus is inside a dialog or menu
  [[nodiscard]] bool mod() const { return ctrl || meta; }
};

/// What a key test requires: one of `keys` (compared lower-cased) or one of `codes`, and each
/// modifier that is set must have that state.
struct KeyTest {
  std::vector<std::string_view> keys;
  std::vector<std::string_view> codes;
  std::optional<bool> mod, shift, alt;
  [[nodiscard]] bool matches(const KeyInput& k) const;
};

/// What a command runs against.
struct CommandContext {
  Store& store;
  const KeyInput* key = nullptr; // the current key event, when a key ran the command
  double viewWidth = 0, viewHeight = 0; // the canvas size in pixels
};

/// Runs a command; false when it did not handle the key (the key keeps its default action).
using CommandRun = std::function<bool(CommandContext&)>;
/// Whether a command would handle a key in a state (so that the page knows in advance).
using CommandReady = std::function<bool(const EditorState&)>;

struct CommandEntry {
  std::string_view id, label;
  KeyTest test;
  bool allowInForm = false, allowInDialog = false, edits = false;
};

/// The command table in dispatch order (the first entry whose test matches wins).
[[nodiscard]] std::span<const CommandEntry> commandTable();

/// Binds the table's entries to what they run. An entry without a binding is not offered: its key
/// falls through as if the entry were absent. Features bind their commands as they are built.
class Commands {
public:
  Commands();
  void bind(std::string_view id, CommandRun run, CommandReady ready = {});
  [[nodiscard]] bool bound(std::string_view id) const;

  struct Outcome {
    std::string_view id; // empty: no command took the key
    bool handled = false; // the default action is suppressed
  };
  /// The dispatch of one key-down (Escape included). `readOnly` refuses `edits` commands.
  Outcome dispatch(CommandContext& ctx, const KeyInput& key, bool readOnly = false);
  /// Runs a command by id (menus, palette); false when unknown, unbound or not handled.
  bool run(std::string_view id, CommandContext& ctx);

  /// The bound entries with their key tests, for the page (sent once).
  [[nodiscard]] nlohmann::json keymap() const;
  /// Ids of bound entries that would not handle their key in `state`.
  [[nodiscard]] std::vector<std::string> notReady(const EditorState& state) const;

private:
  struct Binding {
    CommandRun run;
    CommandReady ready;
  };
  [[nodiscard]] const Binding* find(std::string_view id) const;
  std::vector<std::pair<std::string, Binding>> bindings_;
};

/// The JSON form of a key test, as `keymap` writes it.
[[nodiscard]] nlohmann::json toJson(const KeyTest& test);

// ---- application menu ------------------------------------------------------------------------
/// The "Menu" drop-down in its fixed order. Features bind the entries they build; an unbound entry
/// is not shown. "settings" is the page's own dialog and always shown.
struct MenuItem {
  std::string_view id, label, shortcut;
  bool separator = false;
};
[[nodiscard]] std::span<const MenuItem> menuItems();

class Menu {
public:
  void bind(std::string_view id, std::function<void()> run) { runs_[std::string(id)] = std::move(run); }
  [[nodiscard]] bool bound(std::string_view id) const { return runs_.contains(std::string(id)); }
  /// Runs an entry; false for an unknown or unbound one.
  bool run(std::string_view id) const;
  /// The entries to show, as the page draws them ({id, label, shortcut} or {separator}).
  [[nodiscard]] nlohmann::json entries() const;

private:
  std::map<std::string, std::function<void()>> runs_;
};

// ---- palette ---------------------------------------------------------------------------------
struct PaletteRow {
  std::string kind; // "command", "shape-kind", "library"
  std::string id;
  std::string label;
  std::string hint;
  std::string tag; // "cmd", "shape", "lib"
};
struct PaletteCommand {
  std::string_view id, label, hint;
  std::string_view command; // the command table entry it runs, or empty for its own action
};
[[nodiscard]] std::span<const PaletteCommand> paletteCommands();
struct PaletteShape {
  std::string_view tool, label;
};
[[nodiscard]] std::span<const PaletteShape> paletteShapes();

/// The rows for a query: commands whose label or id contains it (case-insensitively), then shape
/// kinds, then personal library entries. `available` says which palette commands exist.
[[nodiscard]] std::vector<PaletteRow> paletteSearch(std::string_view query, const EditorState& state,
                                                    const std::function<bool(std::string_view id)>& available);

// ---- tips ------------------------------------------------------------------------------------
/// The tip text for a key with this platform's key names, or nothing for an unknown key.
[[nodiscard]] std::optional<std::string> tipText(std::string_view key);

} // namespace lumbra
