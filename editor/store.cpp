/*
 * Turns editor actions into new editor states. Each action type has its own `apply` overload that
 * edits a `Draft`, which holds a copy of the state and the history cursor, and `applyAction` picks
 * the overload with `std::visit`. The workspace, tab and undo overloads come in from the detail
 * namespace. `update` runs one action and builds a new shared state only when the result differs
 * from the old one (or the action is `Hydrate`), passing it through `applyChangeRules` to settle
 * the export return tab and the workspace revision. `Store` keeps the model, stamps each dispatch
 * with a time, runs the requested recovery effects and then calls its listeners with the new and
 * previous state.
 */
#include "editor/store.hpp"

#include "connectors/routing.hpp"
#include "editor/fragment.hpp"
#include "editor/history.hpp"
#include "editor/operations_p.hpp"
#include "editor/patch.hpp"
#include "editor/tabs_p.hpp"
#include "model/assets.hpp"
#include "model/error.hpp"
#include "model/utf8.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace lumbra {

namespace {

// The workspace, tab and undo actions live in tabs.cpp.
using detail::apply;
using detail::reparentConnectors;
using detail::setSelection;

// Lists in the state are shared and immutable, so every change builds a whole new list instead of
// editing the one other states may still point to.
StringList makeList(std::vector<std::string> ids) {
  return std::make_shared<const std::vector<std::string>>(std::move(ids));
}

// A linear search, so each call costs time in proportion to the list's length.
bool contains(const std::vector<std::string>& list, const std::string& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// A selected table cell belongs to its shape's selection.
void dropCellOutsideSelection(Draft& d) {
  if (d.s.selectedCell && !contains(*d.s.selectedIds, d.s.selectedCell->shapeId)) {
    // The editing cell goes with it, since `SetEditingCell` always makes the edited cell the
    // selected one.
    d.s.selectedCell.reset();
    d.s.editingCell.reset();
  }
}

// Ending a gesture also gives connectors the containers that now hold them.
void apply(Draft& d, const action::CommitHistory&) {
  commitHistory(d);
  reparentConnectors(d);
}
void apply(Draft& d, const action::CancelHistory&) { cancelHistory(d); }
// Batches nest: only the End that brings the depth back to zero commits, so Begin, Begin, End, End
// gives exactly one commit.
void apply(Draft& d, const action::BeginHistoryBatch&) { ++d.h.batchDepth; }
void apply(Draft& d, const action::EndHistoryBatch&) {
  // An End without a matching Begin is ignored, so the depth never wraps below zero.
  if (d.h.batchDepth == 0) return;
  if (--d.h.batchDepth == 0) apply(d, action::CommitHistory{});
}

void apply(Draft& d, const action::DiscardEmptyTextShape& a) {
  // Any pending gesture is dropped first, and nothing else happens when the shape is already gone.
  cancelHistory(d);
  if (d.s.diagram->shapes.byId(a.shapeId) == nullptr) return;
  const Diagram& current = *d.s.diagram;
  if (!d.s.past->empty()) {
    const HistoryEntry& last = d.s.past->back();
    // The last entry is taken as the shape's creation checkpoint when it has exactly one shape
    // fewer, the same number of connectors and no shape with this id. For example, 3 shapes in the
    // entry against 4 now, the fourth being this text shape.
    if (last.kind == HistoryEntry::Kind::Diagram &&
        last.diagram->shapes.size() + 1 == current.shapes.size() &&
        last.diagram->connectors.size() == current.connectors.size() &&
        last.diagram->shapes.byId(a.shapeId) == nullptr) {
      // The entry is the checkpoint of the shape's creation: drop both, leaving no undo step.
      d.s.past = std::make_shared<const std::vector<HistoryEntry>>(d.s.past->begin(), d.s.past->end() - 1);
      // The diagram is shared, so it is copied before the shape is erased; only the shape with
      // this id is erased on this path.
      auto next = std::make_shared<Diagram>(current);
      next->shapes.eraseIf([&](const ShapePtr& s) { return s->id == a.shapeId; });
      d.s.diagram = std::move(next);
      d.s.dirty = true;
      auto ids = *d.s.selectedIds;
      std::erase(ids, a.shapeId);
      setSelection(d, std::move(ids));
      return;
    }
  }
  // Any other case becomes its own undo step, and the shape is removed together with everything
  // `descendantClosure` finds under it.
  checkpoint(d);
  const IdSet listed{a.shapeId};
  writeDiagram(d, std::make_shared<Diagram>(
                      detail::removeItems(current, descendantClosure(listed, current.shapes), listed)));
  auto ids = *d.s.selectedIds;
  std::erase(ids, a.shapeId);
  setSelection(d, std::move(ids));
}

void apply(Draft& d, const action::SetDirty& a) { d.s.dirty = a.dirty; }
void apply(Draft& d, const action::SetExportReturnTab& a) {
  d.s.exportReturnTabId = a.tabId;
  // The flag tells `applyChangeRules` that this update set the return tab, so it is kept even if
  // the tab list changed in the same update.
  d.setsExportReturn = true;
}

void apply(Draft& d, const action::SetDiagramRecorded& a) {
  // Null and same-pointer diagrams are ignored; equality is pointer identity, not a content
  // comparison. The Recorded form checkpoints before writing, so it leaves an undo step.
  if (!a.diagram || a.diagram == d.s.diagram) return;
  checkpoint(d);
  writeDiagram(d, a.diagram);
}

void apply(Draft& d, const action::SetDiagramLive& a) {
  // Same guard as the Recorded form, but no checkpoint: the write joins whatever history step is
  // open.
  if (!a.diagram || a.diagram == d.s.diagram) return;
  writeDiagram(d, a.diagram);
}

// View
void apply(Draft& d, const action::SetZoom& a) {
  // Non-finite zoom values are ignored; finite ones are held between 0.1 and 8.
  if (std::isfinite(a.zoom)) d.s.zoom = std::clamp(a.zoom, 0.1, 8.0);
}

void apply(Draft& d, const action::ZoomBy& a) {
  if (!std::isfinite(a.factor) || a.factor <= 0) return;
  const double old = d.s.zoom;
  const double next = std::clamp(old * a.factor, 0.1, 8.0);
  d.s.zoom = next;
  if (a.anchor) {
    // The anchor's screen point stays put: pan' = anchor - (anchor - pan) * k. For zoom 1, factor
    // 2, anchor (100, 0) and pan (0, 0), k is 2 and pan becomes (-100, 0). `k` uses the clamped
    // zoom, so at 8 the factor gives k = 1 and the pan does not move.
    const double k = next / old;
    d.s.pan = Point{a.anchor->x - (a.anchor->x - d.s.pan.x) * k, a.anchor->y - (a.anchor->y - d.s.pan.y) * k};
  }
}

void apply(Draft& d, const action::SetPan& a) { d.s.pan = a.pan; }
void apply(Draft& d, const action::PanBy& a) { d.s.pan = Point{d.s.pan.x + a.dx, d.s.pan.y + a.dy}; }

void apply(Draft& d, const action::FitToContent& a) {
  const ViewFrame frame = contentFrame(*d.s.diagram, a.viewWidth, a.viewHeight);
  d.s.zoom = frame.zoom;
  d.s.pan = frame.pan;
}

void apply(Draft& d, const action::ResetView&) {
  d.s.zoom = 1;
  d.s.pan = Point{};
}

// Selection and editing
void apply(Draft& d, const action::SetSelected& a) {
  // A selected cell whose shape is no longer selected is dropped with it.
  setSelection(d, a.ids);
  dropCellOutsideSelection(d);
}

void apply(Draft& d, const action::ToggleSelected& a) {
  auto ids = *d.s.selectedIds;
  if (contains(ids, a.id))
    std::erase(ids, a.id);
  else
    ids.push_back(a.id);
  setSelection(d, std::move(ids));
}

void apply(Draft& d, const action::AddToSelection& a) {
  auto ids = *d.s.selectedIds;
  // Order is kept and only new ids are appended, so an id repeated in the request is still added
  // once.
  for (const auto& id : a.ids)
    if (!contains(ids, id)) ids.push_back(id);
  setSelection(d, std::move(ids));
}

void apply(Draft& d, const action::SetFocusedGroup& a) {
  if (a.id) {
    const Shape* s = d.s.diagram->shapes.byId(*a.id);
    // Only an existing Group shape can take focus; an unknown or non-group id clears the focus
    // instead of keeping the old one.
    d.s.focusedGroupId = s != nullptr && s->kind == ShapeKind::Group ? a.id : std::nullopt;
  } else {
    d.s.focusedGroupId.reset();
  }
}

void apply(Draft& d, const action::SetEditingShapeId& a) {
  d.s.editingShapeId = a.id;
  // Setting a shape, connector or cell to edit clears the other two editing targets; clearing one
  // with an empty value leaves the others alone.
  if (a.id) {
    d.s.editingCell.reset();
    d.s.editingConnectorId.reset();
  }
}

void apply(Draft& d, const action::SetEditingConnectorId& a) {
  d.s.editingConnectorId = a.id;
  if (a.id) {
    d.s.editingShapeId.reset();
    d.s.editingCell.reset();
  }
}

void apply(Draft& d, const action::SetEditingCell& a) {
  d.s.editingCell = a.cell;
  // Editing a cell also selects it.
  if (a.cell) {
    d.s.editingShapeId.reset();
    d.s.selectedCell = a.cell;
  }
}

void apply(Draft& d, const action::SetSelectedCell& a) { d.s.selectedCell = a.cell; }

// Layers
void apply(Draft& d, const action::SetLayerMode& a) {
  if (a.mode == d.s.layerMode) return;
  d.s.layerMode = a.mode;
  // `Both` keeps the current active layer; a single-layer mode makes that layer active.
  if (a.mode != LayerMode::Both)
    d.s.activeLayer = a.mode == LayerMode::Blueprint ? Layer::Blueprint : Layer::Notes;
  // Selected ids on a now-hidden layer are pruned, and the selection is replaced only when
  // something was actually removed.
  auto kept = keepVisibleIds(*d.s.diagram, *d.s.selectedIds, a.mode);
  if (kept.size() != d.s.selectedIds->size()) {
    // The selected cell goes only when its shape left the selection now.
    const bool cellShapeWasSelected =
        d.s.selectedCell && contains(*d.s.selectedIds, d.s.selectedCell->shapeId);
    d.s.selectedIds = kept.empty() ? emptyStringList() : makeList(kept);
    if (cellShapeWasSelected) dropCellOutsideSelection(d);
  }
  if (d.s.focusedGroupId) {
    const Shape* group = d.s.diagram->shapes.byId(*d.s.focusedGroupId);
    // A focused group that is missing or hidden by the new mode loses focus.
    if (group == nullptr || !shapeVisible(*group, a.mode)) d.s.focusedGroupId.reset();
  }
}

void apply(Draft& d, const action::SetActiveLayer& a) {
  if (a.layer == d.s.activeLayer) return;
  const LayerMode only = a.layer == Layer::Blueprint ? LayerMode::Notes : LayerMode::Blueprint;
  // When only the other layer is shown, the mode switches to show just the requested one, and
  // `SetLayerMode` sets the active layer. For example, mode Notes plus a request for Blueprint
  // gives mode Blueprint, active layer Blueprint and a pruned selection.
  if (d.s.layerMode == only) {
    apply(d, action::SetLayerMode{a.layer == Layer::Blueprint ? LayerMode::Blueprint : LayerMode::Notes});
    return;
  }
  d.s.activeLayer = a.layer;
}

void apply(Draft& d, const action::ToggleActiveLayer&) {
  apply(d, action::SetActiveLayer{d.s.activeLayer == Layer::Notes ? Layer::Blueprint : Layer::Notes});
}

// Tools
void apply(Draft& d, const action::SetActiveTool& a) {
  d.s.activeTool = a.key;
  // Picking a tool closes the "more" popover.
  d.s.morePopoverOpen = false;
}
void apply(Draft& d, const action::ToggleLock&) { d.s.toolLock = !d.s.toolLock; }
void apply(Draft& d, const action::BindHotkey& a) {
  auto it = d.s.prefs.hotkeyBindings->find(a.key);
  // An identical binding leaves the shared map untouched; otherwise the map is copied and one key
  // is changed.
  if (it != d.s.prefs.hotkeyBindings->end() && it->second == a.binding) return;
  auto next = std::make_shared<std::map<std::string, HotkeyBinding>>(*d.s.prefs.hotkeyBindings);
  (*next)[a.key] = a.binding;
  d.s.prefs.hotkeyBindings = std::move(next);
}
void apply(Draft& d, const action::ResetBindings&) { d.s.prefs.hotkeyBindings = defaultHotkeyBindings(); }
void apply(Draft& d, const action::SetPenColor& a) { d.s.penColor = a.color; }
void apply(Draft& d, const action::SetPenWidth& a) {
  if (std::isfinite(a.width)) d.s.penWidth = a.width;
}

// Preferences
void apply(Draft& d, const action::SetTheme& a) { d.s.prefs.theme = a.theme; }
void apply(Draft& d, const action::ToggleTheme&) {
  d.s.prefs.theme = d.s.prefs.theme == Theme::Dark ? Theme::Light : Theme::Dark;
}
void apply(Draft& d, const action::SetUiTextScale& a) {
  d.s.prefs.uiTextScale = sanitizeUiTextScale(a.scale);
}
void apply(Draft& d, const action::SetCanvasPaper& a) { d.s.prefs.canvasPaper = a.paper; }
void apply(Draft& d, const action::SetCustomPalette& a) {
  auto palette = sanitizeCustomPalette(a.colours);
  // The list is replaced only when the sanitized palette differs from the stored one.
  if (palette != *d.s.prefs.customPalette) d.s.prefs.customPalette = makeList(std::move(palette));
}
void apply(Draft& d, const action::SetShowDots& a) { d.s.prefs.showDots = a.value; }
void apply(Draft& d, const action::SetShowGrid& a) { d.s.prefs.showGrid = a.value; }
void apply(Draft& d, const action::SetShowMeasurements& a) { d.s.prefs.showMeasurements = a.value; }
void apply(Draft& d, const action::SetExportPrefs& a) {
  d.s.prefs.exportPrefs = mergeExportPrefs(d.s.prefs.exportPrefs, a.patch);
}
void apply(Draft& d, const action::SetTipsEnabled& a) {
  d.s.prefs.tipsEnabled = a.value;
  if (!a.value) d.s.activeTipKey.reset();
}
void apply(Draft& d, const action::SetActiveTipKey& a) { d.s.activeTipKey = a.key; }
void apply(Draft& d, const action::SetSmartAnchorsGlobal& a) { d.s.prefs.smartAnchorsGlobal = a.value; }
void apply(Draft& d, const action::SetSmartAnchorCountGlobal& a) {
  const double n = std::floor(a.count);
  // The count is floored and then held between 4 and 64, and a non-finite input gives 8. For
  // example, 3.7 gives 4 and 100 gives 64.
  d.s.prefs.smartAnchorCountGlobal = std::isfinite(n) ? static_cast<int>(std::clamp(n, 4.0, 64.0)) : 8;
}
void apply(Draft& d, const action::SetSnapEnabled& a) {
  // The master switch sets both kinds of snapping together.
  d.s.prefs.snapEnabled = d.s.prefs.shapeSnapEnabled = d.s.prefs.gridSnapEnabled = a.value;
}
void apply(Draft& d, const action::ToggleSnapEnabled&) {
  const bool on = !d.s.prefs.snapEnabled;
  d.s.prefs.snapEnabled = d.s.prefs.shapeSnapEnabled = d.s.prefs.gridSnapEnabled = on;
}
void apply(Draft& d, const action::SetShapeSnapEnabled& a) {
  d.s.prefs.shapeSnapEnabled = a.value;
  // The master flag is the OR of the two kinds: shape snapping off with grid snapping on still
  // leaves snapping on.
  d.s.prefs.snapEnabled = a.value || d.s.prefs.gridSnapEnabled;
}
void apply(Draft& d, const action::SetGridSnapEnabled& a) {
  d.s.prefs.gridSnapEnabled = a.value;
  d.s.prefs.snapEnabled = a.value || d.s.prefs.shapeSnapEnabled;
}
void apply(Draft& d, const action::SetHasCompletedOnboarding& a) {
  d.s.prefs.hasCompletedOnboarding = a.value;
}
void apply(Draft& d, const action::SetLastStyles& a) {
  d.s.prefs.lastStyles = overlayFields(d.s.prefs.lastStyles, a.patch);
}
void apply(Draft& d, const action::SetLastConnectorStyle& a) {
  d.s.prefs.lastConnectorStyle = overlayFields(d.s.prefs.lastConnectorStyle, a.patch);
}
void apply(Draft& d, const action::ResetStyleDefaults&) {
  d.s.prefs.lastStyles.clear();
  d.s.prefs.lastConnectorStyle.clear();
}
void apply(Draft& d, const action::SetTabsBarHeight& a) {
  // Non-finite heights are ignored; others are rounded and held between 16 and 240.
  if (std::isfinite(a.height))
    d.s.prefs.tabsBarHeight = static_cast<int>(std::clamp(std::round(a.height), 16.0, 240.0));
}
void apply(Draft& d, const action::ToggleTabsBarCollapsed&) {
  d.s.prefs.tabsBarCollapsed = !d.s.prefs.tabsBarCollapsed;
}
void apply(Draft& d, const action::SetRightDockOpen& a) { d.s.prefs.rightDockOpen = a.value; }
void apply(Draft& d, const action::SetRightDockWidth& a) {
  // Non-finite widths are ignored; others are rounded and held between 280 and 720.
  if (std::isfinite(a.width))
    d.s.prefs.rightDockWidth = static_cast<int>(std::clamp(std::round(a.width), 280.0, 720.0));
}

// Libraries
void apply(Draft& d, const action::RecordRecent& a) {
  // A most-recent-first list with at most 24 entries: the new entry goes first, followed by older
  // entries with other keys. Recording B on [A, B, C] gives [B, A, C].
  std::vector<RecentEntry> recent{a.entry};
  for (const auto& e : *d.s.prefs.recentShapes)
    if (e.key != a.entry.key && recent.size() < 24) recent.push_back(e);
  d.s.prefs.recentShapes = std::make_shared<const std::vector<RecentEntry>>(std::move(recent));
}
void apply(Draft& d, const action::ClearRecent&) {
  if (!d.s.prefs.recentShapes->empty())
    d.s.prefs.recentShapes = std::make_shared<const std::vector<RecentEntry>>();
}

void apply(Draft& d, const action::AddToLibrary& a) {
  Fragment copy = copyIdsToFragment(*d.s.diagram, a.ids);
  if (copy.shapes.empty() && copy.connectors.empty()) return;
  // The entry is moved so its smallest x and y become 0. Shape origins, free connector ends and
  // waypoints all count; attached ends do not. Shapes at (120, 40) and (200, 10) give a minimum of
  // (120, 10) and end up at (0, 30) and (80, 0).
  double minX = INFINITY, minY = INFINITY;
  for (const auto& s : copy.shapes) {
    minX = std::min(minX, s->x);
    minY = std::min(minY, s->y);
  }
  const auto consider = [&](const Endpoint& e) {
    if (const FreeEnd* f = e.freeEnd()) {
      minX = std::min(minX, f->at.x);
      minY = std::min(minY, f->at.y);
    }
  };
  for (const auto& c : copy.connectors) {
    consider(c->from);
    consider(c->to);
    if (c->waypoints)
      for (const auto& p : *c->waypoints) {
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
      }
  }
  // A fragment with no shapes, free ends or waypoints leaves the minimum infinite, and it is then
  // treated as 0 so nothing is shifted.
  if (!std::isfinite(minX)) minX = 0;
  if (!std::isfinite(minY)) minY = 0;
  LibraryEntry entry;
  entry.label = a.label;
  // Cut by characters: a cut through a multi-byte character would store bytes that are not text.
  entry.glyph = a.label.empty() ? std::string("SHP") : upperCasePrefix(a.label, 3);
  for (const auto& s : copy.shapes) {
    auto moved = std::make_shared<Shape>(*s);
    moved->x -= minX;
    moved->y -= minY;
    entry.shapes.push_back(std::move(moved));
  }
  const auto shift = [&](Endpoint e) {
    if (auto* f = std::get_if<FreeEnd>(&e.end)) f->at = Point{f->at.x - minX, f->at.y - minY};
    return e;
  };
  for (const auto& c : copy.connectors) {
    auto moved = std::make_shared<Connector>(*c);
    moved->from = shift(c->from);
    moved->to = shift(c->to);
    if (moved->waypoints)
      for (auto& p : *moved->waypoints) p = Point{p.x - minX, p.y - minY};
    entry.connectors.push_back(std::move(moved));
  }
  entry.assets = copy.assets;
  auto library = *d.s.personalLibrary;
  library.push_back(std::move(entry));
  d.s.personalLibrary = std::make_shared<const std::vector<LibraryEntry>>(std::move(library));
}

void apply(Draft& d, const action::RemoveFromLibrary& a) {
  // An out-of-range index is ignored; the index is unsigned, so this one check covers every bad
  // value.
  if (a.index >= d.s.personalLibrary->size()) return;
  auto library = *d.s.personalLibrary;
  library.erase(library.begin() + static_cast<std::ptrdiff_t>(a.index));
  d.s.personalLibrary = std::make_shared<const std::vector<LibraryEntry>>(std::move(library));
}

void apply(Draft& d, const action::TogglePinnedIconPack& a) {
  auto packs = *d.s.prefs.pinnedIconPacks;
  // A newly pinned pack goes to the front and unpinning removes it, so the list runs from the most
  // recently pinned.
  if (contains(packs, a.packId))
    std::erase(packs, a.packId);
  else
    packs.insert(packs.begin(), a.packId);
  d.s.prefs.pinnedIconPacks = makeList(std::move(packs));
}

// Panels
void apply(Draft& d, const action::ToggleMorePopover&) {
  d.s.morePopoverOpen = !d.s.morePopoverOpen;
  // The "more" popover and the command palette close each other when toggled; the Set forms change
  // only their own flag.
  d.s.cmdkOpen = false;
}
void apply(Draft& d, const action::SetMorePopoverOpen& a) { d.s.morePopoverOpen = a.value; }
void apply(Draft& d, const action::ToggleCmdk&) {
  d.s.cmdkOpen = !d.s.cmdkOpen;
  d.s.morePopoverOpen = false;
}
void apply(Draft& d, const action::SetCmdkOpen& a) { d.s.cmdkOpen = a.value; }
void apply(Draft& d, const action::SetSaveDialogOpen& a) {
  d.s.saveDialogOpen = a.open;
  // The format and selection-only choice are kept only while the dialog is open, so closing it
  // always clears them.
  d.s.saveDialogFormat = a.open ? a.format : std::nullopt;
  d.s.saveDialogSelectionOnly = a.open && a.selectionOnly;
}
void apply(Draft& d, const action::SetFindOpen& a) { d.s.findOpen = a.value; }
void apply(Draft& d, const action::ToggleFind&) { d.s.findOpen = !d.s.findOpen; }
void apply(Draft& d, const action::ToggleLibraryPanel&) { d.s.libraryPanelOpen = !d.s.libraryPanelOpen; }
void apply(Draft& d, const action::SetLibraryPanelOpen& a) { d.s.libraryPanelOpen = a.value; }
void apply(Draft& d, const action::OpenLegalDialog& a) {
  d.s.legalDialogOpen = true;
  d.s.legalDialogTab = a.tab;
}
void apply(Draft& d, const action::CloseLegalDialog&) { d.s.legalDialogOpen = false; }
void apply(Draft& d, const action::SetImportDialogOpen& a) { d.s.importDialogOpen = a.value; }
void apply(Draft& d, const action::ToggleInspector&) { d.s.prefs.inspectorOpen = !d.s.prefs.inspectorOpen; }
void apply(Draft& d, const action::SetInspectorOpen& a) { d.s.prefs.inspectorOpen = a.value; }
void apply(Draft& d, const action::ToggleInspectorSection& a) {
  auto sections = *d.s.prefs.collapsedInspectorSections;
  if (contains(sections, a.name))
    std::erase(sections, a.name);
  else
    sections.push_back(a.name);
  d.s.prefs.collapsedInspectorSections = makeList(std::move(sections));
}
void apply(Draft& d, const action::CloseAllOverlays&) {
  // The library panel, the inspector and the selection are left as they are.
  d.s.morePopoverOpen = false;
  d.s.cmdkOpen = false;
  d.s.saveDialogOpen = false;
  d.s.saveDialogFormat.reset();
  d.s.saveDialogSelectionOnly = false;
  d.s.legalDialogOpen = false;
  d.s.findOpen = false;
  d.s.importDialogOpen = false;
  d.s.editingCell.reset();
  d.s.focusedGroupId.reset();
}

void apply(Draft& d, const action::Hydrate& a) {
  // The whole state is replaced and the history cursor reset; `update` then keeps the revisions
  // exactly as restored.
  d.s = a.state;
  resetHistoryEngine(d);
}
// The state does not change; the notify flag makes `dispatch` call listeners anyway.
void apply(Draft& d, const action::Touch&) { d.fx.notify = true; }

void applyAction(Draft& d, const Action& action) {
  // Overload resolution picks the `apply` for the action's type; an action type with no overload
  // fails to compile.
  std::visit([&](const auto& a) { apply(d, a); }, action.variant());
}

// The content object of each tab: `diagram` for the active one, the snapshot's diagram otherwise.
const Diagram* tabContent(const EditorState& s, const std::string& id) {
  // Returns null for an inactive tab id that has no snapshot.
  if (id == s.activeTabId) return s.diagram.get();
  auto it = s.tabSnapshots->find(id);
  return it == s.tabSnapshots->end() ? nullptr : it->second.diagram.get();
}

bool revisionChanged(const EditorState& a, const EditorState& b) {
  // The return tab, when set, counts as the effective tab, so a round trip through the export tab
  // that keeps it does not change the revision on that account.
  const auto& effectiveA = a.exportReturnTabId ? *a.exportReturnTabId : a.activeTabId;
  const auto& effectiveB = b.exportReturnTabId ? *b.exportReturnTabId : b.activeTabId;
  if (effectiveA != effectiveB) return true;
  const auto& tabsA = *a.diagramTabs;
  const auto& tabsB = *b.diagramTabs;
  if (tabsA.size() != tabsB.size()) return true;
  for (std::size_t i = 0; i < tabsA.size(); ++i)
    if (tabsA[i] != tabsB[i]) return true;
  // Switching tabs moves diagram pointers between `diagram` and the snapshots without changing
  // them, so this per-tab pointer check sees real content changes, not switches.
  for (const auto& id : tabsA)
    if (tabContent(a, id) != tabContent(b, id)) return true;
  return false;
}

} // namespace

EditorState applyChangeRules(const EditorState& before, EditorState after, bool setsExportReturn) {
  // The tab list is compared by pointer here; a return tab survives a tab change only when this
  // update set it.
  if (before.exportReturnTabId && !setsExportReturn &&
      (after.activeTabId != before.activeTabId || after.diagramTabs != before.diagramTabs))
    after.exportReturnTabId.reset();
  // A new workspace starts again at revision 0, with nothing saved and no return tab.
  if (after.workspaceId != before.workspaceId) {
    after.workspaceRevision = 0;
    after.savedRevision = 0;
    after.exportReturnTabId.reset();
  } else if (revisionChanged(before, after)) {
    // Otherwise each update that changes the effective tab, the tab order or any tab's content
    // adds one: revision 5 becomes 6.
    after.workspaceRevision = before.workspaceRevision + 1;
  }
  return after;
}

UpdateResult update(const Model& model, const Action& action, std::int64_t now, const ModelContext& context) {
  // The draft copies the state and the history cursor, so an action that throws leaves before
  // anything is assigned and the caller's model stays unchanged.
  Draft d{*model.state, model.history, {}, now, false, &context};
  applyAction(d, action);
  // The history cursor is always taken from the draft, so engine changes persist even when the
  // state compares equal and the old state pointer is kept.
  UpdateResult result{Model{model.state, std::move(d.h)}, d.fx};
  if (std::holds_alternative<action::Hydrate>(action.variant())) {
    // A restored state is taken as stored: its revisions are the ones it was saved with.
    result.model.state = std::make_shared<const EditorState>(std::move(d.s));
  } else if (!(d.s == *model.state)) {
    result.model.state = std::make_shared<const EditorState>(
        applyChangeRules(*model.state, std::move(d.s), d.setsExportReturn));
  }
  return result;
}

Store::Store(EditorState initial, StoreHooks hooks)
    : model_{std::make_shared<const EditorState>(std::move(initial)), {}}, hooks_(std::move(hooks)) {}

ActionResult Store::dispatch(const Action& action) {
  // A `now` hook replaces the system clock, which gives milliseconds since the epoch.
  const std::int64_t now = hooks_.now ? hooks_.now()
                                      : std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count();
  UpdateResult result = update(model_, action, now, hooks_.model);
  StatePtr previous = model_.state;
  // The model is replaced before effects and listeners run, so both see the new state through
  // `state()`.
  model_ = std::move(result.model);
  // Effects run before listeners so that a resumed recovery storage accepts the new state.
  if (result.effects.resumeRecovery && hooks_.resumeRecovery) hooks_.resumeRecovery();
  if (result.effects.recoveryReport && hooks_.reportRecovery)
    hooks_.reportRecovery(*result.effects.recoveryReport);
  // An unchanged state pointer without a notify request ends here with no listener calls.
  if (model_.state == previous && !result.effects.notify) return std::move(result.effects.result);
  // Listeners may subscribe or unsubscribe while being called.
  std::vector<Listener> listeners;
  listeners.reserve(listeners_.size());
  // Listeners are copied first, so those added during this round are not called and those removed
  // during it are still called once; calls follow subscription id order.
  for (const auto& [id, listener] : listeners_) listeners.push_back(listener);
  for (const auto& listener : listeners) listener(model_.state, previous);
  return std::move(result.effects.result);
}

std::size_t Store::subscribe(Listener listener) {
  // Ids start at 1 and only grow, so an id is never reused and stays tied to a single
  // subscription.
  const std::size_t id = nextListener_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

// Removing an unknown or already removed id has no effect.
void Store::unsubscribe(std::size_t id) { listeners_.erase(id); }

} // namespace lumbra
