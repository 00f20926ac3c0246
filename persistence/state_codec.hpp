// The persisted state as compact JSON text: {"state": {...}, "version": 1}.
//
// Record JSON is cached per record identity, so writing a large diagram after a one-shape edit
// re-encodes only the changed records. The cache belongs to one writer thread.
#pragma once

#include "editor/persisted.hpp"
#include "model/value.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lumbra {

inline constexpr int persistedStateVersion = 1;

class RecordJsonCache {
public:
  /// JSON of a shape or connector, reused while the very same record is passed again.
  const std::string& shape(const ShapePtr& shape);
  const std::string& connector(const ConnectorPtr& connector);
  /// Drops the entries not used since the previous call.
  void sweep();

private:
  // Entries hold their record, so a cached address cannot be reused by another record; entries
  // move from the previous map to the next one without touching the record's reference count.
  template <class T> struct Entry {
    std::shared_ptr<const T> record;
    std::string json;
  };
  template <class T> using Map = std::unordered_map<const T*, Entry<T>>;
  template <class T>
  static const std::string& lookup(const std::shared_ptr<const T>& record, Map<T>& previous, Map<T>& next);
  Map<Shape> shapes_, nextShapes_;
  Map<Connector> connectors_, nextConnectors_;
};

/// {"state": recovery fields, "version": 1}.
[[nodiscard]] std::string encodeRecoveryPart(const RecoveryPart& part, RecordJsonCache& cache);
/// {"state": preference fields, "version": 1}.
[[nodiscard]] std::string encodePreferences(const Preferences& prefs);

/// The JSON of one diagram (the validated record form).
[[nodiscard]] std::string encodeDiagram(const Diagram& diagram, RecordJsonCache& cache);

/// Parses JSON text into a value; throws `Error` with the parser's message.
[[nodiscard]] Value parseJson(std::string_view text);

} // namespace lumbra
