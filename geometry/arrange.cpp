/*
 * Lays out, aligns, spreads or resizes the selected shapes of a diagram and returns only the
 * geometry fields that really changed, plus connectors carried along with them. `arrange` filters
 * the selection, copies the shapes into a `Work`, and hands it to one of `layout`, `align`,
 * `distribute` or `match`. `Work` rewrites shapes through `move` and `apply`, merges patches per
 * shape and keeps the first transform each shape got. `follow` then reads those transforms to move
 * connector waypoints and free ends, so it must run after the command.
 */
#include "geometry/arrange.hpp"

#include "geometry/box_setting.hpp"

#include <algorithm>
#include <cmath>

namespace lumbra {

namespace {

constexpr double kEps = kArrangeEpsilon;

bool near(double a, double b) { return std::abs(a - b) <= kEps; }

// Only notations whose type starts with "bpmn-" and that carry a boolean "collapsed" field set to
// true count as collapsed.
bool collapsedContainer(const Shape& s) {
  if (!s.notation || !s.notation->type.starts_with("bpmn-")) return false;
  const Value* c = findField(s.notation->fields, "collapsed");
  return c && c->isBool() && c->asBool();
}

/// Inside a collapsed BPMN activity or choreography somewhere up the parent chain.
bool hiddenInCollapsed(const Shape& s, const ShapeLookup& lookup) {
  // `seen` stops the walk on a parent cycle, and a parent id missing from the lookup ends it as
  // not hidden.
  IdSet seen{s.id};
  const Shape* cur = &s;
  while (cur->parent && seen.insert(*cur->parent).second) {
    auto it = lookup.find(*cur->parent);
    if (it == lookup.end()) return false;
    cur = it->second.get();
    if (collapsedContainer(*cur)) return true;
  }
  return false;
}

// Rack parts, boundary events, non-finite or zero-sized shapes, and shapes inside a collapsed
// container are never arranged.
bool eligibleShape(const Shape& s, LayerMode mode, const ShapeLookup& lookup) {
  if (!shapeVisible(s, mode) || s.rackUnit || s.rackModule || s.rackPort) return false;
  if (s.notation && s.notation->type == "bpmn-boundary") return false;
  if (!std::isfinite(s.x) || !std::isfinite(s.y) || !std::isfinite(s.w) || !std::isfinite(s.h)) return false;
  if (s.w <= 0 || s.h <= 0) return false;
  return !hiddenInCollapsed(s, lookup);
}

// Overwrites an existing key in place, keeping field order, and appends only a new key.
void putField(Fields& f, const std::string& key, Value v) {
  for (auto& [k, old] : f)
    if (k == key) {
      old = std::move(v);
      return;
    }
  f.emplace_back(key, std::move(v));
}

/// The working state: current shapes, accumulated patches and the transform each shape got.
class Work {
public:
  // `original_` keeps the untouched shapes for `result` to compare against, while `shapes_` is
  // rewritten; `index_` maps each id to its slot.
  Work(ShapeView shapes)
      : shapes_(shapes.begin(), shapes.end()), original_(buildLookup(shapes)) {
    for (std::size_t i = 0; i < shapes_.size(); ++i) index_.emplace(shapes_[i]->id, i);
  }

  // `index_.at` throws `std::out_of_range` for an unknown id; callers pass only ids taken from the
  // shapes.
  const Shape& get(const std::string& id) const { return *shapes_[index_.at(id)]; }
  ShapeView shapes() const { return shapes_; }
  const std::unordered_map<std::string, ArrangeTransform>& transforms() const { return transforms_; }

  // Unknown ids are ignored. A later value for the same key replaces the earlier one, and `order_`
  // keeps first-patch order so the output order is stable.
  void apply(const std::string& id, const Fields& patch) {
    auto it = index_.find(id);
    if (it == index_.end()) return;
    shapes_[it->second] = std::make_shared<const Shape>(applyGeometryPatch(*shapes_[it->second], patch));
    auto [p, fresh] = patches_.try_emplace(id);
    if (fresh) order_.push_back(id);
    for (const auto& [k, v] : patch) putField(p->second, k, v);
  }

  // `try_emplace` keeps the first transform a shape receives and ignores later ones.
  void record(const std::string& id, const ArrangeTransform& t) { transforms_.try_emplace(id, t); }

  /// Moves a shape and every descendant.
  void move(const std::string& id, double dx, double dy) {
    // Moves within `kEps` on both axes are skipped, so nothing is patched or recorded.
    if (near(dx, 0) && near(dy, 0)) return;
    const IdSet ids = descendantClosure({id}, shapes_);
    // Iterates over a copy because `apply` replaces the slot, and the copy keeps the old shape
    // alive while its id is still being read.
    for (const auto& s : std::vector<ShapePtr>(shapes_)) {
      if (!ids.contains(s->id)) continue;
      apply(s->id, {{"x", s->x + dx}, {"y", s->y + dy}});
      record(s->id, {0, 0, 1, 1, dx, dy});
    }
  }

  // Number fields equal to the original value are dropped. For example, a shape moved +10 then −10
  // ends at its old x and yields no patch. Keys other than x, y, w and h compare against NaN and
  // are always kept.
  PatchList result() const {
    PatchList out;
    for (const auto& id : order_) {
      const Shape& before = *original_.at(id);
      Fields kept;
      for (const auto& [k, v] : patches_.at(id)) {
        const double old = k == "x"   ? before.x
                           : k == "y" ? before.y
                           : k == "w" ? before.w
                           : k == "h" ? before.h
                                      : NAN;
        if (v.isNumber() && v.asNumber() == old) continue; // only real changes
        kept.emplace_back(k, v);
      }
      if (!kept.empty()) out.push_back({id, std::move(kept)});
    }
    return out;
  }

private:
  std::vector<ShapePtr> shapes_;
  ShapeLookup original_;
  std::unordered_map<std::string, std::size_t> index_;
  std::unordered_map<std::string, Fields> patches_;
  std::vector<std::string> order_;
  std::unordered_map<std::string, ArrangeTransform> transforms_;
};

// Maps each rotated box onto a main axis (x for a row) and a cross axis. Callers guarantee at
// least two ids.
void layout(Work& work, const std::vector<std::string>& ids, bool row, double gap) {
  struct Item {
    std::string id;
    Box b;
    double mainStart, mainSize, crossStart, crossSize;
  };
  std::vector<Item> items;
  for (const auto& id : ids) {
    const Box b = rotatedBoundingBox(work.get(id));
    items.push_back(row ? Item{id, b, b.x, b.w, b.y, b.h} : Item{id, b, b.y, b.h, b.x, b.w});
  }
  const double c0 = items[0].mainStart + items[0].mainSize / 2;
  // If every centre already lines up on the main axis, for example a column asked to become a row,
  // sorting follows cross position instead so the visual order survives.
  const bool stacked = std::all_of(items.begin(), items.end(),
                                   [&](const Item& i) { return near(i.mainStart + i.mainSize / 2, c0); });
  std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
    if (stacked)
      return a.crossStart != b.crossStart ? a.crossStart < b.crossStart : a.mainStart < b.mainStart;
    return a.mainStart != b.mainStart ? a.mainStart < b.mainStart : a.crossStart < b.crossStart;
  });
  double lowCross = INFINITY, highCross = -INFINITY, cursor = INFINITY;
  for (const Item& i : items) {
    lowCross = std::min(lowCross, i.crossStart);
    highCross = std::max(highCross, i.crossStart + i.crossSize);
    cursor = std::min(cursor, i.mainStart);
  }
  // Items are packed from the smallest main start and centred on the shared cross centre. Row
  // example: x=0 w=50 and x=100 w=30 with gap 20; the first stays, the cursor becomes 70, and the
  // second moves by −30.
  const double crossCentre = (lowCross + highCross) / 2;
  for (const Item& i : items) {
    const double dMain = cursor - i.mainStart;
    const double dCross = crossCentre - (i.crossStart + i.crossSize / 2);
    if (row)
      work.move(i.id, dMain, dCross);
    else
      work.move(i.id, dCross, dMain);
    cursor += i.mainSize + gap;
  }
}

// Targets come from the union of rotated bounding boxes. Center example: L=0, R=200, a box at x=10
// with w=50 goes to (200−50)/2=75, so dx=65. An unknown mode leaves both deltas at 0, so `move`
// does nothing.
void align(Work& work, const std::vector<std::string>& ids, std::string_view how) {
  double L = INFINITY, R = -INFINITY, T = INFINITY, B = -INFINITY;
  std::vector<Box> boxes;
  for (const auto& id : ids) {
    const Box b = rotatedBoundingBox(work.get(id));
    boxes.push_back(b);
    L = std::min(L, b.x);
    R = std::max(R, b.x + b.w);
    T = std::min(T, b.y);
    B = std::max(B, b.y + b.h);
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const Box& b = boxes[i];
    double dx = 0, dy = 0;
    if (how == "left")
      dx = L - b.x;
    else if (how == "center")
      dx = (L + R - b.w) / 2 - b.x;
    else if (how == "right")
      dx = R - b.w - b.x;
    else if (how == "top")
      dy = T - b.y;
    else if (how == "middle")
      dy = (T + B - b.h) / 2 - b.y;
    else if (how == "bottom")
      dy = B - b.h - b.y;
    work.move(ids[i], dx, dy);
  }
}

// The first and last items stay put, and inner items get equal gaps. Example: starts 0 (w10), 30
// (w20), 100 (w10) give span 110, sizes 40 and space 35, so the middle moves to 45. Overlapping
// items give a negative space.
void distribute(Work& work, const std::vector<std::string>& ids, bool horizontal) {
  struct Item {
    std::string id;
    double start, size;
  };
  std::vector<Item> items;
  for (const auto& id : ids) {
    const Box b = rotatedBoundingBox(work.get(id));
    items.push_back(horizontal ? Item{id, b.x, b.w} : Item{id, b.y, b.h});
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.start < b.start; });
  double sum = 0;
  for (const Item& i : items) sum += i.size;
  const Item& first = items.front();
  const Item& last = items.back();
  const double space = (last.start + last.size - first.start - sum) / static_cast<double>(items.size() - 1);
  double cursor = first.start + first.size + space;
  for (std::size_t k = 1; k + 1 < items.size(); ++k) {
    const double d = cursor - items[k].start;
    work.move(items[k].id, horizontal ? d : 0, horizontal ? 0 : d);
    cursor += items[k].size + space;
  }
}

// The reference is the first id after filtering. `ref` and `s` are copies because `work.apply`
// replaces the stored pointers.
void match(Work& work, const std::vector<std::string>& ids, bool width, bool height,
           ConnectorView connectors) {
  const Shape ref = work.get(ids[0]);
  for (std::size_t k = 1; k < ids.size(); ++k) {
    const Shape s = work.get(ids[k]);
    const IdSet closure = descendantClosure({s.id}, work.shapes());
    const bool hasConnectors = std::any_of(connectors.begin(), connectors.end(),
                                           [&](const ConnectorPtr& c) { return c->parent == s.id; });
    // A group with members or its own connectors is scaled about its inner top-left corner.
    // Factors use sizes minus padding on both sides, each floored at 1.
    if (s.kind == ShapeKind::Group && (closure.size() > 1 || hasConnectors)) {
      const double p2 = 2 * kGroupPadding;
      double fx = width ? std::max(1.0, ref.w - p2) / std::max(1.0, s.w - p2) : 1;
      double fy = height ? std::max(1.0, ref.h - p2) / std::max(1.0, s.h - p2) : 1;
      bool locked = false;
      for (const auto& m : work.shapes())
        if (m->id != s.id && closure.contains(m->id) && m->iconConstraints && m->iconConstraints->lockAspect)
          locked = true;
      // A member with locked aspect forces one factor, taken from width whenever width is matched,
      // including match-size.
      if (locked) {
        if (width)
          fy = fx;
        else
          fx = fy;
      }
      if (near(fx, 1) && near(fy, 1)) continue;
      const ArrangeTransform t{s.x + kGroupPadding, s.y + kGroupPadding, fx, fy, 0, 0};
      work.record(s.id, t);
      // Works on a snapshot because `work.apply` swaps entries of the live list.
      for (const auto& m : std::vector<ShapePtr>(work.shapes().begin(), work.shapes().end())) {
        if (m->id == s.id || !closure.contains(m->id)) continue;
        const Point at = t.apply({m->x, m->y});
        BoxRequest req{at.x, at.y, {}, {}};
        if (!near(fx, 1)) req.w = m->w * fx;
        if (!near(fy, 1)) req.h = m->h * fy;
        const BoxSetResult r = setShapeBox(*m, req, work.shapes(), false);
        for (const auto& e : r.patches) work.apply(e.id, e.patch);
        work.record(m->id, t);
      }
      continue;
    }
    // Plain shapes are resized through `setShapeBox`, whose patches may touch other shapes.
    BoxRequest req;
    if (width) req.w = ref.w;
    if (height) req.h = ref.h;
    const BoxSetResult r = setShapeBox(s, req, work.shapes());
    for (const auto& e : r.patches) {
      const Shape before = work.get(e.id);
      work.apply(e.id, e.patch);
      const Shape& after = work.get(e.id);
      // The matched shape records a scale about its previous top-left, with factor 1 when the old
      // size was zero. Other patched shapes record a pure translation.
      if (e.id == s.id)
        work.record(e.id, {before.x, before.y, before.w == 0 ? 1 : after.w / before.w,
                           before.h == 0 ? 1 : after.h / before.h, after.x - before.x, after.y - before.y});
      else
        work.record(e.id, {0, 0, 1, 1, after.x - before.x, after.y - before.y});
    }
  }
}

// A connector takes its parent's transform, which moves free ends and waypoints. Otherwise it
// takes its ends' transform when both shape ends have equivalent ones, which moves waypoints only.
// An unchanged connector keeps its pointer, and `changed` is set only when a new one is built.
std::vector<ConnectorPtr> follow(const Work& work, ConnectorView connectors, bool& changed) {
  const auto& ts = work.transforms();
  std::vector<ConnectorPtr> out;
  out.reserve(connectors.size());
  for (const ConnectorPtr& c : connectors) {
    std::optional<ArrangeTransform> t;
    bool parentMoved = false;
    if (c->parent)
      if (auto it = ts.find(*c->parent); it != ts.end()) {
        t = it->second;
        parentMoved = true;
      }
    if (!t) {
      const ShapeEnd* a = c->from.shapeEnd();
      const ShapeEnd* b = c->to.shapeEnd();
      if (a && b) {
        auto ia = ts.find(a->shape), ib = ts.find(b->shape);
        if (ia != ts.end() && ib != ts.end() && ia->second.equivalent(ib->second)) t = ia->second;
      }
    }
    if (!t) {
      out.push_back(c);
      continue;
    }
    Connector next = *c;
    if (parentMoved) {
      for (Endpoint* e : {&next.from, &next.to})
        if (auto* fe = std::get_if<FreeEnd>(&e->end)) fe->at = t->apply(fe->at);
    }
    if (next.waypoints)
      for (Point& p : *next.waypoints) p = t->apply(p);
    if (next == *c) {
      out.push_back(c);
      continue;
    }
    out.push_back(std::make_shared<const Connector>(std::move(next)));
    changed = true;
  }
  return out;
}

} // namespace

// Compares scales and the constant term tx + x·(1−sx) per axis, so origins with the same net
// effect match. For example, {0,0,1,1,5,0} and {30,10,1,1,5,0} are equivalent.
bool ArrangeTransform::equivalent(const ArrangeTransform& o) const {
  return near(sx, o.sx) && near(sy, o.sy) && near(tx + x * (1 - sx), o.tx + o.x * (1 - o.sx)) &&
         near(ty + y * (1 - sy), o.ty + o.y * (1 - o.sy));
}

// Any other command makes `arrange` return no patches and the connectors as given.
bool isArrangeCommand(std::string_view c) {
  static const char* all[] = {
      "layout-row",  "layout-column", "align-left",   "align-center",          "align-right",
      "align-top",   "align-middle",  "align-bottom", "distribute-horizontal", "distribute-vertical",
      "match-width", "match-height",  "match-size"};
  for (const char* a : all)
    if (c == a) return true;
  return false;
}

ArrangeResult arrange(ShapeView shapes, ConnectorView connectors,
                      std::span<const std::string> selected, std::string_view command, LayerMode mode,
                      std::optional<double> gap) {
  ArrangeResult out;
  // Connectors start as the input, so every early return leaves them unchanged.
  out.connectors.assign(connectors.begin(), connectors.end());
  if (!isArrangeCommand(command)) return out;
  const ShapeLookup lookup = buildLookup(shapes);
  std::vector<std::string> ids;
  IdSet seen;
  for (const auto& id : selected) {
    // Repeated ids are ignored, and ids missing or ineligible are skipped.
    if (!seen.insert(id).second) continue;
    auto it = lookup.find(id);
    if (it != lookup.end() && eligibleShape(*it->second, mode, lookup)) ids.push_back(id);
  }
  const IdSet chosen(ids.begin(), ids.end());
  // Removes each id that `isAncestor` links to another chosen id. Since `move` carries descendants
  // along, keeping both a container and a shape inside it could shift the inner one twice.
  std::erase_if(ids, [&](const std::string& id) {
    return std::any_of(chosen.begin(), chosen.end(), [&](const std::string& other) {
      return other != id && isAncestor(id, other, lookup);
    });
  });
  const bool distributing = command.starts_with("distribute-");
  // Distributing needs three shapes because both ends stay fixed; the other commands need two.
  if (ids.size() < (distributing ? 3u : 2u)) return out;

  Work work(shapes);
  if (command == "layout-row" || command == "layout-column") {
    // A missing or non-finite gap falls back to the default, and the result is clamped to 0–500.
    double g = gap && std::isfinite(*gap) ? *gap : kDefaultArrangeGap;
    g = std::clamp(g, 0.0, 500.0);
    layout(work, ids, command == "layout-row", g);
  } else if (command.starts_with("align-")) {
    // Strips the "align-" prefix, leaving for example "left".
    align(work, ids, command.substr(6));
  } else if (distributing) {
    distribute(work, ids, command == "distribute-horizontal");
  } else {
    // match-width matches width only, match-height matches height only, and match-size matches
    // both.
    match(work, ids, command != "match-height", command != "match-width", connectors);
  }
  out.patches = work.result();
  // Must run after the command, because it reads the transforms the command recorded.
  out.connectors = follow(work, connectors, out.connectorsChanged);
  return out;
}

} // namespace lumbra
