// Deleting, the clipboard (copy, cut, paste, duplicate), groups, containers and frames.
#include "editor/clipboard.hpp"
#include "editor/fragment.hpp"
#include "editor/operations_p.hpp"

#include "connectors/routing.hpp"
#include "geometry/box_setting.hpp"
#include "model/assets.hpp"

#include <algorithm>
#include <cmath>

namespace lumbra::detail {

namespace {

bool isRackPart(const Shape& s) { return s.rackUnit || s.rackPort || s.rackModule; }

bool exists(const Diagram& diagram, const std::string& id) {
  return std::any_of(diagram.shapes.begin(), diagram.shapes.end(),
                     [&](const ShapePtr& s) { return s->id == id; });
}

void dropCellOutsideSelection(Draft& d) {
  const auto& ids = *d.s.selectedIds;
  if (d.s.selectedCell && std::find(ids.begin(), ids.end(), d.s.selectedCell->shapeId) == ids.end()) {
    d.s.selectedCell.reset();
    d.s.editingCell.reset();
  }
}

void clearFocusWhenGone(Draft& d) {
  if (d.s.focusedGroupId && !exists(*d.s.diagram, *d.s.focusedGroupId)) d.s.focusedGroupId.reset();
}

template <class T> std::shared_ptr<T> copyOf(const std::shared_ptr<const T>& record) {
  return std::make_shared<T>(*record);
}

// Pastes a re-identified fragment: numbering, missing assets, append, selection, re-parent.
void insertCopies(Draft& d, Fragment copies, const Fragment& source, bool topLevelSelection) {
  // Every recorded edit in this file takes its checkpoint before its first write; here that
  // happens before any copy is placed.
  const Diagram& before = *d.s.diagram;
  checkpoint(d);
  // Numbering reads `before`, the diagram without the copies. So copies lacking a z are numbered
  // up from the largest z already present, or from 0 when there is none.
  numberFromLargestZ(before, copies.shapes, copies.connectors);
  auto next = std::make_shared<Diagram>(before);
  // An image copy takes an entry from the fragment's assets only when its source yields an asset
  // key that the current diagram lacks. Keys already present are never replaced: with A present
  // and copies using A and B, only B is merged.
  if (source.assets && *source.assets) {
    const auto existing = before.assets.value_or(nullptr);
    AssetMap missing;
    for (const auto& s : copies.shapes) {
      if (s->kind != ShapeKind::Image || !s->src) continue;
      auto key = assetKeyOf(*s->src);
      if (!key || (existing && existing->contains(*key))) continue;
      if (auto it = (*source.assets)->find(*key); it != (*source.assets)->end())
        missing.emplace(it->first, it->second);
    }
    // The asset map is replaced only when something was missing, so pasting images the diagram
    // already knows leaves it as it was.
    if (!missing.empty()) next->assets = mergeAssets(existing, missing);
  }
  IdSet pasted;
  for (const auto& s : copies.shapes) pasted.insert(s->id);
  // Built before the records are moved out of `copies` below. Paste selects only copies whose
  // parent was not pasted with them, plus every connector: a group G with children a and b and a
  // connector c selects G and c. Duplicate selects every shape copy and adds connectors only when
  // no shape was copied.
  std::vector<std::string> selection;
  for (const auto& s : copies.shapes)
    if (!topLevelSelection || !s->parent || !pasted.contains(*s->parent)) selection.push_back(s->id);
  if (topLevelSelection || selection.empty())
    for (const auto& c : copies.connectors) selection.push_back(c->id);
  for (auto& s : copies.shapes) next->shapes.push_back(std::move(s));
  for (auto& c : copies.connectors) next->connectors.push_back(std::move(c));
  // The write with group refit comes first. Selection, cell and connector parents follow because
  // they work on the new state, and reparentConnectors writes straight into it without recording.
  writeWithGroupRefit(d, std::move(next));
  setSelection(d, std::move(selection));
  dropCellOutsideSelection(d);
  reparentConnectors(d);
}

void pasteFragment(Draft& d, const Fragment& clip, const std::optional<Point>& at) {
  // An empty fragment returns before any checkpoint. The default offset is 24 on each axis.
  if (clip.shapes.empty() && clip.connectors.empty()) return;
  double dx = 24, dy = 24;
  // With a target point the offset moves the fragment's bounds centre onto it: centre (100, 50)
  // and target (300, 200) give dx 200 and dy 150. Without bounds the default offset stays.
  if (at) {
    if (auto bounds = diagramBounds(clip.shapes, clip.connectors)) {
      const Point centre = centreOf(*bounds);
      dx = at->x - centre.x;
      dy = at->y - centre.y;
    }
  }
  // Copies get new ids and the offset. The original clip goes along so its assets can be looked up
  // by key.
  insertCopies(d, reidentify(clip, dx, dy), clip, true);
}

} // namespace

void apply(Draft& d, const action::DeleteSelection&) {
  const Diagram& before = *d.s.diagram;
  // The closure adds every descendant of a selected shape. When there is nothing to remove, the
  // edit returns before any checkpoint.
  const SelectionClosure gone = selectionClosure(before, *d.s.selectedIds);
  if (gone.shapes.empty() && gone.connectors.empty()) return;
  checkpoint(d);
  writeWithGroupRefit(d, std::make_shared<Diagram>(removeItems(before, gone.shapes, gone.connectors)));
  // Emptying the selection makes the next step drop any selected cell.
  setSelection(d, {});
  dropCellOutsideSelection(d);
  // Runs after the write so that a deleted focused group is seen as gone.
  clearFocusWhenGone(d);
  reparentConnectors(d);
}

void apply(Draft& d, const action::CopySelection&) {
  Fragment copy = copyIdsToFragment(*d.s.diagram, *d.s.selectedIds);
  // An empty copy keeps the previous clipboard. Copying never changes the diagram and records
  // nothing.
  if (copy.shapes.empty() && copy.connectors.empty()) return;
  d.s.clipboard = std::make_shared<const Fragment>(std::move(copy));
}

void apply(Draft& d, const action::CutSelection& a) {
  // Copy must read the selection before delete empties it.
  apply(d, action::CopySelection{});
  apply(d, action::DeleteSelection{});
  (void)a;
}

void apply(Draft& d, const action::Paste& a) {
  if (d.s.clipboard) pasteFragment(d, *d.s.clipboard, a.at);
}

void apply(Draft& d, const action::PasteText& a) {
  // Text that is not ours pastes the editor's own clipboard, as a plain paste would.
  std::optional<Fragment> outside = readClipboardText(a.text);
  if (!outside) {
    apply(d, action::Paste{a.at});
    return;
  }
  // Text that parses to an empty fragment does nothing and keeps the old clipboard.
  if (outside->shapes.empty() && outside->connectors.empty()) return;
  // The parsed fragment becomes the clipboard, so a later plain paste repeats it.
  d.s.clipboard = std::make_shared<const Fragment>(std::move(*outside));
  pasteFragment(d, *d.s.clipboard, a.at);
}

void apply(Draft& d, const action::PasteFragment& a) {
  if (a.fragment.shapes.empty() && a.fragment.connectors.empty()) return;
  // The fragment is stored as the clipboard before pasting, so a later Paste repeats it.
  d.s.clipboard = std::make_shared<const Fragment>(a.fragment);
  pasteFragment(d, *d.s.clipboard, a.at);
}

void apply(Draft& d, const action::DuplicateSelection&) {
  Fragment source = copyIdsToFragment(*d.s.diagram, *d.s.selectedIds);
  if (source.shapes.empty() && source.connectors.empty()) return;
  // Duplicate uses a fixed 24 offset with no target point, and selects every shape copy rather
  // than only the top-level ones.
  insertCopies(d, reidentify(source, 24, 24), source, false);
}

void apply(Draft& d, const action::GroupSelection&) {
  const Diagram& before = *d.s.diagram;
  const IdSet selected(d.s.selectedIds->begin(), d.s.selectedIds->end());
  std::optional<ShapeLookup> lookup; // only selected connectors need their ends resolved
  std::optional<Box> box;
  std::optional<Layer> common;
  bool mixed = false;
  int members = 0;
  // Grows the union box and tracks layers. `mixed` becomes true as soon as one member's layer
  // differs from the one counted before it, so it stays false only when all counted members share
  // one layer.
  const auto count = [&](const Box& b, Layer layer) {
    box = box ? unionBox(*box, b) : normalizedBox(b);
    if (common && *common != layer) mixed = true;
    common = layer;
    ++members;
  };
  std::vector<std::size_t> shapeIndices, connectorIndices;
  for (std::size_t i = 0; i < before.shapes.size(); ++i) {
    const Shape& s = *before.shapes[i];
    // Rack parts are skipped entirely. A selected group is re-parented, but it is not counted: it
    // adds no extent and does not help reach the two-member minimum.
    if (!selected.contains(s.id) || isRackPart(s)) continue;
    shapeIndices.push_back(i);
    if (s.kind != ShapeKind::Group) count(boxOf(s), s.layer);
  }
  for (std::size_t i = 0; i < before.connectors.size(); ++i) {
    const Connector& c = *before.connectors[i];
    if (!selected.contains(c.id)) continue;
    connectorIndices.push_back(i);
    // The lookup is built once, on the first selected connector.
    if (!lookup) lookup = buildLookup(before.shapes);
    if (auto b = connectorBounds(c, *lookup))
      count(*b, c.layer.value_or(Layer::Blueprint));
    else
      ++members; // an unresolvable connector still counts as a member; it adds no extent
  }
  // Two counted members and some extent are needed. A shape plus an unresolved connector groups.
  // Two unresolved connectors do not, since there is no box, and neither does a group plus one
  // shape, which is one member.
  if (members < 2 || !box) return;
  checkpoint(d);
  auto group = std::make_shared<Shape>();
  group->id = newId("group");
  group->kind = ShapeKind::Group;
  group->label = "";
  // The union is grown by kGroupPadding on every side: a box at (10, 20) sized 100 by 50 with
  // padding p becomes (10 − p, 20 − p) sized 100 + 2p by 50 + 2p.
  group->x = box->x - kGroupPadding;
  group->y = box->y - kGroupPadding;
  group->w = box->w + 2 * kGroupPadding;
  group->h = box->h + 2 * kGroupPadding;
  // The group takes the shared layer when every counted member has it, and the active layer
  // otherwise.
  group->layer = common && !mixed ? *common : d.s.activeLayer;
  auto next = std::make_shared<Diagram>(before);
  // Members keep their index, so their relative paint order stays. Any earlier parent is
  // overwritten by the new group.
  for (std::size_t i : shapeIndices) {
    auto member = copyOf(before.shapes[i]);
    member->parent = group->id;
    next->shapes.set(i, std::move(member));
  }
  for (std::size_t i : connectorIndices) {
    auto member = copyOf(before.connectors[i]);
    member->parent = group->id;
    next->connectors.set(i, std::move(member));
  }
  const std::string groupId = group->id;
  // Placed at index 0, ahead of shapes of equal effective z in the stable paint order. The box was
  // just fitted, so a plain write follows with no refit and no connector re-parenting.
  next->shapes.insert(next->shapes.begin(), std::move(group));
  writeDiagram(d, std::move(next));
  setSelection(d, {groupId});
  dropCellOutsideSelection(d);
}

void apply(Draft& d, const action::UngroupSelection&) {
  const Diagram& before = *d.s.diagram;
  const IdSet selected(d.s.selectedIds->begin(), d.s.selectedIds->end());
  IdSet dissolved;
  // Only selected groups and containers are dissolved; other selected shapes are ignored.
  for (const auto& s : before.shapes)
    if (selected.contains(s->id) && (s->kind == ShapeKind::Group || s->kind == ShapeKind::Container))
      dissolved.insert(s->id);
  if (dissolved.empty()) return;
  checkpoint(d);
  auto next = std::make_shared<Diagram>(before);
  std::vector<std::string> shapeChildren, connectorChildren;
  for (std::size_t i = 0; i < before.shapes.size(); ++i) {
    const ShapePtr& s = before.shapes[i];
    // A child of a dissolved parent loses that parent unless it is dissolved itself, and keeps its
    // position. With an outer and an inner group both selected, the inner group's children are
    // freed and the inner group goes.
    if (!s->parent || !dissolved.contains(*s->parent) || dissolved.contains(s->id)) continue;
    auto child = copyOf(s);
    child->parent.reset();
    next->shapes.set(i, std::move(child));
    shapeChildren.push_back(s->id);
  }
  for (std::size_t i = 0; i < before.connectors.size(); ++i) {
    const ConnectorPtr& c = before.connectors[i];
    if (!c->parent || !dissolved.contains(*c->parent)) continue;
    auto child = copyOf(c);
    child->parent.reset();
    next->connectors.set(i, std::move(child));
    connectorChildren.push_back(c->id);
  }
  // Erasing comes after the index-based sets above, which need `next` to still have the indices of
  // `before`.
  next->shapes.eraseIf([&](const ShapePtr& s) { return dissolved.contains(s->id); });
  writeDiagram(d, std::move(next));
  shapeChildren.insert(shapeChildren.end(), connectorChildren.begin(), connectorChildren.end());
  setSelection(d, std::move(shapeChildren));
  dropCellOutsideSelection(d);
  if (d.s.focusedGroupId && dissolved.contains(*d.s.focusedGroupId)) d.s.focusedGroupId.reset();
  reparentConnectors(d);
}

void apply(Draft& d, const action::MakeContainer& a) {
  const Diagram& before = *d.s.diagram;
  const ShapeLookup lookup = buildLookup(before.shapes);
  auto it = lookup.find(a.id);
  // A missing id or a rack part does nothing. So does a shape already in a container; a group
  // parent does not stop it.
  if (it == lookup.end() || isRackPart(*it->second)) return;
  const Shape& shape = *it->second;
  if (shape.parent) {
    auto parent = lookup.find(*shape.parent);
    if (parent != lookup.end() && parent->second->kind == ShapeKind::Container) return;
  }
  auto child = std::make_shared<Shape>(shape);
  // Icons and images become 40 by 40 and services 96 by 56; other kinds keep their size.
  if (shape.kind == ShapeKind::Icon || shape.kind == ShapeKind::Image) {
    child->w = 40;
    child->h = 40;
  } else if (shape.kind == ShapeKind::Service) {
    child->w = 96;
    child->h = 56;
  }
  auto container = std::make_shared<Shape>();
  container->id = newId("container");
  container->kind = ShapeKind::Container;
  // The container is placed from the shape's original position and sized from the resized child,
  // with minimums. A 40 by 40 icon gives 260 by 160; a 96 by 56 service gives 296 by 176.
  container->x = shape.x - kContainerIconInset;
  container->y = shape.y - kContainerIconInset;
  container->w = std::max(child->w + 200, 260.0);
  container->h = std::max(child->h + 120, 160.0);
  container->label = "";
  container->layer = shape.layer;
  container->z = nextFreeZ(before);
  container->anchorId = shape.id;
  child->parent = container->id;
  // Icons and images are placed by the container's anchor rule; other kinds keep their original
  // spot inside it.
  if (child->kind == ShapeKind::Icon || child->kind == ShapeKind::Image) {
    // The container places its anchored icon.
    const Point at = iconAnchorPosition(boxOf(*container), child->w, child->h, iconAnchorOf(*container));
    child->x = at.x;
    child->y = at.y;
  }
  // Recorded only after every early return, so a refused request leaves no undo step.
  checkpoint(d);
  auto next = std::make_shared<Diagram>(before);
  // The first record with the id is replaced in place; the container itself is added at the front.
  for (std::size_t i = 0; i < next->shapes.size(); ++i)
    if (next->shapes[i]->id == shape.id) {
      next->shapes.set(i, std::move(child));
      break;
    }
  const std::string containerId = container->id;
  next->shapes.insert(next->shapes.begin(), std::move(container));
  writeWithGroupRefit(d, std::move(next));
  setSelection(d, {containerId});
  dropCellOutsideSelection(d);
}

void apply(Draft& d, const action::AdoptIntoContainer& a) {
  const Diagram& before = *d.s.diagram;
  const ShapeLookup lookup = buildLookup(before.shapes);
  auto it = lookup.find(a.id);
  if (it == lookup.end()) return;
  const Shape& shape = *it->second;
  // Rack parts and members of a group are never adopted.
  if (isRackPart(shape)) return;
  if (shape.parent) {
    auto parent = lookup.find(*shape.parent);
    if (parent != lookup.end() && parent->second->kind == ShapeKind::Group) return;
  }
  const Box own = normalizedBox(boxOf(shape));
  const double area = own.w * own.h;
  // `!(area > 0)` also rejects a NaN area, so a zero or undefined size adopts nothing.
  if (!(area > 0)) return;
  const auto keys = shapeKeys(before);
  const Shape* best = nullptr;
  double bestKey = 0;
  for (const auto& c : before.shapes) {
    if (c->kind != ShapeKind::Container || c->id == shape.id) continue;
    // A hidden container still counts when it is the current parent, so being hidden alone does
    // not release a shape.
    if (!shapeVisible(*c, d.s.layerMode) && c->id != shape.parent) continue;
    if (isAncestor(c->id, shape.id, lookup)) continue; // never adopt into its own descendant
    const Box box = normalizedBox(boxOf(*c));
    const double overlapW = std::min(own.x + own.w, box.x + box.w) - std::max(own.x, box.x);
    const double overlapH = std::min(own.y + own.h, box.y + box.h) - std::max(own.y, box.y);
    // More than half the shape's own area must lie inside. A 100 by 100 shape overlapped 60 by 100
    // qualifies at 0.6; an overlap of 50 by 100 is exactly 0.5 and does not.
    if (overlapW <= 0 || overlapH <= 0 || overlapW * overlapH / area <= 0.5) continue;
    const double key = keys.at(c->id);
    // The highest effective z wins. On a tie the earlier container in list order stays.
    if (!best || key > bestKey) {
      best = c.get();
      bestKey = key;
    }
  }
  std::optional<std::string> parent = best ? std::optional<std::string>(best->id) : std::nullopt;
  // With no candidate the parent becomes empty, which releases the shape. An unchanged parent
  // writes nothing.
  if (parent == shape.parent) return;
  auto next = std::make_shared<Diagram>(before);
  for (std::size_t i = 0; i < next->shapes.size(); ++i)
    if (next->shapes[i]->id == shape.id) {
      auto adopted = copyOf(next->shapes[i]);
      adopted->parent = std::move(parent);
      next->shapes.set(i, std::move(adopted));
      break;
    }
  // Written without a checkpoint: callers run this inside a batch or right after a recorded add.
  writeDiagram(d, std::move(next));
}

void apply(Draft& d, const action::EncapsulateSelection& a) {
  const Diagram& before = *d.s.diagram;
  const IdSet selected(d.s.selectedIds->begin(), d.s.selectedIds->end());
  // Changes are collected first, so nothing is recorded when no shape qualifies.
  std::vector<std::pair<std::size_t, ShapePtr>> changes;
  for (std::size_t i = 0; i < before.shapes.size(); ++i) {
    const Shape& s = *before.shapes[i];
    if (!selected.contains(s.id) || (s.kind != ShapeKind::Icon && s.kind != ShapeKind::Image)) continue;
    // Shapes with a non-finite or non-positive size, or already carrying the requested frame, are
    // skipped.
    if (!std::isfinite(s.w) || !std::isfinite(s.h) || s.w <= 0 || s.h <= 0 || s.frame == a.frame) continue;
    auto out = std::make_shared<Shape>(s);
    const bool icon = s.kind == ShapeKind::Icon;
    // g is the longer side, rounded for icons. Resizing keeps the centre, and icons also get
    // rounded positions.
    const double g = icon ? std::round(std::max(s.w, s.h)) : std::max(s.w, s.h);
    const Point centre = centreOf(boxOf(s));
    const auto resize = [&](double w, double h) {
      out->w = w;
      out->h = h;
      out->x = centre.x - w / 2;
      out->y = centre.y - h / 2;
      if (icon) {
        out->x = std::round(out->x);
        out->y = std::round(out->y);
      }
    };
    // Unframing leaves icons at their current size. Images return to the stored aspect ratio, or 1
    // when it is missing or invalid, with g as the longer side: g 120 with ratio 1.5 gives 120 by
    // 80, and ratio 0.5 gives 60 by 120.
    if (!a.frame) {
      out->frame.reset();
      if (!icon) {
        double ratio = s.frameAspectRatio.value_or(1);
        if (!std::isfinite(ratio) || ratio <= 0) ratio = 1;
        if (ratio >= 1)
          resize(g, g / ratio);
        else
          resize(g * ratio, g);
        out->frameAspectRatio.reset();
      }
    } else {
      // Framing makes a g by g square. An image framed for the first time stores w / h so
      // unframing can restore it: 120 by 80 stores 1.5. Switching between frames keeps the stored
      // ratio.
      resize(g, g);
      if (!icon && !s.frame) {
        const double ratio = s.w / s.h;
        out->frameAspectRatio = std::isfinite(ratio) && ratio > 0 ? ratio : 1;
      }
      out->frame = a.frame;
    }
    changes.emplace_back(i, std::move(out));
  }
  if (changes.empty()) return;
  checkpoint(d);
  auto next = std::make_shared<Diagram>(before);
  for (auto& [i, s] : changes) next->shapes.set(i, std::move(s));
  // Plain write: no group refit and no connector re-parenting.
  writeDiagram(d, std::move(next));
}

} // namespace lumbra::detail
