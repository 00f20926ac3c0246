// The named actions of the editor store. Each is a plain record; `Store::dispatch` applies one
// through the single change step (see store.hpp).
#pragma once

#include "editor/state.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lumbra::action {

// History
struct Undo {};
struct Redo {};
struct CommitHistory {};
struct CancelHistory {};
struct BeginHistoryBatch {};
struct EndHistoryBatch {};
struct DiscardEmptyTextShape {
  std::string shapeId;
};

// Workspace and tabs
struct NewDiagram {};
struct LoadWorkspace {
  Workspace workspace;
  std::optional<std::string> filePath;
};
struct LoadDiagram {
  DiagramPtr diagram;
  std::optional<std::string> filePath;
};
/// Records a tabs entry; throws `Error` "A workspace must contain a tab." for an empty workspace.
struct ApplyWorkspace {
  Workspace workspace;
};
struct ApplyDiagram {
  DiagramPtr diagram;
};
struct SetTitle {
  std::string title;
};
struct OpenNewDiagramTab {};
struct DuplicateDiagramTab {
  std::string tabId;
};
struct SwitchDiagramTab {
  std::string tabId;
  bool keepExportReturn = false;
};
struct CloseDiagramTab {
  std::string tabId;
};
struct RenameDiagramTab {
  std::string tabId;
  std::string name;
};
struct ReorderDiagramTab {
  std::size_t fromIndex = 0;
  std::size_t toIndex = 0;
};
struct SetFilePath {
  std::optional<std::string> path;
};
struct SetDirty {
  bool dirty = false;
};
/// What a completed write saved: the workspace id, the revision and the very records written.
struct SavedRecord {
  std::string workspaceId;
  std::int64_t revision = 0;
  Workspace workspace;
};
struct MarkSaved {
  std::optional<SavedRecord> saved;
};
/// Set by the all-tabs export walk (null ends it).
struct SetExportReturnTab {
  std::optional<std::string> tabId;
};

// Diagram writes for the editing operations: they build the next diagram, then either record it
// (checkpoint, then write) or write it live as part of the pending gesture.
struct SetDiagramRecorded {
  DiagramPtr diagram;
};
struct SetDiagramLive {
  DiagramPtr diagram;
};
struct RegisterAssets {
  AssetMap assets;
};
/// Throws `Error` "Imported asset <key> conflicts with existing image data." before changing anything.
struct AddFragment {
  std::vector<ShapePtr> shapes;
  std::vector<ConnectorPtr> connectors;
  std::optional<AssetMap> assets;
};

// Editing operations. Patches are maps of file field names to file values; a null value removes
// the field. Bad values fail with the validation error naming the field.

// Adding
struct AddShape {
  ShapePtr shape;
};
struct AddShapes {
  std::vector<ShapePtr> shapes;
};
struct AddConnector {
  ConnectorPtr connector;
};
/// Swaps the listed items (with their descendants) for a regenerated piece.
struct ReplaceFragment {
  std::vector<std::string> ids;
  std::vector<ShapePtr> shapes;
  std::vector<ConnectorPtr> connectors;
};

// Updating one item or the selection (recorded)
struct UpdateShape {
  std::string id;
  Fields patch;
};
struct UpdateConnector {
  std::string id;
  Fields patch;
};
/// The inspector's style edit of the whole selection, as one undo step.
struct UpdateSelection {
  Fields stylePatch;
};
/// Typed position and size; absent parts keep the shape's value.
struct SetShapeBox {
  std::string id;
  std::optional<double> x, y, w, h;
};
struct ArrangeSelection {
  std::string command; // a command of geometry/arrange.hpp
  std::optional<double> gap;
};

// Updating live: part of the pending gesture, no checkpoint.
struct UpdateShapeLive {
  std::string id;
  Fields patch;
};
/// A plain merge without the text rules.
struct UpdateShapeLiveRaw {
  std::string id;
  Fields patch;
};
struct UpdateShapesLive {
  std::vector<std::pair<std::string, Fields>> patches;
};
struct UpdateConnectorLive {
  std::string id;
  Fields patch;
};
/// Copies exactly these shapes (the copy a modifier-drag leaves behind); the result holds the id maps.
struct DuplicateShapesLive {
  std::vector<std::string> ids;
};

// Structure
struct DeleteSelection {};
struct CopySelection {};
struct CutSelection {};
struct Paste {
  std::optional<Point> at;
};
/// Pastes clipboard text from outside (the page or the desktop): the fragment is validated first.
struct PasteText {
  std::string text;
  std::optional<Point> at;
};
/// Replaces the clipboard with an already validated fragment (a diagram embedded in a dropped or
/// pasted image) and pastes it, centred on `at` when given.
struct PasteFragment {
  Fragment fragment;
  std::optional<Point> at;
};
struct DuplicateSelection {};
struct GroupSelection {};
struct UngroupSelection {};
struct MakeContainer {
  std::string id;
};
struct AdoptIntoContainer {
  std::string id;
};
struct EncapsulateSelection {
  std::optional<std::string> frame; // none takes icons and images out of their frame
};
struct BringForward {};
struct SendBackward {};
struct BringToFront {};
struct SendToBack {};
enum class FlipAxis : std::uint8_t { Horizontal, Vertical };
struct FlipSelection {
  FlipAxis axis = FlipAxis::Horizontal;
};
enum class NudgeMode : std::uint8_t { Fixed, Estimate };
struct NudgeSelection {
  double dx = 0;
  double dy = 0;
  NudgeMode mode = NudgeMode::Fixed;
};

// Layers
struct SetShapeLayer {
  std::string id;
  Layer layer = Layer::Blueprint;
};
struct SetSelectionLayer {
  Layer layer = Layer::Blueprint;
};
struct PromoteSelection {};
struct DemoteSelection {};

// Tables
struct SetCellText {
  std::string shapeId;
  int row = 0;
  int col = 0;
  std::string text;
};
/// Cell fields by name: text, anchor, textColor, fontFamily, fontSize, fill (null removes).
struct SetCellPatch {
  std::string shapeId;
  int row = 0;
  int col = 0;
  Fields patch;
};
struct InsertTableRow {
  std::string shapeId;
  int index = 0;
};
struct InsertTableCol {
  std::string shapeId;
  int index = 0;
};
struct DeleteTableRow {
  std::string shapeId;
  int index = 0;
};
struct DeleteTableCol {
  std::string shapeId;
  int index = 0;
};

// Text: the result holds the number of replacements.
struct ReplaceTextAll {
  std::string find;
  std::string replacement;
  bool caseSensitive = false;
};

// View
struct SetZoom {
  double zoom = 1;
};
struct ZoomBy {
  double factor = 1;
  std::optional<Point> anchor;
};
struct SetPan {
  Point pan;
};
struct PanBy {
  double dx = 0;
  double dy = 0;
};
struct FitToContent {
  double viewWidth = 0;
  double viewHeight = 0;
};
struct ResetView {};

// Selection and editing
struct SetSelected {
  std::vector<std::string> ids;
};
struct ToggleSelected {
  std::string id;
};
struct AddToSelection {
  std::vector<std::string> ids;
};
struct SetFocusedGroup {
  std::optional<std::string> id;
};
struct SetEditingShapeId {
  std::optional<std::string> id;
};
struct SetEditingConnectorId {
  std::optional<std::string> id;
};
struct SetEditingCell {
  std::optional<CellRef> cell;
};
struct SetSelectedCell {
  std::optional<CellRef> cell;
};

// Layers
struct SetLayerMode {
  LayerMode mode = LayerMode::Both;
};
struct SetActiveLayer {
  Layer layer = Layer::Blueprint;
};
struct ToggleActiveLayer {};

// Tools
struct SetActiveTool {
  std::string key;
};
struct ToggleLock {};
struct BindHotkey {
  std::string key;
  HotkeyBinding binding;
};
struct ResetBindings {};
struct SetPenColor {
  std::string color;
};
struct SetPenWidth {
  double width = 3;
};

// Preferences
struct SetTheme {
  Theme theme = Theme::Dark;
};
struct ToggleTheme {};
struct SetUiTextScale {
  double scale = 1;
};
struct SetCanvasPaper {
  std::optional<std::string> paper;
};
struct SetCustomPalette {
  std::vector<std::string> colours;
};
struct SetShowDots {
  bool value = true;
};
struct SetShowGrid {
  bool value = false;
};
struct SetShowMeasurements {
  bool value = false;
};
struct SetExportPrefs {
  Value patch;
};
struct SetTipsEnabled {
  bool value = true;
};
struct SetActiveTipKey {
  std::optional<std::string> key;
};
struct SetSmartAnchorsGlobal {
  bool value = false;
};
struct SetSmartAnchorCountGlobal {
  double count = 8;
};
struct SetSnapEnabled {
  bool value = true;
};
struct ToggleSnapEnabled {};
struct SetShapeSnapEnabled {
  bool value = true;
};
struct SetGridSnapEnabled {
  bool value = true;
};
struct SetHasCompletedOnboarding {
  bool value = false;
};
struct SetLastStyles {
  Fields patch;
};
struct SetLastConnectorStyle {
  Fields patch;
};
struct ResetStyleDefaults {};
struct SetTabsBarHeight {
  double height = 22;
};
struct ToggleTabsBarCollapsed {};
struct SetRightDockOpen {
  bool value = false;
};
struct SetRightDockWidth {
  double width = 380;
};

// Libraries
struct RecordRecent {
  RecentEntry entry;
};
struct ClearRecent {};
struct AddToLibrary {
  std::string label;
  std::vector<std::string> ids;
};
struct RemoveFromLibrary {
  std::size_t index = 0;
};
struct TogglePinnedIconPack {
  std::string packId;
};

// Panels
struct ToggleMorePopover {};
struct SetMorePopoverOpen {
  bool value = false;
};
struct ToggleCmdk {};
struct SetCmdkOpen {
  bool value = false;
};
struct SetSaveDialogOpen {
  bool open = false;
  std::optional<std::string> format;
  bool selectionOnly = false;
};
struct SetFindOpen {
  bool value = false;
};
struct ToggleFind {};
struct ToggleLibraryPanel {};
struct SetLibraryPanelOpen {
  bool value = true;
};
struct OpenLegalDialog {
  std::string tab = "ip-complaints";
};
struct CloseLegalDialog {};
struct SetImportDialogOpen {
  bool value = false;
};
struct ToggleInspector {};
struct SetInspectorOpen {
  bool value = false;
};
struct ToggleInspectorSection {
  std::string name;
};
struct CloseAllOverlays {};

// Restore from recovery storage: the merged state replaces the current one (the history engine
// is reset), then subscribers see it.
struct Hydrate {
  EditorState state;
};
/// An empty change: subscribers are called with the same state (issued after a restore).
struct Touch {};

} // namespace lumbra::action

namespace lumbra {

// Every action but the first, as an X-macro: the variant, the constructors of `Action` and their
// single definitions in actions.cpp are all made from this one list.
// clang-format off
#define LUMBRA_OTHER_ACTIONS(X) \
  X(Redo) X(CommitHistory) X(CancelHistory) X(BeginHistoryBatch) X(EndHistoryBatch)                 \
  X(DiscardEmptyTextShape) X(NewDiagram) X(LoadWorkspace) X(LoadDiagram) X(ApplyWorkspace)          \
  X(ApplyDiagram) X(SetTitle) X(OpenNewDiagramTab) X(DuplicateDiagramTab) X(SwitchDiagramTab)       \
  X(CloseDiagramTab) X(RenameDiagramTab) X(ReorderDiagramTab) X(SetFilePath) X(SetDirty)            \
  X(MarkSaved) X(SetExportReturnTab) X(SetDiagramRecorded) X(SetDiagramLive) X(RegisterAssets)      \
  X(AddFragment) X(AddShape) X(AddShapes) X(AddConnector) X(ReplaceFragment) X(UpdateShape)         \
  X(UpdateConnector) X(UpdateSelection) X(SetShapeBox) X(ArrangeSelection) X(UpdateShapeLive)       \
  X(UpdateShapeLiveRaw) X(UpdateShapesLive) X(UpdateConnectorLive) X(DuplicateShapesLive)           \
  X(DeleteSelection) X(CopySelection) X(CutSelection) X(Paste) X(PasteText) X(PasteFragment)        \
  X(DuplicateSelection) X(GroupSelection) X(UngroupSelection) X(MakeContainer)                      \
  X(AdoptIntoContainer) X(EncapsulateSelection) X(BringForward) X(SendBackward) X(BringToFront)     \
  X(SendToBack) X(FlipSelection) X(NudgeSelection) X(SetShapeLayer) X(SetSelectionLayer)            \
  X(PromoteSelection) X(DemoteSelection) X(SetCellText) X(SetCellPatch) X(InsertTableRow)           \
  X(InsertTableCol) X(DeleteTableRow) X(DeleteTableCol) X(ReplaceTextAll) X(SetZoom) X(ZoomBy)      \
  X(SetPan) X(PanBy) X(FitToContent) X(ResetView) X(SetSelected) X(ToggleSelected)                  \
  X(AddToSelection) X(SetFocusedGroup) X(SetEditingShapeId) X(SetEditingConnectorId)                \
  X(SetEditingCell) X(SetSelectedCell) X(SetLayerMode) X(SetActiveLayer) X(ToggleActiveLayer)       \
  X(SetActiveTool) X(ToggleLock) X(BindHotkey) X(ResetBindings) X(SetPenColor) X(SetPenWidth)       \
  X(SetTheme) X(ToggleTheme) X(SetUiTextScale) X(SetCanvasPaper) X(SetCustomPalette) X(SetShowDots) \
  X(SetShowGrid) X(SetShowMeasurements) X(SetExportPrefs) X(SetTipsEnabled) X(SetActiveTipKey)      \
  X(SetSmartAnchorsGlobal) X(SetSmartAnchorCountGlobal) X(SetSnapEnabled) X(ToggleSnapEnabled)      \
  X(SetShapeSnapEnabled) X(SetGridSnapEnabled) X(SetHasCompletedOnboarding) X(SetLastStyles)        \
  X(SetLastConnectorStyle) X(ResetStyleDefaults) X(SetTabsBarHeight) X(ToggleTabsBarCollapsed)      \
  X(SetRightDockOpen) X(SetRightDockWidth) X(RecordRecent) X(ClearRecent) X(AddToLibrary)           \
  X(RemoveFromLibrary) X(TogglePinnedIconPack) X(ToggleMorePopover) X(SetMorePopoverOpen)           \
  X(ToggleCmdk) X(SetCmdkOpen) X(SetSaveDialogOpen) X(SetFindOpen) X(ToggleFind)                    \
  X(ToggleLibraryPanel) X(SetLibraryPanelOpen) X(OpenLegalDialog) X(CloseLegalDialog)               \
  X(SetImportDialogOpen) X(ToggleInspector) X(SetInspectorOpen) X(ToggleInspectorSection)           \
  X(CloseAllOverlays) X(Hydrate) X(Touch)
// clang-format on

#define LUMBRA_ACTION_ALTERNATIVE(name) , action::name
using ActionVariant = std::variant<action::Undo LUMBRA_OTHER_ACTIONS(LUMBRA_ACTION_ALTERNATIVE)>;
#undef LUMBRA_ACTION_ALTERNATIVE

/// One change for the store: a value of exactly one of the action types. A thin wrapper over the
/// variant whose construction, copy, move and destruction are compiled once, in actions.cpp: with
/// 140 alternatives, letting every file that makes an action instantiate them cost most of the
/// project's compile time.
class Action {
public:
  Action(action::Undo a);
#define LUMBRA_ACTION_CONSTRUCTOR(name) Action(action::name a);
  LUMBRA_OTHER_ACTIONS(LUMBRA_ACTION_CONSTRUCTOR)
#undef LUMBRA_ACTION_CONSTRUCTOR
  Action(const Action& other);
  Action(Action&& other) noexcept;
  Action& operator=(const Action& other);
  Action& operator=(Action&& other) noexcept;
  ~Action();

  [[nodiscard]] const ActionVariant& variant() const { return value_; }

private:
  ActionVariant value_;
};

} // namespace lumbra
