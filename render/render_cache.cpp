#include "render/render_cache.hpp"

#include <algorithm>
#include <limits>

namespace lumbra {

std::vector<const ShapePtr*> drawingOrder(std::span<const ShapePtr> shapes) {
  std::vector<const ShapePtr*> order;
  order.reserve(shapes.size());
  bool sorted = true;
  double last = -std::numeric_limits<double>::infinity();
  for (const auto& s : shapes) {
    const double z = s->z.value_or(0);
    if (z < last) sorted = false;
    last = z;
    order.push_back(&s);
  }
  if (!sorted)
    std::stable_sort(order.begin(), order.end(), [](const ShapePtr* a, const ShapePtr* b) {
      return (*a)->z.value_or(0) < (*b)->z.value_or(0);
    });
  return order;
}

std::vector<RenderedShape> ShapeRenderCache::render(std::span<const ShapePtr> shapes,
                                                    const RenderContext& ctx, const UiStates* ui,
                                                    std::uint64_t hooksGeneration) {
  ++pass_;
  const ContextKey key{ctx.theme, ctx.assets, ctx.animate,    ctx.readOnly,
                       ctx.zoom,  ctx.hooks,  hooksGeneration};

  // Anchored icons of containers: only the ids some container names are looked up.
  std::unordered_map<std::string_view, ShapePtr> anchors;
  for (const auto& s : shapes)
    if (s->kind == ShapeKind::Container && s->anchorId) anchors.emplace(*s->anchorId, nullptr);
  if (!anchors.empty())
    for (const auto& s : shapes) {
      auto it = anchors.find(s->id);
      if (it != anchors.end() && !it->second) it->second = s;
    }

  std::vector<RenderedShape> out;
  out.reserve(shapes.size());
  for (const ShapePtr* ref : drawingOrder(shapes)) {
    const ShapePtr& s = *ref;
    ShapeInputs inputs;
    if (!anchors.empty() && s->kind == ShapeKind::Container && s->anchorId) {
      const ShapePtr& icon = anchors[*s->anchorId];
      if (icon && icon->parent == s->id && (icon->kind == ShapeKind::Icon || icon->kind == ShapeKind::Image))
        inputs.anchoredIcon = icon;
    }
    if (ui && !ui->empty()) {
      auto it = ui->find(s->id);
      if (it != ui->end()) inputs.ui = it->second;
    }
    Entry& e = entries_[s.get()];
    const bool fresh = !e.svg || e.shape != s || !(e.key == key) || e.anchoredIcon != inputs.anchoredIcon ||
                       !(e.ui == inputs.ui);
    if (fresh) {
      e.shape = s;
      e.key = key;
      e.anchoredIcon = inputs.anchoredIcon;
      e.ui = inputs.ui;
      e.svg = std::make_shared<const std::string>(renderShape(*s, ctx, inputs));
    }
    e.pass = pass_;
    out.push_back({s.get(), e.svg, fresh});
  }
  // Drop entries of shapes that are gone, once they outnumber the live ones.
  if (entries_.size() > 2 * shapes.size() + 64)
    std::erase_if(entries_, [&](const auto& kv) { return kv.second.pass != pass_; });
  return out;
}

} // namespace lumbra
