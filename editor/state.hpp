// The editor state: the open workspace, undo history, view, selection, tools, preferences and
// panel flags, as one immutable value.
//
// Every collection field is shared (`std::shared_ptr<const T>`) and replaced, never mutated, so a
// consumer detects change per field by identity; the defaulted `==` of these structs compares
// shared fields by pointer and scalars by value, which is exactly that test.
#pragma once

#include "model/document.hpp"
#include "model/validation.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumbra {

using StringList = std::shared_ptr<const std::vector<std::string>>;

/// Content of an inactive tab.
struct TabSnapshot {
  DiagramPtr diagram;
  std::optional<std::string> filePath;
  bool dirty = false;
  bool operator==(const TabSnapshot&) const = default;
};
using TabSnapshots = std::shared_ptr<const std::map<std::string, TabSnapshot>>;

struct HistoryEntry;
using HistoryList = std::shared_ptr<const std::vector<HistoryEntry>>;

struct TabHistory {
  HistoryList past;
  HistoryList future;
};
using TabHistories = std::shared_ptr<const std::map<std::string, TabHistory>>;

/// The whole tab set with its histories, as a tabs entry keeps it.
struct TabSet {
  DiagramPtr diagram;
  std::optional<std::string> filePath;
  bool dirty = false;
  StringList diagramTabs;
  std::string activeTabId;
  TabSnapshots tabSnapshots;
  HistoryList past;
  HistoryList future;
  TabHistories tabHistories;
};

/// One undo step: a diagram entry (diagram and the selection of that moment) or a tabs entry.
struct HistoryEntry {
  enum class Kind : std::uint8_t { Diagram, Tabs };
  Kind kind = Kind::Diagram;
  DiagramPtr diagram;                 // diagram entry
  StringList selectedIds;             // diagram entry
  std::shared_ptr<const TabSet> tabs; // tabs entry
};

struct CellRef {
  std::string shapeId;
  int row = 0;
  int col = 0;
  bool operator==(const CellRef&) const = default;
};

struct HotkeyBinding {
  std::string tool;
  std::string label;
  std::string icon;
  bool operator==(const HotkeyBinding&) const = default;
};
using HotkeyBindings = std::shared_ptr<const std::map<std::string, HotkeyBinding>>;

struct ExportPrefs {
  double scale = 2;
  double padding = 24;
  std::string background = "paper"; // "paper", "transparent", "white", "custom"
  std::string customColor = "#ffffff";
  bool embedFonts = true;
  std::string format = "png"; // "png", "jpg", "webp", "svg", "pdf", "gif"
  double quality = 0.92;
  std::string theme = "current"; // "current", "light", "dark"
  bool embedSource = false;
  bool operator==(const ExportPrefs&) const = default;
};

struct RecentEntry {
  std::string key; // "library:<shape id>" or "vendor:<icon id>"
  std::string label;
  std::string glyph;
  std::string source;
  bool operator==(const RecentEntry&) const = default;
};

struct LibraryEntry {
  std::string label;
  std::string glyph;
  std::vector<ShapePtr> shapes;
  std::vector<ConnectorPtr> connectors;
  std::optional<std::shared_ptr<const AssetMap>> assets;
};
using Library = std::shared_ptr<const std::vector<LibraryEntry>>;

/// The fields persisted as preferences (the key bindings are written but never read back).
struct Preferences {
  HotkeyBindings hotkeyBindings;
  Theme theme = Theme::Dark;
  double uiTextScale = 1;
  std::optional<std::string> canvasPaper;
  StringList customPalette;
  bool showDots = true;
  bool showGrid = false;
  bool showMeasurements = false;
  ExportPrefs exportPrefs;
  Fields lastStyles;
  Fields lastConnectorStyle;
  std::shared_ptr<const std::vector<RecentEntry>> recentShapes;
  bool inspectorOpen = false;
  StringList collapsedInspectorSections;
  bool tipsEnabled = true;
  bool smartAnchorsGlobal = false;
  int smartAnchorCountGlobal = 8;
  bool shapeSnapEnabled = true;
  bool gridSnapEnabled = true;
  bool snapEnabled = true;
  bool hasCompletedOnboarding = false;
  StringList pinnedIconPacks;
  int tabsBarHeight = 22;
  bool rightDockOpen = false;
  int rightDockWidth = 380;
  bool tabsBarCollapsed = false;
  bool operator==(const Preferences&) const = default;
};

struct EditorState {
  // document and workspace
  DiagramPtr diagram;
  std::optional<std::string> filePath;
  bool dirty = false;
  std::string workspaceId;
  std::int64_t workspaceRevision = 0;
  std::int64_t savedRevision = 0;
  std::optional<std::string> exportReturnTabId;
  std::optional<std::int64_t> lastSavedAt; // milliseconds since the epoch
  StringList diagramTabs;
  std::string activeTabId;
  TabSnapshots tabSnapshots;
  TabHistories tabHistories;
  // history and clipboard
  HistoryList past;
  HistoryList future;
  std::shared_ptr<const Fragment> clipboard;
  // view, selection and editing
  double zoom = 1;
  Point pan;
  StringList selectedIds;
  std::optional<std::string> focusedGroupId;
  std::optional<std::string> editingShapeId;
  std::optional<std::string> editingConnectorId;
  std::optional<CellRef> editingCell;
  std::optional<CellRef> selectedCell;
  LayerMode layerMode = LayerMode::Both;
  Layer activeLayer = Layer::Blueprint;
  // tools
  std::string activeTool = "1";
  bool toolLock = false;
  std::string penColor = "var(--ink)";
  double penWidth = 3;
  // preferences and the personal library
  Preferences prefs;
  Library personalLibrary;
  // panels and dialogs
  bool morePopoverOpen = false;
  bool cmdkOpen = false;
  bool saveDialogOpen = false;
  std::optional<std::string> saveDialogFormat;
  bool saveDialogSelectionOnly = false;
  bool libraryPanelOpen = true;
  bool legalDialogOpen = false;
  std::string legalDialogTab = "ip-complaints";
  bool findOpen = false;
  bool importDialogOpen = false;
  std::optional<std::string> activeTipKey;

  bool operator==(const EditorState&) const = default;
};
using StatePtr = std::shared_ptr<const EditorState>;

struct ScreenSize {
  double width = 0;
  double height = 0;
};

/// The start state: one tab holding the empty diagram, a new workspace id, default preferences.
/// The library panel starts closed when the screen is known and its smaller side is under 640.
[[nodiscard]] EditorState initialState(std::optional<ScreenSize> screen = std::nullopt);

/// A view's zoom and pan (screen = diagram × zoom + pan).
struct ViewFrame {
  double zoom = 1;
  Point pan;
  bool operator==(const ViewFrame&) const = default;
};

/// The view that frames a diagram's shapes in a view of this size, 80 pixels clear on each side
/// where the zoom allows (0.1 to 4): what zoom to fit sets. Zoom 1 at the origin for no shapes.
[[nodiscard]] ViewFrame contentFrame(const Diagram& diagram, double viewWidth, double viewHeight);

/// The built-in tool table (key → tool, label, icon).
[[nodiscard]] const HotkeyBindings& defaultHotkeyBindings();

/// Shared empty lists, so that default states share their empties.
[[nodiscard]] const StringList& emptyStringList();
[[nodiscard]] const HistoryList& emptyHistory();

/// True when anything is unsaved: revisions differ, `dirty`, or a dirty snapshot.
[[nodiscard]] bool hasUnsavedChanges(const EditorState& state);

/// The workspace as a save writes it: `activeTabId` is the export return tab when set, tabs in
/// `diagramTabs` order with the live diagram for the active tab and the snapshots' for the others.
/// Throws `Error` "Tab <id> has no recovery data. …" for a tab without a snapshot.
[[nodiscard]] Workspace collectWorkspace(const EditorState& state);

// Sanitisers shared by the setters and the restore step.

/// The nearest of 1, 1.15, 1.3 and 1.5 (the earlier on a tie); 1 for a non-positive or non-finite value.
[[nodiscard]] double sanitizeUiTextScale(double scale);
/// Trimmed, lower-cased "#rrggbb" colours ("#rgb" expanded), no duplicates, at most 20.
[[nodiscard]] std::vector<std::string> sanitizeCustomPalette(const std::vector<std::string>& colours);
/// `base` overlaid with the fields of `patch` (a map); each field that fails its test takes its default.
[[nodiscard]] ExportPrefs mergeExportPrefs(const ExportPrefs& base, const Value& patch);
[[nodiscard]] Value toValue(const ExportPrefs& prefs);

/// The ids among `ids` that name a shape or connector visible in the layer mode (the visible id
/// set of the geometry), in order.
[[nodiscard]] std::vector<std::string> keepVisibleIds(const Diagram& diagram,
                                                      const std::vector<std::string>& ids, LayerMode mode);

/// The selector of the shapes on the layers a mode shows. It remembers its last shapes list and
/// mode, so the result keeps its identity while neither changes; whoever draws or snaps (the
/// running editor) owns one.
class VisibleShapesSelector {
public:
  [[nodiscard]] std::shared_ptr<const std::vector<ShapePtr>> operator()(const DiagramPtr& diagram,
                                                                        LayerMode mode);

private:
  ShapeList source_;
  LayerMode mode_ = LayerMode::Both;
  std::shared_ptr<const std::vector<ShapePtr>> result_;
};

} // namespace lumbra
