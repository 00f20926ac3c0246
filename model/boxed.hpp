// An optional value kept in a shared, immutable box.
//
// A shape carries many sub-records that few shapes use (rack parts, icon credits, callouts,
// notations). Held in place, each costs its full size in every shape; boxed, an absent one costs
// a pointer. A large diagram pays for record size twice, in memory and in the time to build its
// records, so the rare parts are boxed. The box reads like `std::optional`: copies share the
// value, a value is replaced whole and never changed in place, and boxes compare by value.
#pragma once

#include <memory>
#include <optional>
#include <utility>

namespace lumbra {

template <class T> class Boxed {
public:
  Boxed() = default;
  Boxed(std::nullopt_t) {}
  Boxed(T value) : box_(std::make_shared<const T>(std::move(value))) {}
  Boxed(std::optional<T> value) {
    if (value) box_ = std::make_shared<const T>(std::move(*value));
  }

  [[nodiscard]] bool has_value() const { return box_ != nullptr; }
  explicit operator bool() const { return box_ != nullptr; }
  /// Only on a box with a value.
  const T& operator*() const { return *box_; }
  const T* operator->() const { return box_.get(); }
  /// Throws `std::bad_optional_access` when empty.
  const T& value() const {
    if (!box_) throw std::bad_optional_access();
    return *box_;
  }
  template <class U> T value_or(U&& fallback) const {
    return box_ ? *box_ : static_cast<T>(std::forward<U>(fallback));
  }
  /// The value as a plain optional, for code that edits a copy of it.
  [[nodiscard]] std::optional<T> optional() const { return box_ ? std::optional<T>(*box_) : std::nullopt; }

  void reset() { box_.reset(); }
  template <class... Args> const T& emplace(Args&&... args) {
    box_ = std::make_shared<const T>(std::forward<Args>(args)...);
    return *box_;
  }

  friend bool operator==(const Boxed& a, const Boxed& b) {
    return a.box_ == b.box_ || (a.box_ && b.box_ && *a.box_ == *b.box_);
  }
  friend bool operator==(const Boxed& a, std::nullopt_t) { return !a.box_; }

private:
  std::shared_ptr<const T> box_;
};

} // namespace lumbra
