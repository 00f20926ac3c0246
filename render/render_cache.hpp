// Memoised shape fragments: a shape is rendered again only when its record (by identity) or one
// of the few other inputs of its drawing changed — the context (theme, assets, animation setting,
// read-only flag, hooks generation), a container's anchored icon, or its interface state (table
// cells, selection). Re-rendering an unchanged shape costs a lookup.
#pragma once

#include "render/shape_render.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace lumbra {

using UiStates = std::unordered_map<std::string, ShapeUiState>;

struct RenderedShape {
  const Shape* shape = nullptr; // valid while the caller holds the shape list
  std::shared_ptr<const std::string> svg;
  bool fresh = false; // rendered in this pass (else reused)
};

class ShapeRenderCache {
public:
  /// Every shape's fragment in drawing order (by `z`, then list order). `hooksGeneration` names the
  /// state of the hooks' facilities (icon catalogue ...); a new value re-renders everything.
  [[nodiscard]] std::vector<RenderedShape> render(std::span<const ShapePtr> shapes, const RenderContext& ctx,
                                                  const UiStates* ui = nullptr,
                                                  std::uint64_t hooksGeneration = 0);
  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  void clear() { entries_.clear(); }

private:
  struct ContextKey {
    Theme theme = Theme::Dark;
    const AssetMap* assets = nullptr;
    bool animate = true, readOnly = false;
    double zoom = 1;
    const RenderHooks* hooks = nullptr;
    std::uint64_t generation = 0;
    bool operator==(const ContextKey&) const = default;
  };
  struct Entry {
    ShapePtr shape; // keeps the address from being reused while the entry lives
    ContextKey key;
    ShapePtr anchoredIcon;
    ShapeUiState ui;
    std::shared_ptr<const std::string> svg;
    std::uint64_t pass = 0;
  };
  std::unordered_map<const Shape*, Entry> entries_;
  std::uint64_t pass_ = 0;
};

/// Shapes in drawing order: by `z` (absent is 0), ties in list order.
[[nodiscard]] std::vector<const ShapePtr*> drawingOrder(std::span<const ShapePtr> shapes);

} // namespace lumbra
