// Field patches on records: the update step behind every editing action. A patch maps file field
// names to file values (as in patch lists); a null value removes the field. The merged record
// goes through the model's record rules, so a bad value fails with an error naming the item and
// the field, and a patch that changes nothing gives back the very same pointer.
#pragma once

#include "model/document.hpp"

#include <string_view>

namespace lumbra {

/// True when applying `patch` to a record whose file value is `record` would change it.
[[nodiscard]] bool patchChanges(const Fields& record, const Fields& patch);

/// `shape` with `patch` merged (plain merge, no text rules). `id` is never patched.
/// Throws `ValidationError` (paths start with the shape id) for values the rules reject.
[[nodiscard]] ShapePtr mergeShapePatch(const ShapePtr& shape, const Fields& patch);
/// The merge followed by the text rules: an auto-fitting text whose font size alone changes is
/// re-measured, and text shapes are normalised.
[[nodiscard]] ShapePtr mergeShapePatchNormalized(const ShapePtr& shape, const Fields& patch);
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
