// Small builders for geometry tests.
#pragma once

#include "geometry/primitives.hpp"

#include <memory>
#include <string>

namespace lumbra::test {

// Builds a plain Shape with only id, kind and box set; every other field keeps its default, so set
// extras such as label or parent on the value before wrapping it.
inline Shape makeShape(std::string id, ShapeKind kind, double x, double y, double w, double h) {
  Shape s;
  s.id = std::move(id);
  s.kind = kind;
  s.x = x;
  s.y = y;
  s.w = w;
  s.h = h;
  return s;
}

// Freezes the shape as shared const, so all edits must happen on the Shape value before this call.
inline ShapePtr ptr(Shape s) { return std::make_shared<const Shape>(std::move(s)); }

inline ShapePtr rect(std::string id, double x, double y, double w, double h) {
  return ptr(makeShape(std::move(id), ShapeKind::Rect, x, y, w, h));
}

// Sets the parent on the caller's copy, then freezes it.
inline ShapePtr child(Shape s, std::string parent) {
  s.parent = std::move(parent);
  return ptr(std::move(s));
}

inline Endpoint freeEnd(double x, double y) { return Endpoint{FreeEnd{{x, y}, {}}, {}}; }
inline Endpoint shapeEnd(std::string id) {
  // This builder always sets the ShapeEnd's second member to the literal "auto".
  return Endpoint{ShapeEnd{std::move(id), std::string("auto")}, {}};
}

inline ConnectorPtr connector(std::string id, Endpoint from, Endpoint to) {
  Connector c;
  c.id = std::move(id);
  c.from = std::move(from);
  c.to = std::move(to);
  return std::make_shared<const Connector>(std::move(c));
}

// Linear search that returns the first entry with a matching id, or nullptr; the pointer points
// into the list and is valid only while the list lives.
inline const PatchEntry* findPatch(const PatchList& list, const std::string& id) {
  for (const auto& e : list)
    if (e.id == id) return &e;
  return nullptr;
}

} // namespace lumbra::test
