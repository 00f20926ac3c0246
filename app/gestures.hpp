// The canvas gestures of one page: pointer, touch, wheel-free keyboard modifiers, double clicks,
// the clipboard and drops turned into store actions. Exactly one gesture is current at a time
// (selecting, moving, resizing, rotating, drawing, connecting, panning …); every gesture writes live
// updates and ends in one history step, and Escape or a cancelled pointer restores the diagram as
// it was at the press. What a gesture shows while it runs (handles, previews, guides, hints, the
// marquee, trails) is the overlay: keyed SVG fragments the page draws above the diagram.
#pragma once

#include "app/canvas_view.hpp"
#include "app/commands.hpp"
#include "app/host.hpp"
#include "editor/store.hpp"
#include "persistence/image_file.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

// Interaction distances in screen pixels (divided by the zoom where they apply to the diagram).
inline constexpr double kDragThresholdPx = 3;
inline constexpr int kDoubleClickMs = 500;
inline constexpr double kDoubleClickPx = 6;
inline constexpr int kLongPressMs = 500;
inline constexpr double kLongPressSlopPx = 6;
inline constexpr double kResizeHandlePx = 6;
inline constexpr double kRotationHandleOffsetPx = 22;
inline constexpr double kRotationHandlePx = 7;
inline constexpr double kSmallestShape = 4;
inline constexpr double kAutoPanEdgePx = 48;
inline constexpr double kAutoPanSpeed = 600; // screen pixels per second at the edge
inline constexpr int kAutoPanFrameMs = 16;
inline constexpr int kFreeformMaxPoints = 8192;
inline constexpr double kFreeformTolerancePx = 0.65;
inline constexpr int kLaserLifetimeMs = 700;
inline constexpr double kPenPadding = 4;
inline constexpr double kPastedImageWidth = 480;
inline constexpr double kRotationStep = 15;
inline constexpr double kEndPortsRadiusPx = 48;
inline constexpr double kSegmentSnapPx = 6;
inline constexpr double kTextToolFontSize = 28;

struct Modifiers {
  bool shift = false, alt = false, ctrl = false, meta = false;
  [[nodiscard]] bool mod() const { return ctrl || meta; }
  bool operator==(const Modifiers&) const = default;
};

struct PointerInput {
  enum class Phase : std::uint8_t { Down, Move, Up, Cancel };
  Phase phase = Phase::Move;
  Point at; // canvas-element pixels
  int button = 0;
  int buttons = 0;
  int pointerId = 1;
  std::string pointerType = "mouse"; // "mouse", "pen" or "touch"
  Modifiers mods;
};

/// What the gestures use from the editor around them.
struct GestureServices {
  Store& store;
  /// The canvas scene, current as of the start of each input (the editor publishes after every
  /// message and timer).
  const CanvasScene& scene;
  Host& host;
  /// This page's canvas size with the store's zoom and pan.
  std::function<ViewGeometry()> view;
  /// Called after a timer of the gestures changed something (the editor publishes).
  std::function<void()> changed;
  /// A random number in [0, 1) (seeds of new shapes).
  std::function<double()> random;
  /// Sends a message to this page ("commitInlineEdit", "openIconPicker").
  std::function<void(const nlohmann::json&)> push;
  /// Shows a blocking message on every page.
  std::function<void(const std::string&)> alert;
  /// Runs a command of the command table by id ("select-all"); false when it did not run.
  std::function<bool(std::string_view)> runCommand;
  /// Inserts the diagram an exported image carries at a diagram point; false when it carries none
  /// (the image is then placed as a picture). May be empty.
  std::function<bool(const ImageFile&, Point)> insertDiagramFromImage;
};

class CanvasGestures {
public:
  explicit CanvasGestures(GestureServices services);
  ~CanvasGestures();
  CanvasGestures(const CanvasGestures&) = delete;
  CanvasGestures& operator=(const CanvasGestures&) = delete;

  void pointer(const PointerInput& e);
  void doubleClick(Point at, const Modifiers& mods);
  /// A key going down or up. Escape cancels the current gesture; Shift, Alt, Control and Meta
  /// re-run the move step; Space is tracked (space-drag pans). True when the key was used here
  /// (the command table then leaves it alone).
  bool key(const KeyInput& key, bool down);
  /// The window lost focus: modifiers are forgotten and auto-pan stops.
  void blur();

  /// The page's inline editor finished: the text goes to the edited shape, label or cell.
  void textEdit(bool commit, std::string_view text);

  /// Copy or cut of the selection; the text for the system clipboard, or nothing when nothing
  /// was copied.
  std::optional<std::string> copy(bool cut);
  /// A paste: picture files first, then clipboard text, then the editor's own clipboard.
  void paste(std::string_view text, const std::vector<ImageFile>& files);
  /// A drop at a canvas-element point: picture files, or clipboard text.
  void drop(Point at, std::string_view text, const std::vector<ImageFile>& files);

  /// Runs an entry of the open context menu (false for an unknown entry or no menu); the text for
  /// the system clipboard when the entry copied.
  std::optional<std::string> runMenuEntry(const std::string& id, bool* known = nullptr);
  void closeMenu();
  /// Opens the context menu at a canvas-element point, as a right click there does.
  void openMenu(Point at);

  /// The overlay fragments for this page: keys "overlay:…" under "layer:overlay".
  [[nodiscard]] std::vector<CanvasFragment> overlay(const ViewGeometry& view) const;
  /// This page's gesture fields of the state: cursor, context menu, inline editor, tool hint.
  [[nodiscard]] nlohmann::json stateFields(const ViewGeometry& view) const;

  /// The current gesture kind ("idle", "dragging", "marquee" …).
  [[nodiscard]] std::string_view kind() const;

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

} // namespace lumbra
