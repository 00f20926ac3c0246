// An immutable-friendly list of shared records: copying a list of 50,000 shapes copies a few
// hundred chunk pointers instead of 50,000 record pointers, and changing one entry clones only
// the chunk that holds it. Reading looks like a std::vector of shared_ptr<const T>.
#pragma once

#include <array>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace lumbra {

/// What a RecordList keeps known about each chunk of its records, so that a question about the
/// whole list (the highest z, whether any record has a parent) visits one summary per chunk
/// instead of every record on every edit: unchanged chunks are shared by the versions of a list,
/// and so are their facts. Specialise with `add(const T&)` and `merge(const ChunkFacts&)`; the
/// primary template knows nothing.
template <class T>
struct ChunkFacts {
  void add(const T&) {}
  void merge(const ChunkFacts&) {}
};

/// A random-access iterator that reads `(*owner)[index]`: both record containers below use it.
template <class Owner>
class IndexIterator {
public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = typename Owner::value_type;
  using difference_type = std::ptrdiff_t;
  using pointer = const value_type*;
  using reference = const value_type&;

  IndexIterator() = default;
  IndexIterator(const Owner* owner, std::size_t index) : owner_(owner), index_(index) {}
  reference operator*() const { return (*owner_)[index_]; }
  pointer operator->() const { return &(*owner_)[index_]; }
  reference operator[](difference_type n) const { return (*owner_)[index_ + static_cast<std::size_t>(n)]; }
  IndexIterator& operator++() { return ++index_, *this; }
  IndexIterator operator++(int) { auto copy = *this; ++index_; return copy; }
  IndexIterator& operator--() { return --index_, *this; }
  IndexIterator operator--(int) { auto copy = *this; --index_; return copy; }
  IndexIterator& operator+=(difference_type n) { return index_ += static_cast<std::size_t>(n), *this; }
  IndexIterator& operator-=(difference_type n) { return index_ -= static_cast<std::size_t>(n), *this; }
  friend IndexIterator operator+(IndexIterator it, difference_type n) { return it += n; }
  friend IndexIterator operator+(difference_type n, IndexIterator it) { return it += n; }
  friend IndexIterator operator-(IndexIterator it, difference_type n) { return it -= n; }
  friend difference_type operator-(const IndexIterator& a, const IndexIterator& b) {
    return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
  }
  friend bool operator==(const IndexIterator& a, const IndexIterator& b) { return a.index_ == b.index_; }
  friend auto operator<=>(const IndexIterator& a, const IndexIterator& b) { return a.index_ <=> b.index_; }
  [[nodiscard]] std::size_t index() const { return index_; }

private:
  const Owner* owner_ = nullptr;
  std::size_t index_ = 0;
};

template <class T>
class RecordList {
public:
  using value_type = std::shared_ptr<const T>;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = value_type&;
  using const_reference = const value_type&;

private:
  static constexpr std::size_t chunkSize = 64;
  struct Chunk {
    std::vector<value_type> items;
    // Found at the first question and kept while the chunk is shared; a chunk is never changed
    // once they are known (it is copied first), so readers on any thread may ask.
    mutable std::once_flag factsOnce;
    mutable std::atomic<bool> factsKnown{false};
    mutable ChunkFacts<T> facts;
    mutable std::array<std::uint32_t, chunkSize> idHashes{}; // of each entry's `id`, for `indexOf`

    Chunk() = default;
    explicit Chunk(const std::vector<value_type>& from) : items(from) {}
  };
  using ChunkPtr = std::shared_ptr<Chunk>;

public:
  using const_iterator = IndexIterator<RecordList>;
  using iterator = const_iterator;

  RecordList() = default;
  RecordList(std::initializer_list<value_type> items) { assign(items.begin(), items.end()); }
  // Implicit on purpose: code that builds a std::vector of records can hand it over as it is.
  RecordList(const std::vector<value_type>& items) { assign(items.begin(), items.end()); }
  template <class It>
  RecordList(It first, It last) {
    assign(first, last);
  }

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }

  const value_type& operator[](std::size_t i) const {
    assert(i < size_);
    return chunks_[i / chunkSize]->items[i % chunkSize];
  }
  /// Writable access clones the chunk first when another list shares it.
  value_type& operator[](std::size_t i) {
    assert(i < size_);
    return ownChunk(i / chunkSize)->items[i % chunkSize];
  }
  const value_type& at(std::size_t i) const {
    if (i >= size_) throw std::out_of_range("RecordList::at");
    return (*this)[i];
  }
  const value_type& front() const { return (*this)[0]; }
  const value_type& back() const { return (*this)[size_ - 1]; }

  // Iteration only reads, even on a list that may be changed: walking a copied diagram must not
  // clone its chunks. Change entries with `set` (or the writable `operator[]`).
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  std::reverse_iterator<const_iterator> rbegin() const { return std::reverse_iterator(end()); }
  std::reverse_iterator<const_iterator> rend() const { return std::reverse_iterator(begin()); }

  /// Replaces entry `i`, cloning only the chunk that holds it when another list shares it.
  void set(std::size_t i, value_type item) { (*this)[i] = std::move(item); }

  void reserve(std::size_t) {}
  void clear() {
    chunks_.clear();
    size_ = 0;
  }

  void push_back(value_type item) {
    if (size_ % chunkSize == 0) {
      auto chunk = std::make_shared<Chunk>();
      chunk->items.reserve(chunkSize);
      chunks_.push_back(std::move(chunk));
    }
    ownChunk(chunks_.size() - 1)->items.push_back(std::move(item));
    ++size_;
  }
  template <class... Args>
  value_type& emplace_back(Args&&... args) {
    push_back(value_type(std::forward<Args>(args)...));
    return (*this)[size_ - 1];
  }
  void pop_back() {
    assert(size_ > 0);
    ownChunk(chunks_.size() - 1)->items.pop_back();
    if (--size_ % chunkSize == 0) chunks_.pop_back();
  }

  /// Inserting or erasing anywhere but the end rebuilds the chunks after that point.
  const_iterator insert(const_iterator pos, value_type item) {
    std::size_t at = pos.index();
    auto tail = takeTail(at);
    push_back(std::move(item));
    for (auto& rest : tail) push_back(std::move(rest));
    return {this, at};
  }
  template <class It>
  const_iterator insert(const_iterator pos, It first, It last) {
    std::size_t at = pos.index();
    auto tail = takeTail(at);
    for (; first != last; ++first) push_back(*first);
    for (auto& rest : tail) push_back(std::move(rest));
    return {this, at};
  }
  const_iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
  const_iterator erase(const_iterator first, const_iterator last) {
    std::size_t from = first.index(), to = last.index();
    auto tail = takeTail(from);
    for (std::size_t i = to - from; i < tail.size(); ++i) push_back(std::move(tail[i]));
    return {this, from};
  }

  /// Removes the entries for which `pred` holds; returns how many went. Chunks before the first
  /// removed entry stay shared.
  template <class Pred>
  std::size_t eraseIf(Pred pred) {
    std::size_t first = 0;
    while (first < size_ && !pred((*static_cast<const RecordList*>(this))[first])) ++first;
    if (first == size_) return 0;
    auto tail = takeTail(first);
    std::size_t removed = 0;
    for (auto& item : tail) {
      if (pred(item)) ++removed;
      else push_back(std::move(item));
    }
    return removed;
  }

  /// Chunks let a reader skip what two lists share: when chunk `c` of both lists is the very same
  /// storage, entries `c * kChunkSize` up to the next chunk are the same records at the same places.
  static constexpr std::size_t kChunkSize = chunkSize;
  [[nodiscard]] std::size_t chunkCount() const { return chunks_.size(); }
  [[nodiscard]] bool sameChunk(const RecordList& other, std::size_t c) const {
    return c < chunks_.size() && c < other.chunks_.size() && chunks_[c] == other.chunks_[c];
  }

  /// The facts of all entries: each chunk's are found once and then shared with every list that
  /// shares the chunk.
  [[nodiscard]] ChunkFacts<T> facts() const {
    ChunkFacts<T> all;
    for (const ChunkPtr& chunk : chunks_) all.merge(factsOf(*chunk));
    return all;
  }

  /// The position of the entry whose `id` is `id`: a search through each chunk's id hashes, which
  /// reads only the records whose hash matches.
  [[nodiscard]] std::optional<std::size_t> indexOf(std::string_view id) const {
    const std::uint32_t hash = idHash(id);
    for (std::size_t c = 0; c < chunks_.size(); ++c) {
      const Chunk& chunk = *chunks_[c];
      factsOf(chunk);
      for (std::size_t k = 0; k < chunk.items.size(); ++k)
        if (chunk.idHashes[k] == hash && chunk.items[k]->id == id) return c * chunkSize + k;
    }
    return std::nullopt;
  }

  /// The record whose `id` is `id`, or null.
  [[nodiscard]] const T* byId(std::string_view id) const {
    const auto at = indexOf(id);
    return at ? (*this)[*at].get() : nullptr;
  }

  /// The entries as a plain vector (one copy).
  [[nodiscard]] std::vector<value_type> toVector() const { return std::vector<value_type>(begin(), end()); }

  /// Same entries, compared by pointer.
  friend bool operator==(const RecordList& a, const RecordList& b) {
    if (a.size_ != b.size_) return false;
    for (std::size_t c = 0; c < a.chunks_.size(); ++c)
      if (a.chunks_[c] != b.chunks_[c] && a.chunks_[c]->items != b.chunks_[c]->items) return false;
    return true;
  }

private:
  template <class It>
  void assign(It first, It last) {
    clear();
    for (; first != last; ++first) push_back(*first);
  }

  static std::uint32_t idHash(std::string_view id) {
    return static_cast<std::uint32_t>(std::hash<std::string_view>{}(id));
  }

  static const ChunkFacts<T>& factsOf(const Chunk& chunk) {
    std::call_once(chunk.factsOnce, [&] {
      for (std::size_t k = 0; k < chunk.items.size(); ++k) {
        chunk.facts.add(*chunk.items[k]);
        chunk.idHashes[k] = idHash(chunk.items[k]->id);
      }
      chunk.factsKnown.store(true, std::memory_order_release);
    });
    return chunk.facts;
  }

  /// A chunk this list alone holds and nobody has asked about; others are copied first.
  Chunk* ownChunk(std::size_t c) {
    if (chunks_[c].use_count() > 1 || chunks_[c]->factsKnown.load(std::memory_order_acquire)) {
      auto copy = std::make_shared<Chunk>(chunks_[c]->items);
      copy->items.reserve(chunkSize);
      chunks_[c] = std::move(copy);
    }
    return chunks_[c].get();
  }

  /// Removes the entries from `at` on and returns them.
  std::vector<value_type> takeTail(std::size_t at) {
    std::vector<value_type> tail;
    tail.reserve(size_ - at);
    for (std::size_t i = at; i < size_; ++i) tail.push_back((*static_cast<const RecordList*>(this))[i]);
    std::size_t keepChunks = (at + chunkSize - 1) / chunkSize;
    chunks_.resize(keepChunks);
    if (at % chunkSize != 0) ownChunk(keepChunks - 1)->items.resize(at % chunkSize);
    size_ = at;
    return tail;
  }

  std::vector<ChunkPtr> chunks_;
  std::size_t size_ = 0;
};

/// A read-only view of records held in a RecordList or in contiguous storage (a vector or a
/// span), so that functions over records accept either without copying.
template <class T>
class RecordView {
public:
  using value_type = std::shared_ptr<const T>;
  using size_type = std::size_t;

  using const_iterator = IndexIterator<RecordView>;
  using iterator = const_iterator;

  RecordView() = default;
  RecordView(const RecordList<T>& list) : list_(&list), size_(list.size()) {}
  RecordView(const std::vector<value_type>& items) : data_(items.data()), size_(items.size()) {}
  RecordView(std::span<const value_type> items) : data_(items.data()), size_(items.size()) {}

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  const value_type& operator[](std::size_t i) const { return list_ ? (*list_)[i] : data_[i]; }
  const value_type& front() const { return (*this)[0]; }
  const value_type& back() const { return (*this)[size_ - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }
  std::reverse_iterator<const_iterator> rbegin() const { return std::reverse_iterator(end()); }
  std::reverse_iterator<const_iterator> rend() const { return std::reverse_iterator(begin()); }

private:
  const RecordList<T>* list_ = nullptr;
  const value_type* data_ = nullptr;
  std::size_t size_ = 0;
};

} // namespace lumbra
