// Internal: the parts of a shape record that have their own rules (gradients, callouts, table
// cells, icon attribution and constraints, polygon vertices, racks and notation records), read
// from outside values and written back.
#pragma once

#include "model/checker_p.hpp"

namespace lumbra::detail {

// Dropped (empty) when invalid, without a message.
[[nodiscard]] std::optional<StrokeGradient> readStrokeGradient(const Value& v);
[[nodiscard]] std::optional<Callout> readCallout(const Value& v);
[[nodiscard]] std::optional<std::vector<Point>> readVertices(const Value& v);
[[nodiscard]] std::optional<RackRecord> readRack(const Value& v);
[[nodiscard]] std::optional<RackUnit> readRackUnit(const Value& v);
[[nodiscard]] std::optional<RackModule> readRackModule(const Value& v);
[[nodiscard]] std::optional<RackPort> readRackPort(const Value& v);
[[nodiscard]] std::optional<Notation> readNotation(const Value& v);

// Reported when invalid.
bool readCells(Checker& c, const Value& v, std::optional<TableCells>& out);
bool readAttribution(Checker& c, const Value& v, std::optional<IconAttribution>& out);
bool readConstraints(Checker& c, const Value& v, std::optional<IconConstraints>& out);

[[nodiscard]] Value toValue(const StrokeGradient& g);
[[nodiscard]] Value toValue(const Callout& c);
[[nodiscard]] Value toValue(const TableCells& cells);
[[nodiscard]] Value toValue(const IconAttribution& a);
[[nodiscard]] Value toValue(const IconConstraints& ic);
[[nodiscard]] Value toValue(const RackRecord& r);
[[nodiscard]] Value toValue(const RackUnit& u);
[[nodiscard]] Value toValue(const RackModule& m);
[[nodiscard]] Value toValue(const RackPort& p);
[[nodiscard]] Value toValue(const Notation& n);

} // namespace lumbra::detail
