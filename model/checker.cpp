/*
 * Implements the message helpers and scalar readers that checker_p.hpp declares. Each reader
 * treats null as absent, reports a broken rule through `Checker::fail` at the checker's current
 * key path, and returns false. Readers of points and lists open a scope per key or index so each
 * issue names its element. They keep going after a bad element so that every issue is reported,
 * and they assign `out` only when all elements pass. `pointsValue` and `numbersValue` turn model
 * values back into `Value`s in the shape the readers accept.
 */
#include "model/checker_p.hpp"

#include <cmath>

namespace lumbra::detail {

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Strings are quoted, so "abc" gives ` (got "abc")`. Numbers go through `formatNumber`, and any
// other value is named by its type.
std::string got(const Value& v) {
  if (v.isString()) return " (got " + quoted(v.asString()) + ")";
  if (v.isNumber()) return " (got " + formatNumber(v.asNumber()) + ")";
  return " (got " + std::string(describeType(v)) + ")";
}

std::string oneOf(std::span<const std::string_view> names) {
  std::string out = "expected one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

bool readString(Checker& c, const Value& v, std::optional<std::string>& out) {
  if (v.isNull()) return true;
  if (!v.isString()) {
    c.fail("expected a string" + got(v));
    return false;
  }
  out = v.asString();
  return true;
}

bool readNumber(Checker& c, const Value& v, std::optional<double>& out) {
  if (v.isNull()) return true;
  if (!v.isNumber() || !isFiniteNumber(v.asNumber())) {
    c.fail("expected a finite number" + got(v));
    return false;
  }
  out = v.asNumber();
  return true;
}

namespace {

// `readNumber` runs first, so a non-finite or non-number value fails with its message. Only then
// is the bound checked. The test is strict, so a value exactly at ±limit passes.
bool readBounded(Checker& c, const Value& v, std::optional<double>& out, double limit, std::string_view what) {
  std::optional<double> n;
  if (!readNumber(c, v, n)) return false;
  if (n && std::abs(*n) > limit) {
    c.fail("expected a " + std::string(what) + " from " + formatNumber(-limit) + " to " + formatNumber(limit) +
           got(v));
    return false;
  }
  // When `v` is null, `n` is empty, so this clears `out`. `readNumber` would leave `out` unchanged
  // in that case.
  out = n;
  return true;
}

} // namespace

bool readPosition(Checker& c, const Value& v, std::optional<double>& out) {
  return readBounded(c, v, out, maxPosition, "position");
}

bool readSize(Checker& c, const Value& v, std::optional<double>& out) {
  return readBounded(c, v, out, maxSize, "size");
}

bool readBool(Checker& c, const Value& v, std::optional<bool>& out) {
  if (v.isNull()) return true;
  if (!v.isBool()) {
    c.fail("expected true or false" + got(v));
    return false;
  }
  out = v.asBool();
  return true;
}

bool readChoice(Checker& c, const Value& v, std::optional<std::string>& out,
                std::span<const std::string_view> names) {
  if (v.isNull()) return true;
  // `among` needs an exact, case-sensitive match with one of `names`.
  if (v.isString() && among(names, v.asString())) {
    out = v.asString();
    return true;
  }
  c.fail(oneOf(names) + got(v));
  return false;
}

bool readLabelPosition(Checker& c, const Value& v, std::optional<std::string>& out) {
  if (v.isNull()) return true;
  if (v.isString() && isLabelPosition(v.asString())) {
    out = v.asString();
    return true;
  }
  c.fail("expected a label position such as \"center\", \"below\" or \"top-left\"" + got(v));
  return false;
}

bool readMap(Checker& c, const Value& v, std::optional<Fields>& out) {
  if (v.isNull()) return true;
  if (!v.isMap()) {
    c.fail("expected a map" + got(v));
    return false;
  }
  out = v.asMap();
  return true;
}

// With lo 0 and hi 10, 3.0 gives 3. Both 2.5 and 11 fail. NaN fails the floor test because it
// never equals itself.
bool readInt(Checker& c, const Value& v, std::optional<int>& out, int lo, int hi) {
  if (v.isNull()) return true;
  // The range test comes before the conversion: converting an out-of-range double is undefined.
  if (v.isNumber() && std::floor(v.asNumber()) == v.asNumber() && v.asNumber() >= lo && v.asNumber() <= hi) {
    out = static_cast<int>(v.asNumber());
    return true;
  }
  c.fail("expected a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + got(v));
  return false;
}

bool readPoint(Checker& c, const Value& v, Point& out) {
  if (!v.isMap()) {
    c.fail("expected a point {x, y}" + got(v));
    return false;
  }
  bool ok = true;
  // Both coordinates are checked even after x fails, so one call can report both. When y fails,
  // `out.x` may already be set.
  for (const char* key : {"x", "y"}) {
    auto scope = c.at(key);
    const Value* n = v.find(key);
    std::optional<double> num;
    // A null coordinate is reported as "required", not as a type error, because a point needs both
    // numbers.
    if (!n || n->isNull()) {
      c.fail("required");
      ok = false;
    } else if (readPosition(c, *n, num)) {
      (key[0] == 'x' ? out.x : out.y) = *num;
    } else {
      ok = false;
    }
  }
  return ok;
}

bool readPoints(Checker& c, const Value& v, std::optional<std::vector<Point>>& out) {
  if (v.isNull()) return true;
  if (!v.isList()) {
    c.fail("expected a list of points" + got(v));
    return false;
  }
  std::vector<Point> points;
  points.reserve(v.asList().size());
  bool ok = true;
  for (std::size_t i = 0; i < v.asList().size(); ++i) {
    auto scope = c.at(i);
    Point p;
    // `readPoint` is called before `&& ok`, so it still runs for every element after an earlier
    // failure.
    ok = readPoint(c, v.asList()[i], p) && ok;
    // A failed point is pushed too. The whole vector is discarded unless every point passed.
    points.push_back(p);
  }
  if (ok) out = std::move(points);
  return ok;
}

bool readNumberList(Checker& c, const Value& v, std::optional<std::vector<double>>& out) {
  if (v.isNull()) return true;
  if (!v.isList()) {
    c.fail("expected a list of numbers" + got(v));
    return false;
  }
  std::vector<double> numbers;
  bool ok = true;
  for (std::size_t i = 0; i < v.asList().size(); ++i) {
    auto scope = c.at(i);
    std::optional<double> n;
    // Null is reported here because `readNumber` would accept null as absent and leave `n` empty,
    // and `*n` would then be invalid.
    if (v.asList()[i].isNull()) {
      c.fail("expected a finite number (got null)");
      ok = false;
    } else if (readNumber(c, v.asList()[i], n)) {
      numbers.push_back(*n);
    } else {
      ok = false;
    }
  }
  if (ok) out = std::move(numbers);
  return ok;
}

// For the record {"id": null}, this reports "required" under the path "id". A present but wrong
// value is not reported again.
void requireField(Checker& c, const Value& record, std::string_view key) {
  const Value* v = record.find(key);
  if (v && !v->isNull()) return;
  auto scope = c.at(key);
  c.fail("required");
}

Value pointsValue(const std::vector<Point>& points) {
  ValueList list;
  list.reserve(points.size());
  // Each point becomes a map with "x" then "y", the form `readPoint` reads.
  for (const auto& p : points) list.emplace_back(Fields{{"x", p.x}, {"y", p.y}});
  return list;
}

Value numbersValue(const std::vector<double>& numbers) { return ValueList(numbers.begin(), numbers.end()); }

} // namespace lumbra::detail
