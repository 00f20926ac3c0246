// Small builders shared by the editor tests.
#pragma once

#include "editor/store.hpp"

#include <string>
#include <vector>

namespace lumbra::test {

// Builds a new rectangle record, 40 by 20 and on the Blueprint layer by default; each call makes a
// separate shared record.
inline ShapePtr rect(std::string id, double x, double y, double w = 40, double h = 20,
                     Layer layer = Layer::Blueprint) {
  auto s = std::make_shared<Shape>();
  s->id = std::move(id);
  s->kind = ShapeKind::Rect;
  s->x = x;
  s->y = y;
  s->w = w;
  s->h = h;
  s->layer = layer;
  return s;
}

// Connects two shape ids, with both anchors set to "auto".
inline ConnectorPtr connector(std::string id, std::string from, std::string to) {
  auto c = std::make_shared<Connector>();
  c->id = std::move(id);
  c->from.end = ShapeEnd{std::move(from), std::string("auto")};
  c->to.end = ShapeEnd{std::move(to), std::string("auto")};
  return c;
}

// Copies the empty diagram and fills in the title, shapes and connectors, so each call yields a
// new diagram record.
inline DiagramPtr diagramWith(std::vector<ShapePtr> shapes, std::string title = "untitled",
                              std::vector<ConnectorPtr> connectors = {}) {
  auto d = std::make_shared<Diagram>(*emptyDiagram());
  d->meta.title = std::move(title);
  d->shapes = std::move(shapes);
  d->connectors = std::move(connectors);
  return d;
}

/// The diagram with shape `id` moved to (x, y); every other record shared.
inline DiagramPtr moved(const DiagramPtr& diagram, const std::string& id, double x, double y) {
  auto d = std::make_shared<Diagram>(*diagram);
  for (std::size_t i = 0; i < d->shapes.size(); ++i)
    if (d->shapes[i]->id == id) {
      auto copy = std::make_shared<Shape>(*d->shapes[i]);
      copy->x = x;
      copy->y = y;
      // Only the matching shape is swapped for a moved copy; the other entries keep pointing at
      // the same records.
      d->shapes.set(i, std::move(copy));
    }
  return d;
}

inline double xOf(const EditorState& s, const std::string& id) {
  for (const auto& shape : s.diagram->shapes)
    if (shape->id == id) return shape->x;
  // Returns -1 when no shape has the id.
  return -1;
}

inline std::vector<std::string> ids(const StringList& list) { return *list; }

} // namespace lumbra::test
