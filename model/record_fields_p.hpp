// Internal: the field tables of the record kinds. Each kind lists its keys once, in the order its
// records are written, with how each key is read (checked), written and cleared; reading a record,
// writing it back to values and merging a patch into it all walk the same table, so a field is
// added in one place.
#pragma once

#include "model/checker_p.hpp"

#include <algorithm>
#include <bitset>
#include <cassert>
#include <memory>
#include <span>
#include <unordered_map>

namespace lumbra::detail {

template <class R> struct FieldSpec {
  std::string_view key;
  /// Reads a present value into the record, reporting what breaks the field's rule.
  void (*read)(Checker&, const Value&, R&, const FieldSpec&) = nullptr;
  /// Appends `key: value` when the record has the field.
  void (*write)(Fields&, const R&, const FieldSpec&) = nullptr;
  /// Removes the field (what a patch's null does); null for the fields every record must have.
  void (*clear)(R&) = nullptr;
  std::string_view expected = {};               // the message of an enumeration
  std::span<const std::string_view> names = {}; // the names of a choice

  [[nodiscard]] bool required() const { return clear == nullptr; }
};

/// A record kind's table with its key index (built once; read-only afterwards).
template <class R> class FieldTable {
public:
  /// Fields a table may have (the widest record has some 65).
  static constexpr std::size_t kMaxFields = 128;

  explicit FieldTable(std::span<const FieldSpec<R>> specs) : specs_(specs) {
    assert(specs.size() <= kMaxFields && "a record kind has more fields than a table can mark");
    index_.reserve(specs.size());
    for (const auto& spec : specs) {
      index_.emplace(spec.key, &spec);
      if (spec.required()) required_.set(indexOf(spec));
    }
  }
  [[nodiscard]] const FieldSpec<R>* find(std::string_view key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : it->second;
  }
  /// The same, trying a few specs from `hint` on first: records written by this program list
  /// their fields in table order (leaving out those they lack), so reading one walks the table
  /// instead of hashing every key.
  [[nodiscard]] const FieldSpec<R>* find(std::string_view key, std::size_t hint) const {
    constexpr std::size_t kLookAhead = 8;
    for (std::size_t i = hint, end = std::min(specs_.size(), hint + kLookAhead); i < end; ++i)
      if (specs_[i].key == key) return &specs_[i];
    return find(key);
  }
  [[nodiscard]] std::span<const FieldSpec<R>> specs() const { return specs_; }
  [[nodiscard]] std::size_t indexOf(const FieldSpec<R>& spec) const {
    return static_cast<std::size_t>(&spec - specs_.data());
  }
  [[nodiscard]] const std::bitset<kMaxFields>& required() const { return required_; }

private:
  std::span<const FieldSpec<R>> specs_;
  std::unordered_map<std::string_view, const FieldSpec<R>*> index_;
  std::bitset<kMaxFields> required_;
};

/// Reads every key of `record` into `out` (unknown keys into `out.extra`, in order), then reports
/// the required keys that are missing. Returns whether nothing was reported.
template <class R> bool readFields(Checker& c, const Value& record, R& out, const FieldTable<R>& table) {
  const std::size_t before = c.issueCount();
  // A key counts as given by its first occurrence, as a lookup by key would find it.
  std::bitset<FieldTable<R>::kMaxFields> seen, given;
  std::size_t next = 0;
  for (const auto& [key, item] : record.asMap()) {
    const FieldSpec<R>* spec = table.find(key, next);
    if (!spec) {
      out.extra.emplace_back(key, item);
      continue;
    }
    const std::size_t at = table.indexOf(*spec);
    next = at + 1;
    if (!seen.test(at)) {
      seen.set(at);
      if (!item.isNull()) given.set(at);
    }
    auto scope = c.at(key);
    spec->read(c, item, out, *spec);
  }
  if ((table.required() & ~given).any())
    for (const auto& spec : table.specs())
      if (spec.required() && !given.test(table.indexOf(spec))) {
        auto scope = c.at(spec.key);
        c.fail("required");
      }
  return c.issueCount() == before;
}

/// One record of a kind from an outside value, marked as validated; null (after reporting) when
/// the value is not a map (`expected` says what it should be) or breaks a rule.
template <class R>
std::shared_ptr<R> readRecord(Checker& c, const Value& v, const FieldTable<R>& table,
                              std::string_view expected) {
  if (!v.isMap()) {
    c.fail(std::string(expected) + got(v));
    return nullptr;
  }
  auto record = std::make_shared<R>();
  if (!readFields(c, v, *record, table)) return nullptr;
  record->validated.set();
  return record;
}

/// The record's fields as values in table order, then its other keys.
template <class R> Fields writeFields(const R& record, const FieldTable<R>& table, std::size_t reserve = 0) {
  Fields out;
  out.reserve(reserve + record.extra.size());
  for (const auto& spec : table.specs()) spec.write(out, record, spec);
  appendExtra(out, record.extra);
  return out;
}

/// `record` with each key of `patch` merged in: a known key is read by its rule (null removes
/// it), any other key replaces or joins the record's other keys (null removes it). The very same
/// pointer when nothing changed; a validated record stays validated. Throws `ValidationError`
/// naming the keys whose values break their rules, or that would remove a field every record
/// must have.
template <class R>
std::shared_ptr<const R> patchFields(const std::shared_ptr<const R>& record, const Fields& patch,
                                     const FieldTable<R>& table) {
  R next = *record;
  std::vector<Issue> issues;
  Checker c(issues);
  for (const auto& [key, item] : patch) {
    if (const FieldSpec<R>* spec = table.find(key)) {
      auto scope = c.at(key);
      if (!item.isNull())
        spec->read(c, item, next, *spec);
      else if (spec->required())
        c.fail("required");
      else
        spec->clear(next);
      continue;
    }
    // The lambda takes the key by name: clang 14 cannot capture a structured binding.
    const std::string& name = key;
    auto it =
        std::find_if(next.extra.begin(), next.extra.end(), [&](const auto& f) { return f.first == name; });
    if (item.isNull()) {
      if (it != next.extra.end()) next.extra.erase(it);
    } else if (it != next.extra.end()) {
      it->second = item;
    } else {
      next.extra.emplace_back(key, item);
    }
  }
  if (!issues.empty()) throw ValidationError(std::move(issues));
  if (next == *record) return record;
  auto patched = std::make_shared<R>(std::move(next));
  // Every field of a validated record was checked, and so is every field the patch brought. (Set
  // on the new record itself: copying or moving a record leaves its mark unset.)
  if (record->validated.isSet()) patched->validated.set();
  return patched;
}

// ---- field kinds -----------------------------------------------------------------------------
// Each helper builds the field description of one member (`M` a pointer to member) from the way its
// values are checked and written.

template <class> struct MemberOf;
template <class R, class T> struct MemberOf<T R::*> {
  using Record = R;
  using Type = T;
};
template <auto M> using RecordOf = typename MemberOf<decltype(M)>::Record;

template <auto M> void clearMember(RecordOf<M>& r) { (r.*M).reset(); }
template <auto M> void writeOptional(Fields& f, const RecordOf<M>& r, const FieldSpec<RecordOf<M>>& spec) {
  putOpt(f, spec.key, r.*M);
}

/// An optional string.
template <auto M> constexpr FieldSpec<RecordOf<M>> textField(std::string_view key) {
  return {key, [](Checker& c, const Value& v, RecordOf<M>& r, const auto&) { readString(c, v, r.*M); },
          &writeOptional<M>, &clearMember<M>};
}
/// An optional finite number (`Read`: within the range of a position or a size).
template <auto M, auto Read = &readNumber>
constexpr FieldSpec<RecordOf<M>> numberField(std::string_view key) {
  return {key, [](Checker& c, const Value& v, RecordOf<M>& r, const auto&) { Read(c, v, r.*M); },
          &writeOptional<M>, &clearMember<M>};
}
template <auto M> constexpr FieldSpec<RecordOf<M>> sizeField(std::string_view key) {
  return numberField<M, &readSize>(key);
}
/// An optional true or false.
template <auto M> constexpr FieldSpec<RecordOf<M>> flagField(std::string_view key) {
  return {key, [](Checker& c, const Value& v, RecordOf<M>& r, const auto&) { readBool(c, v, r.*M); },
          &writeOptional<M>, &clearMember<M>};
}
/// An optional map, kept as it is.
template <auto M> constexpr FieldSpec<RecordOf<M>> mapField(std::string_view key) {
  return {key, [](Checker& c, const Value& v, RecordOf<M>& r, const auto&) { readMap(c, v, r.*M); },
          &writeOptional<M>, &clearMember<M>};
}
/// An optional label position.
template <auto M> constexpr FieldSpec<RecordOf<M>> labelPositionField(std::string_view key) {
  return {key, [](Checker& c, const Value& v, RecordOf<M>& r, const auto&) { readLabelPosition(c, v, r.*M); },
          &writeOptional<M>, &clearMember<M>};
}
/// An optional string among `names`.
template <auto M>
constexpr FieldSpec<RecordOf<M>> choiceField(std::string_view key, std::span<const std::string_view> names) {
  FieldSpec<RecordOf<M>> spec{
      key, [](Checker& c, const Value& v, RecordOf<M>& r, const auto& s) { readChoice(c, v, r.*M, s.names); },
      &writeOptional<M>, &clearMember<M>};
  spec.names = names;
  return spec;
}
/// An optional enumeration read by `Parse` and written by its `toString`.
template <auto M, auto Parse>
constexpr FieldSpec<RecordOf<M>> enumField(std::string_view key, std::string_view expected) {
  FieldSpec<RecordOf<M>> spec{key,
                              [](Checker& c, const Value& v, RecordOf<M>& r, const auto& s) {
                                readEnum(c, v, r.*M, Parse, s.expected);
                              },
                              [](Fields& f, const RecordOf<M>& r, const auto& s) {
                                if (r.*M) put(f, s.key, Value(toString(*(r.*M))));
                              },
                              &clearMember<M>};
  spec.expected = expected;
  return spec;
}
/// An optional list of {x, y} points.
template <auto M> constexpr FieldSpec<RecordOf<M>> pointsField(std::string_view key) {
  return {key, [](Checker& c, const Value& v, RecordOf<M>& r, const auto&) { readPoints(c, v, r.*M); },
          [](Fields& f, const RecordOf<M>& r, const auto& s) {
            if (r.*M) put(f, s.key, pointsValue(*(r.*M)));
          },
          &clearMember<M>};
}
/// An optional list of finite numbers.
template <auto M> constexpr FieldSpec<RecordOf<M>> numberListField(std::string_view key) {
  return {key, [](Checker& c, const Value& v, RecordOf<M>& r, const auto&) { readNumberList(c, v, r.*M); },
          [](Fields& f, const RecordOf<M>& r, const auto& s) {
            if (r.*M) put(f, s.key, numbersValue(*(r.*M)));
          },
          &clearMember<M>};
}
/// A string every record has.
template <auto M> constexpr FieldSpec<RecordOf<M>> requiredTextField(std::string_view key) {
  return {key,
          [](Checker& c, const Value& v, RecordOf<M>& r, const auto&) {
            std::optional<std::string> s;
            if (readString(c, v, s) && s) r.*M = std::move(*s);
          },
          [](Fields& f, const RecordOf<M>& r, const auto& s) { put(f, s.key, r.*M); }};
}
/// A finite number every record has.
template <auto M, auto Read> constexpr FieldSpec<RecordOf<M>> requiredNumberField(std::string_view key) {
  return {key,
          [](Checker& c, const Value& v, RecordOf<M>& r, const auto&) {
            std::optional<double> n;
            if (Read(c, v, n) && n) r.*M = *n;
          },
          [](Fields& f, const RecordOf<M>& r, const auto& s) { put(f, s.key, r.*M); }};
}
/// An enumeration every record has.
template <auto M, auto Parse>
constexpr FieldSpec<RecordOf<M>> requiredEnumField(std::string_view key, std::string_view expected) {
  FieldSpec<RecordOf<M>> spec{
      key,
      [](Checker& c, const Value& v, RecordOf<M>& r, const auto& s) {
        std::optional<typename MemberOf<decltype(M)>::Type> e;
        if (readEnum(c, v, e, Parse, s.expected) && e) r.*M = *e;
      },
      [](Fields& f, const RecordOf<M>& r, const auto& s) { put(f, s.key, Value(toString(r.*M))); }};
  spec.expected = expected;
  return spec;
}

// ---- the record kinds ------------------------------------------------------------------------

[[nodiscard]] const FieldTable<Shape>& shapeFields();
[[nodiscard]] const FieldTable<Connector>& connectorFields();
[[nodiscard]] const FieldTable<Annotation>& annotationFields();

/// One record from an outside value; null (after reporting) when it breaks a rule.
[[nodiscard]] ShapePtr readShape(Checker& c, const Value& v);
[[nodiscard]] ConnectorPtr readConnector(Checker& c, const Value& v);
[[nodiscard]] AnnotationPtr readAnnotation(Checker& c, const Value& v);

} // namespace lumbra::detail
