// Field patches on records: the update step behind every editing action. A patch maps file field
// names to file values (as in patch lists); a null value removes the field. The merged record
// goes through the model's record rules, so a bad value fails with an error naming the item and
// the field, and a patch that changes nothing gives back the very same pointer.
#pragma once

#include "model/document.hpp"

#include <string_view>
#include <utility>
#include <vector>

namespace lumbra {

/// True when applying `patch` to a record whose file value is `record` would change it.
[[nodiscard]] bool patchChanges(const Fields& record, const Fields& patch);

/// `shape` with `patch` merged (plain merge, no text rules). `id` is never patched.
/// Throws `ValidationError` (paths start with the shape id) for values the rules reject.
[[nodiscard]] ShapePtr mergeShapePatch(const ShapePtr& shape, const Fields& patch);
/// The merge followed by the text rules: an auto-fitting text whose font size alone changes is
/// re-measured, and text shapes are normalised.
[[nodiscard]] ShapePtr mergeShapePatchNormalized(const ShapePtr& shape, const Fields& patch);
/// One patch applied to many shapes, as `mergeShapePatchNormalized` would apply it. When the patch
/// holds only plain style fields (colours, widths, opacity, fonts, alignment), it is validated once
/// per shape kind on a bare record and its typed values are copied onto each shape, so a style
/// edit of thousands of shapes costs a record copy each rather than a full conversion.
class ShapePatcher {
public:
  explicit ShapePatcher(Fields patch);
  [[nodiscard]] const Fields& patch() const { return patch_; }
  [[nodiscard]] ShapePtr apply(const ShapePtr& shape);

private:
  Fields patch_;
  bool plain_ = false;
  std::vector<std::pair<ShapeKind, ShapePtr>> probes_; // the patch validated on a bare shape of a kind
};

[[nodiscard]] ConnectorPtr mergeConnectorPatch(const ConnectorPtr& connector, const Fields& patch);

/// A shape style patch as it applies to connectors: stroke, strokeWidth, opacity, markers and
/// their sizes, routing, layer, animated, bidirectional and hop are kept; `strokeStyle` becomes
/// `style`; everything else is dropped.
[[nodiscard]] Fields connectorPatchFromStyle(const Fields& stylePatch);
/// The fields of `patch` remembered for new shapes (fill, stroke, fonts, corner radius ...).
[[nodiscard]] Fields rememberedShapeStyle(const Fields& patch);
/// The fields of `patch` remembered for new connectors (stroke, style, marker sizes, flow ...).
[[nodiscard]] Fields rememberedConnectorStyle(const Fields& patch);
/// `patch` without the fields that only connectors have (markers, routing, flow, hop).
[[nodiscard]] Fields withoutConnectorOnly(const Fields& patch);

/// `base` with the fields of `patch` applied: a null value removes the field, others replace it in
/// place or are appended.
[[nodiscard]] Fields patchedFields(const Fields& base, const Fields& patch);

/// `base` with the fields of `patch` set (replacing equal keys in place, appending new ones).
[[nodiscard]] Fields overlayFields(const Fields& base, const Fields& patch);

} // namespace lumbra
