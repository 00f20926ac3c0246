#include "editor/patch.hpp"

#include "model/validation.hpp"

#include <algorithm>
#include <array>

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

constexpr std::array<std::string_view, 9> kRememberedShapeStyle = {
    "fill",      "stroke",    "strokeWidth",  "fontFamily",    "fontSize",
    "textColor", "textAlign", "cornerRadius", "strokeGradient"};
constexpr std::array<std::string_view, 8> kRememberedConnectorStyle = {
    "stroke", "strokeWidth", "style", "fromMarkerSize", "toMarkerSize", "animated", "bidirectional", "hop"};
constexpr std::array<std::string_view, 8> kConnectorOnly = {"fromMarker",    "toMarker", "fromMarkerSize",
                                                            "toMarkerSize",  "routing",  "animated",
                                                            "bidirectional", "hop"};
constexpr std::array<std::string_view, 12> kStyleToConnector = {
    "stroke",       "strokeWidth", "opacity", "fromMarker", "toMarker",      "fromMarkerSize",
    "toMarkerSize", "routing",     "layer",   "animated",   "bidirectional", "hop"};

// The record's fields with the patch applied; `id` stays the record's own.
Fields mergedFields(const Value& record, const Fields& patch) {
  Fields withoutId;
  for (const auto& field : patch)
    if (field.first != "id") withoutId.push_back(field);
  return patchedFields(record.asMap(), withoutId);
}

// Validation paths name the position in the list it was given; the caller knows the item by id.
[[noreturn]] void rethrowForItem(const ValidationError& e, const std::string& id, std::size_t skip) {
  std::vector<Issue> issues;
  for (Issue issue : e.issues()) {
    const auto from = std::min(skip, issue.path.size());
    issue.path.erase(issue.path.begin(), issue.path.begin() + static_cast<std::ptrdiff_t>(from));
    issue.path.insert(issue.path.begin(), id);
    issues.push_back(std::move(issue));
  }
  throw ValidationError(std::move(issues));
}

} // namespace

bool patchChanges(const Fields& record, const Fields& patch) {
  for (const auto& [key, value] : patch) {
    if (key == "id") continue;
    const Value* current = findField(record, key);
    if (value.isNull() ? current != nullptr : (current == nullptr || !(*current == value))) return true;
  }
  return false;
}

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
  const Value refit = refitTextOnFontChange(*shape, Value(patch));
  ShapePtr merged = mergeShapePatch(shape, refit.isMap() ? refit.asMap() : patch);
  if (merged == shape) return shape;
  return normalizeTextShape(merged);
}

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
