// Small builders for connector tests, on top of the geometry tests' shape builders.
#pragma once

#include "../geometry/test_shapes.hpp"
#include "connectors/drawing.hpp"

#include <memory>
#include <string>

namespace lumbra::test {


// A free end at (x, y); the rest of FreeEnd and of Endpoint is left value-initialized.
inline Endpoint at(double x, double y) { return Endpoint{FreeEnd{{x, y}, {}}, {}}; }
// An end attached to the shape named id. The anchor is "auto" unless given, either as another name
// such as "left" or "right", or as a Point.
inline Endpoint on(std::string id, std::variant<std::string, Point> anchor = std::string("auto")) {
  return Endpoint{ShapeEnd{std::move(id), std::move(anchor)}, {}};
}

inline Connector makeConnector(std::string id, Endpoint from, Endpoint to,
                               Routing routing = Routing::Straight) {
  Connector c;
  c.id = std::move(id);
  c.from = std::move(from);
  c.to = std::move(to);
  c.routing = routing;
  return c;
}
// Wraps a finished connector in a shared pointer to const, the form taken by the caches, hit tests
// and list drawing.
inline ConnectorPtr cptr(Connector c) { return std::make_shared<const Connector>(std::move(c)); }

// Keys each shape by its own id, so a test's lookup matches the ids its endpoints name.
inline ShapeLookup lookupOf(std::initializer_list<ShapePtr> shapes) {
  ShapeLookup l;
  for (const auto& s : shapes) l.emplace(s->id, s);
  return l;
}

// Appends key with the value true to the connector's extra entries, the form these tests use for
// "hop", "animated" and "bidirectional".
inline void setFlag(Connector& c, std::string key) { c.extra.emplace_back(std::move(key), Value(true)); }

} // namespace lumbra::test
