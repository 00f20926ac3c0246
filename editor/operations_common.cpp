// Steps shared by the editing operations: selection, the write step with the group refit,
// re-parenting connectors to containers, paint order and numbering.
#include "editor/fragment.hpp"
#include "editor/operations_p.hpp"

#include "connectors/routing.hpp"
#include "geometry/box_setting.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace lumbra::detail {

// An unchanged selection keeps its current list object, and an empty one uses the shared empty
// list.
void setSelection(Draft& d, std::vector<std::string> ids) {
  if (ids == *d.s.selectedIds) return;
  d.s.selectedIds =
      ids.empty() ? emptyStringList() : std::make_shared<const std::vector<std::string>>(std::move(ids));
}

// Shapes gain their descendants, while connectors come only from the listed ids. Ids missing from
// the diagram add nothing.
SelectionClosure selectionClosure(const Diagram& diagram, const std::vector<std::string>& ids) {
  const IdSet start(ids.begin(), ids.end());
  SelectionClosure out;
  const IdSet closure = descendantClosure(start, diagram.shapes);
  for (const auto& s : diagram.shapes)
    if (closure.contains(s->id)) out.shapes.insert(s->id);
  for (const auto& c : diagram.connectors)
    if (start.contains(c->id)) out.connectors.insert(c->id);
  return out;
}

std::unordered_map<std::string, std::size_t> shapeIndex(const Diagram& diagram) {
  std::unordered_map<std::string, std::size_t> index;
  index.reserve(diagram.shapes.size());
  // With duplicate ids, `emplace` keeps the first index.
  for (std::size_t i = 0; i < diagram.shapes.size(); ++i) index.emplace(diagram.shapes[i]->id, i);
  return index;
}

void refitAllGroups(Diagram& next) {
  // Diagrams without groups skip building the lookup.
  if (!next.shapes.facts().groups) return;
  const ShapeLookup lookup = buildLookup(next.shapes);
  const PatchList patches = refitGroups(next.shapes, next.connectors,
                                        [&](const Connector& c) { return connectorBounds(c, lookup); });
  if (patches.empty()) return;
  const auto index = shapeIndex(next);
  for (const auto& entry : patches) {
    auto it = index.find(entry.id);
    // Patches for ids that are no longer in the list are skipped. Each patched shape is replaced
    // by a new record.
    if (it == index.end()) continue;
    next.shapes.set(it->second,
                    std::make_shared<const Shape>(applyGeometryPatch(*next.shapes[it->second], entry.patch)));
  }
}

// The refit happens before the write, so history and any pending gesture see the diagram with
// groups already refitted.
void writeWithGroupRefit(Draft& d, std::shared_ptr<Diagram> next) {
  refitAllGroups(*next);
  writeDiagram(d, std::move(next));
}

Diagram removeItems(const Diagram& before, const IdSet& shapes, const IdSet& connectorIds) {
  Diagram next = before;
  if (!shapes.empty()) next.shapes.eraseIf([&](const ShapePtr& s) { return shapes.contains(s->id); });
  const auto onRemoved = [&](const Endpoint& e) {
    const ShapeEnd* se = e.shapeEnd();
    return se != nullptr && shapes.contains(se->shape);
  };
  std::unordered_set<const Connector*> gone;
  std::vector<std::size_t> freed; // connectors that keep a dangling end
  IdSet ends;                     // the shapes their routes are resolved against
  // A connector is removed when it is listed or when its parent shape is removed. If it is kept
  // but one of its ends is on a removed shape, it is re-resolved below.
  for (std::size_t i = 0; i < before.connectors.size(); ++i) {
    const ConnectorPtr& c = before.connectors[i];
    if (connectorIds.contains(c->id) || (c->parent && shapes.contains(*c->parent))) {
      gone.insert(c.get());
    } else if (onRemoved(c->from) || onRemoved(c->to)) {
      freed.push_back(i);
      for (const Endpoint* e : {&c->from, &c->to})
        if (const ShapeEnd* se = e->shapeEnd()) ends.insert(se->shape);
    }
  }
  if (!freed.empty()) {
    // A lookup of only the shapes those connectors end on: indexing every shape costs far more.
    ShapeLookup lookup;
    for (const auto& s : before.shapes)
      if (ends.contains(s->id)) lookup.emplace(s->id, s);
    for (std::size_t i : freed) {
      // An empty result drops the connector; otherwise the replacement takes the same index.
      // Indices still match because `next.connectors` is erased only after this loop.
      auto kept = connectorsAfterDeletion(std::vector<ConnectorPtr>{before.connectors[i]}, lookup, shapes);
      if (kept.empty())
        gone.insert(before.connectors[i].get());
      else
        next.connectors.set(i, std::move(kept.front()));
    }
  }
  if (!gone.empty()) next.connectors.eraseIf([&](const ConnectorPtr& c) { return gone.contains(c.get()); });
  return next;
}

// Uses only the shape part of the keys, which comes first in `effectiveZ`'s result.
std::unordered_map<std::string, double> shapeKeys(const Diagram& diagram) {
  const auto keys = effectiveZ(diagram);
  std::unordered_map<std::string, double> out;
  out.reserve(diagram.shapes.size());
  for (std::size_t i = 0; i < diagram.shapes.size(); ++i) out.emplace(diagram.shapes[i]->id, keys[i]);
  return out;
}

// Writes `d.s.diagram` directly, without `writeDiagram`, so the change stays part of the edit that
// called it. The diagram is copied only on the first parent that actually changes.
void reparentConnectors(Draft& d) {
  const Diagram& diagram = *d.s.diagram;
  if (diagram.connectors.empty()) return;
  // Nothing to do when no container can hold a connector and no connector names a parent.
  if (!diagram.shapes.facts().containers && !diagram.connectors.facts().parents) return;
  std::vector<ShapePtr> containers;
  IdSet groups;
  for (const auto& s : diagram.shapes) {
    if (s->kind == ShapeKind::Container) containers.push_back(s);
    if (s->kind == ShapeKind::Group) groups.insert(s->id);
  }
  std::shared_ptr<Diagram> next;
  const auto setParent = [&](std::size_t i, std::optional<std::string> parent) {
    if (parent == diagram.connectors[i]->parent) return;
    if (!next) next = std::make_shared<Diagram>(diagram);
    auto copy = std::make_shared<Connector>(*diagram.connectors[i]);
    copy->parent = std::move(parent);
    next->connectors.set(i, std::move(copy));
  };
  // Group parents are kept; every other named parent is cleared.
  if (containers.empty()) {
    // Without containers only a parent that is not a group can be wrong: it goes.
    for (std::size_t i = 0; i < diagram.connectors.size(); ++i) {
      const auto& parent = diagram.connectors[i]->parent;
      if (parent && !groups.contains(*parent)) setParent(i, std::nullopt);
    }
  } else {
    const ShapeLookup lookup = buildLookup(diagram.shapes);
    const auto keys = shapeKeys(diagram);
    const auto zOf = [&](const Shape& s) { return keys.at(s.id); };
    for (std::size_t i = 0; i < diagram.connectors.size(); ++i)
      setParent(i, containerOfConnector(*diagram.connectors[i], containers, lookup, d.s.layerMode, zOf));
  }
  if (next) d.s.diagram = std::move(next);
}

// The sort is stable, so equal keys keep shapes before connectors and list order within each. For
// example, a shape and a connector both at z 2 paint shape first.
std::vector<PaintItem> paintOrder(const Diagram& diagram) {
  const auto keys = effectiveZ(diagram);
  std::vector<PaintItem> items;
  items.reserve(keys.size());
  for (std::size_t i = 0; i < diagram.shapes.size(); ++i) items.push_back({false, i});
  for (std::size_t i = 0; i < diagram.connectors.size(); ++i) items.push_back({true, i});
  const std::size_t shapeCount = diagram.shapes.size();
  const auto keyOf = [&](const PaintItem& item) {
    return keys[item.connector ? shapeCount + item.index : item.index];
  };
  std::stable_sort(items.begin(), items.end(),
                   [&](const PaintItem& a, const PaintItem& b) { return keyOf(a) < keyOf(b); });
  return items;
}

void numberFromLargestZ(const Diagram& diagram, std::vector<ShapePtr>& shapes,
                        std::vector<ConnectorPtr>& connectors) {
  // Only finite own z values count, so parent lifts are ignored. If none is found, numbering
  // starts from 0.
  double top = -std::numeric_limits<double>::infinity();
  for (const auto& s : diagram.shapes)
    if (s->z && std::isfinite(*s->z)) top = std::max(top, *s->z);
  for (const auto& c : diagram.connectors)
    if (c->z && std::isfinite(*c->z)) top = std::max(top, *c->z);
  double z = std::isfinite(top) ? top : 0;
  Diagram copy;
  copy.shapes = shapes;
  // The keys come from a diagram of only the fragment's shapes, so the fragment's own parents
  // order its shapes.
  const auto keys = effectiveZ(copy);
  std::vector<std::size_t> order(shapes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // For example, with a top of 7 and two shapes whose keys are 2 and 1, the second gets 8 and the
  // first 9. A connector then gets 10, since connectors follow in list order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  for (std::size_t i : order) {
    auto numbered = std::make_shared<Shape>(*shapes[i]);
    numbered->z = ++z;
    shapes[i] = std::move(numbered);
  }
  for (auto& c : connectors) {
    auto numbered = std::make_shared<Connector>(*c);
    numbered->z = ++z;
    c = std::move(numbered);
  }
}

} // namespace lumbra::detail
