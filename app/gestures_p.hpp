// Internal: the state of one page's gesture machine and the steps its parts share. The parts live
// in gestures.cpp (presses, moves, releases, selection, moving, panning, keys and timers),
// gestures_draw.cpp (resizing, rotating, drawing shapes, pen, freeform, laser, double click and
// text editing), gestures_connect.cpp (connectors), gestures_clipboard.cpp (clipboard, drops and the
// context menu) and gestures_overlay.cpp (what the page draws for them).
#pragma once

#include "app/canvas_hits.hpp"
#include "app/gestures.hpp"
#include "editor/snapping.hpp"

#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace lumbra {

enum class GestureKind : std::uint8_t {
  Idle,
  Panning,
  Pinching,
  Marquee,
  Dragging,
  TranslateConnector,
  Resizing,
  ResizingMulti,
  Rotating,
  CreatingShape,
  CreatingConnector,
  DragEndpoint,
  DragWaypoint,
  CreateWaypoint,
  DraggingConnectorLabel,
  Pen,
  Freeform,
  Laser,
};
[[nodiscard]] std::string_view toString(GestureKind k);

/// A connector's parts that follow a moved selection, as they were at the press.
struct ConnectorPart {
  std::string id;
  std::optional<Point> from, to;               // free ends that move
  std::optional<std::vector<Point>> waypoints; // waypoints that move
};

struct Gesture {
  GestureKind kind = GestureKind::Idle;
  int pointerId = 0;
  bool primary = false; // held by the primary button (auto-pan, modifier re-runs)
  Point startScreen, startCanvas;
  bool moved = false;
  std::string workspaceId, tabId; // the document the gesture began on

  // panning and pinching
  Point panStart;
  double zoomStart = 1;
  Point fingerA, fingerB;
  bool rightPress = false; // a right press: a release without moving opens the context menu

  // marquee
  bool additive = false;
  std::vector<std::string> selectionAtStart;

  // dragging, translate-connector
  std::vector<ShapePtr> startShapes; // the moving shapes as they were at the press
  std::vector<ConnectorPart> parts;
  bool duplicated = false;
  std::optional<std::string> pressedId; // what the press stood for (the click rule on release)
  Box startVisual;                      // union of the moving shapes' visual boxes
  Point startTopLeft;                   // top-left of the union of their plain boxes
  std::optional<SnapIndex> targets;     // built on the first real move

  // resizing
  Handle handle = Handle::SE;
  ShapePtr startShape;
  std::vector<ShapePtr> members; // descendants (one shape) or the selection (several)
  Box startBox;                  // the shape's box, or the selection's union
  std::optional<Box> containerMinimum;

  // rotating
  Point centre;
  double startRotation = 0, startAngle = 0;

  // creating a shape
  std::string tool;
  Point snappedStart;

  // creating a connector
  ShapePtr fromShape;
  std::optional<Anchor> fromAnchor; // an explicit port, when the start was one
  bool fromAuto = false;            // started from a shape with the anchor "auto" (Space + press)
  Point fromPoint;
  std::string connectorTool; // "select", "line" or "arrow"
  bool clickMode = false;
  bool portClick = false;

  // editing a connector
  std::string connectorId;
  ConnectorPtr startConnector;
  bool fromSide = true;
  std::size_t index = 0;
  std::vector<Point> routeStart; // segment drags of orthogonal routes
  bool segmentMode = false;
  bool committed = false;
  double labelStart = 0.5;

  // pen and freeform
  std::vector<Point> points;
};

/// What the overlay shows for the current gesture.
struct Preview {
  std::optional<Box> createRect;
  std::string createTool;
  std::optional<Point> lineFrom, lineTo;
  ShapePtr lineTarget;
  std::optional<CapturedAnchor> dwelling, armed;
  std::optional<Box> marquee;
  std::vector<std::string> caught;
  SnapGuides guides;
  std::vector<SnapHint> hints;
  std::vector<ShapePtr> dropTargets;
  std::vector<ShapePtr> portShapes;
  std::vector<Point> trail;
};

struct LaserPoint {
  Point at;
  std::int64_t time = 0;
};

struct MenuState {
  Point at;       // canvas-element pixels
  Point canvasAt; // diagram units
  std::optional<std::string> target;
  std::optional<CellIndex> cell;
  std::vector<std::pair<std::string, std::string>> entries; // id, label ("-" ids are separators)
};

struct CanvasGestures::Impl {
  explicit Impl(GestureServices services) : svc(std::move(services)) {}

  GestureServices svc;
  Gesture g;
  Preview preview;
  Modifiers mods; // as last seen (events and key tracking)
  bool spaceHeld = false;
  Point lastScreen; // the last pointer position over the canvas
  bool hasPointer = false;
  std::int64_t lastPressAt = -1'000'000;
  Point lastPressScreen;
  int pressCount = 0;
  std::unordered_map<int, Point> touches;
  Host::TimerId longPress = 0, autoPan = 0, laserTimer = 0, dwellTimer = 0;
  std::int64_t autoPanAt = 0;
  std::deque<LaserPoint> laser;
  AnchorLatch latch;
  std::optional<MenuState> menu;
  std::optional<std::string> freshTextId; // a text shape made by the text tool, discarded when left empty
  std::string hoverCursor = "default";
  HistoryList pastAtStart, futureAtStart; // an undo or redo during a gesture ends it

  // ---- common ----------------------------------------------------------------------------------
  [[nodiscard]] const EditorState& state() const { return *svc.store.state(); }
  [[nodiscard]] ViewGeometry view() const { return svc.view(); }
  [[nodiscard]] double zoom() const { return state().zoom; }
  [[nodiscard]] Point toCanvas(Point screen) const;
  [[nodiscard]] CanvasHits hits() const { return CanvasHits(svc.scene, state().layerMode, zoom()); }
  [[nodiscard]] std::string activeTool() const; // the tool of the active key
  [[nodiscard]] bool isSelected(const std::string& id) const;
  [[nodiscard]] std::vector<std::string> selection() const { return *state().selectedIds; }
  [[nodiscard]] bool moved(Point canvas) const; // left the 3/zoom square around the press
  [[nodiscard]] SnapOptions snapOptions() const;
  [[nodiscard]] SnapIndex buildTargets(const IdSet& moving) const;
  void dispatch(const Action& a) { svc.store.dispatch(a); }
  void tip(std::optional<std::string> key);
  void returnToSelect();
  void reset();                               // back to idle without touching the document
  void cancel();                              // Escape and pointer cancel: the diagram as it was at the press
  void finish(bool changed);                  // commit or cancel the live writes
  [[nodiscard]] bool documentChanged() const; // another tab or workspace since the press
  void begin(GestureKind kind, const PointerInput& e, Point canvas);
  void startAutoPan();
  void autoPanStep();
  void stopTimers();

  // ---- gestures.cpp ----------------------------------------------------------------------------
  void down(const PointerInput& e);
  void move(const PointerInput& e);
  void up(const PointerInput& e);
  void moveStep(); // re-runs the current gesture at the last pointer position
  void selectPress(const PointerInput& e, Point p);
  void shapePress(const PointerInput& e, Point p, const ShapePtr& target);
  void connectorPress(const PointerInput& e, Point p, const ConnectorPtr& c);
  void startDrag(const PointerInput& e, Point p, std::optional<std::string> pressed);
  void dragMove(Point p);
  void dragRelease();
  void marqueeMove(Point p);
  void marqueeRelease();
  void touchDown(const PointerInput& e);
  void pinchMove();
  void longPressFired(Point screen);

  // ---- gestures_draw.cpp -----------------------------------------------------------------------
  [[nodiscard]] std::optional<Handle> resizeHandleAt(Point p, const ShapePtr& s, const Box& box) const;
  [[nodiscard]] bool rotationHandleAt(Point p, const Shape& s) const;
  void startResize(const PointerInput& e, Point p, const ShapePtr& s, Handle h);
  void startResizeMulti(const PointerInput& e, Point p, Handle h);
  void resizeMove(Point p);
  void resizeRelease();
  void startRotate(const PointerInput& e, Point p, const ShapePtr& s);
  void rotateMove(Point p);
  void startCreateShape(const PointerInput& e, Point p, const std::string& tool);
  void createShapeMove(Point p);
  void createShapeRelease(Point p);
  void penMove(Point p);
  void penRelease();
  void freeformRelease(Point p);
  void laserAdd(Point p);
  void laserTick();
  void doubleClick(Point screen, const Modifiers& m);
  void openEditorFor(const Shape& s, Point p);
  /// A text shape at a point (auto-sized) or in a box, with its inline editor open.
  void addTextAt(Point p, std::optional<Box> box, std::optional<double> fontSize = std::nullopt);
  void textEdit(bool commit, std::string_view text);

  // ---- gestures_connect.cpp --------------------------------------------------------------------
  [[nodiscard]] std::optional<CapturedAnchor> captureAt(Point p, double distancePx,
                                                        const std::string& skipShape = {}) const;
  void startConnector(const PointerInput& e, Point p, const std::string& tool);
  void startConnectorFrom(const PointerInput& e, Point p, const ShapePtr& from, std::optional<Anchor> anchor,
                          bool portClick, const std::string& tool);
  void connectorMove(Point p);
  void connectorRelease(Point p);
  struct EndTarget {
    ShapePtr shape;
    std::optional<Anchor> anchor;
    Point point;
  };
  [[nodiscard]] EndTarget endTargetAt(Point p, bool atRelease, const std::string& startShape = {});
  void startEndpoint(const PointerInput& e, Point p, const ConnectorPtr& c, bool fromSide);
  void endpointMove(Point p);
  void startWaypoint(const PointerInput& e, Point p, const ConnectorPtr& c, std::size_t index);
  void waypointMove(Point p);
  void startCreateWaypoint(const PointerInput& e, Point p, const ConnectorPtr& c,
                           std::optional<std::size_t> segment);
  void createWaypointMove(Point p);
  void startLabelDrag(const PointerInput& e, Point p, const ConnectorPtr& c);
  void labelMove(Point p);
  void startTranslateConnector(const PointerInput& e, Point p, const ConnectorPtr& c);
  void translateMove(Point p);
  [[nodiscard]] bool removeWaypointAt(Point p);
  void dwellTick();

  // ---- gestures_clipboard.cpp ------------------------------------------------------------------
  void openMenu(Point screen);
  std::optional<std::string> runMenuEntry(const std::string& id, bool* known);
  std::optional<std::string> copy(bool cut);
  void paste(std::string_view text, const std::vector<ImageFile>& files, std::optional<Point> at,
             bool drop = false);
  bool placeImage(const ImageFile& file, Point centre, bool drop);

  // ---- gestures_overlay.cpp --------------------------------------------------------------------
  [[nodiscard]] std::vector<CanvasFragment> overlay(const ViewGeometry& view) const;
  [[nodiscard]] std::string cursor() const;
  [[nodiscard]] nlohmann::json editorField() const;
};

/// The file value of a connector end (what connector patches carry).
[[nodiscard]] Value endpointValue(const Endpoint& end);
/// A free end at a point; an end attached to a shape with an anchor (none: "auto").
[[nodiscard]] Endpoint freeEndAt(Point p);
[[nodiscard]] Endpoint attachedEnd(const std::string& shapeId, const std::optional<Anchor>& anchor);
/// A list of points as the file value of `waypoints`.
[[nodiscard]] Value waypointsValue(const std::vector<Point>& points);
/// The number of a file value field.
[[nodiscard]] Fields positionPatch(double x, double y);

} // namespace lumbra
