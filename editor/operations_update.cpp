// Updating one item, the selection's style, boxes and arrangement; live updates of gestures.
#include "editor/fragment.hpp"
#include "editor/operations_p.hpp"
#include "editor/patch.hpp"

#include "geometry/arrange.hpp"
#include "geometry/box_setting.hpp"

#include <algorithm>
#include <cctype>

namespace lumbra::detail {

namespace {

// Linear scan for the first shape with this id, nullopt when none matches; the single-item actions
// use it instead of building a full id index.
std::optional<std::size_t> findShapeIndex(const Diagram& diagram, const std::string& id) {
  for (std::size_t i = 0; i < diagram.shapes.size(); ++i)
    if (diagram.shapes[i]->id == id) return i;
  return std::nullopt;
}

// Same linear scan over connectors, giving the first index whose id matches.
std::optional<std::size_t> findConnectorIndex(const Diagram& diagram, const std::string& id) {
  for (std::size_t i = 0; i < diagram.connectors.size(); ++i)
    if (diagram.connectors[i]->id == id) return i;
  return std::nullopt;
}

// Keeps only the remembered style keys of the patch and overlays them on the saved defaults;
// overlayFields stores a null value as given instead of removing the key.
void rememberShapeStyle(Draft& d, const Fields& patch) {
  Fields remembered = rememberedShapeStyle(patch);
  if (!remembered.empty()) d.s.prefs.lastStyles = overlayFields(d.s.prefs.lastStyles, remembered);
}

void rememberConnectorStyle(Draft& d, const Fields& patch) {
  Fields remembered = rememberedConnectorStyle(patch);
  if (!remembered.empty())
    d.s.prefs.lastConnectorStyle = overlayFields(d.s.prefs.lastConnectorStyle, remembered);
}

// A colour a user can see: set, and neither "transparent" nor "none" in any case.
bool visibleColour(const Value* v) {
  // A null pointer, a non-string value and an empty string all count as not visible.
  if (v == nullptr || !v->isString() || v->asString().empty()) return false;
  // A lower-cased copy lets "None" or "TRANSPARENT" match; the unsigned char cast keeps
  // std::tolower defined for bytes above 127.
  std::string lower = v->asString();
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char ch) { return std::tolower(ch); });
  return lower != "transparent" && lower != "none";
}

// Keeps the patch's order and drops every field whose key is listed, including repeated ones.
Fields without(const Fields& patch, std::initializer_list<std::string_view> keys) {
  Fields out;
  for (const auto& field : patch)
    if (std::find(keys.begin(), keys.end(), field.first) == keys.end()) out.push_back(field);
  return out;
}

// The part of a style patch that applies to one shape of a multi-selection.
Fields stylePatchFor(const Shape& s, const Fields& patch) {
  // Connector-only keys are dropped for every kind before the per-kind rules.
  Fields out = withoutConnectorOnly(patch);
  // Icons get fill and stroke rebuilt: a framed icon takes both as given, now moved to the end of
  // the list; an unframed icon loses fill and strokeGradient and gets one stroke, taken from a
  // visible stroke, else from a visible fill. For example, {fill: "red", stroke: "none"} on an
  // unframed icon becomes {stroke: "red"}.
  if (s.kind == ShapeKind::Icon) {
    const bool framed = s.frame.has_value();
    out = framed ? without(out, {"fill", "stroke"}) : without(out, {"fill", "stroke", "strokeGradient"});
    const Value* fill = findField(patch, "fill");
    const Value* stroke = findField(patch, "stroke");
    if (framed) {
      if (fill) out.emplace_back("fill", *fill);
      if (stroke) out.emplace_back("stroke", *stroke);
    } else if (visibleColour(stroke)) {
      out.emplace_back("stroke", *stroke); // an unframed icon is drawn in its stroke colour
    } else if (visibleColour(fill)) {
      out.emplace_back("stroke", *fill);
    } else if (stroke && (stroke->isNull() || (stroke->isString() && stroke->asString().empty()))) {
      const Value cleared; // null: the patch clears the stroke
      out.emplace_back("stroke", cleared);
    }
  } else if (s.kind == ShapeKind::Image && !s.frame) {
    out = without(out, {"fill", "stroke", "strokeGradient"});
  }
  return out;
}

// Replaces shapes by their merged versions; returns whether any changed.
bool setShapes(Diagram& next, const std::vector<std::pair<std::size_t, ShapePtr>>& changes) {
  // The caller ignores the result; a non-empty list means changes, because only merged pointers
  // that differ are collected.
  for (const auto& [i, shape] : changes) next.shapes.set(i, shape);
  return !changes.empty();
}

// Applies a patch list with the text rules; entries naming unknown ids are skipped.
void applyPatches(Diagram& next, const PatchList& patches) {
  // Skips building the id index when there is nothing to apply.
  if (patches.empty()) return;
  const auto index = shapeIndex(next);
  for (const auto& entry : patches) {
    auto it = index.find(entry.id);
    if (it == index.end()) continue;
    // Merges with the text rules against the current entry of next, so two entries for one id
    // compose.
    next.shapes.set(it->second, mergeShapePatchNormalized(next.shapes[it->second], entry.patch));
  }
}

// Live gesture updates: unlike the committing actions, no checkpoint is taken and no style is
// remembered. The diagram is copied only at the first patch that changes something, and nothing is
// written when none does.
void liveShapePatches(Draft& d, const std::vector<std::pair<std::string, Fields>>& patches, bool textRules) {
  const Diagram& before = *d.s.diagram;
  std::shared_ptr<Diagram> next;
  std::optional<std::unordered_map<std::string, std::size_t>> index;
  for (const auto& [id, patch] : patches) {
    std::optional<std::size_t> i;
    // With one patch a linear scan is cheaper than indexing every shape.
    if (patches.size() == 1) {
      i = findShapeIndex(before, id);
    } else {
      if (!index) index = shapeIndex(before);
      if (auto it = index->find(id); it != index->end()) i = it->second;
    }
    if (!i) continue;
    // Once a copy exists, later patches merge onto it, so repeated ids see earlier changes.
    const Diagram& current = next ? *next : before;
    const ShapePtr& shape = current.shapes[*i];
    ShapePtr merged = textRules ? mergeShapePatchNormalized(shape, patch) : mergeShapePatch(shape, patch);
    // The merges return the same pointer when nothing changes, so pointer equality detects a
    // no-op.
    if (merged == shape) continue;
    if (!next) next = std::make_shared<Diagram>(before);
    next->shapes.set(*i, std::move(merged));
  }
  if (next) writeWithGroupRefit(d, std::move(next));
}

} // namespace

// An unknown id changes nothing but the patch is still remembered as style. If the merge throws,
// the throw comes before the checkpoint and the remembering, so the state stays as it was.
void apply(Draft& d, const action::UpdateShape& a) {
  const Diagram& before = *d.s.diagram;
  if (auto i = findShapeIndex(before, a.id)) {
    ShapePtr merged = mergeShapePatchNormalized(before.shapes[*i], a.patch);
    if (merged != before.shapes[*i]) {
      // The checkpoint is taken only for a real change and before the new diagram is written.
      checkpoint(d);
      auto next = std::make_shared<Diagram>(before);
      next->shapes.set(*i, std::move(merged));
      writeWithGroupRefit(d, std::move(next));
    }
  }
  rememberShapeStyle(d, a.patch);
}

// Mirrors the shape update: unknown id ignored, a checkpoint only on change, then the connector
// fields are remembered.
void apply(Draft& d, const action::UpdateConnector& a) {
  const Diagram& before = *d.s.diagram;
  if (auto i = findConnectorIndex(before, a.id)) {
    ConnectorPtr merged = mergeConnectorPatch(before.connectors[*i], a.patch);
    if (merged != before.connectors[*i]) {
      checkpoint(d);
      auto next = std::make_shared<Diagram>(before);
      next->connectors.set(*i, std::move(merged));
      writeWithGroupRefit(d, std::move(next));
    }
  }
  rememberConnectorStyle(d, a.patch);
}

// An empty selection returns before anything, style defaults included.
void apply(Draft& d, const action::UpdateSelection& a) {
  const auto& selected = *d.s.selectedIds;
  if (selected.empty()) return;
  const Diagram& before = *d.s.diagram;
  const Fields connectorPatch = connectorPatchFromStyle(a.stylePatch);
  // A single non-group shape gets the whole style patch through UpdateShape, without the per-kind
  // filtering below; a single connector gets only its derived patch, and an empty one does
  // nothing, not even remembering. A single group or an unknown id falls through.
  if (selected.size() == 1) {
    if (auto i = findShapeIndex(before, selected.front()); i && before.shapes[*i]->kind != ShapeKind::Group) {
      apply(d, action::UpdateShape{selected.front(), a.stylePatch});
      return;
    }
    if (findConnectorIndex(before, selected.front())) {
      if (!connectorPatch.empty()) apply(d, action::UpdateConnector{selected.front(), connectorPatch});
      return;
    }
  }
  // The group-only closure indexes every shape; without a selected group it is the selection.
  const IdSet chosenIds(selected.begin(), selected.end());
  const bool anyGroup = std::any_of(before.shapes.begin(), before.shapes.end(), [&](const ShapePtr& s) {
    return s->kind == ShapeKind::Group && chosenIds.contains(s->id);
  });
  const IdSet targets = anyGroup ? groupClosure(chosenIds, before.shapes) : chosenIds;
  // Connectors are matched against the raw selection, not the group closure.
  const IdSet chosen(selected.begin(), selected.end());
  std::vector<std::pair<std::size_t, ShapePtr>> shapeChanges;
  // Kinds filter the patch differently; each distinct filtered patch is validated once.
  std::vector<ShapePatcher> patchers;
  // Example: three rectangles and two unframed icons share one style patch but filter to two
  // different patches, so two patchers are built and each validates once.
  for (std::size_t i = 0; i < before.shapes.size(); ++i) {
    const ShapePtr& s = before.shapes[i];
    if (!targets.contains(s->id)) continue;
    Fields patch = stylePatchFor(*s, a.stylePatch);
    // A shape the filtered patch no longer touches, such as an unframed image given only a fill,
    // is skipped.
    if (patch.empty()) continue;
    auto patcher =
        std::find_if(patchers.begin(), patchers.end(), [&](const auto& p) { return p.patch() == patch; });
    if (patcher == patchers.end()) patcher = patchers.emplace(patchers.end(), std::move(patch));
    ShapePtr merged = patcher->apply(s);
    if (merged != s) shapeChanges.emplace_back(i, std::move(merged));
  }
  std::vector<std::pair<std::size_t, ConnectorPtr>> connectorChanges;
  if (!connectorPatch.empty())
    for (std::size_t i = 0; i < before.connectors.size(); ++i) {
      const ConnectorPtr& c = before.connectors[i];
      if (!chosen.contains(c->id)) continue;
      ConnectorPtr merged = mergeConnectorPatch(c, connectorPatch);
      if (merged != c) connectorChanges.emplace_back(i, std::move(merged));
    }
  // One checkpoint covers every shape and connector change.
  if (!shapeChanges.empty() || !connectorChanges.empty()) {
    checkpoint(d);
    auto next = std::make_shared<Diagram>(before);
    setShapes(*next, shapeChanges);
    for (auto& [i, c] : connectorChanges) next->connectors.set(i, std::move(c));
    writeWithGroupRefit(d, std::move(next));
  }
  // The style is remembered even when no item changed.
  rememberShapeStyle(d, a.stylePatch);
  rememberConnectorStyle(d, connectorPatch);
}

// Computes the shape's new box plus any other shapes it moves. When there is an offset, connectors
// follow: a connector whose parent moved gets its free ends and waypoints shifted, and one whose
// ends are both on translated shapes gets its waypoints shifted. Example: dx 10, dy -5 moves
// waypoint (100, 40) to (110, 35).
void apply(Draft& d, const action::SetShapeBox& a) {
  const Diagram& before = *d.s.diagram;
  auto i = findShapeIndex(before, a.id);
  if (!i) return;
  const BoxSetResult result = setShapeBox(*before.shapes[*i], BoxRequest{a.x, a.y, a.w, a.h}, before.shapes);
  // No patches means no checkpoint and no write.
  if (result.patches.empty()) return;
  auto next = std::make_shared<Diagram>(before);
  applyPatches(*next, result.patches);
  if (result.dx != 0 || result.dy != 0) {
    const auto moved = [&](const Endpoint& e) {
      const ShapeEnd* se = e.shapeEnd();
      return se != nullptr && result.translated.contains(se->shape);
    };
    const auto shift = [&](Point p) { return Point{p.x + result.dx, p.y + result.dy}; };
    for (std::size_t k = 0; k < before.connectors.size(); ++k) {
      const Connector& c = *before.connectors[k];
      const bool parentMoved = c.parent && result.translated.contains(*c.parent);
      if (!parentMoved && !(moved(c.from) && moved(c.to))) continue;
      auto copy = std::make_shared<Connector>(c);
      if (parentMoved)
        for (Endpoint* e : {&copy->from, &copy->to})
          if (auto* f = std::get_if<FreeEnd>(&e->end)) f->at = shift(f->at);
      if (copy->waypoints)
        for (auto& p : *copy->waypoints) p = shift(p);
      // Compared by value, so a copy with no free ends or waypoints to shift is dropped and the
      // original pointer stays.
      if (!(*copy == c)) next->connectors.set(k, std::move(copy));
    }
  }
  // The checkpoint comes after next is fully built; connectors are reparented after the write.
  checkpoint(d);
  writeWithGroupRefit(d, std::move(next));
  reparentConnectors(d);
}

void apply(Draft& d, const action::ArrangeSelection& a) {
  const Diagram& before = *d.s.diagram;
  const auto& selected = *d.s.selectedIds;
  ArrangeResult result = arrange(before.shapes, before.connectors, selected, a.command, d.s.layerMode, a.gap);
  if (result.patches.empty() && !result.connectorsChanged) return;
  auto next = std::make_shared<Diagram>(before);
  applyPatches(*next, result.patches);
  // With an equal count only the connectors whose pointers differ are replaced, leaving the rest
  // shared; a different count replaces the whole list.
  if (result.connectorsChanged && result.connectors.size() == before.connectors.size()) {
    for (std::size_t k = 0; k < result.connectors.size(); ++k)
      if (result.connectors[k] != before.connectors[k]) next->connectors.set(k, result.connectors[k]);
  } else if (result.connectorsChanged) {
    next->connectors = result.connectors;
  }
  checkpoint(d);
  writeWithGroupRefit(d, std::move(next));
  reparentConnectors(d);
}

void apply(Draft& d, const action::UpdateShapeLive& a) { liveShapePatches(d, {{a.id, a.patch}}, true); }
// The raw variant merges without the text rules.
void apply(Draft& d, const action::UpdateShapeLiveRaw& a) { liveShapePatches(d, {{a.id, a.patch}}, false); }
void apply(Draft& d, const action::UpdateShapesLive& a) { liveShapePatches(d, a.patches, true); }

// Live connector edit: no checkpoint and nothing remembered; an unknown id or a no-op patch writes
// nothing.
void apply(Draft& d, const action::UpdateConnectorLive& a) {
  const Diagram& before = *d.s.diagram;
  auto i = findConnectorIndex(before, a.id);
  if (!i) return;
  ConnectorPtr merged = mergeConnectorPatch(before.connectors[*i], a.patch);
  if (merged == before.connectors[*i]) return;
  auto next = std::make_shared<Diagram>(before);
  next->connectors.set(*i, std::move(merged));
  writeWithGroupRefit(d, std::move(next));
}

// Copies the shapes named in ids, plus connectors with both ends on them or a parent among them,
// giving all copies new ids at zero offset. Source and copy are paired by position to build the
// old-to-new id map, which is left in fx.result. No checkpoint is taken.
void apply(Draft& d, const action::DuplicateShapesLive& a) {
  const Diagram& before = *d.s.diagram;
  const IdSet set(a.ids.begin(), a.ids.end());
  Fragment source;
  for (const auto& s : before.shapes)
    if (set.contains(s->id)) source.shapes.push_back(s);
  // When no id matches, nothing is written and no result is set.
  if (source.shapes.empty()) return;
  const auto inside = [&](const Endpoint& e) {
    const ShapeEnd* se = e.shapeEnd();
    return se != nullptr && set.contains(se->shape);
  };
  for (const auto& c : before.connectors)
    if ((inside(c->from) && inside(c->to)) || (c->parent && set.contains(*c->parent)))
      source.connectors.push_back(c);
  Fragment copy = reidentify(source, 0, 0);
  DuplicateIds ids;
  for (std::size_t i = 0; i < copy.shapes.size(); ++i)
    ids.shapes.emplace(source.shapes[i]->id, copy.shapes[i]->id);
  for (std::size_t i = 0; i < copy.connectors.size(); ++i) {
    ids.connectors.emplace(source.connectors[i]->id, copy.connectors[i]->id);
    // A copied free end is reduced to its point: nothing left it dangling.
    auto plain = std::make_shared<Connector>(*copy.connectors[i]);
    // Only free ends change: the dangling mark and extra data are cleared, while attached ends
    // keep what reidentify gave them.
    for (Endpoint* e : {&plain->from, &plain->to})
      if (auto* f = std::get_if<FreeEnd>(&e->end)) {
        f->dangling.reset();
        e->extra.clear();
      }
    copy.connectors[i] = std::move(plain);
  }
  numberFromLargestZ(before, copy.shapes, copy.connectors);
  auto next = std::make_shared<Diagram>(before);
  // Copies are appended after every existing shape and connector.
  for (auto& s : copy.shapes) next->shapes.push_back(std::move(s));
  for (auto& c : copy.connectors) next->connectors.push_back(std::move(c));
  writeWithGroupRefit(d, std::move(next));
  d.fx.result = std::move(ids);
}

} // namespace lumbra::detail
