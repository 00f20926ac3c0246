// Values by record id, for passes over every record of a large diagram (reading one checks each
// id, the canvas scene finds or adds one about three times per record).
//
// An open-addressing table with the ids held in its slots: a lookup usually touches a single slot,
// where a node-based map touches its bucket and then a node elsewhere, and no id needs a node of
// its own. `Key` is `std::string` (ids are short and sit in the string's own buffer) or, for a
// pass over records that outlive the index, `std::string_view`. Linear probing, at most half full;
// removal shifts the later slots of the run back, so no markers of removed ids are left behind.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumbra {

template <class Mapped, class Key = std::string> class IdIndex {
public:
  /// What `id` maps to, or null.
  [[nodiscard]] const Mapped* find(std::string_view id) const {
    if (slots_.empty()) return nullptr;
    const std::uint64_t hash = hashOf(id);
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.tag == 0) return nullptr;
      if (slot.tag == tagOf(hash) && slot.id == id) return &slot.mapped;
    }
  }

  /// What `id` maps to, added (holding a default value) when `id` was absent, and whether
  /// it was added. The pointer holds until the index is next changed.
  std::pair<Mapped*, bool> tryEmplace(std::string_view id) {
    if (2 * (size_ + 1) > slots_.size()) grow(std::max<std::size_t>(16, 2 * slots_.size()));
    const std::uint64_t hash = hashOf(id);
    std::size_t i = hash & mask_;
    for (;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.tag == 0) break;
      if (slot.tag == tagOf(hash) && slot.id == id) return {&slot.mapped, false};
    }
    slots_[i] = Slot{Key(id), Mapped{}, tagOf(hash)};
    ++size_;
    return {&slots_[i].mapped, true};
  }

  void erase(std::string_view id) {
    if (slots_.empty()) return;
    const std::uint64_t hash = hashOf(id);
    std::size_t hole = hash & mask_;
    for (;; hole = (hole + 1) & mask_) {
      const Slot& slot = slots_[hole];
      if (slot.tag == 0) return;
      if (slot.tag == tagOf(hash) && slot.id == id) break;
    }
    // Later slots of the run whose home is not between the hole and themselves move into it.
    for (std::size_t next = (hole + 1) & mask_; slots_[next].tag != 0; next = (next + 1) & mask_) {
      const std::size_t home = hashOf(slots_[next].id) & mask_;
      if (((next - home) & mask_) >= ((next - hole) & mask_)) {
        slots_[hole] = std::move(slots_[next]);
        hole = next;
      }
    }
    slots_[hole] = Slot{};
    --size_;
  }

  /// Room for `n` ids without growing.
  void reserve(std::size_t n) {
    std::size_t capacity = 16;
    while (capacity < 2 * n) capacity *= 2;
    if (capacity > slots_.size()) grow(capacity);
  }

  [[nodiscard]] std::size_t size() const { return size_; }

private:
  struct Slot {
    Key id;
    Mapped mapped{};
    std::uint32_t tag = 0; // 0: empty; otherwise the high half of the id's hash, never 0
  };

  static std::uint64_t hashOf(std::string_view id) { return std::hash<std::string_view>{}(id); }
  static std::uint32_t tagOf(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32) | 1u; }

  void grow(std::size_t capacity) {
    assert((capacity & (capacity - 1)) == 0 && "capacity is a power of two for the probe mask");
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(capacity));
    mask_ = capacity - 1;
    for (Slot& slot : old) {
      if (slot.tag == 0) continue;
      std::size_t i = hashOf(slot.id) & mask_;
      while (slots_[i].tag != 0) i = (i + 1) & mask_;
      slots_[i] = std::move(slot);
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

} // namespace lumbra
