// The connector record's fields (and its two ends): one table, in the order connectors are
// written, that reading, writing and patching all walk.
#include "model/record_fields_p.hpp"

namespace lumbra::detail {

namespace {

// The only named anchors accepted. Any other anchor must be a list of two finite numbers.
constexpr std::array<std::string_view, 5> namedAnchors = {"auto", "top", "right", "bottom", "left"};
constexpr std::string_view markersExpected =
    "expected one of \"none\", \"arrow\", \"triangle\", \"dot\", \"circle\", \"diamond\", "
    "\"hollow-triangle\", \"hollow-diamond\", \"slash\"";

// A record with a "shape" key reads as a shape end, and one without reads as a free end. A null
// "shape" still takes the shape branch and is then reported as required.
bool readEndpoint(Checker& c, const Value& v, Endpoint& out) {
  if (!v.isMap()) {
    c.fail("expected an end {shape, anchor} or {x, y}" + got(v));
    return false;
  }
  // The checker is shared with the rest of the record. Comparing counts makes the result reflect
  // only this end's issues.
  std::size_t before = c.issueCount();
  // Unknown keys from an earlier read of the same end are dropped before this read collects its
  // own.
  out.extra.clear();
  if (v.find("shape")) {
    ShapeEnd end;
    std::optional<std::string> shape;
    for (const auto& [k, item] : v.asMap()) {
      auto scope = c.at(k);
      if (k == "shape") {
        readString(c, item, shape);
      } else if (k == "anchor") {
        // A null anchor is skipped, so the end keeps its default anchor.
        if (item.isNull()) continue;
        if (item.isString() && among(namedAnchors, item.asString())) {
          end.anchor = item.asString();
        } else if (item.isList() && item.asList().size() == 2 && finiteNumber(item.asList()[0]) &&
                   finiteNumber(item.asList()[1])) {
          end.anchor = Point{item.asList()[0].asNumber(), item.asList()[1].asNumber()};
        } else {
          c.fail("expected \"auto\", \"top\", \"right\", \"bottom\", \"left\" or [fx, fy]" + got(item));
        }
      } else {
        // Unknown keys are kept in order and written back after the known ones by `endpointValue`,
        // so they survive a round trip.
        out.extra.emplace_back(k, item);
      }
    }
    requireField(c, v, "shape");
    if (shape) end.shape = std::move(*shape);
    out.end = std::move(end);
  } else {
    FreeEnd end;
    std::optional<double> x, y;
    for (const auto& [k, item] : v.asMap()) {
      auto scope = c.at(k);
      if (k == "x")
        readPosition(c, item, x);
      else if (k == "y")
        readPosition(c, item, y);
      else if (k == "dangling")
        readBool(c, item, end.dangling);
      else
        out.extra.emplace_back(k, item);
    }
    requireField(c, v, "x");
    requireField(c, v, "y");
    // A missing coordinate becomes 0. Its absence has already been reported, so the result is
    // still false.
    end.at = {x.value_or(0), y.value_or(0)};
    out.end = end;
  }
  return c.issueCount() == before;
}

// Writes the known keys in a fixed order: "shape" and "anchor", or "x", "y" and an optional
// "dangling". A point anchor is written as a two-number list, the form `readEndpoint` accepts.
Value endpointValue(const Endpoint& e) {
  Fields f;
  if (const auto* ref = e.shapeEnd()) {
    put(f, "shape", ref->shape);
    if (const auto* named = std::get_if<std::string>(&ref->anchor))
      put(f, "anchor", *named);
    else {
      const auto& p = std::get<Point>(ref->anchor);
      put(f, "anchor", ValueList{p.x, p.y});
    }
  } else {
    // Any end that is not a shape end is read here as a free end.
    const auto& free = *e.freeEnd();
    put(f, "x", free.at.x);
    put(f, "y", free.at.y);
    putOpt(f, "dangling", free.dangling);
  }
  appendExtra(f, e.extra);
  return f;
}

using C = Connector;
using Spec = FieldSpec<Connector>;

/// An end every connector has.
template <Endpoint Connector::*M> constexpr Spec endField(std::string_view key) {
  return {key,
          [](Checker& c, const Value& v, C& conn, const Spec&) {
            // A null end leaves the connector's end unchanged. The bool result is dropped; the
            // issues stay in the checker.
            if (!v.isNull()) readEndpoint(c, v, conn.*M);
          },
          [](Fields& f, const C& conn, const Spec& spec) { put(f, spec.key, endpointValue(conn.*M)); }};
}

constexpr std::string_view layersExpected = "expected \"blueprint\" or \"notes\"";

// The entries are listed in the order connectors are written. The array size must match the number
// of entries.
constexpr std::array<Spec, 23> kConnectorFields = {
    requiredTextField<&C::id>("id"),
    endField<&C::from>("from"),
    endField<&C::to>("to"),
    textField<&C::label>("label"),
    enumField<&C::layer, parseLayer>("layer", layersExpected),
    Spec{"routing",
         [](Checker& c, const Value& v, C& conn, const Spec&) {
           // A null or invalid value leaves `routing` unchanged. The writer always emits routing,
           // and the clear hook resets it to Straight.
           std::optional<Routing> r;
           if (readEnum(c, v, r, parseRouting, "expected \"straight\", \"curved\" or \"orthogonal\"") && r)
             conn.routing = *r;
         },
         [](Fields& f, const C& conn, const Spec& spec) { put(f, spec.key, Value(toString(conn.routing))); },
         [](C& conn) { conn.routing = Routing::Straight; }},
    pointsField<&C::waypoints>("waypoints"),
    Spec{"waypointMode",
         [](Checker& c, const Value& v, C& conn, const Spec&) {
           // "segments" is the only value accepted. Any other non-null value is reported, and null
           // leaves the field as it is.
           if (v.isString() && v.asString() == "segments")
             conn.waypointMode = "segments";
           else if (!v.isNull())
             c.fail("expected \"segments\"" + got(v));
         },
         &writeOptional<&C::waypointMode>, &clearMember<&C::waypointMode>},
    enumField<&C::style, parseStrokeStyle>("style", "expected \"solid\", \"dashed\" or \"dotted\""),
    enumField<&C::fromMarker, parseMarker>("fromMarker", markersExpected),
    enumField<&C::toMarker, parseMarker>("toMarker", markersExpected),
    numberField<&C::fromMarkerSize>("fromMarkerSize"),
    numberField<&C::toMarkerSize>("toMarkerSize"),
    numberField<&C::labelPosition>("labelPosition"),
    textField<&C::fromLabel>("fromLabel"),
    textField<&C::toLabel>("toLabel"),
    textField<&C::relationship>("relationship"),
    textField<&C::stroke>("stroke"),
    sizeField<&C::strokeWidth>("strokeWidth"),
    numberField<&C::opacity>("opacity"),
    numberField<&C::z>("z"),
    textField<&C::parent>("parent"),
    mapField<&C::meta>("meta"),
};

} // namespace

// The table is built from the array on the first call, as a function-local static, and reused
// after that.
const FieldTable<Connector>& connectorFields() {
  static const FieldTable<Connector> table(kConnectorFields);
  return table;
}

// Every key of a connector goes through the table, and a value that is not a valid record is
// reported with the given message.
ConnectorPtr readConnector(Checker& c, const Value& v) {
  return readRecord(c, v, connectorFields(), "expected a connector record");
}

} // namespace lumbra::detail
