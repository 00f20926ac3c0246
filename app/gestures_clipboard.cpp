// The clipboard, drops and the context menu of the canvas.
#include "app/gestures_p.hpp"

#include "app/shape_factory.hpp"
#include "editor/clipboard.hpp"
#include "geometry/outlines.hpp"
#include "model/assets.hpp"
#include "model/diagnostics.hpp"
#include "model/error.hpp"

#include <algorithm>

namespace lumbra {

namespace {

// Shown to the user whenever prepareImageFile throws, whatever the cause; the exception's own
// message goes only to the diagnostic log.
constexpr std::string_view kImageTooLarge =
    "Image is too large to embed, even after compression. Crop it or import a smaller copy.";

// A file counts as a picture when its MIME type starts with "image/" or its name ends in one of
// the listed extensions; paste and drop skip any file that fails both tests.
bool isImage(const ImageFile& f) {
  if (f.type.starts_with("image/")) return true;
  const std::string n = f.name;
  // Names are compared from the end and case-insensitively, so "Photo.PNG" matches ".png"; a name
  // shorter than the extension never matches.
  for (std::string_view ext : {".png", ".jpg", ".jpeg", ".webp", ".gif", ".svg"})
    if (n.size() >= ext.size() && std::equal(ext.rbegin(), ext.rend(), n.rbegin(), [](char a, char b) {
          // Only the name's character is lowered, because the extension literals are already lower
          // case.
          return a == static_cast<char>(std::tolower(static_cast<unsigned char>(b)));
        }))
      return true;
  return false;
}

} // namespace

// ---- the context menu --------------------------------------------------------------------------------

void CanvasGestures::Impl::openMenu(Point screen) {
  // The menu keeps both points: the screen point places the menu, and the canvas point is where
  // pastes and new shapes land.
  const Point p = toCanvas(screen);
  const CanvasHits h = hits();
  const EditorState& s = state();
  MenuState m;
  m.at = screen;
  m.canvasAt = p;
  const ShapePtr under = h.shapeAt(p);
  // The hit shape is resolved through the focused group as a press would resolve it; connectors
  // are looked up only when no shape is hit, with the loose tolerance.
  const ShapePtr shape = h.pressTarget(under, s.focusedGroupId, false);
  const ConnectorPtr connector = shape ? nullptr : h.connectorAt(p, kConnectorHitLoosePx);
  if (shape)
    m.target = shape->id;
  else if (connector)
    m.target = connector->id;
  // Right-clicking an unselected item replaces the selection with it, so selection-wide entries
  // act on what was clicked; an already selected item keeps the whole selection.
  if (m.target && !isSelected(*m.target)) dispatch(action::SetSelected{{*m.target}});
  auto add = [&](std::string id, std::string label) {
    m.entries.emplace_back(std::move(id), std::move(label));
  };
  // Paste is offered only when the editor's own clipboard holds something.
  const bool clipboard = state().clipboard != nullptr;
  if (m.target) {
    add("copy", "Copy");
    if (clipboard) add("paste", "Paste");
    add("duplicate", "Duplicate");
    add("delete", "Delete");
    add("-", "");
    std::size_t shapes = 0;
    bool grouping = false;
    // Counts the selected ids that resolve to shapes, so connectors are skipped, and notes whether
    // any is a group or container; this decides Ungroup and the flip entries.
    for (const auto& id : selection())
      if (auto sh = h.shape(id)) {
        ++shapes;
        grouping = grouping || sh->kind == ShapeKind::Group || sh->kind == ShapeKind::Container;
      }
    if (selection().size() >= 2) add("group", "Group");
    if (grouping) add("ungroup", "Ungroup");
    add("bring-to-front", "Bring to Front");
    add("bring-forward", "Bring Forward");
    add("send-backward", "Send Backward");
    add("send-to-back", "Send to Back");
    if (shapes > 0) {
      add("-", "");
      add("flip-horizontal", "Flip Horizontally");
      add("flip-vertical", "Flip Vertically");
    }
    // Table entries use the shape directly under the point rather than the press target, and
    // retarget the menu to it so row and column actions address that table.
    if (under && under->kind == ShapeKind::Table) {
      m.cell = tableCellAt(*under, p);
      m.target = under->id;
      add("-", "");
      add("insert-row-above", "Insert row above");
      add("insert-row-below", "Insert row below");
      add("delete-row", "Delete row");
      add("insert-col-left", "Insert column left");
      add("insert-col-right", "Insert column right");
      add("delete-col", "Delete column");
    }
    add("-", "");
    add("select-all", "Select All");
  } else {
    if (clipboard) add("paste", "Paste");
    add("select-all", "Select All");
    // An entry with id "-" is a separator; this one also carries a heading label.
    add("-", "Basic shapes");
    add("shape:rect", "Rectangle");
    add("shape:ellipse", "Ellipse");
    add("shape:diamond", "Diamond");
    add("shape:text", "Text");
    add("shape:container", "Container");
  }
  menu = std::move(m);
}

std::optional<std::string> CanvasGestures::Impl::runMenuEntry(const std::string& id, bool* known) {
  if (known) *known = false;
  if (!menu) return std::nullopt;
  // The menu is copied and then closed before the id is checked, so it closes even when the id is
  // unknown.
  const MenuState m = *menu;
  menu.reset();
  // The id must match an entry of the menu that was open and must not be a separator; otherwise
  // known stays false.
  if (std::none_of(m.entries.begin(), m.entries.end(),
                   [&](const auto& e) { return e.first == id && id != "-"; }))
    return std::nullopt;
  if (known) *known = true;
  // Copy is the only entry that returns clipboard text; every other entry returns nothing.
  if (id == "copy") return copy(false);
  // With no text and no files, paste falls through to the editor's own clipboard, placed at the
  // click point.
  if (id == "paste")
    paste({}, {}, m.canvasAt);
  else if (id == "duplicate")
    dispatch(action::DuplicateSelection{});
  else if (id == "delete")
    dispatch(action::DeleteSelection{});
  else if (id == "select-all")
    svc.runCommand("select-all");
  else if (id == "group")
    dispatch(action::GroupSelection{});
  else if (id == "ungroup")
    dispatch(action::UngroupSelection{});
  else if (id == "bring-to-front")
    dispatch(action::BringToFront{});
  else if (id == "bring-forward")
    dispatch(action::BringForward{});
  else if (id == "send-backward")
    dispatch(action::SendBackward{});
  else if (id == "send-to-back")
    dispatch(action::SendToBack{});
  else if (id == "flip-horizontal")
    dispatch(action::FlipSelection{action::FlipAxis::Horizontal});
  else if (id == "flip-vertical")
    dispatch(action::FlipSelection{action::FlipAxis::Vertical});
  else if (m.cell && m.target) {
    // Reached only when the menu was opened over a table cell. "Below" and "right" insert at index
    // + 1, so a click in row 2 inserts the new row at index 3.
    const std::string& t = *m.target;
    const int row = m.cell->row, col = m.cell->col;
    if (id == "insert-row-above")
      dispatch(action::InsertTableRow{t, row});
    else if (id == "insert-row-below")
      dispatch(action::InsertTableRow{t, row + 1});
    else if (id == "delete-row")
      dispatch(action::DeleteTableRow{t, row});
    else if (id == "insert-col-left")
      dispatch(action::InsertTableCol{t, col});
    else if (id == "insert-col-right")
      dispatch(action::InsertTableCol{t, col + 1});
    else if (id == "delete-col")
      dispatch(action::DeleteTableCol{t, col});
  } else if (id.starts_with("shape:")) {
    // Strips the six characters of "shape:", so "shape:rect" gives the tool "rect".
    const std::string tool = id.substr(6);
    if (tool == "text") {
      addTextAt(m.canvasAt, std::nullopt);
    } else if (auto size = defaultToolBox(tool)) {
      // Centres the tool's default size on the click point; for example, a 120×80 box at (200,
      // 100) starts at (140, 60).
      const Box box{m.canvasAt.x - size->w / 2, m.canvasAt.y - size->h / 2, size->w, size->h};
      if (ShapePtr shape = shapeForTool(tool, box, state(), newSeed(svc.random))) {
        // The batch makes the add and the adoption a single undo step; a new container is not
        // adopted into another container.
        dispatch(action::BeginHistoryBatch{});
        dispatch(action::AddShape{shape});
        if (shape->kind != ShapeKind::Container) dispatch(action::AdoptIntoContainer{shape->id});
        dispatch(action::EndHistoryBatch{});
      }
    }
  }
  return std::nullopt;
}

// ---- clipboard and drops -----------------------------------------------------------------------------

std::optional<std::string> CanvasGestures::Impl::copy(bool cut) {
  // An empty selection copies nothing; otherwise the returned text is read from the store's
  // clipboard after the action has run.
  if (selection().empty()) return std::nullopt;
  dispatch(cut ? Action(action::CutSelection{}) : Action(action::CopySelection{}));
  const auto& clipboard = state().clipboard;
  if (!clipboard) return std::nullopt;
  return clipboardText(*clipboard);
}

bool CanvasGestures::Impl::placeImage(const ImageFile& file, Point centre, bool drop) {
  PreparedImage prepared;
  try {
    prepared = prepareImageFile(file);
  } catch (const std::exception& e) {
    writeDiagnostic(std::string("[lumbra] ") + (drop ? "image drop rejected: " : "image paste rejected: ") +
                    e.what());
    svc.alert(std::string(kImageTooLarge));
    return false;
  }
  const ExternalizedImage image = externalizeImage(prepared.dataUrl);
  // Missing sizes default to 320×240. Wider pictures are scaled down to kPastedImageWidth with
  // their aspect ratio kept, and never scaled up; for example, 960×600 becomes 480×300.
  double w = prepared.width > 0 ? prepared.width : 320, h = prepared.height > 0 ? prepared.height : 240;
  const double scale = std::min(1.0, kPastedImageWidth / w);
  w *= scale;
  h *= scale;
  auto shape = std::make_shared<Shape>();
  shape->id = newId("img");
  shape->kind = ShapeKind::Image;
  shape->x = centre.x - w / 2;
  shape->y = centre.y - h / 2;
  shape->w = w;
  shape->h = h;
  shape->src = image.src;
  shape->layer = state().activeLayer;
  // One history step registers the externalized assets (only when there are any), adds the image
  // and adopts it into a container.
  dispatch(action::BeginHistoryBatch{});
  if (!image.entries.empty()) dispatch(action::RegisterAssets{image.entries});
  dispatch(action::AddShape{shape});
  dispatch(action::AdoptIntoContainer{shape->id});
  dispatch(action::EndHistoryBatch{});
  return true;
}

void CanvasGestures::Impl::paste(std::string_view text, const std::vector<ImageFile>& files,
                                 std::optional<Point> at, bool drop) {
  // Without an explicit point, the content lands at the centre of the visible area.
  const Point target = at ? *at : centreOf(visibleArea(view()));
  // A picture first, then the editor's clipboard text, then (pastes only) the editor's own clipboard.
  for (const ImageFile& f : files)
    if (isImage(f)) {
      // Only the first picture file is used, and any text is then ignored. If
      // insertDiagramFromImage is absent or returns false, the file is placed as a plain picture.
      if (!svc.insertDiagramFromImage || !svc.insertDiagramFromImage(f, target)) placeImage(f, target, drop);
      return;
    }
  // Text with the clipboard prefix is read as a diagram; a read error becomes an alert instead of
  // propagating.
  if (text.starts_with(kClipboardPrefix)) {
    try {
      dispatch(action::PasteText{std::string(text), target});
    } catch (const std::exception& e) {
      svc.alert(std::string("The pasted diagram could not be read: ") + e.what());
    }
    return;
  }
  // Drops of other text do nothing, while pastes fall back to the editor's own clipboard.
  if (!drop) dispatch(action::Paste{target});
}

} // namespace lumbra
