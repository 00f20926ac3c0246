// Records back to generic values, and patches merged into records, through the field tables.
#include "model/validation.hpp"

#include "model/record_fields_p.hpp"
#include "model/validation_p.hpp"

namespace lumbra {

using namespace detail;

// Each record kind is written by the writer functions of its own field table.
Value toValue(const Shape& s) { return writeFields(s, shapeFields(), 12); }
Value toValue(const Connector& c) { return writeFields(c, connectorFields(), 8); }
Value toValue(const Annotation& a) { return writeFields(a, annotationFields()); }

namespace detail {

// Optional keys are written only when set, and the defaults sub-record only when present; at each
// level the keys kept in extra follow the known ones, so they are written back too.
Value metaValue(const Meta& m) {
  Fields meta;
  putOpt(meta, "title", m.title);
  if (m.defaults) {
    Fields defaults;
    putOpt(defaults, "fidelity", m.defaults->fidelity);
    putOpt(defaults, "cornerRadius", m.defaults->cornerRadius);
    appendExtra(defaults, m.defaults->extra);
    put(meta, "defaults", std::move(defaults));
  }
  appendExtra(meta, m.extra);
  return meta;
}

} // namespace detail

// The version key is always "1.0", whatever was read. The three lists are written even when empty,
// while assets appear only when the diagram has them; extra keys come last.
Value toValue(const Diagram& d) {
  Fields f;
  put(f, "version", "1.0");
  put(f, "meta", metaValue(d.meta));
  ValueList shapes, connectors, annotations;
  shapes.reserve(d.shapes.size());
  for (const auto& s : d.shapes) shapes.push_back(toValue(*s));
  connectors.reserve(d.connectors.size());
  for (const auto& c : d.connectors) connectors.push_back(toValue(*c));
  for (const auto& a : d.annotations) annotations.push_back(toValue(*a));
  put(f, "shapes", std::move(shapes));
  put(f, "connectors", std::move(connectors));
  put(f, "annotations", std::move(annotations));
  if (d.assets) {
    Fields assets;
    for (const auto& [key, asset] : **d.assets)
      assets.emplace_back(key, Fields{{"mime", asset.mime}, {"data", asset.data}});
    put(f, "assets", std::move(assets));
  }
  appendExtra(f, d.extra);
  return f;
}

// Which keys a patch may set, and how each is read, comes from the table passed here; connectors
// use their own table below.
ShapePtr patchShape(const ShapePtr& shape, const Fields& patch) {
  return patchFields(shape, patch, shapeFields());
}

ConnectorPtr patchConnector(const ConnectorPtr& connector, const Fields& patch) {
  return patchFields(connector, patch, connectorFields());
}

} // namespace lumbra
