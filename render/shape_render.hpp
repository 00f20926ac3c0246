// One shape record to one SVG fragment: the body of each kind with its resolved paints, the
// sketch look of the notes layer, prism outlines, images, icons, tables, text from the text
// engine's line breaks, rotation and flips (flips never mirror text), and the editing aids of a
// selected shape (marked `data-export-exclude`).
//
// Notation shapes and racks are drawn by delegates that receive the resolved paints; the
// renderer wraps what they return like any other shape.
#pragma once

#include "geometry/outlines.hpp"
#include "render/prism.hpp"
#include "render/theme.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumbra {

/// The table cell state that changes a table's drawing.
struct TableCellState {
  std::optional<CellIndex> selected, editing, hovered;
  bool operator==(const TableCellState&) const = default;
};

/// Interface state of one shape that its drawing depends on.
struct ShapeUiState {
  bool selected = false;
  bool onlySelected = false; // the only selected shape (callout tail handles)
  bool hovered = false;      // tables: the hover zone is hovered
  bool editingText = false;  // text is hidden while edited in place
  TableCellState cells;
  bool operator==(const ShapeUiState&) const = default;
};

/// The paints and fonts of a shape, resolved once (what the delegates draw with).
struct ResolvedPaints {
  Box box;                                // normalised
  std::optional<std::string> strokeColor; // token-resolved `stroke`
  std::optional<std::string> fillColor;   // token-resolved `fill`
  std::string strokePaint;                // gradient reference, stroke colour, or var(--ink)
  std::string fillPaint;                  // fill colour or var(--paper)
  std::optional<double> fillOpacity;
  double strokeWidth = 1.25;
  std::string dash; // "" for solid
  std::string fontFamily;
  double fontSize = 13;
  int fontWeight = 500;
  std::string textColor;
  bool notes = false, sketchy = false, handwritten = false;
  std::optional<ActivePrism> prism;
  double seed = 1;
};

/// What a notation or rack delegate draws: the body (flipped with the shape) and its text.
struct DelegateDrawing {
  std::string body;
  std::string text;
};
struct RenderContext;
using ShapeDelegate =
    std::function<DelegateDrawing(const Shape&, const ResolvedPaints&, const RenderContext&)>;

/// Facilities consulted by the renderer that other parts of the program supply.
struct IconCatalogueEntry {
  bool monochrome = false;
  std::string defaultTint = "var(--ink)";
  bool parametric = false;
};
struct RenderHooks {
  /// Notation shapes (with a `notation` record) and racks with their members.
  ShapeDelegate notation;
  ShapeDelegate rack;
  /// An explicit colour that equals a swatch value → that swatch's token; identity when unset.
  std::function<std::string(std::string_view colour)> colorToken;
  /// The icon catalogue entry of an icon id; none when unset or unknown.
  std::function<std::optional<IconCatalogueEntry>(std::string_view iconId)> iconEntry;
  /// Icon recolouring of markup in a mode ("solid" or "shade") with a tint; markup unchanged when unset.
  std::function<std::string(std::string_view markup, std::string_view mode, std::string_view tint)>
      recolorIcon;
};

struct RenderContext {
  Theme theme = Theme::Dark;
  const AssetMap* assets = nullptr;
  /// Gradients may animate (motion allowed and at most 80 gradient shapes); else static, no pulse.
  bool animate = true;
  bool readOnly = false;
  double zoom = 1;
  const RenderHooks* hooks = nullptr;
};

/// Inputs of one shape besides its record and the context.
struct ShapeInputs {
  ShapePtr anchoredIcon; // a container's anchored icon (its caption sits beside it)
  ShapeUiState ui;
};

[[nodiscard]] ResolvedPaints resolvePaints(const Shape& s, const RenderContext& ctx);

/// Whether an image source (after "asset:" references are resolved) is drawn: only pictures
/// embedded as data are; an address or a path would be fetched by whoever shows the SVG, so such
/// an image shows its placeholder.
[[nodiscard]] bool isEmbeddedPicture(std::string_view source);

/// The shape's fragment: an outer group marked `data-shape-id`, then (outside it) the callout
/// tail handles when the shape is the only selection.
[[nodiscard]] std::string renderShape(const Shape& s, const RenderContext& ctx,
                                      const ShapeInputs& inputs = {});

/// The kinds drawn by delegates: shapes with a `notation`, racks and rack members.
[[nodiscard]] bool isNotationShape(const Shape& s);
[[nodiscard]] bool isRackShape(const Shape& s);

} // namespace lumbra
