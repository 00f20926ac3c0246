/*
 * Produces each shape's SVG fragment in drawing order while reusing fragments from the previous
 * pass. render keeps three structures in step: entries_ maps a record's address to its last
 * fragment and inputs, slots_ remembers each list position from the last pass, and order_ holds
 * list positions sorted by z. A pass first aligns positions, re-sorts only when the list length or
 * a replaced record's z differs, then renders or reuses each shape, and finally prunes entries of
 * records no longer listed.
 */
#include "render/render_cache.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <unordered_set>

namespace lumbra {

namespace {

// Containers that name an anchored icon take that icon as an extra input, so they never take the
// fast path.
bool isAnchoring(const Shape& s) { return s.kind == ShapeKind::Container && s.anchorId.has_value(); }

// The icon must have the named id, sit directly inside the container, and be an icon or image;
// otherwise the container draws without it.
bool canAnchor(const Shape& icon, const Shape& container) {
  return icon.id == *container.anchorId && icon.parent == container.id &&
         (icon.kind == ShapeKind::Icon || icon.kind == ShapeKind::Image);
}

} // namespace

std::vector<const ShapePtr*> drawingOrder(ShapeView shapes) {
  std::vector<const ShapePtr*> order;
  order.reserve(shapes.size());
  for (const auto& s : shapes) order.push_back(&s);
  // A stable sort keeps list order among equal z values; the pointers point into the caller's list
  // and are valid only while it is.
  std::stable_sort(order.begin(), order.end(), [](const ShapePtr* a, const ShapePtr* b) {
    return (*a)->z.value_or(0) < (*b)->z.value_or(0);
  });
  return order;
}

std::vector<RenderedShape> ShapeRenderCache::render(ShapeView shapes,
                                                    const RenderContext& ctx, const UiStates* ui,
                                                    std::uint64_t hooksGeneration) {
  // Every context field that affects output is in the key; a change in any of them re-renders all
  // shapes.
  const ContextKey key{ctx.theme, ctx.assets, ctx.animate, ctx.readOnly, ctx.svgOnly,
                       ctx.zoom,  ctx.hooks,  hooksGeneration};
  const bool sameKey = key == lastKey_;
  const bool hasUi = ui && !ui->empty();
  // Shapes whose state was cleared since the last pass must be checked once more.
  const bool checkUi = hasUi || lastHadUi_;
  const std::size_t n = shapes.size();

  // Positions: reuse what an identical record had; read only the records that changed.
  std::vector<Slot> slots(n);
  bool orderDirty = n != slots_.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Shape* p = shapes[i].get();
    // A record at the same position and address is taken as unchanged, so its z, anchoring and
    // entry are copied without reading the record.
    if (i < slots_.size() && slots_[i].shape == p) {
      slots[i] = slots_[i];
    } else {
      slots[i].shape = p;
      slots[i].z = p->z.value_or(0);
      slots[i].anchoring = isAnchoring(*p);
      auto found = entries_.find(p);
      slots[i].entry = found == entries_.end() ? nullptr : &found->second;
      // A new record at an existing position forces a re-sort only when its z differs from the old
      // one's.
      if (i >= slots_.size() || slots_[i].z != slots[i].z) orderDirty = true;
    }
  }
  if (orderDirty) {
    order_.resize(n);
    std::iota(order_.begin(), order_.end(), 0u);
    std::stable_sort(order_.begin(), order_.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return slots[a].z < slots[b].z; });
  }

  std::vector<RenderedShape> out;
  out.reserve(n);
  for (const std::uint32_t i : order_) {
    Slot& slot = slots[i];
    // Fast path: the context is unchanged, the shape was drawn plain last time, it anchors
    // nothing, and no interface state is present now or was present last pass.
    if (sameKey && slot.entry && slot.plain && !slot.anchoring && !checkUi) {
      out.push_back({slot.shape, slot.entry->svg.get(), false});
      continue;
    }
    const ShapePtr& s = shapes[i];
    ShapeInputs inputs;
    if (slot.anchoring) {
      // The icon where it was last time, else a search of the list.
      if (slot.anchorAt < n && canAnchor(*shapes[slot.anchorAt], *s)) {
        inputs.anchoredIcon = shapes[slot.anchorAt];
      } else {
        // The first shape with the named id decides: if it cannot anchor, no icon is used and the
        // remembered position is left as it was.
        for (std::size_t j = 0; j < n; ++j)
          if (shapes[j]->id == *s->anchorId) {
            if (canAnchor(*shapes[j], *s)) inputs.anchoredIcon = shapes[j], slot.anchorAt = j;
            break;
          }
      }
    }
    if (hasUi) {
      auto it = ui->find(s->id);
      if (it != ui->end()) inputs.ui = it->second;
    }
    // operator[] creates an empty entry for a record seen for the first time; map nodes keep their
    // address, so the slot can point at it across passes.
    Entry& e = slot.entry ? *slot.entry : entries_[s.get()];
    slot.entry = &e;
    // Compares the stored inputs, records by pointer and the rest by value; an entry with no
    // fragment yet always renders.
    const bool fresh = !e.svg || e.shape != s || !(e.key == key) || e.anchoredIcon != inputs.anchoredIcon ||
                       !(e.ui == inputs.ui);
    if (fresh) {
      e.shape = s;
      e.key = key;
      e.anchoredIcon = inputs.anchoredIcon;
      e.ui = inputs.ui;
      e.svg = std::make_shared<const std::string>(renderShape(*s, ctx, inputs));
    }
    // Only a plain result lets the next pass skip the comparison above.
    slot.plain = inputs.ui == ShapeUiState{} && !inputs.anchoredIcon;
    out.push_back({slot.shape, e.svg.get(), fresh});
  }
  slots_ = std::move(slots);
  lastKey_ = key;
  lastHadUi_ = hasUi;

  // Drop entries of shapes that are gone, once they outnumber the live ones.
  if (entries_.size() > 2 * n + 64) {
    std::unordered_set<const Shape*> live;
    live.reserve(n);
    for (const auto& slot : slots_) live.insert(slot.shape);
    std::erase_if(entries_, [&](const auto& kv) { return !live.count(kv.first); });
  }
  return out;
}

} // namespace lumbra
