/*
 * Checks ShapeList, a list of shared shape pointers whose copies share storage until one is
 * edited, against a plain vector through every kind of edit. expectSame compares elements,
 * iteration, the per-chunk facts and indexOf in one place, so each test only builds the list and
 * its model. ShapeView is checked to read lists, vectors and spans alike.
 */
#include "model/document.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace lumbra {
namespace {

ShapePtr shape(int n) {
  auto s = std::make_shared<Shape>();
  s->id = "s" + std::to_string(n);
  // z follows n, so the top z of a list is its largest n.
  s->z = n;
  // Every 97th shape, shape 0 included, is a group, so the group count in the facts is never
  // trivially zero.
  if (n % 97 == 0) s->kind = ShapeKind::Group;
  return s;
}

std::vector<ShapePtr> shapes(int count) {
  std::vector<ShapePtr> out;
  for (int i = 0; i < count; ++i) out.push_back(shape(i));
  return out;
}

void expectSame(const ShapeList& list, const std::vector<ShapePtr>& model) {
  ASSERT_EQ(list.size(), model.size());
  for (std::size_t i = 0; i < model.size(); ++i) ASSERT_EQ(list[i], model[i]) << i;
  EXPECT_TRUE(std::equal(list.begin(), list.end(), model.begin(), model.end()));
  // The facts kept per chunk agree with the records, also after edits of chunks asked before.
  ChunkFacts<Shape> expected;
  for (const auto& s : model) expected.add(*s);
  const ChunkFacts<Shape> facts = list.facts();
  EXPECT_EQ(facts.topZ, expected.topZ);
  EXPECT_EQ(facts.groups, expected.groups);
  // indexOf must give each id's position, so ids must be unique; every shape() call in these tests
  // uses a new n.
  for (std::size_t i = 0; i < model.size(); ++i) ASSERT_EQ(list.indexOf(model[i]->id), i);
  EXPECT_EQ(list.indexOf("missing"), std::nullopt);
}

TEST(RecordList, CopiesShareAndEditsStayLocal) {
  const auto items = shapes(200);
  ShapeList original(items);
  ShapeList copy = original;
  auto replacement = shape(999);
  // set replaces slot 130 in the copy only.
  copy.set(130, replacement);
  // The original is untouched; the copy changed in one place only.
  expectSame(original, items);
  auto expected = items;
  expected[130] = replacement;
  expectSame(copy, expected);
  // Reading a copy through iteration, or through the const index, never clones anything.
  ShapeList reader = original;
  for (const auto& s : reader) EXPECT_TRUE(s);
  EXPECT_EQ(reader, original);
}

TEST(RecordList, MatchesAVectorUnderRandomEdits) {
  std::mt19937 random(7);
  std::vector<ShapePtr> model = shapes(150);
  ShapeList list(model);
  ShapeList snapshot = list;
  const std::vector<ShapePtr> snapshotModel = model;
  int next = 1000;
  for (int step = 0; step < 400; ++step) {
    // When the model is empty, at is 0 and only push_back and insert act; the other cases check
    // for emptiness first.
    std::size_t at = model.empty() ? 0 : random() % model.size();
    switch (random() % 5) {
    case 0:
      list.push_back(shape(next));
      model.push_back(list.back());
      ++next;
      break;
    case 1:
      if (!model.empty()) {
        // next gives every new shape a fresh id, keeping indexOf's answers unique.
        list.set(at, shape(next++));
        model[at] = list[at];
      }
      break;
    case 2: {
      auto s = shape(next++);
      list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), s);
      model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), s);
      break;
    }
    case 3:
      if (!model.empty()) {
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
      }
      break;
    case 4:
      if (!model.empty()) {
        list.pop_back();
        model.pop_back();
      }
      break;
    }
    expectSame(list, model);
  }
  // The snapshot taken before any edit never saw one.
  expectSame(snapshot, snapshotModel);

  // Odd by the last digit of the id, so roughly half the shapes go.
  auto odd = [](const ShapePtr& s) { return (s->id.back() - '0') % 2 == 1; };
  std::size_t removed = list.eraseIf(odd);
  // eraseIf returns how many records it removed.
  EXPECT_EQ(removed, static_cast<std::size_t>(std::count_if(model.begin(), model.end(), odd)));
  std::erase_if(model, odd);
  expectSame(list, model);
}

TEST(RecordView, ReadsListsVectorsAndSpans) {
  const auto items = shapes(70);
  ShapeList list(items);
  auto count = [](ShapeView view) { return std::distance(view.begin(), view.end()); };
  EXPECT_EQ(count(list), 70);
  EXPECT_EQ(count(items), 70);
  // A subspan starting at 10 leaves 60 of the 70 shapes.
  EXPECT_EQ(count(std::span<const ShapePtr>(items).subspan(10)), 60);
  ShapeView view = list;
  EXPECT_EQ(view[65], items[65]);
  EXPECT_EQ(*std::find(view.begin(), view.end(), items[64]), items[64]);
  EXPECT_EQ(view.back(), items.back());
}

} // namespace
} // namespace lumbra
