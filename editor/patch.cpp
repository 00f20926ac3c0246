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

// The patch without `id`: a record keeps its own.
Fields withoutId(const Fields& patch) {
  Fields out;
  for (const auto& field : patch)
    if (field.first != "id") out.push_back(field);
  return out;
}

// The model names the patch's keys; the caller knows the item by id.
[[noreturn]] void rethrowForItem(const ValidationError& e, const std::string& id) {
  std::vector<Issue> issues;
  for (Issue issue : e.issues()) {
    issue.path.insert(issue.path.begin(), id);
    issues.push_back(std::move(issue));
  }
  throw ValidationError(std::move(issues));
}

} // namespace

ShapePtr mergeShapePatch(const ShapePtr& shape, const Fields& patch) {
  try {
    return patchShape(shape, withoutId(patch));
  } catch (const ValidationError& e) {
    rethrowForItem(e, shape->id);
  }
}

ShapePtr mergeShapePatchNormalized(const ShapePtr& shape, const Fields& patch, const TextMeasurer& measure) {
  const Value refit = refitTextOnFontChange(*shape, Value(patch), measure);
  ShapePtr merged = mergeShapePatch(shape, refit.isMap() ? refit.asMap() : patch);
  if (merged == shape) return shape;
  return normalizeTextShape(merged, measure);
}

ConnectorPtr mergeConnectorPatch(const ConnectorPtr& connector, const Fields& patch) {
  try {
    return patchConnector(connector, withoutId(patch));
  } catch (const ValidationError& e) {
    rethrowForItem(e, connector->id);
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
  for (const auto& field : patch) {
    const auto& [key, value] = field;
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& f) { return f.first == field.first; });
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
  for (const auto& field : patch) {
    const auto& [key, value] = field;
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& f) { return f.first == field.first; });
    if (it != out.end())
      it->second = value;
    else
      out.emplace_back(key, value);
  }
  return out;
}

} // namespace lumbra
