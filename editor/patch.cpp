/*
 * A shape or connector is updated by turning it into its file record, overlaying the patch with
 * nulls removing fields and id ignored, and parsing the record again so the model's rules validate
 * the result. A patch that changes nothing returns the same pointer, and validation errors are
 * rethrown with paths starting at the item id. ShapePatcher adds a fast path for patches of plain
 * style fields: the patch is validated once per shape kind on a bare shape, then the typed values
 * are copied. The key tables decide which fields become remembered defaults, which belong only to
 * connectors and which a shape style passes on to connectors.
 */
#include "editor/patch.hpp"

#include "model/validation.hpp"

#include <algorithm>
#include <array>
#include <variant>

namespace lumbra {

namespace {

bool isOneOf(std::string_view key, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), key) != names.end();
}

Fields keepOnly(const Fields& patch, std::span<const std::string_view> names) {
  Fields out;
  for (const auto& field : patch)
    if (isOneOf(field.first, names)) out.push_back(field);
  return out;
}

// The remembered tables pick which patch keys become defaults for new shapes and connectors.
constexpr std::array<std::string_view, 9> kRememberedShapeStyle = {
    "fill",      "stroke",    "strokeWidth",  "fontFamily",    "fontSize",
    "textColor", "textAlign", "cornerRadius", "strokeGradient"};
constexpr std::array<std::string_view, 8> kRememberedConnectorStyle = {
    "stroke", "strokeWidth", "style", "fromMarkerSize", "toMarkerSize", "animated", "bidirectional", "hop"};
constexpr std::array<std::string_view, 8> kConnectorOnly = {"fromMarker",    "toMarker", "fromMarkerSize",
                                                            "toMarkerSize",  "routing",  "animated",
                                                            "bidirectional", "hop"};
// strokeStyle is not listed here; connectorPatchFromStyle passes it on under the key "style".
constexpr std::array<std::string_view, 12> kStyleToConnector = {
    "stroke",       "strokeWidth", "opacity", "fromMarker", "toMarker",      "fromMarkerSize",
    "toMarkerSize", "routing",     "layer",   "animated",   "bidirectional", "hop"};

// The record's fields with the patch applied; `id` stays the record's own.
Fields mergedFields(const Value& record, const Fields& patch) {
  // Dropping id here keeps a patch from renaming the record.
  Fields withoutId;
  for (const auto& field : patch)
    if (field.first != "id") withoutId.push_back(field);
  return patchedFields(record.asMap(), withoutId);
}

// Validation paths name the position in the list it was given; the caller knows the item by id.
[[noreturn]] void rethrowForItem(const ValidationError& e, const std::string& id, std::size_t skip) {
  // skip is the number of leading path entries added by the wrapper the record was parsed in: 1
  // for the one-item shape list, 2 for the "connectors" key and its index. std::min keeps a
  // shorter path from being over-erased.
  std::vector<Issue> issues;
  for (Issue issue : e.issues()) {
    const auto from = std::min(skip, issue.path.size());
    issue.path.erase(issue.path.begin(), issue.path.begin() + static_cast<std::ptrdiff_t>(from));
    issue.path.insert(issue.path.begin(), id);
    issues.push_back(std::move(issue));
  }
  throw ValidationError(std::move(issues));
}

// The plain style fields: each is read on its own by the record rules, so a value validated on a
// bare record of the same kind is the value the full merge would store.
using PlainMember = std::variant<std::optional<std::string> Shape::*, std::optional<double> Shape::*,
                                 std::optional<StrokeStyle> Shape::*, std::optional<TextAlign> Shape::*>;
// Each entry ties a file key to the Shape member holding its parsed value.
const std::array<std::pair<std::string_view, PlainMember>, 12> kPlainFields = {{
    {"fill", &Shape::fill},
    {"stroke", &Shape::stroke},
    {"strokeWidth", &Shape::strokeWidth},
    {"strokeStyle", &Shape::strokeStyle},
    {"opacity", &Shape::opacity},
    {"fillOpacity", &Shape::fillOpacity},
    {"cornerRadius", &Shape::cornerRadius},
    {"fontFamily", &Shape::fontFamily},
    {"fontSize", &Shape::fontSize},
    {"textColor", &Shape::textColor},
    {"textAlign", &Shape::textAlign},
    {"rotation", &Shape::rotation},
}};

// Linear lookup; nullptr marks a key as not plain.
const PlainMember* plainMember(std::string_view key) {
  for (const auto& [name, member] : kPlainFields)
    if (name == key) return &member;
  return nullptr;
}

} // namespace

ShapePatcher::ShapePatcher(Fields patch) : patch_(std::move(patch)) {
  // The fast path needs at least one field and every key in the plain table.
  plain_ = !patch_.empty() && std::all_of(patch_.begin(), patch_.end(),
                                          [](const auto& f) { return plainMember(f.first) != nullptr; });
}

ShapePtr ShapePatcher::apply(const ShapePtr& shape) {
  // Text shapes are measured after a merge; they take the general path.
  if (!plain_ || shape->kind == ShapeKind::Text) return mergeShapePatchNormalized(shape, patch_);
  auto probe =
      std::find_if(probes_.begin(), probes_.end(), [&](const auto& p) { return p.first == shape->kind; });
  // The first shape of each kind validates the patch on a bare shape with a 1-by-1 box and that
  // shape's own id, so a rejected value throws here and the error names that shape.
  if (probe == probes_.end()) {
    Shape bare;
    bare.id = shape->id;
    bare.kind = shape->kind;
    bare.w = 1;
    bare.h = 1;
    ShapePtr validated = mergeShapePatch(std::make_shared<const Shape>(bare), patch_);
    probe = probes_.emplace(probes_.end(), shape->kind, std::move(validated));
  }
  const Shape& from = *probe->second;
  std::shared_ptr<Shape> out;
  // Each member is copied from the validated probe; a null in the patch has left the probe's
  // member empty, so copying clears it. The shape is copied only at the first difference.
  for (const auto& [key, value] : patch_) {
    std::visit(
        [&](auto member) {
          if (shape.get()->*member == from.*member) return;
          if (!out) out = std::make_shared<Shape>(*shape);
          (*out).*member = from.*member;
        },
        *plainMember(key));
  }
  // No differing member returns the input pointer, as the full merge does.
  if (!out) return shape;
  // Every field came from a validated record, so a validated shape stays validated.
  if (shape->validated.isSet()) out->validated.set();
  return out;
}

// A null value counts as a change only when the field exists; any other value changes an absent or
// unequal field. Example: {fill: null} on a record without fill gives false.
bool patchChanges(const Fields& record, const Fields& patch) {
  for (const auto& [key, value] : patch) {
    if (key == "id") continue;
    const Value* current = findField(record, key);
    if (value.isNull() ? current != nullptr : (current == nullptr || !(*current == value))) return true;
  }
  return false;
}

// The merged record is parsed as a one-item shape list, which is why errors skip one path entry.
ShapePtr mergeShapePatch(const ShapePtr& shape, const Fields& patch) {
  const Value record = toValue(*shape);
  if (!patchChanges(record.asMap(), patch)) return shape;
  try {
    auto parsed = parseShapes(Value(ValueList{Value(mergedFields(record, patch))}));
    return parsed.front();
  } catch (const ValidationError& e) {
    rethrowForItem(e, shape->id, 1);
  }
}

ShapePtr mergeShapePatchNormalized(const ShapePtr& shape, const Fields& patch) {
  // The refit returns a map only when it rewrote the patch; otherwise the original patch is
  // merged.
  const Value refit = refitTextOnFontChange(*shape, Value(patch));
  ShapePtr merged = mergeShapePatch(shape, refit.isMap() ? refit.asMap() : patch);
  // Normalisation runs only on a shape that actually changed.
  if (merged == shape) return shape;
  return normalizeTextShape(merged);
}

// Connectors are parsed inside a fragment under "connectors", so errors skip two path entries.
ConnectorPtr mergeConnectorPatch(const ConnectorPtr& connector, const Fields& patch) {
  const Value record = toValue(*connector);
  if (!patchChanges(record.asMap(), patch)) return connector;
  try {
    Fields fragment;
    fragment.emplace_back("connectors", ValueList{Value(mergedFields(record, patch))});
    return parseFragment(Value(std::move(fragment))).connectors.front();
  } catch (const ValidationError& e) {
    rethrowForItem(e, connector->id, 2);
  }
}

Fields connectorPatchFromStyle(const Fields& stylePatch) {
  Fields out = keepOnly(stylePatch, kStyleToConnector);
  // The renamed strokeStyle is appended after the kept fields.
  if (const Value* style = findField(stylePatch, "strokeStyle")) out.emplace_back("style", *style);
  return out;
}

Fields rememberedShapeStyle(const Fields& patch) { return keepOnly(patch, kRememberedShapeStyle); }
Fields rememberedConnectorStyle(const Fields& patch) { return keepOnly(patch, kRememberedConnectorStyle); }

Fields withoutConnectorOnly(const Fields& patch) {
  Fields out;
  for (const auto& field : patch)
    if (!isOneOf(field.first, kConnectorOnly)) out.push_back(field);
  return out;
}

// A null removes the first field with that key, an existing key is replaced in place, and a new
// key is appended at the end.
Fields patchedFields(const Fields& base, const Fields& patch) {
  Fields out = base;
  for (const auto& [key, value] : patch) {
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& f) { return f.first == key; });
    if (value.isNull()) {
      if (it != out.end()) out.erase(it);
    } else if (it != out.end()) {
      it->second = value;
    } else {
      out.emplace_back(key, value);
    }
  }
  return out;
}

// Unlike patchedFields, a null value is stored rather than removing the key.
Fields overlayFields(const Fields& base, const Fields& patch) {
  Fields out = base;
  for (const auto& [key, value] : patch) {
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& f) { return f.first == key; });
    if (it != out.end())
      it->second = value;
    else
      out.emplace_back(key, value);
  }
  return out;
}

} // namespace lumbra
