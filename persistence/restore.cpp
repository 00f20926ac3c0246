/*
 * Turns the stored recovery map back into editor state and ties a store to the recovery storage.
 * Reading takes two steps. First, readStoredRecords parses the heavy records (active diagram, tab
 * snapshots, library entries) without touching the store. Then mergeStoredState overlays those
 * records and the scalar fields on the current state, and takes the workspace part only while the
 * HydrationGuard still matches the store. RecoverySession runs these steps through beginRestore,
 * readStoredRestore and finishRestore, and its store subscription passes new states to
 * RecoveryStorage::write only after finishRestore sets restored_. Preferences are always merged,
 * and each field is checked for type and range.
 */
#include "persistence/restore.hpp"

#include "model/diagnostics.hpp"
#include "model/error.hpp"
#include "model/validation.hpp"

#include <cmath>
#include <limits>

namespace lumbra {

namespace {

// Typed readers of stored fields: a value of the wrong type leaves the current value.
bool boolOr(const Value& m, std::string_view key, bool current) {
  const Value* v = m.find(key);
  return v != nullptr && v->isBool() ? v->asBool() : current;
}

// Only finite numbers count: NaN and infinities in the store read as absent, so callers fall back
// to their default or current value.
std::optional<double> numberOf(const Value& m, std::string_view key) {
  const Value* v = m.find(key);
  if (v == nullptr || !v->isNumber() || !std::isfinite(v->asNumber())) return std::nullopt;
  return v->asNumber();
}

// The value is rounded before it is clamped, so 300.6 with a range of 16 to 240 becomes 301 and
// then 240; an absent or non-finite value keeps current.
int intOr(const Value& m, std::string_view key, int current, int lo, int hi) {
  auto n = numberOf(m, key);
  return n ? static_cast<int>(std::clamp(std::round(*n), double(lo), double(hi))) : current;
}

// A missing or non-list value gives an empty list, and non-string items are dropped, so ["a", 3,
// "b"] yields {"a", "b"}.
std::vector<std::string> strings(const Value* v) {
  std::vector<std::string> out;
  if (v == nullptr || !v->isList()) return out;
  for (const auto& item : v->asList())
    if (item.isString()) out.push_back(item.asString());
  return out;
}

StringList listOf(std::vector<std::string> items) {
  return std::make_shared<const std::vector<std::string>>(std::move(items));
}

std::optional<std::string> optionalString(const Value* v) {
  if (v != nullptr && v->isString()) return v->asString();
  return std::nullopt;
}

// A snapshot must be a map with a diagram key, and parseDiagram may throw as well; a missing or
// non-boolean dirty flag reads as false.
TabSnapshot readSnapshot(const Value& v, const ModelContext& context) {
  if (!v.isMap()) throw Error("Stored tab snapshot is damaged.");
  const Value* diagram = v.find("diagram");
  if (diagram == nullptr) throw Error("Stored tab snapshot has no diagram.");
  return TabSnapshot{parseDiagram(*diagram, context), optionalString(v.find("filePath")),
                     boolOr(v, "dirty", false)};
}

// Only the shapes, connectors and assets keys are passed to parseFragment, which validates them
// together; a missing label or glyph becomes an empty string.
LibraryEntry readLibraryEntry(const Value& v) {
  if (!v.isMap()) throw Error("Stored library entry is damaged.");
  Fields fragment;
  for (const char* key : {"shapes", "connectors", "assets"})
    if (const Value* f = v.find(key)) fragment.emplace_back(key, *f);
  Fragment parsed = parseFragment(Value(std::move(fragment)));
  LibraryEntry e;
  e.label = optionalString(v.find("label")).value_or("");
  e.glyph = optionalString(v.find("glyph")).value_or("");
  e.shapes = std::move(parsed.shapes);
  e.connectors = std::move(parsed.connectors);
  e.assets = std::move(parsed.assets);
  return e;
}

// Overlays stored preferences on p one field at a time. An absent or wrongly typed key mostly
// keeps the current value, but the text scale, export settings and key bindings are rebuilt on
// every call.
void mergePreferences(Preferences& p, const Value& m) {
  if (auto theme = optionalString(m.find("theme"))) {
    if (auto parsed = parseTheme(*theme)) p.theme = *parsed;
  }
  // A missing or non-numeric scale gives the default.
  p.uiTextScale = sanitizeUiTextScale(numberOf(m, "uiTextScale").value_or(1));
  // A present key that is not a string clears the paper to nothing instead of keeping the current
  // one.
  if (const Value* paper = m.find("canvasPaper")) p.canvasPaper = optionalString(paper);
  if (const Value* palette = m.find("customPalette"))
    p.customPalette = listOf(sanitizeCustomPalette(strings(palette)));
  p.showDots = boolOr(m, "showDots", p.showDots);
  p.showGrid = boolOr(m, "showGrid", p.showGrid);
  p.showMeasurements = boolOr(m, "showMeasurements", p.showMeasurements);
  const Value* exportPrefs = m.find("exportPrefs");
  // The merge starts from fresh defaults, not from p.exportPrefs, so a missing exportPrefs key
  // (passed as an empty Value) resets the export settings.
  p.exportPrefs = mergeExportPrefs(ExportPrefs{}, exportPrefs != nullptr ? *exportPrefs : Value());
  if (const Value* v = m.find("lastStyles"); v != nullptr && v->isMap()) p.lastStyles = v->asMap();
  if (const Value* v = m.find("lastConnectorStyle"); v != nullptr && v->isMap())
    p.lastConnectorStyle = v->asMap();
  if (const Value* v = m.find("recentShapes"); v != nullptr && v->isList()) {
    std::vector<RecentEntry> recent;
    for (const auto& item : v->asList()) {
      // Non-map items are skipped; a map with missing or non-string fields still gives an entry,
      // with those texts empty.
      if (!item.isMap()) continue;
      const auto text = [&](const char* key) { return optionalString(item.find(key)).value_or(""); };
      recent.push_back(RecentEntry{text("key"), text("label"), text("glyph"), text("source")});
    }
    p.recentShapes = std::make_shared<const std::vector<RecentEntry>>(std::move(recent));
  }
  p.inspectorOpen = boolOr(m, "inspectorOpen", p.inspectorOpen);
  if (const Value* v = m.find("collapsedInspectorSections"); v != nullptr && v->isMap()) {
    std::vector<std::string> names;
    // Only sections stored with the value true are kept; false or non-boolean flags drop out of
    // the collapsed list.
    for (const auto& [name, flag] : v->asMap())
      if (flag.isBool() && flag.asBool()) names.push_back(name);
    p.collapsedInspectorSections = listOf(std::move(names));
  }
  p.tipsEnabled = boolOr(m, "tipsEnabled", p.tipsEnabled);
  p.smartAnchorsGlobal = boolOr(m, "smartAnchorsGlobal", p.smartAnchorsGlobal);
  p.smartAnchorCountGlobal = intOr(m, "smartAnchorCountGlobal", p.smartAnchorCountGlobal, 4, 64);
  const Value* shapeSnap = m.find("shapeSnapEnabled");
  const Value* gridSnap = m.find("gridSnapEnabled");
  const Value* snap = m.find("snapEnabled");
  // Each snap setting prefers its own key, then the combined snapEnabled key, then the current
  // value; e.g. {snapEnabled: false, gridSnapEnabled: true} gives shape snapping off and grid
  // snapping on.
  const auto pick = [&](const Value* own, bool current) {
    if (own != nullptr && own->isBool()) return own->asBool();
    if (snap != nullptr && snap->isBool()) return snap->asBool();
    return current;
  };
  p.shapeSnapEnabled = pick(shapeSnap, p.shapeSnapEnabled);
  p.gridSnapEnabled = pick(gridSnap, p.gridSnapEnabled);
  // The combined flag is derived from the two and never read, so the example above yields true.
  p.snapEnabled = p.shapeSnapEnabled || p.gridSnapEnabled;
  p.hasCompletedOnboarding = boolOr(m, "hasCompletedOnboarding", p.hasCompletedOnboarding);
  if (const Value* v = m.find("pinnedIconPacks"); v != nullptr && v->isList())
    p.pinnedIconPacks = listOf(strings(v));
  p.tabsBarHeight = intOr(m, "tabsBarHeight", p.tabsBarHeight, 16, 240);
  p.rightDockOpen = boolOr(m, "rightDockOpen", p.rightDockOpen);
  p.rightDockWidth = intOr(m, "rightDockWidth", p.rightDockWidth, 280, 720);
  p.tabsBarCollapsed = boolOr(m, "tabsBarCollapsed", p.tabsBarCollapsed);
  // Stored key bindings are never restored.
  p.hotkeyBindings = defaultHotkeyBindings();
}

std::string missingTabsMessage(std::size_t count) {
  return std::to_string(count) +
         " tabs are missing recovery data. Open the last saved .lumbra file before replacing it.";
}

} // namespace

// Captures the fields that mergeStoredState compares with == to decide whether the store is still
// as it was when the restore began.
HydrationGuard hydrationGuard(const EditorState& s) {
  return HydrationGuard{s.workspaceId, s.workspaceRevision, s.diagram, s.diagramTabs, s.tabSnapshots};
}

StoredRecords readStoredRecords(const Value& m, const ModelContext& context) {
  StoredRecords out;
  // A non-map gives empty records, which the merge treats as nothing stored for those parts.
  if (!m.isMap()) return out;
  // A record that cannot be read keeps its failure: the merge reports it only if it uses the part.
  const auto failure = [](const std::exception& e) { return std::string(e.what()); };
  // A null diagram counts as absent, not as a failure. A parse failure is kept as an exception so
  // the merge can rethrow it unchanged.
  if (const Value* diagram = m.find("diagram"); diagram != nullptr && !diagram->isNull()) {
    try {
      out.diagram = parseDiagram(*diagram, context);
    } catch (const std::exception&) {
      out.diagramFailure = std::current_exception();
    }
  }
  // The optional is engaged only when the key holds a map, so an empty stored map still replaces
  // the current snapshots while a missing key leaves them alone.
  if (const Value* snapshots = m.find("tabSnapshots"); snapshots != nullptr && snapshots->isMap()) {
    out.tabSnapshots.emplace();
    for (const auto& [id, snapshot] : snapshots->asMap()) {
      try {
        out.tabSnapshots->emplace_back(id, readSnapshot(snapshot, context));
      } catch (const std::exception& e) {
        out.tabSnapshots->emplace_back(id, failure(e));
      }
    }
  }
  if (const Value* library = m.find("personalLibrary"); library != nullptr && library->isList()) {
    out.personalLibrary.emplace();
    for (const auto& item : library->asList()) {
      try {
        out.personalLibrary->emplace_back(readLibraryEntry(item));
      } catch (const std::exception& e) {
        out.personalLibrary->emplace_back(failure(e));
      }
    }
  }
  return out;
}

MergedState mergeStoredState(const EditorState& current, const Value& m, const HydrationGuard& guard,
                             const ModelContext& context) {
  if (!m.isMap()) throw Error("Stored recovery data is damaged.");
  return mergeStoredState(current, m, readStoredRecords(m, context), guard);
}

MergedState mergeStoredState(const EditorState& current, const Value& m, const StoredRecords& records,
                             const HydrationGuard& guard) {
  if (!m.isMap()) throw Error("Stored recovery data is damaged.");
  MergedState out{current, 0};
  EditorState& s = out.state;
  // All five guard fields must match. Any change means the user opened or edited something, and
  // then only the library and the preferences are merged.
  const bool untouched = guard.workspaceId == current.workspaceId &&
                         guard.workspaceRevision == current.workspaceRevision &&
                         guard.diagram == current.diagram && guard.diagramTabs == current.diagramTabs &&
                         guard.tabSnapshots == current.tabSnapshots;
  // A record that cannot be read costs only its own tab or library entry: such a tab counts as
  // missing, which keeps the stored copy from being overwritten, and the rest is restored.
  const auto leftOut = [](const char* what, const std::string& why) {
    writeDiagnostic(std::string("[lumbra] stored ") + what + " left out: " + why);
  };
  out.wholeFromStore = untouched;
  if (untouched) {
    // The active diagram is what the window shows: when it cannot be read, nothing is merged.
    if (records.diagramFailure) std::rethrow_exception(records.diagramFailure);
    if (records.diagram) {
      s.diagram = records.diagram;
      // A stored diagram without a dirty flag is treated as unsaved: dirty is set here, and the
      // boolOr below keeps it because the key is absent.
      if (m.find("dirty") == nullptr) s.dirty = true;
    }
    if (const Value* path = m.find("filePath")) s.filePath = optionalString(path);
    s.dirty = boolOr(m, "dirty", s.dirty);
    constexpr double maxRevision = 9007199254740991.0; // integers a double holds exactly
    // Negative values become 0 and larger ones stop at 2^53 − 1 before the cast.
    if (auto n = numberOf(m, "workspaceRevision"))
      s.workspaceRevision = static_cast<std::int64_t>(std::clamp(*n, 0.0, maxRevision));
    if (auto n = numberOf(m, "savedRevision"))
      s.savedRevision = static_cast<std::int64_t>(std::clamp(*n, 0.0, maxRevision));
    if (const Value* tabs = m.find("diagramTabs"); tabs != nullptr && tabs->isList()) {
      std::vector<std::string> ids;
      // A tab may be stored as an {"id": ...} object, as the encoder writes it, or as a plain
      // string; any other item is dropped.
      for (const auto& t : tabs->asList()) {
        if (auto id = optionalString(t.find("id")))
          ids.push_back(*id);
        else if (t.isString())
          ids.push_back(t.asString());
      }
      s.diagramTabs = listOf(std::move(ids));
    }
    if (auto active = optionalString(m.find("activeTabId"))) s.activeTabId = *active;
    if (records.tabSnapshots) {
      auto map = std::make_shared<std::map<std::string, TabSnapshot>>();
      // A snapshot that failed to read is logged and left out of the map, so its tab is counted as
      // missing below.
      for (const auto& [id, snapshot] : *records.tabSnapshots) {
        if (const auto* why = std::get_if<std::string>(&snapshot))
          leftOut("tab", *why);
        else
          (*map)[id] = std::get<TabSnapshot>(snapshot);
      }
      s.tabSnapshots = std::move(map);
    }
    // When the stored map has no tab list, the current tabs are checked instead; an empty list, or
    // one without the active tab, fails the whole merge.
    const auto& tabs = *s.diagramTabs;
    if (tabs.empty() || std::find(tabs.begin(), tabs.end(), s.activeTabId) == tabs.end())
      throw Error("Stored tabs do not include the active tab.");
    // Every tab other than the active one needs a snapshot: tabs [a, b, c] with active a and a
    // snapshot only for b give missingTabs 1.
    for (const auto& id : tabs)
      if (id != s.activeTabId && s.tabSnapshots->count(id) == 0) ++out.missingTabs;
  }
  // Library entries are merged even when the guard no longer matches; entries that failed to read
  // are logged and dropped.
  if (records.personalLibrary) {
    std::vector<LibraryEntry> entries;
    for (const auto& entry : *records.personalLibrary) {
      if (const auto* why = std::get_if<std::string>(&entry))
        leftOut("library entry", *why);
      else
        entries.push_back(std::get<LibraryEntry>(entry));
    }
    s.personalLibrary = std::make_shared<const std::vector<LibraryEntry>>(std::move(entries));
  }
  mergePreferences(s.prefs, m);
  return out;
}

RecoverySession::RecoverySession(Store& store, RecoveryStorage& storage) : store_(store), storage_(storage) {
  // Only the recovery hooks are this session's; the clock and the model's services stay.
  StoreHooks hooks = store_.hooks();
  hooks.resumeRecovery = [this] { storage_.resume(); };
  hooks.reportRecovery = [this](const std::string& message) { storage_.report(message); };
  store_.setHooks(std::move(hooks));
  subscription_ = store_.subscribe([this](const StatePtr& next, const StatePtr&) {
    // The start state is not persisted before the stored one has been merged.
    if (restored_) storage_.write(persistedView(*next));
  });
}

RecoverySession::~RecoverySession() {
  // Unsubscribes and clears both recovery hooks, because the callbacks capture this and must not
  // run once the session is gone.
  store_.unsubscribe(subscription_);
  StoreHooks hooks = store_.hooks();
  hooks.resumeRecovery = nullptr;
  hooks.reportRecovery = nullptr;
  store_.setHooks(std::move(hooks));
}

HydrationGuard RecoverySession::beginRestore() const { return hydrationGuard(*store_.state()); }

void RecoverySession::restore() {
  const HydrationGuard guard = beginRestore();
  // Runs both halves on the calling thread, taking the guard before storage_.read, which waits for
  // queued writes.
  finishRestore(guard, readStoredRestore(storage_.read(), store_.hooks().model));
}

StoredRestore readStoredRestore(std::optional<Value> stored, const ModelContext& context) {
  StoredRestore out;
  if (stored)
    if (const Value* state = stored->find("state")) {
      try {
        out.records = readStoredRecords(*state, context);
      } catch (const std::exception&) {
        // Records that could not be read at all fail the merge, which keeps the storage as it is.
        out.records = {};
        // The failure is recorded as a diagram failure so that the merge rethrows it whenever the
        // guard still matches.
        out.records.diagramFailure = std::current_exception();
      }
    }
  out.stored = std::move(stored);
  return out;
}

void RecoverySession::finishRestore(const HydrationGuard& guard, const StoredRestore& read) {
  // With nothing stored, all this does is set restored_ and dispatch Touch.
  if (const std::optional<Value>& stored = read.stored) {
    try {
      const Value* state = stored->find("state");
      if (state == nullptr) throw Error("Stored recovery data is damaged.");
      MergedState merged = mergeStoredState(*store_.state(), *state, read.records, guard);
      // This Hydrate is dispatched while restored_ is still false, so the subscription does not
      // queue a write of it.
      store_.dispatch(action::Hydrate{std::move(merged.state)});
      // What was just read is what the database holds: it need not be written back.
      if (merged.wholeFromStore && merged.missingTabs == 0)
        storage_.markStored(persistedView(*store_.state()).recovery);
      if (merged.missingTabs > 0) {
        // Protecting keeps the stored copies of the missing tabs from being overwritten by a state
        // that lacks them; report adds the recovery prefix.
        storage_.protect();
        storage_.report(missingTabsMessage(merged.missingTabs));
      }
    } catch (const std::exception& e) {
      writeDiagnostic(std::string("[lumbra] persisted state failed to merge: ") + e.what());
      storage_.protect();
      storage_.report(e.what());
      // Hydrates the current state again with the built-in key bindings, the same reset that a
      // successful merge applies.
      EditorState kept = *store_.state();
      kept.prefs.hotkeyBindings = defaultHotkeyBindings();
      store_.dispatch(action::Hydrate{std::move(kept)});
    }
  }
  // Set only after every Hydrate above; the Touch dispatched next is the first change the
  // subscription may pass to write, which is ignored while protected.
  restored_ = true;
  store_.dispatch(action::Touch{});
}

} // namespace lumbra
