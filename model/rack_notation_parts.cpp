/*
 * Turns generic map values into rack records (rack, unit, module, port) and notation records, and
 * turns those records back into maps. Each rack reader walks the map once: required integers and
 * some checked keys report through a local checker, so a rejected value or a missing required key
 * yields nullopt. Other keys are kept only when valid, and keys it does not know go to `extra`.
 * Notation reading is stricter: only listed keys survive, and any listed key with a bad value
 * drops the whole record. The `toValue` overloads write the required keys first, then the optional
 * ones, then the extras.
 */
#include "model/shape_parts_p.hpp"

#include <algorithm>

namespace lumbra::detail {

namespace {

// The allowed names for fields read with `readChoice` or checked with `among`.
constexpr std::array<std::string_view, 2> numberings = {"bottom-up", "top-down"};
constexpr std::array<std::string_view, 3> labelSides = {"right", "left", "over"};
constexpr std::array<std::string_view, 2> portSides = {"top", "bottom"};

// Notation keys whose value must be a bool; the next table lists those that must be a string.
constexpr std::array<std::string_view, 10> notationFlags = {"adHoc",
                                                            "multiInstance",
                                                            "nonInterrupting",
                                                            "throwing",
                                                            "collapsed",
                                                            "eventSubprocess",
                                                            "compensation",
                                                            "collection",
                                                            "participantTopMultiple",
                                                            "participantBottomMultiple"};
constexpr std::array<std::string_view, 5> notationTexts = {"participantTop", "participantBottom",
                                                           "stereotype", "attributes", "operations"};
// Allowed values of `eventDefinition`; the tables after it serve `taskType`, `loop`, `orientation`
// and `initiatingParticipant`.
constexpr std::array<std::string_view, 13> eventDefinitions = {
    "none",         "message",     "timer", "signal",    "error",    "escalation",       "cancel",
    "compensation", "conditional", "link",  "terminate", "multiple", "parallel-multiple"};
constexpr std::array<std::string_view, 8> taskTypes = {"none",   "user",          "service", "manual",
                                                       "script", "business-rule", "send",    "receive"};
constexpr std::array<std::string_view, 4> loops = {"none", "standard", "parallel", "sequential"};
constexpr std::array<std::string_view, 2> orientations = {"horizontal", "vertical"};
constexpr std::array<std::string_view, 2> participants = {"top", "bottom"};

/// Keeps only `keys` of a map whose values pass `valid`; nullopt when a kept value fails.
template <std::size_t N, class Valid>
std::optional<Fields> strictRecord(const Value& v, const std::array<std::string_view, N>& keys, Valid valid,
                                   std::initializer_list<std::string_view> required = {}) {
  // A non-map fails outright.
  if (!v.isMap()) return std::nullopt;
  Fields out;
  for (const auto& [k, item] : v.asMap()) {
    // Unlisted keys and nulls are left out rather than failing, so the result holds at most the
    // listed keys.
    if (!among(keys, k) || item.isNull()) continue;
    if (!valid(k, item)) return std::nullopt;
    out.emplace_back(k, item);
  }
  // A required key given only as null counts as missing. For example, a step of {"state": "idle"}
  // lacks `duration` and fails.
  for (auto key : required)
    if (!findField(out, key)) return std::nullopt;
  return out;
}

} // namespace

std::optional<RackRecord> readRack(const Value& v) {
  if (!v.isMap()) return std::nullopt;
  LocalChecker lc;
  RackRecord r;
  std::optional<int> units;
  for (const auto& [k, item] : v.asMap()) {
    // `units` must be an integer from 1 to 100; without it the record fails at the `clean()` test
    // below.
    if (k == "units")
      readInt(lc.checker, item, units, 1, 100);
    else if (k == "numbering")
      readChoice(lc.checker, item, r.numbering, numberings);
    else
      r.extra.emplace_back(k, item);
  }
  if (!lc.checker.clean() || !units) return std::nullopt;
  r.units = *units;
  return r;
}

std::optional<RackUnit> readRackUnit(const Value& v) {
  if (!v.isMap()) return std::nullopt;
  LocalChecker lc;
  RackUnit r;
  std::optional<int> u;
  for (const auto& entry : v.asMap()) {
    // Named references rather than a structured binding: lambdas below capture them.
    const std::string& k = entry.first;
    const Value& item = entry.second;
    if (k == "u")
      readInt(lc.checker, item, u, 1, 100);
    else if (k == "hidden")
      readBool(lc.checker, item, r.hidden);
    else if (k == "span") {
      // The lambda gets its checker from `dropIfInvalid`, not `lc.checker`, so a bad `span` cannot
      // make the unit fail.
      dropIfInvalid([&](Checker& c) { readInt(c, item, r.span, 1, 100); });
    } else if (k == "device") {
      // A string that is not a known device type is ignored: it is neither kept nor moved to
      // `extra`.
      if (item.isString() && isDeviceType(item.asString())) r.device = item.asString();
    } else if (k == "options") {
      // Every value must be a string or a finite number. An empty map passes `all_of` and is kept.
      if (item.isMap() && std::all_of(item.asMap().begin(), item.asMap().end(), [](const auto& e) {
            return e.second.isString() || (e.second.isNumber() && isFiniteNumber(e.second.asNumber()));
          }))
        r.options = item.asMap();
    } else if (k == "labelSide") {
      dropIfInvalid([&](Checker& c) { readChoice(c, item, r.labelSide, labelSides); });
    } else {
      r.extra.emplace_back(k, item);
    }
  }
  if (!lc.checker.clean() || !u) return std::nullopt;
  r.u = *u;
  return r;
}

std::optional<RackModule> readRackModule(const Value& v) {
  if (!v.isMap()) return std::nullopt;
  LocalChecker lc;
  RackModule m;
  std::optional<int> slot;
  for (const auto& [k, item] : v.asMap()) {
    if (k == "slot")
      readInt(lc.checker, item, slot, 1, 64);
    else if (k == "type") {
      if (item.isString() && isModuleType(item.asString())) m.type = item.asString();
    } else if (k == "hidden") {
      // A non-bool `hidden` is ignored here, while a unit's `hidden` goes through `readBool` and
      // the checker.
      if (item.isBool()) m.hidden = item.asBool();
    } else {
      m.extra.emplace_back(k, item);
    }
  }
  if (!lc.checker.clean() || !slot) return std::nullopt;
  m.slot = *slot;
  return m;
}

std::optional<RackPort> readRackPort(const Value& v) {
  if (!v.isMap()) return std::nullopt;
  LocalChecker lc;
  RackPort p;
  std::optional<std::string> group;
  std::optional<int> n;
  for (const auto& entry : v.asMap()) {
    // Named references rather than a structured binding: lambdas below capture them.
    const std::string& k = entry.first;
    const Value& item = entry.second;
    if (k == "group") {
      // The length is counted in UTF-16 units, so a 33-character name fails the port while a
      // 32-character one passes.
      if (readString(lc.checker, item, group) && group && (group->empty() || utf16Length(*group) > 32))
        lc.checker.fail("expected 1 to 32 characters");
    } else if (k == "n") {
      readInt(lc.checker, item, n, 1, 512);
    } else if (k == "kind") {
      // A `kind` longer than 16 UTF-16 units is silently left out.
      if (item.isString() && utf16Length(item.asString()) <= 16) p.kind = item.asString();
    } else if (k == "side") {
      dropIfInvalid([&](Checker& c) { readChoice(c, item, p.side, portSides); });
    } else if (k == "hidden") {
      if (item.isBool()) p.hidden = item.asBool();
    } else {
      p.extra.emplace_back(k, item);
    }
  }
  // Both `group` and `n` must be present and valid.
  if (!lc.checker.clean() || !group || !n) return std::nullopt;
  p.group = *group;
  p.n = *n;
  return p;
}

// Notation records keep only the keys listed here; anything invalid drops the whole record.

std::optional<Notation> readNotation(const Value& v) {
  if (!v.isMap()) return std::nullopt;
  Notation n;
  bool hasType = false;
  for (const auto& entry : v.asMap()) {
    // Named references rather than a structured binding: lambdas below capture them.
    const std::string& k = entry.first;
    const Value& item = entry.second;
    // Nulls are skipped for every key but `type`, so a null `type` fails the string test and drops
    // the record.
    if (item.isNull() && k != "type") continue;
    // Stores the value under its key only when it passes, and passes the verdict on as `ok`.
    auto keep = [&](bool ok) {
      if (!ok) return false;
      n.fields.emplace_back(k, item);
      return true;
    };
    bool ok = true;
    if (k == "type") {
      // The type goes to `n.type`, not to `fields`, so `toValue` can write it first.
      ok = item.isString() && isNotationType(item.asString());
      if (ok) {
        n.type = item.asString();
        hasType = true;
      }
    } else if (among(notationFlags, k)) {
      ok = keep(item.isBool());
    } else if (among(notationTexts, k)) {
      ok = keep(item.isString());
    } else if (k == "initiatingParticipant") {
      ok = keep(item.isString() && among(participants, item.asString()));
    } else if (k == "eventDefinition") {
      ok = keep(item.isString() && among(eventDefinitions, item.asString()));
    } else if (k == "taskType") {
      ok = keep(item.isString() && among(taskTypes, item.asString()));
    } else if (k == "loop") {
      ok = keep(item.isString() && among(loops, item.asString()));
    } else if (k == "orientation") {
      ok = keep(item.isString() && among(orientations, item.asString()));
    } else if (k == "timingSteps") {
      // The list must hold 1 to 100 steps; the loop stops at the first step that fails.
      ok = item.isList() && !item.asList().empty() && item.asList().size() <= 100;
      ValueList steps;
      for (std::size_t i = 0; ok && i < item.asList().size(); ++i) {
        static constexpr std::array<std::string_view, 2> stepKeys = {"state", "duration"};
        auto step = strictRecord(item.asList()[i], stepKeys,
                                 [](std::string_view key, const Value& x) {
                                   return key == "state" ? x.isString() : finiteNumber(x) && x.asNumber() > 0;
                                 },
                                 {"state", "duration"});
        ok = step.has_value();
        if (ok) steps.emplace_back(std::move(*step));
      }
      // The rebuilt steps replace the given list, so keys other than `state` and `duration` inside
      // a step are lost.
      if (ok) n.fields.emplace_back(k, Value(std::move(steps)));
    } else if (k == "partitions") {
      static constexpr std::array<std::string_view, 3> keys = {"left", "right", "top"};
      auto rec =
          strictRecord(item, keys, [](auto, const Value& x) { return finiteNumber(x) && x.asNumber() >= 0; });
      ok = rec.has_value();
      if (ok) n.fields.emplace_back(k, Value(std::move(*rec)));
    } else if (k == "boundaryAnchor") {
      // Exactly two finite numbers, each from 0 to 1; for example [0.5, 1] passes and [0.5, 1.2]
      // fails.
      ok = keep(item.isList() && item.asList().size() == 2 &&
                std::all_of(item.asList().begin(), item.asList().end(), [](const Value& x) {
                  return finiteNumber(x) && x.asNumber() >= 0 && x.asNumber() <= 1;
                }));
    } else if (k == "expandedSize") {
      static constexpr std::array<std::string_view, 2> keys = {"w", "h"};
      auto rec = strictRecord(
          item, keys, [](auto, const Value& x) { return finiteNumber(x) && x.asNumber() > 0; }, {"w", "h"});
      ok = rec.has_value();
      if (ok) n.fields.emplace_back(k, Value(std::move(*rec)));
    }
    // any other key is not part of a notation record and is removed
    if (!ok) return std::nullopt;
  }
  // A record with no valid `type` is dropped even when every other key passed.
  if (!hasType) return std::nullopt;
  return n;
}

// ---- back to values --------------------------------------------------------------------------

Value toValue(const RackRecord& rack) {
  // `units` is written first, then the optional `numbering`, then the unknown keys in their read
  // order.
  Fields f{{"units", rack.units}};
  putOpt(f, "numbering", rack.numbering);
  appendExtra(f, rack.extra);
  return f;
}

Value toValue(const RackUnit& u) {
  // `span` and `options` are written only when present.
  Fields f{{"u", u.u}};
  putOpt(f, "hidden", u.hidden);
  if (u.span) put(f, "span", *u.span);
  putOpt(f, "device", u.device);
  if (u.options) put(f, "options", *u.options);
  putOpt(f, "labelSide", u.labelSide);
  appendExtra(f, u.extra);
  return f;
}

Value toValue(const RackModule& m) {
  Fields f{{"slot", m.slot}};
  putOpt(f, "type", m.type);
  putOpt(f, "hidden", m.hidden);
  appendExtra(f, m.extra);
  return f;
}

Value toValue(const RackPort& p) {
  // `group` and `n` lead, as they are the port's required keys.
  Fields f{{"group", p.group}, {"n", p.n}};
  putOpt(f, "kind", p.kind);
  putOpt(f, "side", p.side);
  putOpt(f, "hidden", p.hidden);
  appendExtra(f, p.extra);
  return f;
}

Value toValue(const Notation& n) {
  // The other kept fields follow `type` in the order they were read.
  Fields f{{"type", n.type}};
  appendExtra(f, n.fields);
  return f;
}

} // namespace lumbra::detail
