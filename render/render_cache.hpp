// Memoised shape fragments: a shape is rendered again only when its record (by identity) or one
// of the few other inputs of its drawing changed — the context (theme, assets, animation setting,
// read-only flag, hooks generation), a container's anchored icon, or its interface state (table
// cells, selection). Re-rendering an unchanged shape costs a comparison of pointers: the previous
// pass is kept position by position, so an unchanged list is walked without hashing and without
// reading the records.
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
  const Shape* shape = nullptr;     // valid while the caller holds the shape list
  const std::string* svg = nullptr; // valid until the next `render` of the same cache
  bool fresh = false;               // rendered in this pass (else reused)
};

class ShapeRenderCache {
public:
  /// Every shape's fragment in drawing order (by `z`, then list order). `hooksGeneration` names the
  /// state of the hooks' facilities (icon catalogue ...); a new value re-renders everything.
  [[nodiscard]] std::vector<RenderedShape> render(ShapeView shapes, const RenderContext& ctx,
                                                  const UiStates* ui = nullptr,
                                                  std::uint64_t hooksGeneration = 0);
  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  void clear() {
    entries_.clear();
    slots_.clear();
    order_.clear();
  }

private:
  struct ContextKey {
    Theme theme = Theme::Dark;
    const AssetMap* assets = nullptr;
    bool animate = true, readOnly = false, svgOnly = false;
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
  };
  /// One position of the shape list as last drawn (map nodes keep their addresses until erased).
  struct Slot {
    const Shape* shape = nullptr;
    double z = 0;
    Entry* entry = nullptr;
    bool plain = false;       // drawn without interface state or anchored icon
    bool anchoring = false;   // a container naming an anchored icon
    std::size_t anchorAt = 0; // where its icon was found last time
  };
  std::unordered_map<const Shape*, Entry> entries_;
  std::vector<Slot> slots_;          // list order
  std::vector<std::uint32_t> order_; // drawing order, as list positions
  ContextKey lastKey_;
  bool lastHadUi_ = false;
};

/// Shapes in drawing order: by `z` (absent is 0), ties in list order.
[[nodiscard]] std::vector<const ShapePtr*> drawingOrder(ShapeView shapes);

} // namespace lumbra
