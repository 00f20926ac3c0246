// Adding shapes, connectors, fragments and assets; swapping a piece for a regenerated one.
#include "editor/fragment.hpp"
#include "editor/operations_p.hpp"

#include "connectors/routing.hpp"
#include "model/assets.hpp"

namespace lumbra::detail {

namespace {

// Records that already have a z are returned unchanged. Otherwise a copy takes the counter's value
// and the counter advances, so starting from 5, two unnumbered records get 5 and 6.
template <class T> std::shared_ptr<const T> withZ(const std::shared_ptr<const T>& item, double& z) {
  if (item->z) return item;
  auto numbered = std::make_shared<T>(*item);
  numbered->z = z++;
  return numbered;
}

// Appends shapes (text-normalised) and connectors, numbering those without `z` from the next
// free z, shapes first. Returns the new ids: shapes, then connectors.
std::pair<std::vector<std::string>, std::vector<std::string>>
appendNumbered(Diagram& next, const std::vector<ShapePtr>& shapes,
               const std::vector<ConnectorPtr>& connectors) {
  // The free z is computed once, before anything is appended. Numbering runs on through shapes and
  // then connectors, so the new records get consecutive values above every existing key.
  double z = nextFreeZ(next);
  std::pair<std::vector<std::string>, std::vector<std::string>> ids;
  for (const auto& s : shapes) {
    ids.first.push_back(s->id);
    next.shapes.push_back(normalizeTextShape(withZ(s, z)));
  }
  for (const auto& c : connectors) {
    ids.second.push_back(c->id);
    next.connectors.push_back(withZ(c, z));
  }
  return ids;
}

} // namespace

void apply(Draft& d, const action::AddShape& a) {
  // A null shape is ignored, and a single add otherwise goes through the list path.
  if (!a.shape) return;
  apply(d, action::AddShapes{{a.shape}});
}

void apply(Draft& d, const action::AddShapes& a) {
  // An empty list returns before the checkpoint, so nothing is recorded.
  if (a.shapes.empty()) return;
  checkpoint(d);
  auto next = std::make_shared<Diagram>(*d.s.diagram);
  auto ids = appendNumbered(*next, a.shapes, {});
  writeDiagram(d, std::move(next));
  setSelection(d, std::move(ids.first));
}

void apply(Draft& d, const action::AddConnector& a) {
  if (!a.connector) return;
  checkpoint(d);
  auto next = std::make_shared<Diagram>(*d.s.diagram);
  auto ids = appendNumbered(*next, {}, {a.connector});
  writeDiagram(d, std::move(next));
  setSelection(d, std::move(ids.second));
  // Runs after the write so that a connector dropped into a container gets that container as its
  // parent.
  reparentConnectors(d);
}

void apply(Draft& d, const action::AddFragment& a) {
  const auto existing = d.s.diagram->assets.value_or(nullptr);
  // Conflicts are checked before the checkpoint, ahead of any change to the draft.
  if (a.assets) checkAssetConflicts(existing.get(), *a.assets);
  checkpoint(d);
  auto next = std::make_shared<Diagram>(*d.s.diagram);
  auto ids = appendNumbered(*next, a.shapes, a.connectors);
  // An absent or empty asset map leaves the diagram's assets untouched.
  if (a.assets && !a.assets->empty()) next->assets = mergeAssets(existing, *a.assets);
  writeWithGroupRefit(d, std::move(next));
  // The selection lists the new shapes first, then the new connectors.
  ids.first.insert(ids.first.end(), ids.second.begin(), ids.second.end());
  setSelection(d, std::move(ids.first));
  reparentConnectors(d);
}

void apply(Draft& d, const action::ReplaceFragment& a) {
  checkpoint(d);
  const Diagram& before = *d.s.diagram;
  const IdSet listed(a.ids.begin(), a.ids.end());
  // Listed shapes go together with their descendants, and listed ids also remove connectors
  // directly. Connectors whose parent is removed go too, and those ending on removed shapes are
  // re-routed or dropped.
  auto next =
      std::make_shared<Diagram>(removeItems(before, descendantClosure(listed, before.shapes), listed));
  auto ids = appendNumbered(*next, a.shapes, a.connectors);
  writeDiagram(d, std::move(next));
  setSelection(d, std::move(ids.first));
  // The focused group is cleared when it was replaced, or when it no longer exists after the swap.
  if (d.s.focusedGroupId && listed.contains(*d.s.focusedGroupId)) d.s.focusedGroupId.reset();
  if (d.s.focusedGroupId && std::none_of(d.s.diagram->shapes.begin(), d.s.diagram->shapes.end(),
                                         [&](const ShapePtr& s) { return s->id == *d.s.focusedGroupId; }))
    d.s.focusedGroupId.reset();
  reparentConnectors(d);
}

void apply(Draft& d, const action::RegisterAssets& a) {
  const auto existing = d.s.diagram->assets.value_or(nullptr);
  auto merged = mergeAssets(existing, a.assets);
  // The same map pointer back means the merge added nothing.
  if (merged == existing) return;
  // Not recorded: the add that follows records the whole change.
  auto next = std::make_shared<Diagram>(*d.s.diagram);
  next->assets = std::move(merged);
  d.s.diagram = std::move(next);
  d.s.dirty = true;
}

} // namespace lumbra::detail
