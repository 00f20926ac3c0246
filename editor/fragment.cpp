/*
 * Computes paint keys and the next free z for a diagram, and turns a selection into a fragment
 * that can be pasted elsewhere. `effectiveZ` lifts each child of a container, rack, rack unit or
 * rack module above its parent, and `nextFreeZ` builds on those keys. `copyIdsToFragment` takes
 * the id closure, drops rack ports and modules cut off from their device, picks connectors,
 * rewrites their ends that leave the copied set and gathers the assets the copied shapes use.
 * `reidentify` first maps every old shape id to a new one, then rebuilds shapes and connectors so
 * that references inside the fragment follow the new ids.
 */
#include "editor/fragment.hpp"

#include "connectors/routing.hpp"
#include "model/assets.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>

namespace lumbra {

namespace {

// Shapes whose children paint at least half a step above them. The `rackUnit` and `rackModule`
// flags count here, whatever the shape's kind.
bool raisesChildren(const Shape& s) {
  return s.kind == ShapeKind::Container || s.kind == ShapeKind::Rack || s.rackUnit || s.rackModule;
}

} // namespace

// The keys are index-aligned: shape i is at i, and connector j is at shapes.size() + j. A shape
// under a parent that raises children gets max(own z, parent key + 0.5). For example, a container
// at z 3 holding a child at z 1 gives the child 3.5.
std::vector<double> effectiveZ(const Diagram& diagram) {
  // Without parents every key is the record's own z: no lookup needed (inserting into a large flat
  // diagram asks for the next free z on every shape).
  const auto hasParent = [](const auto& r) { return r->parent.has_value(); };
  // With no parent anywhere, the full walk below would give each record its own z anyway.
  if (std::none_of(diagram.shapes.begin(), diagram.shapes.end(), hasParent) &&
      std::none_of(diagram.connectors.begin(), diagram.connectors.end(), hasParent)) {
    std::vector<double> keys;
    keys.reserve(diagram.shapes.size() + diagram.connectors.size());
    for (const auto& s : diagram.shapes) keys.push_back(s->z.value_or(0));
    for (const auto& c : diagram.connectors) keys.push_back(c->z.value_or(0));
    return keys;
  }
  std::unordered_map<std::string, const Shape*> byId;
  for (const auto& s : diagram.shapes) byId.emplace(s->id, s.get());
  std::unordered_map<const Shape*, double> memo;
  // Iterative walk up the parent chain; a repeated shape stops the walk.
  const auto keyOf = [&](const Shape* start) {
    std::vector<const Shape*> chain; // short: a repeated shape is found by a scan
    // Collecting stops at a null parent, at a shape already collected (a cycle) or at a shape
    // whose key is already in the memo.
    for (const Shape* s = start; s != nullptr && std::find(chain.begin(), chain.end(), s) == chain.end();) {
      if (memo.count(s) > 0) break;
      chain.push_back(s);
      const Shape* parent = nullptr;
      if (s->parent) {
        auto it = byId.find(*s->parent);
        // A missing parent, or one that does not raise children, ends the chain, so that shape
        // keeps its own z.
        if (it != byId.end() && raisesChildren(*it->second)) parent = it->second;
      }
      s = parent;
    }
    // Keys are filled from the topmost ancestor down, so each parent's key is in the memo before
    // its child needs it. In a cycle, the last shape collected has no parent key yet and keeps its
    // own z.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const Shape* s = *it;
      double key = s->z.value_or(0);
      if (s->parent) {
        auto p = byId.find(*s->parent);
        if (p != byId.end() && raisesChildren(*p->second) && memo.count(p->second) > 0)
          key = std::max(key, memo[p->second] + 0.5);
      }
      memo[s] = key;
    }
    return memo.count(start) > 0 ? memo[start] : start->z.value_or(0);
  };
  std::vector<double> keys;
  keys.reserve(diagram.shapes.size() + diagram.connectors.size());
  for (const auto& s : diagram.shapes) keys.push_back(keyOf(s.get()));
  for (const auto& c : diagram.connectors) {
    double key = c->z.value_or(0);
    if (c->parent) {
      auto p = byId.find(*c->parent);
      // Only containers and racks lift a connector; rack units and modules lift shapes but not
      // connectors.
      if (p != byId.end() && (p->second->kind == ShapeKind::Container || p->second->kind == ShapeKind::Rack))
        key = std::max(key, keyOf(p->second) + 0.5);
    }
    keys.push_back(key);
  }
  return keys;
}

// For example, a top key of 3.5 gives 4, 2 gives 3 and -2.5 gives -2.
double nextFreeZ(const Diagram& diagram) {
  if (diagram.shapes.empty() && diagram.connectors.empty()) return 1;
  // Without parents every key is the record's own z: the lists know their highest.
  const auto shapes = diagram.shapes.facts();
  const auto connectors = diagram.connectors.facts();
  double top = std::max(shapes.topZ, connectors.topZ);
  // A parent can lift a key above every own z, so the full keys are scanned only when some record
  // has a parent.
  if (shapes.parents || connectors.parents)
    for (double k : effectiveZ(diagram)) top = std::max(top, k);
  return std::floor(top) + 1;
}

Fragment copyIdsToFragment(const Diagram& diagram, const std::vector<std::string>& ids) {
  // Listed ids that are not in the diagram add nothing to the closure.
  IdSet set = descendantClosure(IdSet(ids.begin(), ids.end()), diagram.shapes);
  const ShapeLookup byId = buildLookup(diagram.shapes);
  // Rack ports and modules travel only with the device they belong to.
  for (const auto& s : diagram.shapes) {
    if (!set.count(s->id) || !(s->rackPort || s->rackModule)) continue;
    bool keep = s->parent && set.count(*s->parent) > 0;
    if (keep && s->parent) {
      auto unit = byId.find(*s->parent);
      if (unit != byId.end() && unit->second->rackUnit && unit->second->parent)
        keep = set.count(*unit->second->parent) > 0;
    }
    if (!keep) set.erase(s->id);
  }
  // Connectors listed directly in `ids` are taken even when neither of their ends lies inside the
  // copied set.
  const std::unordered_set<std::string> selected(ids.begin(), ids.end());
  Fragment out;
  for (const auto& s : diagram.shapes)
    if (set.count(s->id) > 0) out.shapes.push_back(s);
  const auto inside = [&](const Endpoint& e) {
    const ShapeEnd* se = e.shapeEnd();
    return se != nullptr && set.count(se->shape) > 0;
  };
  const auto freed = [&](const Endpoint& e) { return endAfterPartialCopy(e, set, byId); };
  for (const auto& c : diagram.connectors) {
    const bool take = selected.count(c->id) > 0 || (c->parent && set.count(*c->parent) > 0) ||
                      (inside(c->from) && inside(c->to));
    if (!take) continue;
    // When neither end changes, the fragment shares the diagram's connector record; otherwise it
    // gets a copy with the rewritten ends.
    Endpoint from = freed(c->from), to = freed(c->to);
    if (from == c->from && to == c->to) {
      out.connectors.push_back(c);
    } else {
      auto copy = std::make_shared<Connector>(*c);
      copy->from = std::move(from);
      copy->to = std::move(to);
      out.connectors.push_back(std::move(copy));
    }
  }
  // Only entries that a copied shape's `src` resolves to through `assetKeyOf` are copied.
  // `out.assets` stays unset when none are found.
  if (diagram.assets) {
    AssetMap used;
    for (const auto& s : out.shapes) {
      if (!s->src) continue;
      if (auto key = assetKeyOf(*s->src)) {
        auto it = (*diagram.assets)->find(*key);
        if (it != (*diagram.assets)->end()) used.emplace(it->first, it->second);
      }
    }
    if (!used.empty()) out.assets = std::make_shared<const AssetMap>(std::move(used));
  }
  return out;
}

double newSeed() {
  // The random part of a fresh id is 8 hexadecimal digits of a random UUID.
  const std::string id = newId("s");
  // The last 8 hexadecimal digits fit in 32 bits, so `stoul` reads them before the value is
  // reduced to 0..999,999.
  return static_cast<double>(std::stoul(id.substr(id.size() - 8), nullptr, 16) % 1000000);
}

Fragment reidentify(const Fragment& fragment, double dx, double dy) {
  // All shape ids are mapped before any record is rebuilt, so a `parent` or `anchorId` pointing at
  // a shape later in the list still resolves. If two shapes share an id, `emplace` keeps the first
  // new id and both copies receive it.
  std::unordered_map<std::string, std::string> ids;
  for (const auto& s : fragment.shapes) ids.emplace(s->id, newId(toString(s->kind)));
  // A reference to a shape outside the fragment becomes empty instead of keeping the old id.
  const auto mapped = [&](const std::optional<std::string>& ref) -> std::optional<std::string> {
    if (!ref) return std::nullopt;
    auto it = ids.find(*ref);
    return it == ids.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  Fragment out;
  out.assets = fragment.assets;
  out.shapes.reserve(fragment.shapes.size());
  for (const auto& s : fragment.shapes) {
    auto copy = std::make_shared<Shape>(*s);
    copy->id = ids.at(s->id);
    copy->x += dx;
    copy->y += dy;
    copy->parent = mapped(s->parent);
    copy->anchorId = mapped(s->anchorId);
    copy->seed = newSeed();
    out.shapes.push_back(std::move(copy));
  }
  // An end attached to an outside shape keeps that shape's id. Only free ends shift by the offset,
  // because attached ends follow their shape.
  const auto moveEnd = [&](Endpoint& e) {
    if (auto* se = std::get_if<ShapeEnd>(&e.end)) {
      if (auto it = ids.find(se->shape); it != ids.end()) se->shape = it->second;
    } else if (auto* fe = std::get_if<FreeEnd>(&e.end)) {
      fe->at = {fe->at.x + dx, fe->at.y + dy};
    }
  };
  out.connectors.reserve(fragment.connectors.size());
  for (const auto& c : fragment.connectors) {
    auto copy = std::make_shared<Connector>(*c);
    copy->id = newId("c");
    copy->parent = mapped(c->parent);
    moveEnd(copy->from);
    moveEnd(copy->to);
    if (copy->waypoints)
      for (auto& p : *copy->waypoints) p = {p.x + dx, p.y + dy};
    out.connectors.push_back(std::move(copy));
  }
  return out;
}

} // namespace lumbra
