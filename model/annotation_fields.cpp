// The annotation record's fields: one table that reading, writing and patching walk.
#include "model/record_fields_p.hpp"

namespace lumbra::detail {

namespace {

// The values readChoice accepts for kind, handed over to it through the spec's names.
constexpr std::array<std::string_view, 2> annotationKinds = {"comment", "todo"};

using A = Annotation;
using Spec = FieldSpec<Annotation>;

constexpr std::array<Spec, 5> kAnnotationFields = {
    requiredTextField<&A::id>("id"),
    Spec{"kind",
         [](Checker& c, const Value& v, A& a, const Spec& spec) {
           std::optional<std::string> kind;
           // a.kind changes only when readChoice succeeds and yields a value, so a missing or
           // rejected kind leaves the earlier value in place.
           if (readChoice(c, v, kind, spec.names) && kind) a.kind = std::move(*kind);
         },
         [](Fields& f, const A& a, const Spec& spec) { put(f, spec.key, a.kind); },
         nullptr,
         {},
         annotationKinds},
    textField<&A::shape>("shape"),
    requiredTextField<&A::text>("text"),
    mapField<&A::meta>("meta"),
};

} // namespace

const FieldTable<Annotation>& annotationFields() {
  // Built from the constant array on the first call and shared by every later call; initialising a
  // function-local static is thread-safe in standard C++.
  static const FieldTable<Annotation> table(kAnnotationFields);
  return table;
}

AnnotationPtr readAnnotation(Checker& c, const Value& v) {
  return readRecord(c, v, annotationFields(), "expected an annotation record");
}

} // namespace lumbra::detail
