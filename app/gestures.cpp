/*
 * Turns pointer, touch and key input on the canvas into editing gestures. A press in `down` picks
 * a gesture kind from the button, the active tool and what lies under the pointer; `selectPress`
 * ranks labels, connector handles, rotation and resize handles, ports, shapes, connectors and then
 * the empty canvas. `begin` records the start state in `g`. Later moves go through `moveStep` to a
 * handler per kind, which dispatches live store updates and fills `preview`. A release ends the
 * gesture through `finish` or `cancel`, which commit or cancel the history step, and a gesture
 * ends without change when the tab, workspace or undo stacks moved since `begin`. `CanvasGestures`
 * forwards each public call to `Impl`, which holds host timer ids that are zeroed when idle.
 */
#include "app/gestures.hpp"

#include "app/gestures_p.hpp"
#include "geometry/point_math.hpp"
#include "model/validation.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace lumbra {

// ---- small shared helpers -----------------------------------------------------------------------

std::string_view toString(GestureKind k) {
  // Gives each kind a lowercase, hyphenated name; `kind()` at the end of this file returns it.
  switch (k) {
  case GestureKind::Idle: return "idle";
  case GestureKind::Panning: return "panning";
  case GestureKind::Pinching: return "pinching";
  case GestureKind::Marquee: return "marquee";
  case GestureKind::Dragging: return "dragging";
  case GestureKind::TranslateConnector: return "translate-connector";
  case GestureKind::Resizing: return "resizing";
  case GestureKind::ResizingMulti: return "resizing-multi";
  case GestureKind::Rotating: return "rotating";
  case GestureKind::CreatingShape: return "creating-shape";
  case GestureKind::CreatingConnector: return "creating-connector";
  case GestureKind::DragEndpoint: return "drag-endpoint";
  case GestureKind::DragWaypoint: return "drag-waypoint";
  case GestureKind::CreateWaypoint: return "create-waypoint";
  case GestureKind::DraggingConnectorLabel: return "dragging-connector-label";
  case GestureKind::Pen: return "pen";
  case GestureKind::Freeform: return "freeform";
  case GestureKind::Laser: return "laser";
  }
  // Reached only for a value outside the listed enumerators, such as one cast from an integer.
  return "idle";
}

// Builds a throwaway connector with both ends set to `end`, serialises it with `toValue` and takes
// its "from" field, so the value uses exactly the model's own encoding of an end.
Value endpointValue(const Endpoint& end) {
  // The model writes ends as part of a connector record; take the field from there.
  Connector c;
  c.from = end;
  c.to = end;
  const Value record = toValue(c);
  const Value* from = record.find("from");
  assert(from && "a connector record carries its ends");
  return *from;
}

// A free end at `p` with no stored anchor and the remaining endpoint fields left at their
// defaults.
Endpoint freeEndAt(Point p) { return Endpoint{FreeEnd{p, std::nullopt}, {}}; }

// The end starts with the "auto" anchor; a given anchor replaces it in its stored form.
Endpoint attachedEnd(const std::string& shapeId, const std::optional<Anchor>& anchor) {
  ShapeEnd end{shapeId, std::string("auto")};
  if (anchor) end.anchor = storedAnchor(*anchor);
  return Endpoint{std::move(end), {}};
}

Value waypointsValue(const std::vector<Point>& points) { return pointsValue(points); }

// The patch `dragMove` sends per shape through `UpdateShapesLive`: absolute x and y, not offsets.
Fields positionPatch(double x, double y) {
  Fields f;
  f.emplace_back("x", Value(x));
  f.emplace_back("y", Value(y));
  return f;
}

namespace {

// Kinds in which the pointer drags a live preview. A connector being created counts only when
// dragged; in click mode its points come from separate presses. `key()` uses this to redo the step
// when modifiers change, and `autoPans` builds on it.
bool dragLike(const Gesture& g) {
  switch (g.kind) {
  case GestureKind::Dragging:
  case GestureKind::TranslateConnector:
  case GestureKind::Resizing:
  case GestureKind::ResizingMulti:
  case GestureKind::CreatingShape:
  case GestureKind::Marquee:
  case GestureKind::DragEndpoint:
  case GestureKind::DragWaypoint:
  case GestureKind::CreateWaypoint:
  case GestureKind::DraggingConnectorLabel:
  case GestureKind::Rotating: return true;
  case GestureKind::CreatingConnector: return !g.clickMode;
  default: return false;
  }
}

// Gestures whose preview follows the pointer over the edge zone (auto-pan).
bool autoPans(const Gesture& g) {
  // Rotation and label drags react to modifiers but do not pan the view at the edge.
  return dragLike(g) && g.kind != GestureKind::Rotating && g.kind != GestureKind::DraggingConnectorLabel;
}

// Any tool name outside this list counts as a shape tool, so `down` starts creating a shape with
// it.
bool isShapeTool(std::string_view tool) {
  return tool != "select" && tool != "line" && tool != "arrow" && tool != "pen" && tool != "freeform" &&
         tool != "laser";
}

} // namespace

// ---- common steps ---------------------------------------------------------------------------------

Point CanvasGestures::Impl::toCanvas(Point screen) const {
  // Uses the current pan and zoom, so the same screen point maps elsewhere after a pan or zoom.
  const EditorState& s = state();
  return elementToCanvas(screen, View{s.pan, s.zoom});
}

// `activeTool` in the state is a key into the hotkey bindings; the tool is the binding's `tool`,
// and an unbound key falls back to "select".
std::string CanvasGestures::Impl::activeTool() const {
  const EditorState& s = state();
  const auto& bindings = *s.prefs.hotkeyBindings;
  if (auto b = bindings.find(s.activeTool); b != bindings.end()) return b->second.tool;
  return "select";
}

// A linear search over the selected ids.
bool CanvasGestures::Impl::isSelected(const std::string& id) const {
  const auto& ids = *state().selectedIds;
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The threshold is in screen pixels and is divided by zoom to compare canvas distances. At zoom 2
// the canvas limit is half the pixel threshold. Each axis is checked on its own, so a move must
// exceed the limit on one axis.
bool CanvasGestures::Impl::moved(Point p) const {
  const double limit = kDragThresholdPx / zoom();
  return std::abs(p.x - g.startCanvas.x) > limit || std::abs(p.y - g.startCanvas.y) > limit;
}

// Holding Alt turns off both shape and grid snapping for this step.
SnapOptions CanvasGestures::Impl::snapOptions() const {
  SnapOptions o;
  o.shape = state().prefs.shapeSnapEnabled && !mods.alt;
  o.grid = state().prefs.gridSnapEnabled && !mods.alt;
  return o;
}

// The search box is the visible area grown by one view width and height on each side: seen {0, 0,
// 800, 600} gives {-800, -600, 2400, 1800}. `dragMove` builds this once per drag and keeps it in
// `g.targets`.
SnapIndex CanvasGestures::Impl::buildTargets(const IdSet& moving) const {
  // What the user sees, with a margin of the view's size around it.
  const Box seen = visibleArea(view());
  const Box area{seen.x - seen.w, seen.y - seen.h, seen.w * 3, seen.h * 3};
  const std::vector<ShapePtr> near = hits().shapesIn(area);
  std::vector<SnapTarget> targets;
  for (const ShapePtr& s : snapTargets(near, svc.scene.lookup(), moving)) targets.push_back(snapTargetOf(*s));
  return SnapIndex(std::move(targets));
}

// Dispatches only when the key differs, so repeated steps send no redundant actions.
void CanvasGestures::Impl::tip(std::optional<std::string> key) {
  if (state().activeTipKey != key) dispatch(action::SetActiveTipKey{std::move(key)});
}

// Without tool lock, the active tool binding goes back to "1" after a tool finishes.
void CanvasGestures::Impl::returnToSelect() {
  if (!state().toolLock && state().activeTool != "1") dispatch(action::SetActiveTool{"1"});
}

// Cancels only the auto-pan and dwell timers and zeroes them; the long-press and laser timers are
// handled elsewhere, including the destructor.
void CanvasGestures::Impl::stopTimers() {
  for (Host::TimerId* t : {&autoPan, &dwellTimer}) {
    if (*t) svc.host.cancelTimer(*t);
    *t = 0;
  }
}

// Leaves history alone: callers cancel or commit the history step before calling this.
void CanvasGestures::Impl::reset() {
  g = Gesture{};
  preview = Preview{};
  latch.reset();
  stopTimers();
  tip(std::nullopt);
}

// Compares against the workspace and tab recorded by `begin`.
bool CanvasGestures::Impl::documentChanged() const {
  const EditorState& s = state();
  return s.workspaceId != g.workspaceId || s.activeTabId != g.tabId;
}

// When still on the same document, the history step is cancelled, which drops the live updates. If
// a Mod-drag made copies, the selection goes back to what it was before, since `dragMove` moved it
// onto the copies. On another document the history step is not touched and the gesture only
// resets.
void CanvasGestures::Impl::cancel() {
  if (g.kind == GestureKind::Idle) return;
  if (!documentChanged()) {
    dispatch(action::CancelHistory{});
    if (g.duplicated) dispatch(action::SetSelected{g.selectionAtStart});
  }
  reset();
}

// An unchanged gesture cancels its step instead of committing it, so a click leaves no empty undo
// entry.
void CanvasGestures::Impl::finish(bool changed) {
  if (documentChanged()) {
    reset();
    return;
  }
  dispatch(changed ? Action(action::CommitHistory{}) : Action(action::CancelHistory{}));
  reset();
}

// Clears any earlier gesture and preview, then records the pointer, whether it is the primary
// button, the start points, the document and selection. It also stores the undo and redo stacks,
// so `moveStep` and `up` notice an undo, redo or other commit made while the gesture runs.
void CanvasGestures::Impl::begin(GestureKind kind, const PointerInput& e, Point canvas) {
  g = Gesture{};
  preview = Preview{};
  g.kind = kind;
  g.pointerId = e.pointerId;
  g.primary = e.button == 0;
  g.startScreen = e.at;
  g.startCanvas = canvas;
  g.workspaceId = state().workspaceId;
  g.tabId = state().activeTabId;
  g.selectionAtStart = selection();
  pastAtStart = state().past;
  futureAtStart = state().future;
}

// ---- presses --------------------------------------------------------------------------------------

void CanvasGestures::Impl::down(const PointerInput& e) {
  // Recorded before any early return, so `paste` later knows where the pointer was.
  lastScreen = e.at;
  hasPointer = true;
  mods = e.mods;
  const Point p = toCanvas(e.at);
  // A second finger turns the press into a pinch. For a single finger, a long-press timer starts
  // and replaces any earlier one; its callback zeroes the id before it fires.
  if (e.pointerType == "touch") {
    touches[e.pointerId] = e.at;
    if (touches.size() >= 2) {
      touchDown(e);
      return;
    }
    if (longPress) svc.host.cancelTimer(longPress);
    const Point at = e.at;
    longPress = svc.host.startTimer(kLongPressMs, [this, at] {
      longPress = 0;
      longPressFired(at);
    });
  }
  // Any press closes an open context menu; only a right press is then handled further, so that it
  // can open the menu again.
  if (menu) {
    menu.reset();
    if (e.button != 2) return;
  }
  // Buttons other than 0, 1 and 2 are ignored, but only after an open menu has been closed.
  if (e.button < 0 || e.button > 2) return;
  // Press counting: a press within 500 ms and 6 pixels of the previous one counts on.
  const std::int64_t now = svc.host.now();
  if (now - lastPressAt <= kDoubleClickMs && std::abs(e.at.x - lastPressScreen.x) <= kDoubleClickPx &&
      std::abs(e.at.y - lastPressScreen.y) <= kDoubleClickPx)
    ++pressCount;
  else
    pressCount = 1;
  // The press time and place are updated even when the press is ignored further on.
  lastPressAt = now;
  lastPressScreen = e.at;

  // In click mode each primary press places the next connector point. A double press when the
  // connector was started from a port cancels it. This runs before the idle check because the
  // gesture is still running.
  if (g.kind == GestureKind::CreatingConnector && g.clickMode) {
    if (e.button != 0) return;
    if (pressCount >= 2 && g.portClick)
      cancel();
    else
      connectorRelease(p);
    return;
  }
  if (g.kind != GestureKind::Idle) return; // a second button during a gesture

  // An open inline editor takes its text first.
  const EditorState& s = state();
  const auto& lookup = svc.scene.lookup();
  // Each editing id counts only while its item still exists in the scene.
  const bool editingShape = s.editingShapeId && lookup.contains(*s.editingShapeId);
  const bool editingCell = s.editingCell && lookup.contains(s.editingCell->shapeId);
  const bool editingLabel = s.editingConnectorId && hits().connector(*s.editingConnectorId);
  // A press during inline editing commits the text and starts no gesture. A plain primary press on
  // empty canvas also clears the selection and closes overlays.
  if (editingShape || editingCell || editingLabel) {
    svc.push({{"type", "commitInlineEdit"}});
    if (e.button == 0 && !e.mods.shift && !hits().shapeAt(p) &&
        !hits().connectorAt(p, kConnectorHitLoosePx)) {
      dispatch(action::SetSelected{});
      dispatch(action::CloseAllOverlays{});
    }
    return;
  }
  // Clears editing ids whose items no longer exist.
  if (s.editingShapeId) dispatch(action::SetEditingShapeId{std::nullopt});
  if (s.editingConnectorId) dispatch(action::SetEditingConnectorId{std::nullopt});
  if (s.editingCell) dispatch(action::SetEditingCell{std::nullopt});

  // A right press removes a waypoint under the pointer, if there is one. Otherwise it pans, marked
  // `rightPress` so that a release without movement opens the menu in `up`.
  if (e.button == 2) {
    if (removeWaypointAt(p)) return;
    begin(GestureKind::Panning, e, p);
    g.panStart = state().pan;
    g.rightPress = true;
    return;
  }
  const std::string tool = activeTool();
  // The middle button pans, and so does any press while Space is held with the select tool. The
  // exception is Space with a primary press on a shape that is already selected, which starts a
  // connector from that shape.
  if (e.button == 1 || (spaceHeld && tool == "select")) {
    if (spaceHeld && e.button == 0) {
      const CanvasHits h = hits();
      const ShapePtr target = h.pressTarget(h.shapeAt(p), s.focusedGroupId, e.mods.alt);
      if (target && isSelected(target->id)) {
        startConnectorFrom(e, p, target, std::nullopt, false, "select");
        return;
      }
    }
    begin(GestureKind::Panning, e, p);
    g.panStart = state().pan;
    return;
  }
  if (e.button != 0) return;
  if (tool == "select")
    selectPress(e, p);
  else if (tool == "line" || tool == "arrow")
    startConnector(e, p, tool);
  else if (tool == "pen" || tool == "freeform") {
    // The trail starts with the press point; `preview.trail` shows a copy of `g.points`.
    begin(tool == "pen" ? GestureKind::Pen : GestureKind::Freeform, e, p);
    g.points.push_back(p);
    preview.trail = g.points;
  } else if (tool == "laser") {
    begin(GestureKind::Laser, e, p);
    laserAdd(p);
  } else if (isShapeTool(tool)) {
    startCreateShape(e, p, tool);
  }
}

// Gathers the selected shapes that are visible in the current layer mode and the selected
// connectors. It then probes every handle before choosing, in the numbered order below, which
// gesture the press starts.
void CanvasGestures::Impl::selectPress(const PointerInput& e, Point p) {
  const EditorState& s = state();
  const CanvasHits h = hits();
  const auto& lookup = svc.scene.lookup();
  const double z = zoom();
  const bool plain = !e.mods.shift && !e.mods.mod() && !e.mods.alt;
  std::vector<ShapePtr> selectedShapes;
  std::vector<ConnectorPtr> selectedConnectors;
  for (const auto& id : *s.selectedIds) {
    if (auto shape = h.shape(id)) {
      if (shapeVisible(*shape, s.layerMode)) selectedShapes.push_back(shape);
    } else if (auto c = h.connector(id)) {
      selectedConnectors.push_back(c);
    }
  }

  // What handles lie under the pointer (they win over a connector label).
  std::optional<std::pair<ConnectorPtr, ConnectorHandle>> connectorHandle;
  // The first selected connector with a handle under the pointer wins; later connectors are not
  // checked.
  for (const auto& c : selectedConnectors)
    if (auto handle = connectorHandleAt(p, *c, lookup, z)) {
      connectorHandle.emplace(c, *handle);
      break;
    }
  std::optional<Handle> resizeHandle;
  bool rotation = false;
  // One shape offers rotation and resize handles on its own box. Several shapes offer only resize
  // handles on a union that starts from the first shape's unrotated box and adds each rotated
  // bounding box.
  if (selectedShapes.size() == 1) {
    const ShapePtr& only = selectedShapes.front();
    rotation = rotationHandleAt(p, *only);
    resizeHandle = resizeHandleAt(p, only, boxOf(*only));
  } else if (selectedShapes.size() > 1) {
    Box all = boxOf(*selectedShapes.front());
    for (const auto& sh : selectedShapes) all = unionBox(all, rotatedBoundingBox(*sh));
    resizeHandle = resizeHandleAt(p, nullptr, all);
  }
  std::optional<CapturedAnchor> port;
  // Ports are probed only for plain presses (no Shift, Mod or Alt) and for at most 64 selected
  // shapes. `smartCount` gives each shape its smart port count, or 0 when it wants none.
  if (plain && !selectedShapes.empty() && selectedShapes.size() <= 64) {
    AnchorCaptureOptions o;
    o.distancePx = kResizeHandlePx;
    o.smallShapeMinimum = false;
    const bool global = s.prefs.smartAnchorsGlobal;
    const int count = s.prefs.smartAnchorCountGlobal;
    o.smartCount = [&lookup, global, count](const Shape& sh) {
      return smartPortsWanted(sh, lookup, global) ? smartPortCount(sh, count) : 0;
    };
    port = captureAnchor(p, std::vector<ShapePtr>(selectedShapes), lookup, z, o);
  }

  // 1. A connector label.
  if (!e.mods.alt && !connectorHandle && !resizeHandle && !port) {
    // Labels are searched within 160 screen pixels, converted to canvas units; at zoom 2 that is
    // 80 units on each side. The connectors are tried from the back of the list. Alt skips labels.
    const double reach = 160 / z;
    const auto near = h.connectorsIn({p.x - reach, p.y - reach, 2 * reach, 2 * reach});
    for (auto it = near.rbegin(); it != near.rend(); ++it)
      if (auto box = labelBox(**it, lookup); box && containsPoint(*box, p)) {
        dispatch(action::SetSelected{{(*it)->id}});
        startLabelDrag(e, p, *it);
        return;
      }
  }
  // 2. A handle of a selected connector.
  if (connectorHandle) {
    const auto& [c, handle] = *connectorHandle;
    // Each of the four handle kinds starts its own gesture and returns.
    switch (handle.kind) {
    case ConnectorHandle::Kind::FromEnd: startEndpoint(e, p, c, true); return;
    case ConnectorHandle::Kind::ToEnd: startEndpoint(e, p, c, false); return;
    case ConnectorHandle::Kind::Waypoint: startWaypoint(e, p, c, handle.index); return;
    case ConnectorHandle::Kind::Segment: startCreateWaypoint(e, p, c, handle.index); return;
    }
  }
  // 3. The rotation handle, 4. a resize handle.
  if (rotation) {
    startRotate(e, p, selectedShapes.front());
    return;
  }
  if (resizeHandle) {
    if (selectedShapes.size() > 1)
      startResizeMulti(e, p, *resizeHandle);
    else
      startResize(e, p, selectedShapes.front(), *resizeHandle);
    return;
  }
  // 5. A port of a selected shape starts a connector.
  if (port) {
    startConnectorFrom(e, p, port->shape, fractionAnchor(port->fraction.x, port->fraction.y), true, "select");
    return;
  }
  // 6. The shape and the connector under the pointer.
  const ShapePtr under = h.shapeAt(p);
  double distance = 0;
  ConnectorPtr connector = h.connectorAt(p, kConnectorHitLoosePx, &distance);
  std::optional<std::string> focus = s.focusedGroupId;
  // If neither the shape under the pointer nor any shape end of the connector lies in the focused
  // group (the group itself or a descendant), the focus is dropped before the target is chosen.
  if (focus) {
    auto insideFocus = [&](const std::string& id) { return id == *focus || isAncestor(id, *focus, lookup); };
    bool inside = under && insideFocus(under->id);
    if (connector)
      for (const Endpoint* end : {&connector->from, &connector->to})
        if (const ShapeEnd* se = end->shapeEnd(); se && insideFocus(se->shape)) inside = true;
    if (!inside) {
      dispatch(action::SetFocusedGroup{std::nullopt});
      focus.reset();
    }
  }
  // Maps the shape under the pointer to what a press selects, given the focus and Alt.
  const ShapePtr target = h.pressTarget(under, focus, e.mods.alt);
  // 7. Both: the tie rule.
  if (target && connector) {
    // The connector counts as a precise hit when it lies within the precise radius in screen
    // pixels, divided by zoom.
    const bool precise = distance <= kConnectorHitPrecisePx / z;
    if (connectorWinsTie(precise, *target, h.paintKeyOf(target->id, ItemKind::Shape),
                         h.paintKeyOf(connector->id, ItemKind::Connector))) {
      connectorPress(e, p, connector);
      return;
    }
  }
  // 9. A shape (racks are selected like shapes).
  if (target) {
    shapePress(e, p, target);
    return;
  }
  // 10. A connector.
  if (connector) {
    connectorPress(e, p, connector);
    return;
  }
  // 11. Empty canvas: a marquee.
  begin(GestureKind::Marquee, e, p);
  g.additive = e.mods.shift;
}

// Shift toggles the target and drags the whole selection without a pressed id. A plain press on an
// unselected shape replaces the selection, unless the target is a container or group that holds
// every selected item.
void CanvasGestures::Impl::shapePress(const PointerInput& e, Point p, const ShapePtr& target) {
  const std::string& id = target->id;
  if (e.mods.shift) {
    dispatch(action::ToggleSelected{id});
  } else if (!isSelected(id)) {
    // A container or group that holds every selected item keeps the selection.
    bool holdsAll = false;
    if ((target->kind == ShapeKind::Container || target->kind == ShapeKind::Group) && !selection().empty()) {
      holdsAll = true;
      const CanvasHits h = hits();
      // Shapes must be descendants of the target, and connectors must have the target or one of
      // its descendants as parent. Any other id clears `holdsAll`.
      for (const auto& sid : selection()) {
        std::optional<std::string> parent;
        if (auto sh = h.shape(sid)) {
          if (isAncestor(sid, id, svc.scene.lookup())) continue;
        } else if (auto c = h.connector(sid)) {
          parent = c->parent;
          if (parent && (*parent == id || isAncestor(*parent, id, svc.scene.lookup()))) continue;
        }
        holdsAll = false;
        break;
      }
    }
    if (!holdsAll) dispatch(action::SetSelected{{id}});
  }
  // The pressed id is kept so that a release without movement makes it the only selection
  // (`dragRelease`).
  startDrag(e, p, e.mods.shift ? std::nullopt : std::optional<std::string>(id));
}

void CanvasGestures::Impl::connectorPress(const PointerInput& e, Point p, const ConnectorPtr& c) {
  const CanvasHits h = hits();
  // A connector that belongs to a group, given the current focus, is pressed as that group.
  if (auto group = h.connectorGroup(*c, state().focusedGroupId)) {
    shapePress(e, p, group);
    return;
  }
  if (e.mods.shift) {
    dispatch(action::ToggleSelected{c->id});
    startDrag(e, p, std::nullopt);
    return;
  }
  if (!isSelected(c->id)) dispatch(action::SetSelected{{c->id}});
  if (selection().size() > 1) {
    startDrag(e, p, c->id);
    return;
  }
  // A single selected connector with both ends free moves as a whole; otherwise the press starts a
  // waypoint drag with no segment index.
  if (c->from.freeEnd() && c->to.freeEnd())
    startTranslateConnector(e, p, c);
  else
    startCreateWaypoint(e, p, c, std::nullopt);
}

// ---- moving the selection -------------------------------------------------------------------------

void CanvasGestures::Impl::startDrag(const PointerInput& e, Point p, std::optional<std::string> pressed) {
  // Ids found in the scene lookup count as shapes and all others as connectors. The moving set is
  // the selected shapes plus their descendants. For these, the drag records the union of visual
  // boxes and the least top-left corner of the normalised boxes for snapping: boxes at (10, 20)
  // and (5, 40) give (5, 20).
  begin(GestureKind::Dragging, e, p);
  g.pressedId = std::move(pressed);
  const Diagram& d = *state().diagram;
  const auto& lookup = svc.scene.lookup();
  IdSet selectedShapes, selectedConnectors;
  for (const auto& id : selection()) {
    if (lookup.contains(id))
      selectedShapes.insert(id);
    else
      selectedConnectors.insert(id);
  }
  const IdSet moving = selectedShapes.empty() ? IdSet{} : descendantClosure(selectedShapes, d.shapes);
  bool first = true;
  for (const auto& id : moving) {
    auto found = lookup.find(id);
    if (found == lookup.end()) continue;
    const ShapePtr& s = found->second;
    g.startShapes.push_back(s);
    const Box v = visualBox(*s);
    const Box b = normalizedBox(boxOf(*s));
    if (first) {
      g.startVisual = v;
      g.startTopLeft = {b.x, b.y};
      first = false;
    } else {
      g.startVisual = unionBox(g.startVisual, v);
      g.startTopLeft = {std::min(g.startTopLeft.x, b.x), std::min(g.startTopLeft.y, b.y)};
    }
  }
  // Connector parts that travel with the selection (the nudge rule).
  auto inside = [&](const Endpoint& end) {
    const ShapeEnd* se = end.shapeEnd();
    return se && moving.contains(se->shape);
  };
  // A connector travels when it is selected, owned by a moving shape, or attached at both ends to
  // moving shapes. Free ends move only for the first two cases; a connector between moving shapes
  // shifts only its waypoints, since its attached ends follow the shapes. Parts with nothing to
  // move are skipped.
  for (const ConnectorPtr& c : d.connectors) {
    const bool selected = selectedConnectors.contains(c->id);
    const bool owned = c->parent && moving.contains(*c->parent);
    const bool between = inside(c->from) && inside(c->to);
    if (!selected && !owned && !between) continue;
    ConnectorPart part;
    part.id = c->id;
    if (selected || owned) {
      if (auto f = c->from.freeEnd()) part.from = f->at;
      if (auto t = c->to.freeEnd()) part.to = t->at;
    }
    if (c->waypoints && !c->waypoints->empty()) part.waypoints = *c->waypoints;
    if (part.from || part.to || part.waypoints) g.parts.push_back(std::move(part));
  }
}

void CanvasGestures::Impl::dragMove(Point p) {
  // Nothing happens until the pointer crosses the drag threshold; the checks below run once, on
  // that first real move.
  if (!g.moved) {
    if (!moved(p)) return;
    g.moved = true;
    if (mods.mod() && !g.startShapes.empty()) {
      // The first real move with Mod leaves the originals and drags copies.
      std::vector<std::string> ids;
      for (const auto& s : g.startShapes) ids.push_back(s->id);
      // Duplication returns maps from original ids to copy ids. The copies are read from the tail
      // of the shape list: with 10 shapes after copying 3, indices 7 to 9. The drag then moves the
      // copies in the original order, keeps only the parts whose connector was copied, and selects
      // the copies of the start selection. `duplicated` lets `cancel` restore the old selection.
      const ActionResult result = svc.store.dispatch(action::DuplicateShapesLive{ids});
      if (const auto* copies = std::get_if<DuplicateIds>(&result); copies && !copies->shapes.empty()) {
        const Diagram& d = *state().diagram;
        std::unordered_map<std::string, ShapePtr> made;
        // The copies are appended at the end of the list.
        const std::size_t n = d.shapes.size();
        for (std::size_t i = n - std::min(n, copies->shapes.size()); i < n; ++i)
          made.emplace(d.shapes[i]->id, d.shapes[i]);
        std::vector<ShapePtr> next;
        for (const auto& s : g.startShapes)
          if (auto id = copies->shapes.find(s->id); id != copies->shapes.end())
            if (auto m = made.find(id->second); m != made.end()) next.push_back(m->second);
        g.startShapes = std::move(next);
        std::vector<ConnectorPart> parts;
        for (auto part : g.parts)
          if (auto id = copies->connectors.find(part.id); id != copies->connectors.end()) {
            part.id = id->second;
            parts.push_back(std::move(part));
          }
        g.parts = std::move(parts);
        std::vector<std::string> selected;
        for (const auto& id : g.selectionAtStart) {
          if (auto s = copies->shapes.find(id); s != copies->shapes.end())
            selected.push_back(s->second);
          else if (auto c = copies->connectors.find(id); c != copies->connectors.end())
            selected.push_back(c->second);
        }
        dispatch(action::SetSelected{selected});
        g.duplicated = true;
      }
    }
    tip(g.startShapes.empty() ? "drag-connector" : "drag-shape");
  }
  // With Shift the delta keeps only its larger axis: (30, -10) becomes (30, 0), and equal axes
  // keep X. The snapper is told which axis stays still.
  Point delta = p - g.startCanvas;
  const bool lockToX = mods.shift && std::abs(delta.x) >= std::abs(delta.y);
  const bool lockToY = mods.shift && !lockToX;
  if (lockToX) delta.y = 0;
  if (lockToY) delta.x = 0;
  SnapOptions o = snapOptions();
  o.lockX = lockToY;
  o.lockY = lockToX;
  preview.guides = {};
  preview.hints.clear();
  // Snapping applies only when shapes move. It shifts the start visual box by the delta, adds the
  // snap offset to the delta and shows its guides and hints.
  if (!g.startShapes.empty() && (o.shape || o.grid)) {
    if (!g.targets) {
      IdSet moving;
      for (const auto& s : g.startShapes) moving.insert(s->id);
      g.targets = buildTargets(moving);
    }
    const Box box{g.startVisual.x + delta.x, g.startVisual.y + delta.y, g.startVisual.w, g.startVisual.h};
    const MoveSnap snap = snapMove(box, g.startTopLeft + delta, *g.targets, zoom(), o);
    delta = delta + Point{snap.dx, snap.dy};
    preview.guides = snap.guides;
    preview.hints = snap.hints;
  }
  // Positions are computed from the start values plus the delta, not by adding to the current
  // ones, so running the step again at the same pointer gives the same result, as `key()` relies
  // on.
  std::vector<std::pair<std::string, Fields>> patches;
  patches.reserve(g.startShapes.size());
  for (const auto& s : g.startShapes)
    patches.emplace_back(s->id, positionPatch(s->x + delta.x, s->y + delta.y));
  if (!patches.empty()) dispatch(action::UpdateShapesLive{std::move(patches)});
  // Free ends and waypoints shift by the same snapped delta as the shapes.
  for (const auto& part : g.parts) {
    Fields patch;
    if (part.from) patch.emplace_back("from", endpointValue(freeEndAt(*part.from + delta)));
    if (part.to) patch.emplace_back("to", endpointValue(freeEndAt(*part.to + delta)));
    if (part.waypoints) {
      std::vector<Point> moved = *part.waypoints;
      for (Point& w : moved) w = w + delta;
      patch.emplace_back("waypoints", waypointsValue(moved));
    }
    dispatch(action::UpdateConnectorLive{part.id, std::move(patch)});
  }
  // Containers that would take the moved shapes.
  preview.dropTargets.clear();
  IdSet moving;
  for (const auto& s : g.startShapes) moving.insert(s->id);
  const CanvasHits h = hits();
  for (const auto& s : g.startShapes) {
    if (s->parent && moving.contains(*s->parent)) continue;
    const Box b = normalizedBox({s->x + delta.x, s->y + delta.y, s->w, s->h});
    const double area = b.w * b.h;
    if (area <= 0) continue;
    ShapePtr best;
    double bestKey = 0;
    for (const auto& c : h.shapesIn(b)) {
      if (c->kind != ShapeKind::Container || moving.contains(c->id)) continue;
      const Box cb = normalizedBox(boxOf(*c));
      const double ox = std::min(b.x + b.w, cb.x + cb.w) - std::max(b.x, cb.x);
      const double oy = std::min(b.y + b.h, cb.y + cb.h) - std::max(b.y, cb.y);
      if (ox <= 0 || oy <= 0 || ox * oy / area <= 0.5) continue;
      const double key = h.paintKeyOf(c->id, ItemKind::Shape);
      if (!best || key >= bestKey) {
        best = c;
        bestKey = key;
      }
    }
    if (best &&
        std::find(preview.dropTargets.begin(), preview.dropTargets.end(), best) == preview.dropTargets.end())
      preview.dropTargets.push_back(best);
  }
}

// A press without movement cancels the history step before resetting, then makes the pressed item
// the only selection unless it already is.
void CanvasGestures::Impl::dragRelease() {
  if (!g.moved) {
    dispatch(action::CancelHistory{});
    const std::optional<std::string> pressed = g.pressedId;
    const auto& sel = selection();
    reset();
    // A press that never moved is a click: the pressed item becomes the only selection.
    if (pressed && !(sel.size() == 1 && sel.front() == *pressed)) dispatch(action::SetSelected{{*pressed}});
    return;
  }
  // Dropped shapes join the container under them, in the same undo step.
  IdSet moving;
  // Only shapes whose parent is not also moving are offered to a container.
  for (const auto& s : g.startShapes) moving.insert(s->id);
  for (const auto& s : g.startShapes)
    if (!s->parent || !moving.contains(*s->parent)) dispatch(action::AdoptIntoContainer{s->id});
  finish(true);
}

// ---- marquee --------------------------------------------------------------------------------------

void CanvasGestures::Impl::marqueeMove(Point p) {
  // The box is normalised so dragging left or up works: a start at (100, 100) with the pointer at
  // (40, 160) gives {40, 100, 60, 60}.
  const Box box =
      normalizedBox({g.startCanvas.x, g.startCanvas.y, p.x - g.startCanvas.x, p.y - g.startCanvas.y});
  preview.marquee = box;
  const CanvasHits h = hits();
  const std::vector<ShapePtr> shapes = h.shapesIn(box);
  const std::vector<ConnectorPtr> connectors = h.connectorsIn(box);
  const MarqueeCapture caught = marqueeCapture(box, shapes, connectors);
  // A member of a caught group is the group's.
  IdSet shapeIds(caught.shapeIds.begin(), caught.shapeIds.end());
  preview.caught.clear();
  for (const auto& id : caught.shapeIds) {
    bool inCaughtGroup = false;
    IdSet seen;
    // Walks up the parents; `seen` stops the walk if a parent repeats.
    for (ShapePtr s = h.shape(id); s && s->parent && seen.insert(*s->parent).second;) {
      if (shapeIds.contains(*s->parent)) {
        inCaughtGroup = true;
        break;
      }
      s = h.shape(*s->parent);
    }
    if (!inCaughtGroup) preview.caught.push_back(id);
  }
  preview.caught.insert(preview.caught.end(), caught.connectorIds.begin(), caught.connectorIds.end());
}

// Recomputes the catch at the last pointer position. An additive marquee keeps the start selection
// and skips ids already in it. The selection is dispatched only when it differs.
void CanvasGestures::Impl::marqueeRelease() {
  marqueeMove(toCanvas(lastScreen));
  std::vector<std::string> next = g.additive ? g.selectionAtStart : std::vector<std::string>{};
  for (const auto& id : preview.caught)
    if (std::find(next.begin(), next.end(), id) == next.end()) next.push_back(id);
  reset();
  if (next != selection()) dispatch(action::SetSelected{std::move(next)});
}

// ---- moves and releases ---------------------------------------------------------------------------

void CanvasGestures::Impl::moveStep() {
  if (g.kind == GestureKind::Idle) return;
  // Any change in the undo or redo stacks since `begin` means an undo, redo or other commit
  // happened while the gesture ran.
  if (documentChanged() || state().past != pastAtStart || state().future != futureAtStart) {
    // Another tab, or an undo while the gesture ran: it ends without a change.
    reset();
    return;
  }
  const Point p = toCanvas(lastScreen);
  switch (g.kind) {
  case GestureKind::Panning: {
    // The pan follows the screen offset from the start, in screen pixels, set as an absolute value
    // from `panStart`.
    const Point d = lastScreen - g.startScreen;
    if (std::abs(d.x) > kDragThresholdPx || std::abs(d.y) > kDragThresholdPx) g.moved = true;
    dispatch(action::SetPan{g.panStart + d});
    break;
  }
  case GestureKind::Pinching: pinchMove(); break;
  case GestureKind::Marquee: marqueeMove(p); break;
  case GestureKind::Dragging: dragMove(p); break;
  case GestureKind::TranslateConnector: translateMove(p); break;
  case GestureKind::Resizing:
  case GestureKind::ResizingMulti: resizeMove(p); break;
  case GestureKind::Rotating: rotateMove(p); break;
  case GestureKind::CreatingShape: createShapeMove(p); break;
  case GestureKind::CreatingConnector: connectorMove(p); break;
  case GestureKind::DragEndpoint: endpointMove(p); break;
  case GestureKind::DragWaypoint: waypointMove(p); break;
  case GestureKind::CreateWaypoint: createWaypointMove(p); break;
  case GestureKind::DraggingConnectorLabel: labelMove(p); break;
  case GestureKind::Pen:
  case GestureKind::Freeform: penMove(p); break;
  case GestureKind::Laser: laserAdd(p); break;
  case GestureKind::Idle: break;
  }
}

// A finger that strays beyond the slop from the gesture's start cancels the long press. Pinch
// moves are handled for any finger.
void CanvasGestures::Impl::move(const PointerInput& e) {
  mods = e.mods;
  if (e.pointerType == "touch") {
    if (auto t = touches.find(e.pointerId); t != touches.end()) t->second = e.at;
    if (longPress && (std::abs(e.at.x - g.startScreen.x) > kLongPressSlopPx ||
                      std::abs(e.at.y - g.startScreen.y) > kLongPressSlopPx)) {
      svc.host.cancelTimer(longPress);
      longPress = 0;
    }
    if (g.kind == GestureKind::Pinching) {
      pinchMove();
      return;
    }
  }
  // Moves of pointers other than the one that started the gesture are ignored.
  if (g.kind != GestureKind::Idle && e.pointerId != g.pointerId) return;
  lastScreen = e.at;
  hasPointer = true;
  if (g.kind == GestureKind::Idle) {
    // The cursor over handles and shapes.
    hoverCursor = cursor();
    return;
  }
  moveStep();
  // The edge zone is `kAutoPanEdgePx` but at most a quarter of the view, so a 100-pixel-wide view
  // gets a zone of at most 25 pixels. Only primary drags that `autoPans` accepts start the
  // auto-pan timer.
  if (g.primary && autoPans(g)) {
    const ViewGeometry v = view();
    const double zx = std::min(kAutoPanEdgePx, v.width / 4), zy = std::min(kAutoPanEdgePx, v.height / 4);
    const bool edge = v.width > 0 && v.height > 0 &&
                      (e.at.x < zx || e.at.y < zy || e.at.x > v.width - zx || e.at.y > v.height - zy);
    if (edge) startAutoPan();
  }
}

void CanvasGestures::Impl::up(const PointerInput& e) {
  // A pinch ends once fewer than two fingers remain; lifting one of three keeps it running.
  if (e.pointerType == "touch") {
    touches.erase(e.pointerId);
    if (g.kind == GestureKind::Pinching) {
      if (touches.size() < 2) reset();
      return;
    }
  }
  if (longPress) {
    svc.host.cancelTimer(longPress);
    longPress = 0;
  }
  if (g.kind == GestureKind::Idle || e.pointerId != g.pointerId) return;
  // In click mode releases do nothing, because the next press places the point.
  if (g.kind == GestureKind::CreatingConnector && g.clickMode) return; // the next press completes it
  const bool movedSinceLastStep = e.at.x != lastScreen.x || e.at.y != lastScreen.y;
  lastScreen = e.at;
  mods = e.mods;
  // The release also ends the gesture without change when the document or history moved since
  // `begin`.
  if (documentChanged() || state().past != pastAtStart || state().future != futureAtStart) {
    reset();
    return;
  }
  // The release point is where the gesture ends, even when the move to it was never reported.
  if (movedSinceLastStep && g.kind != GestureKind::Panning) {
    moveStep();
    if (g.kind == GestureKind::Idle) return;
  }
  const Point p = toCanvas(e.at);
  switch (g.kind) {
  case GestureKind::Panning: {
    // A right press that never moved opens the menu, after the reset; a touch pan never does.
    const bool menuPress = g.rightPress && !g.moved && e.pointerType != "touch";
    reset();
    if (menuPress) openMenu(e.at);
    break;
  }
  case GestureKind::Marquee: marqueeRelease(); break;
  case GestureKind::Dragging: dragRelease(); break;
  case GestureKind::Resizing:
  case GestureKind::ResizingMulti: resizeRelease(); break;
  case GestureKind::CreatingShape: createShapeRelease(p); break;
  case GestureKind::CreatingConnector: connectorRelease(p); break;
  case GestureKind::Pen: penRelease(); break;
  case GestureKind::Freeform: freeformRelease(p); break;
  case GestureKind::Laser: reset(); break;
  case GestureKind::DragEndpoint:
    // The end is placed once more at the exact release point before the step is committed.
    if (g.moved) endpointMove(p);
    finish(g.moved);
    break;
  // Other kinds commit when the pointer moved and cancel otherwise.
  default: finish(g.moved); break;
  }
}

// ---- touch -----------------------------------------------------------------------------------------

void CanvasGestures::Impl::touchDown(const PointerInput& e) {
  (void)e;
  // Any running gesture is cancelled, reverting its live changes, before the pinch starts on the
  // first two entries of `touches`.
  if (longPress) {
    svc.host.cancelTimer(longPress);
    longPress = 0;
  }
  if (g.kind != GestureKind::Idle) cancel();
  auto it = touches.begin();
  const auto [idA, a] = *it++;
  const auto [idB, b] = *it;
  PointerInput first;
  first.pointerId = idA;
  first.at = a;
  // Button -1 makes the pinch non-primary, so it never auto-pans; the second finger's id is kept
  // in `g.index`.
  first.button = -1;
  begin(GestureKind::Pinching, first, toCanvas(a));
  g.index = static_cast<std::size_t>(idB);
  g.fingerA = a;
  g.fingerB = b;
  g.zoomStart = state().zoom;
  g.panStart = state().pan;
}

// Zoom scales with the ratio of finger distances, clamped to [0.1, 8]: start zoom 1 with fingers
// going from 100 to 200 apart gives zoom 2. A start distance under 1 pixel is skipped to avoid
// dividing by nearly zero.
void CanvasGestures::Impl::pinchMove() {
  auto a = touches.find(g.pointerId);
  auto b = touches.find(static_cast<int>(g.index));
  if (a == touches.end() || b == touches.end()) return;
  const double d0 = distance(g.fingerA, g.fingerB), d1 = distance(a->second, b->second);
  if (d0 < 1) return;
  const double z = std::clamp(g.zoomStart * d1 / d0, 0.1, 8.0);
  // The diagram point under the fingers' first midpoint follows their midpoint.
  const Point mid0 = midpoint(g.fingerA, g.fingerB), mid1 = midpoint(a->second, b->second);
  // `q` is the canvas point under the first midpoint; the new pan puts it under the current
  // midpoint. With pan (0, 0), start zoom 1 and first midpoint (100, 100), `q` is (100, 100); zoom
  // 2 with midpoint (120, 100) gives pan (-80, -100).
  const Point q = (mid0 - g.panStart) * (1 / g.zoomStart);
  dispatch(action::SetZoom{z});
  dispatch(action::SetPan{mid1 - q * z});
}

void CanvasGestures::Impl::longPressFired(Point screen) {
  // A long press opens the menu when idle, on a drag that has not moved, or on a marquee whose
  // pointer stays within 2 canvas units of its start.
  bool eligible = g.kind == GestureKind::Idle || (g.kind == GestureKind::Dragging && !g.moved);
  if (g.kind == GestureKind::Marquee) {
    const Point p = toCanvas(lastScreen);
    eligible = distance(p, g.startCanvas) < 2;
  }
  if (!eligible) return;
  cancel();
  openMenu(screen);
  // Runs from a timer rather than from input, so it asks for a redraw itself.
  svc.changed();
}

// ---- auto-pan ---------------------------------------------------------------------------------------

void CanvasGestures::Impl::startAutoPan() {
  // Only one frame timer at a time; `autoPanAt` marks when it was set so the step can measure the
  // elapsed time.
  if (autoPan) return;
  autoPanAt = svc.host.now();
  autoPan = svc.host.startTimer(kAutoPanFrameMs, [this] {
    autoPan = 0;
    autoPanStep();
  });
}

void CanvasGestures::Impl::autoPanStep() {
  if (!g.primary || !autoPans(g) || documentChanged()) return;
  const ViewGeometry v = view();
  if (v.width <= 0 || v.height <= 0) return;
  const double zx = std::min(kAutoPanEdgePx, v.width / 4), zy = std::min(kAutoPanEdgePx, v.height / 4);
  // Speed falls linearly from `kAutoPanSpeed` at the view's edge to 0 at the inner border of the
  // zone: a pointer halfway into the zone pans at half speed. The view moves toward the edge the
  // pointer is near.
  auto speed = [](double depth, double zone) {
    return kAutoPanSpeed * std::clamp(1 - depth / zone, 0.0, 1.0);
  };
  double vx = 0, vy = 0;
  const Point s = lastScreen;
  if (s.x < zx)
    vx = speed(s.x, zx);
  else if (s.x > v.width - zx)
    vx = -speed(v.width - s.x, zx);
  if (s.y < zy)
    vy = speed(s.y, zy);
  else if (s.y > v.height - zy)
    vy = -speed(v.height - s.y, zy);
  if (vx == 0 && vy == 0) return;
  const std::int64_t now = svc.host.now();
  // Elapsed milliseconds, clamped to 1–100, in seconds, so a late frame pans at most 100 ms'
  // worth.
  const double dt = std::clamp(static_cast<double>(now - autoPanAt), 1.0, 100.0) / 1000;
  dispatch(action::PanBy{vx * dt, vy * dt});
  // The preview follows the canvas under a pointer that stands still, then the timer is set again.
  // The step stops setting it once the pointer leaves the zone or the gesture ends.
  moveStep();
  svc.changed();
  startAutoPan();
}

// ---- the public face ----------------------------------------------------------------------------------

CanvasGestures::CanvasGestures(GestureServices services)
    : impl_(std::make_unique<Impl>(std::move(services))) {}

// Cancels all four timers so no callback that captures `Impl` runs after it is destroyed.
CanvasGestures::~CanvasGestures() {
  Impl& m = *impl_;
  m.stopTimers();
  for (Host::TimerId t : {m.longPress, m.laserTimer})
    if (t) m.svc.host.cancelTimer(t);
}

void CanvasGestures::pointer(const PointerInput& e) {
  switch (e.phase) {
  case PointerInput::Phase::Down: impl_->down(e); break;
  case PointerInput::Phase::Move: impl_->move(e); break;
  case PointerInput::Phase::Up: impl_->up(e); break;
  // A cancelled pointer drops its finger and long press, and cancels the gesture if that pointer
  // owns it, or any pinch.
  case PointerInput::Phase::Cancel:
    if (e.pointerType == "touch") impl_->touches.erase(e.pointerId);
    if (impl_->longPress) {
      impl_->svc.host.cancelTimer(impl_->longPress);
      impl_->longPress = 0;
    }
    if (impl_->g.kind != GestureKind::Idle &&
        (e.pointerId == impl_->g.pointerId || impl_->g.kind == GestureKind::Pinching))
      impl_->cancel();
    break;
  }
}

void CanvasGestures::doubleClick(Point at, const Modifiers& mods) { impl_->doubleClick(at, mods); }

bool CanvasGestures::key(const KeyInput& k, bool down) {
  Impl& m = *impl_;
  // Space is tracked but not consumed; while typing in a form it never counts as held.
  if (k.key == " " || k.code == "Space") {
    m.spaceHeld = down && !k.inForm;
    return false;
  }
  if (k.key == "Shift" || k.key == "Alt" || k.key == "Control" || k.key == "Meta") {
    const Modifiers next{k.shift, k.alt, k.ctrl, k.meta};
    // Modifier keys redo the current drag step so snapping and axis lock change without a pointer
    // move.
    if (next != m.mods) {
      m.mods = next;
      // The preview follows the new modifiers without a move of the pointer.
      if (m.g.primary && dragLike(m.g)) m.moveStep();
    }
    return false;
  }
  // Escape closes the menu first, then cancels a gesture; true means the key was used.
  if (down && k.key == "Escape") {
    if (m.menu) {
      m.menu.reset();
      return true;
    }
    if (m.g.kind != GestureKind::Idle) {
      m.cancel();
      return true;
    }
  }
  return false;
}

// Forgets modifiers and Space so they do not stick after focus is lost, and stops auto-pan; a
// running gesture stays.
void CanvasGestures::blur() {
  Impl& m = *impl_;
  m.mods = {};
  m.spaceHeld = false;
  if (m.autoPan) m.svc.host.cancelTimer(m.autoPan);
  m.autoPan = 0;
}

void CanvasGestures::textEdit(bool commit, std::string_view text) { impl_->textEdit(commit, text); }

std::optional<std::string> CanvasGestures::copy(bool cut) { return impl_->copy(cut); }

void CanvasGestures::paste(std::string_view text, const std::vector<ImageFile>& files) {
  std::optional<Point> at;
  // Pastes at the last known pointer position, or with no position if the pointer was never seen.
  if (impl_->hasPointer) at = impl_->toCanvas(impl_->lastScreen);
  impl_->paste(text, files, at);
}

void CanvasGestures::drop(Point at, std::string_view text, const std::vector<ImageFile>& files) {
  // A drop counts as a pointer position, so later pastes without a pointer move go to the same
  // place.
  impl_->lastScreen = at;
  impl_->hasPointer = true;
  impl_->paste(text, files, impl_->toCanvas(at), true);
}

std::optional<std::string> CanvasGestures::runMenuEntry(const std::string& id, bool* known) {
  return impl_->runMenuEntry(id, known);
}

void CanvasGestures::closeMenu() { impl_->menu.reset(); }

void CanvasGestures::openMenu(Point at) { impl_->openMenu(at); }

std::vector<CanvasFragment> CanvasGestures::overlay(const ViewGeometry& view) const {
  return impl_->overlay(view);
}

// The name of the running gesture kind, "idle" when none runs.
std::string_view CanvasGestures::kind() const { return toString(impl_->g.kind); }

} // namespace lumbra
