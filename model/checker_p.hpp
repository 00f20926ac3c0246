// Internal: how validation reads outside values. A `Checker` collects every issue under its key
// path; the scalar readers convert one value or report why they cannot; `FieldSpec` tables list a
// record kind's keys once, in the order records are written, and drive reading, writing and
// patching of that kind (record_fields_p.hpp).
#pragma once

#include "model/document.hpp"
#include "model/error.hpp"
#include "model/number_format.hpp"
#include "model/value.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra::detail {

/// Collects issues under a current key path. Sub-records that are "dropped if invalid" use a
/// checker of their own and are dropped when it reports anything.
class Checker {
public:
  explicit Checker(std::vector<Issue>& issues) : issues_(issues) {}
  /// A checker at `other`'s current key path that collects into `issues` (a part of a list read
  /// on another thread, whose issues are added to `other` afterwards with `adopt`).
  Checker(std::vector<Issue>& issues, const Checker& other) : path_(other.path_), issues_(issues) {}
  void adopt(std::vector<Issue>&& more) {
    issues_.insert(issues_.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }

  void fail(std::string message) { issues_.push_back({path_, std::move(message)}); }
  [[nodiscard]] bool clean() const { return issues_.empty(); }
  [[nodiscard]] std::size_t issueCount() const { return issues_.size(); }

  /// The key path grows by one step while a scope lives.
  class Scope {
  public:
    // Each step is built in place: moving a whole path segment trips up the compiler's
    // uninitialised-use analysis.
    Scope(Checker& c, std::string_view key) : c_(c) { c_.path_.emplace_back(std::in_place_index<0>, key); }
    Scope(Checker& c, std::size_t index) : c_(c) { c_.path_.emplace_back(std::in_place_index<1>, index); }
    ~Scope() { c_.path_.pop_back(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

  private:
    Checker& c_;
  };
  [[nodiscard]] Scope at(std::string_view key) { return Scope(*this, key); }
  [[nodiscard]] Scope at(std::size_t index) { return Scope(*this, index); }

private:
  std::vector<PathSegment> path_;
  std::vector<Issue>& issues_;
};

/// A checker with its own issue list, for fields that are dropped rather than failing.
struct LocalChecker {
  std::vector<Issue> issues;
  Checker checker{issues};
};

// ---- messages --------------------------------------------------------------------------------

[[nodiscard]] std::string quoted(std::string_view s);
/// " (got …)": the string quoted, the number, or the kind of value.
[[nodiscard]] std::string got(const Value& v);

/// "expected one of "a", "b"".
[[nodiscard]] std::string oneOf(std::span<const std::string_view> names);

[[nodiscard]] inline bool among(std::span<const std::string_view> names, std::string_view s) {
  return std::find(names.begin(), names.end(), s) != names.end();
}

[[nodiscard]] inline bool finiteNumber(const Value& v) {
  return v.isNumber() && isFiniteNumber(v.asNumber());
}

// ---- scalar conversions ----------------------------------------------------------------------
// Each returns false (after reporting) when the value breaks its rule. A null value counts as
// absent: the optional stays empty.

bool readString(Checker& c, const Value& v, std::optional<std::string>& out);
bool readNumber(Checker& c, const Value& v, std::optional<double>& out);
/// Positions and sizes stay within a range where every sum, difference and product the geometry
/// forms is finite, and where text layout's fixed-point widths (1/1024 px in an int) cannot wrap.
inline constexpr double maxPosition = 1e9;
inline constexpr double maxSize = 1e6;
/// A finite number from −maxPosition to maxPosition.
bool readPosition(Checker& c, const Value& v, std::optional<double>& out);
/// A finite number from −maxSize to maxSize.
bool readSize(Checker& c, const Value& v, std::optional<double>& out);
bool readBool(Checker& c, const Value& v, std::optional<bool>& out);
bool readLabelPosition(Checker& c, const Value& v, std::optional<std::string>& out);
bool readMap(Checker& c, const Value& v, std::optional<Fields>& out);
/// A whole number within [lo, hi].
bool readInt(Checker& c, const Value& v, std::optional<int>& out, int lo, int hi);
bool readPoint(Checker& c, const Value& v, Point& out);
bool readPoints(Checker& c, const Value& v, std::optional<std::vector<Point>>& out);
bool readNumberList(Checker& c, const Value& v, std::optional<std::vector<double>>& out);

template <class E, class Parse>
bool readEnum(Checker& c, const Value& v, std::optional<E>& out, Parse parse, std::string_view expected) {
  if (v.isNull()) return true;
  if (v.isString())
    if (auto e = parse(v.asString())) {
      out = *e;
      return true;
    }
  c.fail(std::string(expected) + got(v));
  return false;
}

/// One of `names`.
bool readChoice(Checker& c, const Value& v, std::optional<std::string>& out,
                std::span<const std::string_view> names);

/// Reports a missing required key. A key that is present but wrong was already reported by its
/// own rule, so only absence (or null) counts here.
void requireField(Checker& c, const Value& record, std::string_view key);

/// Reads an optional field that is dropped by itself when invalid.
template <class F> void dropIfInvalid(F read) {
  LocalChecker lc;
  read(lc.checker);
}

// ---- back to values --------------------------------------------------------------------------

inline void put(Fields& f, std::string_view key, Value v) { f.emplace_back(std::string(key), std::move(v)); }
template <class T> void putOpt(Fields& f, std::string_view key, const std::optional<T>& v) {
  if (v) put(f, key, Value(*v));
}
inline void appendExtra(Fields& f, const Fields& extra) { f.insert(f.end(), extra.begin(), extra.end()); }
[[nodiscard]] Value pointsValue(const std::vector<Point>& points);
[[nodiscard]] Value numbersValue(const std::vector<double>& numbers);

} // namespace lumbra::detail
