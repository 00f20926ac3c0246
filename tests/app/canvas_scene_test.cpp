// The canvas scene against a plain scan of the diagram: after any sequence of edits, what a query
// finds, the lookup and the paint keys equal what is computed from the whole diagram again.
#include "app/canvas_scene.hpp"
#include "editor/fragment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

namespace lumbra {
namespace {

ShapePtr shape(std::string id, double x, double y, double w = 40, double h = 30) {
  auto s = std::make_shared<Shape>();
  s->id = std::move(id);
  s->x = x;
  s->y = y;
  s->w = w;
  s->h = h;
  return s;
}

ConnectorPtr connector(std::string id, const std::string& from, const std::string& to) {
  auto c = std::make_shared<Connector>();
  c->id = std::move(id);
  c->from.end = ShapeEnd{from};
  c->to.end = ShapeEnd{to};
  return c;
}

bool meets(const Box& a, const Box& b) {
  return a.x <= b.x + b.w && b.x <= a.x + a.w && a.y <= b.y + b.h && b.y <= a.y + a.h;
}

// What a query must find: every record whose bounds meet the area (first of repeated ids).
std::set<std::string> scan(const Diagram& d, const Box& area) {
  std::set<std::string> out;
  const ShapeLookup lookup = buildLookup(d.shapes);
  std::set<std::string> seen;
  for (const auto& s : d.shapes)
    if (seen.insert(s->id).second && meets(CanvasScene::shapeCullBounds(*s), area))
      out.insert("shape:" + s->id);
  seen.clear();
  for (const auto& c : d.connectors)
    if (seen.insert(c->id).second)
      if (auto b = CanvasScene::connectorCullBounds(*c, lookup); b && meets(*b, area))
        out.insert("connector:" + c->id);
  return out;
}

std::set<std::string> query(const CanvasScene& scene, const Box& area) {
  std::vector<ItemHandle> found;
  scene.query(area, found);
  std::set<std::string> out;
  for (ItemHandle h : found) {
    const auto& it = scene.item(h);
    EXPECT_TRUE(out.insert(canvasKey(it.kind, it.id())).second) << "each item once";
  }
  return out;
}

void expectMatches(const CanvasScene& scene, const Diagram& d) {
  for (const Box& area : {Box{-100, -100, 300, 300}, Box{500, 500, 900, 400}, Box{-1e6, -1e6, 2e6, 2e6},
                          Box{2000, -300, 10, 10}})
    EXPECT_EQ(query(scene, area), scan(d, area)) << area.x << "," << area.y;
  EXPECT_EQ(scene.lookup().size(), buildLookup(d.shapes).size());
  // Paint keys agree with the editor's keys of the whole diagram.
  const std::vector<double> keys = effectiveZ(d);
  for (std::size_t i = 0; i < d.shapes.size(); ++i) {
    auto h = scene.find(ItemKind::Shape, d.shapes[i]->id);
    ASSERT_TRUE(h);
    EXPECT_EQ(scene.item(*h).listIndex, i);
    EXPECT_DOUBLE_EQ(scene.paintKey(*h), keys[i]) << d.shapes[i]->id;
  }
  const ShapeLookup lookup = buildLookup(d.shapes);
  const auto endShape = [&](const Endpoint& e) -> ShapePtr {
    if (const ShapeEnd* attached = e.shapeEnd())
      if (auto found = lookup.find(attached->shape); found != lookup.end()) return found->second;
    return nullptr;
  };
  for (std::size_t i = 0; i < d.connectors.size(); ++i) {
    auto h = scene.find(ItemKind::Connector, d.connectors[i]->id);
    ASSERT_TRUE(h);
    EXPECT_EQ(scene.item(*h).listIndex, i);
    EXPECT_DOUBLE_EQ(scene.paintKey(*h), keys[d.shapes.size() + i]) << d.connectors[i]->id;
    // The resolved ends are the shapes the diagram attaches them to now.
    EXPECT_EQ(scene.item(*h).fromShape, endShape(d.connectors[i]->from)) << d.connectors[i]->id;
    EXPECT_EQ(scene.item(*h).toShape, endShape(d.connectors[i]->to)) << d.connectors[i]->id;
  }
  // Each shape id lists the connectors with an end naming it, whether the diagram has it or not.
  std::map<std::string, std::set<std::string>> naming;
  for (const auto& c : d.connectors)
    for (const Endpoint* end : {&c->from, &c->to})
      if (const ShapeEnd* attached = end->shapeEnd()) naming[attached->shape].insert(c->id);
  for (const auto& s : d.shapes) naming.try_emplace(s->id);
  for (const auto& [shapeId, expected] : naming) {
    std::set<std::string> listed;
    for (ItemHandle h : scene.connectorsOf(shapeId))
      EXPECT_TRUE(listed.insert(scene.item(h).id()).second) << shapeId << ": each connector once";
    EXPECT_EQ(listed, expected) << shapeId;
  }
  // Sorting with keys computed once gives the pairwise order.
  std::vector<ItemHandle> all, sorted;
  scene.all(all);
  sorted = all;
  scene.sortInPaintOrder(sorted);
  std::sort(all.begin(), all.end(), [&](ItemHandle a, ItemHandle b) { return scene.paintsBefore(a, b); });
  EXPECT_EQ(sorted, all);
}

TEST(CanvasScene, FollowsRandomEditsLikeAFullScan) {
  std::mt19937 random(7);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
  auto d = std::make_shared<Diagram>();
  for (int i = 0; i < 300; ++i)
    d->shapes.push_back(shape("s" + std::to_string(i), uniform(-500, 3000), uniform(-500, 3000)));
  for (int i = 0; i < 200; ++i)
    d->connectors.push_back(
        connector("c" + std::to_string(i), "s" + std::to_string(i), "s" + std::to_string(i + 50)));
  CanvasScene scene;
  scene.sync(d);
  expectMatches(scene, *d);
  int next = 1000;
  std::vector<ShapePtr> removed; // brought back later, as an undo would
  for (int step = 0; step < 160; ++step) {
    auto e = std::make_shared<Diagram>(*d);
    const int kind = static_cast<int>(uniform(0, 9));
    const std::size_t n = e->shapes.size();
    const std::size_t at = static_cast<std::size_t>(uniform(0, static_cast<double>(n)));
    switch (kind) {
    case 0: { // move one shape (the connectors on it move along)
      auto s = std::make_shared<Shape>(*e->shapes[at]);
      s->x += uniform(-400, 400);
      e->shapes.set(at, s);
      break;
    }
    case 1:
      e->shapes.push_back(shape("n" + std::to_string(next++), uniform(0, 2000), uniform(0, 2000)));
      break;
    case 2:
      removed.push_back(e->shapes[at]);
      e->shapes.erase(e->shapes.begin() + static_cast<std::ptrdiff_t>(at));
      break;
    case 8: // a removed shape comes back: the connectors still naming it attach again
      if (!removed.empty()) {
        e->shapes.push_back(removed.back());
        removed.pop_back();
      }
      break;
    case 3: { // a container with a child that it raises
      auto box = shape("k" + std::to_string(next++), uniform(0, 2000), uniform(0, 2000), 300, 200);
      auto boxShape = std::make_shared<Shape>(*box);
      boxShape->kind = ShapeKind::Container;
      boxShape->z = uniform(0, 5);
      e->shapes.push_back(boxShape);
      auto child = std::make_shared<Shape>(*e->shapes[at]);
      child->parent = boxShape->id;
      e->shapes.set(at, child);
      break;
    }
    case 4: { // z change
      auto s = std::make_shared<Shape>(*e->shapes[at]);
      s->z = uniform(-3, 3);
      e->shapes.set(at, s);
      break;
    }
    case 5:
      if (!e->connectors.empty()) e->connectors.erase(e->connectors.begin());
      break;
    case 6: {
      auto c = connector("x" + std::to_string(next++), e->shapes[at]->id, e->shapes[(at + 7) % n]->id);
      auto free = std::make_shared<Connector>(*c);
      free->to.end = FreeEnd{{uniform(0, 2000), uniform(0, 2000)}, std::nullopt};
      e->connectors.push_back(free);
      break;
    }
    default: { // many shapes at once, from the middle (every later chunk is rebuilt)
      e->shapes.erase(e->shapes.begin() + static_cast<std::ptrdiff_t>(n / 3),
                      e->shapes.begin() + static_cast<std::ptrdiff_t>(n / 3 + 5));
      break;
    }
    }
    const auto changes = scene.sync(e);
    d = e;
    if (::testing::Test::HasFailure()) break; // one report, not a cascade
    expectMatches(scene, *d);
    EXPECT_EQ(scene.liveCount(), d->shapes.size() + d->connectors.size());
    for (ItemHandle h : changes.changed) EXPECT_TRUE(scene.item(h).alive);
  }
}

TEST(CanvasScene, AOneShapeEditReportsTheShapeAndItsConnectors) {
  auto d = std::make_shared<Diagram>();
  for (int i = 0; i < 500; ++i) d->shapes.push_back(shape("s" + std::to_string(i), i * 60.0, 0));
  d->connectors.push_back(connector("a", "s10", "s11"));
  d->connectors.push_back(connector("b", "s300", "s301"));
  CanvasScene scene;
  scene.sync(d);
  auto e = std::make_shared<Diagram>(*d);
  auto moved = std::make_shared<Shape>(*e->shapes[10]);
  moved->y = 400;
  e->shapes.set(10, moved);
  const auto changes = scene.sync(e);
  std::set<std::string> changed;
  for (ItemHandle h : changes.changed) changed.insert(canvasKey(scene.item(h).kind, scene.item(h).id()));
  EXPECT_EQ(changed, (std::set<std::string>{"shape:s10", "connector:a"}));
  EXPECT_TRUE(changes.removed.empty());
  EXPECT_FALSE(changes.orderChanged);
  // The same value again changes nothing.
  EXPECT_TRUE(scene.sync(e).empty());
}

TEST(CanvasScene, RemovingAShapeRedrawsItsConnectorsAndContainerIconChangesRedrawTheContainer) {
  auto d = std::make_shared<Diagram>();
  auto box = std::make_shared<Shape>(*shape("box", 0, 0, 300, 200));
  box->kind = ShapeKind::Container;
  box->anchorId = "icon";
  d->shapes.push_back(box);
  auto icon = std::make_shared<Shape>(*shape("icon", 10, 10));
  icon->kind = ShapeKind::Icon;
  icon->parent = "box";
  d->shapes.push_back(icon);
  d->shapes.push_back(shape("far", 1000, 0));
  d->connectors.push_back(connector("c", "icon", "far"));
  CanvasScene scene;
  scene.sync(d);

  auto e = std::make_shared<Diagram>(*d);
  auto movedIcon = std::make_shared<Shape>(*icon);
  movedIcon->x = 20;
  e->shapes.set(1, movedIcon);
  auto changes = scene.sync(e);
  std::set<std::string> changed;
  for (ItemHandle h : changes.changed) changed.insert(scene.item(h).id());
  EXPECT_EQ(changed, (std::set<std::string>{"box", "icon", "c"}));

  auto f = std::make_shared<Diagram>(*e);
  f->shapes.erase(f->shapes.begin() + 2);
  changes = scene.sync(f);
  EXPECT_EQ(changes.removed, std::vector<std::string>{"shape:far"});
  ASSERT_EQ(changes.changed.size(), 1u);
  EXPECT_EQ(scene.item(changes.changed[0]).id(), "c");
}

// Another tab's diagram: its shapes come in before the old ones leave, then its connectors come
// in and take the numbers the old shapes gave up, all in one sync.
TEST(CanvasScene, AnotherDiagramsConnectorsReuseTheNumbersOfTheShapesThatLeft) {
  const auto diagram = [](const std::string& prefix, int shapes) {
    auto d = std::make_shared<Diagram>();
    for (int i = 0; i < shapes; ++i) d->shapes.push_back(shape(prefix + std::to_string(i), i * 90.0, 0));
    for (int i = 0; i + 1 < shapes; ++i)
      d->connectors.push_back(connector(prefix + "c" + std::to_string(i), prefix + std::to_string(i),
                                        prefix + std::to_string(i + 1)));
    return d;
  };
  const auto a = diagram("a", 6), b = diagram("b", 9);
  CanvasScene scene;
  scene.sync(a);
  const auto changes = scene.sync(b, false);
  EXPECT_TRUE(changes.replaced);
  expectMatches(scene, *b);
  std::set<std::string> changed;
  for (ItemHandle h : changes.changed) changed.insert(canvasKey(scene.item(h).kind, scene.item(h).id()));
  EXPECT_EQ(changed.size(), 9u + 8u);
  scene.sync(a, false);
  expectMatches(scene, *a);
}

// A scene filled from nothing (a restore, a loaded file), also one emptied before so that the
// numbers of removed items are given out again: every item reported once, in rising order.
TEST(CanvasScene, FillingAnEmptySceneReportsEveryItemOnce) {
  auto d = std::make_shared<Diagram>();
  for (int i = 0; i < 40; ++i) d->shapes.push_back(shape("s" + std::to_string(i), i * 70.0, (i % 5) * 90.0));
  for (int i = 0; i + 1 < 40; ++i)
    d->connectors.push_back(
        connector("c" + std::to_string(i), "s" + std::to_string(i), "s" + std::to_string(i + 1)));
  CanvasScene scene;
  for (const DiagramPtr& next : std::vector<DiagramPtr>{d, std::make_shared<Diagram>(), d}) {
    const auto changes = scene.sync(next);
    expectMatches(scene, *next);
    std::vector<ItemHandle> all;
    scene.all(all);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(changes.changed, all);
    EXPECT_TRUE(changes.orderChanged);
  }
}

TEST(CanvasScene, RepeatedIdsKeepTheFirstRecord) {
  auto d = std::make_shared<Diagram>();
  d->shapes.push_back(shape("same", 0, 0));
  d->shapes.push_back(shape("same", 5000, 5000));
  CanvasScene scene;
  scene.sync(d);
  EXPECT_EQ(scene.liveCount(), 1u);
  EXPECT_EQ(query(scene, {-10, -10, 100, 100}), (std::set<std::string>{"shape:same"}));
  EXPECT_TRUE(query(scene, {4900, 4900, 300, 300}).empty());
}

// Each shape's chain stops where a shape repeats: from b the chain is b → a (→ b stops), so b is
// raised above a; from a it is a → b, and a keeps its own, larger z.
TEST(CanvasScene, ParentCyclesStopThePaintKeyAtTheRepeatedShape) {
  auto d = std::make_shared<Diagram>();
  auto a = std::make_shared<Shape>(*shape("a", 0, 0));
  a->kind = ShapeKind::Container;
  a->parent = "b";
  a->z = 3;
  auto b = std::make_shared<Shape>(*shape("b", 0, 0));
  b->kind = ShapeKind::Container;
  b->parent = "a";
  b->z = 1;
  d->shapes = {a, b};
  CanvasScene scene;
  scene.sync(d);
  EXPECT_DOUBLE_EQ(scene.paintKey(*scene.find(ItemKind::Shape, "a")), 3);
  EXPECT_DOUBLE_EQ(scene.paintKey(*scene.find(ItemKind::Shape, "b")), 3.5);
}

} // namespace
} // namespace lumbra
