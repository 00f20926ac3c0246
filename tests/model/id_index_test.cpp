// The scene's id index against a standard map, through long runs of adds and removals: removal
// shifts later slots of a probe run back, across the end of the table too, and growing rehashes.
#include "model/id_index.hpp"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

namespace lumbra {
namespace {

TEST(IdIndex, AgreesWithAMapThroughAddsAndRemovals) {
  std::mt19937 random(11);
  for (const int idCount : {24, 300, 5000}) { // few ids: long runs and wrap-around; many: growth
    SCOPED_TRACE(idCount);
    IdIndex<unsigned> index;
    std::unordered_map<std::string, unsigned> expected;
    const auto idOf = [](int i) { return (i % 3 == 0 ? "a-long-identifier-" : "s-") + std::to_string(i); };
    const auto agree = [&] {
      ASSERT_EQ(index.size(), expected.size());
      for (int i = 0; i < idCount; ++i) {
        const std::string id = idOf(i);
        const unsigned* found = index.find(id);
        const auto want = expected.find(id);
        ASSERT_EQ(found != nullptr, want != expected.end()) << id;
        if (found) {
          ASSERT_EQ(*found, want->second) << id;
        }
      }
    };
    for (int step = 0; step < 20 * idCount; ++step) {
      const std::string id = idOf(static_cast<int>(random() % static_cast<unsigned>(idCount)));
      if (random() % 3 == 0) {
        index.erase(id);
        expected.erase(id);
      } else {
        const auto [slot, added] = index.tryEmplace(id);
        EXPECT_EQ(added, !expected.contains(id));
        if (added) *slot = static_cast<unsigned>(step);
        expected.try_emplace(id, static_cast<unsigned>(step));
      }
      if (step % 97 == 0) index.reserve(expected.size() + static_cast<std::size_t>(step % 5));
      if (step % idCount == 0) agree();
      if (::testing::Test::HasFatalFailure()) return;
    }
    agree();
    EXPECT_EQ(index.find("never-added"), nullptr);
  }
}

} // namespace
} // namespace lumbra
