/*
 * Turns parsed JSON values into validated diagrams and workspaces, collecting every issue under a
 * key path and throwing one ValidationError when any were found. readDiagramRules checks the
 * version and reads meta, assets and the three record lists. Long lists are read in parallel parts
 * that are merged back in file order. Only a diagram without issues then passes finishShapes,
 * which keeps the first record of each id, breaks parent cycles, folds text bodies and optionally
 * normalises racks. Workspaces add tab rules (required ids and diagrams, unique ids, an active tab
 * that falls back to the first), and validateWorkspace re-runs the same rules on in-memory
 * records.
 */
#include "model/validation.hpp"
#include "model/validation_p.hpp"

#include "model/diagnostics.hpp"
#include "model/id_index.hpp"
#include "model/parts_p.hpp"
#include "model/record_fields_p.hpp"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace lumbra {

using namespace detail;

namespace {

// ---------------------------------------------------------------------------------------------
// Assets and meta

bool isAssetKey(std::string_view k) {
  // A key is exactly 64 lowercase hexadecimal characters; upper case is rejected.
  return k.size() == 64 && std::all_of(k.begin(), k.end(), [](char ch) {
           return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f');
         });
}

bool isBase64Text(std::string_view s) {
  // Only the character set is checked, not the length or where padding stands. Empty data is
  // rejected.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '+' ||
           ch == '/' || ch == '=';
  });
}

/// Bad entries, and an `assets` value that is not a map, are dropped without a message.
std::optional<std::shared_ptr<const AssetMap>> readAssets(const Value& v) {
  if (!v.isMap()) return std::nullopt;
  auto assets = std::make_shared<AssetMap>();
  for (const auto& [k, item] : v.asMap()) {
    if (!isAssetKey(k) || !item.isMap()) continue;
    const Value* mime = item.find("mime");
    const Value* data = item.find("data");
    // An entry survives only with a string mime starting with "image/" and data in the base64
    // alphabet.
    if (!mime || !mime->isString() || !mime->asString().starts_with("image/")) continue;
    if (!data || !data->isString() || !isBase64Text(data->asString())) continue;
    (*assets)[k] = Asset{mime->asString(), data->asString()};
  }
  // A map whose entries were all dropped gives no assets at all rather than an empty map.
  if (assets->empty()) return std::nullopt;
  return std::shared_ptr<const AssetMap>(std::move(assets));
}

// A null meta gives default meta without an issue. Title goes through readString, and defaults
// accepts only fidelity and cornerRadius as numbers. Every other key is kept in the matching extra
// list, so unknown fields survive a round trip.
Meta readMeta(Checker& c, const Value& v) {
  Meta meta;
  if (v.isNull()) return meta;
  if (!v.isMap()) {
    c.fail("expected a map" + got(v));
    return meta;
  }
  for (const auto& [k, item] : v.asMap()) {
    auto scope = c.at(k);
    if (k == "title") {
      readString(c, item, meta.title);
    } else if (k == "defaults") {
      // A null defaults leaves meta.defaults unset instead of holding an empty Defaults.
      if (item.isNull()) continue;
      if (!item.isMap()) {
        c.fail("expected a map" + got(item));
        continue;
      }
      Defaults d;
      for (const auto& [dk, dv] : item.asMap()) {
        auto inner = c.at(dk);
        if (dk == "fidelity") readNumber(c, dv, d.fidelity);
        else if (dk == "cornerRadius") readNumber(c, dv, d.cornerRadius);
        else d.extra.emplace_back(dk, dv);
      }
      meta.defaults = std::move(d);
    } else {
      meta.extra.emplace_back(k, item);
    }
  }
  return meta;
}

// Records are independent of each other, so a long list is read in parts at once (a large
// diagram restores in a fraction of the time). Each part collects its issues apart; they join the
// caller's part by part, so issues and records keep the file's order either way.
template <class Ptr, class Read>
std::vector<Ptr> readList(Checker& c, const Fields& m, std::string_view key, Read read) {
  const Value* v = findField(m, key);
  // A missing or null list is simply empty and raises no issue.
  if (!v || v->isNull()) return {};
  auto scope = c.at(key);
  if (!v->isList()) {
    c.fail("expected a list" + got(*v));
    return {};
  }
  // A long list read from JSON text is read item by item: each item's values are freed once its
  // record is made, and its memory serves the next (the list's values are never all held at once).
  const DeferredList* deferred = v->deferredList();
  const ValueList* items = deferred ? nullptr : &v->asList();
  const std::size_t n = deferred ? deferred->size() : items->size(), parts = partsFor(n, 4096);
  std::vector<std::vector<Ptr>> records(parts);
  std::vector<std::vector<Issue>> issues(parts);
  // The other parts' checkers copy the key path before the first part changes it.
  std::vector<std::unique_ptr<Checker>> checkers;
  for (std::size_t part = 1; part < parts; ++part)
    checkers.push_back(std::make_unique<Checker>(issues[part], c));
  runParts(parts, [&](std::size_t part) {
    // Part 0 writes straight into the caller's checker, and the other parts write into their own
    // issue lists, which are adopted afterwards in part order.
    Checker& checker = part == 0 ? c : *checkers[part - 1];
    // Parts split the items evenly by integer division: n=10 in 3 parts gives [0,3), [3,6) and
    // [6,10).
    const std::size_t begin = n * part / parts, end = n * (part + 1) / parts;
    records[part].reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
      auto itemScope = checker.at(i);
      Value parsed;
      // `parsed` lives for one iteration only, so each deferred item's value is released before
      // the next one is made.
      const Value& item = deferred ? (parsed = deferred->item(i)) : (*items)[i];
      // A null result means the record was rejected and its issue already recorded, so the record
      // is left out of the list.
      if (auto p = read(checker, item)) records[part].push_back(std::move(p));
    }
  });
  std::vector<Ptr> out = std::move(records[0]);
  for (std::size_t part = 1; part < parts; ++part) {
    c.adopt(std::move(issues[part]));
    out.insert(out.end(), std::make_move_iterator(records[part].begin()),
               std::make_move_iterator(records[part].end()));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Diagram-level steps

// One record per id: of shapes (or connectors) sharing an id the first in the file is kept and
// the others are left out, so that every lookup by id, in every reader, finds the same record.
template <class List> void keepFirstOfEachId(List& list, std::string_view kind) {
  IdIndex<std::size_t, std::string_view> count;
  count.reserve(list.size());
  bool repeated = false;
  // First pass: count the records of each id. A list without repeats is left untouched.
  for (const auto& record : list) repeated = ++*count.tryEmplace(record->id).first > 1 || repeated;
  if (!repeated) return;
  List kept;
  IdIndex<bool, std::string_view> seen;
  for (const auto& record : list) {
    std::size_t& n = *count.tryEmplace(record->id).first;
    // Only the first record of an id is kept. The first repeat logs the id's total count, then
    // zeroes it so that later repeats stay silent: ids a, b, a, a log "3 shapes share the id "a""
    // once and keep a, b.
    if (seen.tryEmplace(record->id).second) {
      kept.push_back(record);
    } else if (n > 1) {
      writeDiagnostic("[lumbra] " + std::to_string(n) + " " + std::string(kind) + "s share the id \"" +
                      record->id + "\": the first is kept, the others are left out");
      n = 0; // one line per id
    }
  }
  list = std::move(kept);
}

// Parent links form a forest. A cycle (a shape its own parent, or shapes each other's parents) is
// broken where it is entered first in the file: that shape loses its parent.
void breakParentCycles(ShapeList& shapes) {
  // Without any parent links there can be no cycle, so the index is never built.
  if (std::none_of(shapes.begin(), shapes.end(), [](const ShapePtr& s) { return s->parent.has_value(); }))
    return;
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(shapes.size());
  for (std::size_t i = 0; i < shapes.size(); ++i) index.emplace(shapes[i]->id, i);
  const auto parentOf = [&](std::size_t i) -> std::optional<std::size_t> {
    const auto& parent = shapes[i]->parent;
    if (!parent) return std::nullopt;
    const auto found = index.find(*parent);
    // A parent id that names no shape counts as no parent here; the walk stops at such a shape.
    if (found == index.end()) return std::nullopt;
    return found->second;
  };
  // Each start walks up the parent chain, marking shapes onPath, until it reaches a root, a
  // settled shape or a shape on its own path. Settled shapes are never walked again, so every
  // shape is visited once overall.
  enum : unsigned char { unseen, onPath, settled };
  std::vector<unsigned char> state(shapes.size(), unseen);
  std::vector<std::size_t> orphans;
  std::vector<std::size_t> path;
  for (std::size_t start = 0; start < shapes.size(); ++start) {
    path.clear();
    std::optional<std::size_t> at = start;
    while (at && state[*at] == unseen) {
      state[*at] = onPath;
      path.push_back(*at);
      at = parentOf(*at);
    }
    if (at && state[*at] == onPath) {
      // The cycle is the part of the path from `at` on.
      const auto from = std::find(path.begin(), path.end(), *at);
      // The cycle member with the lowest index, which is the earliest in the file, loses its
      // parent. Shapes A(0)→C, B(1)→A, C(2)→B: starting at A the path is 0, 2, 1, the walk hits A
      // again, and the log reads "A → C → B → A". A is orphaned.
      const std::size_t first = *std::min_element(from, path.end());
      std::string line = "[lumbra] shapes form a parent cycle (";
      for (auto it = from; it != path.end(); ++it) line += shapes[*it]->id + " \xE2\x86\x92 ";
      line +=
          shapes[*at]->id + "): " + shapes[first]->id + ", the first of them in the file, loses its parent";
      writeDiagnostic(line);
      orphans.push_back(first);
    }
    for (std::size_t i : path) state[i] = settled;
  }
  // Replaced only now: the index above holds views of the ids of the records as they were.
  for (std::size_t i : orphans) {
    // The record is replaced by a copy with its parent cleared, so the record that other holders
    // share is not edited in place.
    auto copy = std::make_shared<Shape>(*shapes[i]);
    copy->parent.reset();
    shapes.set(i, std::move(copy));
  }
}

/// The identity rules: one record per id, and parent links without cycles.
void normalizeIdentity(Diagram& d) {
  // Duplicates go first, so the cycle index sees exactly one shape per id.
  keepFirstOfEachId(d.shapes, "shape");
  keepFirstOfEachId(d.connectors, "connector");
  breakParentCycles(d.shapes);
}

/// Identity rules, text-body fold and rack normalisation over a diagram's validated shapes.
void finishShapes(Diagram& d, const ModelContext& context) {
  normalizeIdentity(d);
  for (std::size_t i = 0; i < d.shapes.size(); ++i)
    if (ShapePtr folded = foldTextBody(d.shapes[i]); folded != d.shapes[i]) d.shapes.set(i, std::move(folded));
  // Rack normalisation is an optional hook from the context and is skipped when none is set.
  if (context.normalizeRacks) d.shapes = context.normalizeRacks(std::move(d.shapes));
}

/// Steps 1-5 of diagram validation: rules, transformations, text-body fold, graph keys removed,
/// rack normalisation. Returns nullptr when `c` collected issues.
DiagramPtr readDiagramRules(Checker& c, const Value& v, const ModelContext& context) {
  if (!v.isMap()) {
    c.fail("expected a diagram record" + got(v));
    return nullptr;
  }
  // Comparing against the count at entry means only this diagram's own issues decide the null
  // result, even when the checker is shared across a workspace's tabs.
  std::size_t before = c.issueCount();
  const Fields& m = v.asMap();
  auto d = std::make_shared<Diagram>();
  const Value* version = findField(m, "version");
  if (!version || version->isNull()) {
    auto scope = c.at("version");
    c.fail("required");
  } else if (!version->isString() || version->asString() != "1.0") {
    auto scope = c.at("version");
    c.fail("expected \"1.0\"" + got(*version));
  }
  for (const auto& [k, item] : m) {
    if (k == "meta") {
      auto scope = c.at("meta");
      d->meta = readMeta(c, item);
    } else if (k == "assets") {
      d->assets = readAssets(item);
    } else if (k != "version" && k != "shapes" && k != "connectors" && k != "annotations" && k != "graph" &&
               k != "graphHash") {
      d->extra.emplace_back(k, item);
    }
  }
  d->shapes = readList<ShapePtr>(c, m, "shapes", readShape);
  d->connectors = readList<ConnectorPtr>(c, m, "connectors", readConnector);
  d->annotations = readList<AnnotationPtr>(c, m, "annotations", readAnnotation);
  // finishShapes runs only on a diagram that has no issues.
  if (c.issueCount() != before) return nullptr;
  finishShapes(*d, context);
  return d;
}

void warnDangling(const Diagram& d) {
  auto dangling = findDanglingConnectors(d);
  if (dangling.empty()) return;
  // Every dangling connector goes into one log line, as "conn → missing, missing; conn → missing".
  std::string line = "[lumbra] " + std::to_string(dangling.size()) +
                     " connector(s) reference a missing shape and will not render: ";
  for (std::size_t i = 0; i < dangling.size(); ++i) {
    if (i) line += "; ";
    line += dangling[i].connectorId + " \xE2\x86\x92 ";
    for (std::size_t j = 0; j < dangling[i].missing.size(); ++j) {
      if (j) line += ", ";
      line += dangling[i].missing[j];
    }
  }
  writeDiagnostic(line);
}

// Drops the first two characters of newId("x") and puts "tab-" in their place.
std::string randomTabId() { return "tab-" + newId("x").substr(2); }

} // namespace

// ---------------------------------------------------------------------------------------------
// Entry points

DiagramPtr parseDiagram(const Value& value, const ModelContext& context) {
  std::vector<Issue> issues;
  Checker c(issues);
  DiagramPtr d = readDiagramRules(c, value, context);
  if (!issues.empty()) throw ValidationError(std::move(issues));
  // When no issues were collected, readDiagramRules has returned a diagram, so `d` is set here.
  warnDangling(*d);
  return d;
}

namespace {

std::optional<Value> copyOf(const Value* v) { return v ? std::optional<Value>(*v) : std::nullopt; }

/// The workspace rules. With `owned` (the same value, given up by the caller) each tab's values
/// are released once the tab is converted, so a large file never has all its values and all its
/// records alive at once. With `graphs`, each diagram's stored graph section is handed back.
Workspace parseWorkspaceValue(const Value& value, Value* owned, std::vector<detail::StoredGraph>* graphs,
                              const ModelContext& context) {
  if (!value.isMap()) throw Error("Not a Lumbra file (expected a top-level object)");
  const Value* version = value.find("version");
  // Any version other than "workspace-1.0", including none, makes the whole value a single
  // diagram. It goes in a fresh tab that is also the active one, and parseDiagram still demands
  // version "1.0".
  if (!version || !version->isString() || version->asString() != "workspace-1.0") {
    Workspace ws;
    ws.tabs.push_back({randomTabId(), parseDiagram(value, context)});
    ws.activeTabId = ws.tabs.front().id;
    if (graphs) graphs->push_back({copyOf(value.find("graph")), copyOf(value.find("graphHash"))});
    return ws;
  }
  Value* ownedTabs = owned ? owned->soleOwnerField("tabs") : nullptr;

  std::vector<Issue> issues;
  Checker c(issues);
  Workspace ws;
  const Value* active = value.find("activeTabId");
  // An unusable activeTabId is only recorded here. Its value is read after the issue check has
  // passed, when it is known to be a string.
  if (!active || active->isNull()) {
    auto scope = c.at("activeTabId");
    c.fail("required");
  } else if (!active->isString()) {
    auto scope = c.at("activeTabId");
    c.fail("expected a string" + got(*active));
  }
  const Value* tabs = value.find("tabs");
  {
    auto scope = c.at("tabs");
    if (!tabs || tabs->isNull()) c.fail("required");
    else if (!tabs->isList()) c.fail("expected a list of tabs" + got(*tabs));
    else if (tabs->asList().empty()) c.fail("expected at least one tab");
    else {
      for (std::size_t i = 0; i < tabs->asList().size(); ++i) {
        auto tabScope = c.at(i);
        const Value& tab = tabs->asList()[i];
        // A non-map tab is reported and skipped, and the remaining tabs are still checked so that
        // all issues are collected.
        if (!tab.isMap()) {
          c.fail("expected a tab {id, diagram}" + got(tab));
          continue;
        }
        std::optional<std::string> id;
        const Value* idValue = tab.find("id");
        {
          auto idScope = c.at("id");
          if (!idValue || idValue->isNull()) c.fail("required");
          else readString(c, *idValue, id);
        }
        const Value* diagram = tab.find("diagram");
        DiagramPtr d;
        {
          auto diagramScope = c.at("diagram");
          if (!diagram || diagram->isNull()) c.fail("required");
          else
            d = readDiagramRules(c, *diagram, context);
        }
        // One graph entry per tab that has a diagram field, in tab order. It is copied before the
        // tab's values are released.
        if (graphs && diagram)
          graphs->push_back({copyOf(diagram->find("graph")), copyOf(diagram->find("graphHash"))});
        // A tab joins the workspace only when both its id and its diagram were read. Otherwise an
        // issue exists and the workspace is thrown away below.
        if (id && d) ws.tabs.push_back({std::move(*id), std::move(d)});
        // Released only after its last use in this iteration, since `tab` refers into the owned
        // list.
        if (ownedTabs) ownedTabs->releaseItem(i);
      }
    }
  }
  if (!issues.empty()) throw ValidationError(std::move(issues));

  std::unordered_set<std::string_view> ids;
  for (const auto& tab : ws.tabs)
    if (!ids.insert(tab.id).second) throw Error("Workspace tab IDs must be unique.");
  for (const auto& tab : ws.tabs) warnDangling(*tab.diagram);
  // An active id that names no tab falls back to the first tab. The list is non-empty because an
  // empty one raised an issue.
  ws.activeTabId = ids.contains(active->asString()) ? active->asString() : ws.tabs.front().id;
  return ws;
}

} // namespace

Workspace parseWorkspace(const Value& value, const ModelContext& context) {
  return parseWorkspaceValue(value, nullptr, nullptr, context);
}

namespace detail {

Workspace parseWorkspaceConsuming(Value value, std::vector<StoredGraph>& graphs,
                                  const ModelContext& context) {
  // The value is taken by value so that this call owns it and can free each tab as it goes. The
  // same object is passed both for reading and for releasing.
  return parseWorkspaceValue(value, &value, &graphs, context);
}

} // namespace detail

namespace {

/// Keeps records that validation produced; runs every other one through the rules again.
template <class List, class Read>
std::vector<typename List::value_type> revalidateList(Checker& c, const List& records, std::string_view key,
                                                      Read read) {
  std::vector<typename List::value_type> out;
  out.reserve(records.size());
  auto scope = c.at(key);
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Records that already carry the validated mark are kept as the same pointers. Only the others
    // are converted back to values and read again under their list index.
    if (records[i]->validated.isSet()) {
      out.push_back(records[i]);
      continue;
    }
    auto itemScope = c.at(i);
    if (auto p = read(c, toValue(*records[i]))) out.push_back(std::move(p));
  }
  return out;
}

std::optional<std::shared_ptr<const AssetMap>> revalidateAssets(const std::shared_ptr<const AssetMap>& assets) {
  bool allValid = std::all_of(assets->begin(), assets->end(), [](const auto& entry) {
    return isAssetKey(entry.first) && entry.second.mime.starts_with("image/") && isBase64Text(entry.second.data);
  });
  // When every entry is valid, the same map is returned unchanged, or nothing if it is empty.
  // Otherwise a new map holds only the valid entries.
  if (allValid) return assets->empty() ? std::nullopt : std::optional(assets);
  auto kept = std::make_shared<AssetMap>();
  for (const auto& [key, asset] : *assets)
    if (isAssetKey(key) && asset.mime.starts_with("image/") && isBase64Text(asset.data)) kept->emplace(key, asset);
  if (kept->empty()) return std::nullopt;
  return std::shared_ptr<const AssetMap>(std::move(kept));
}

} // namespace

Workspace validateWorkspace(const Workspace& workspace, const ModelContext& context) {
  std::vector<Issue> issues;
  Checker c(issues);
  Workspace out;
  {
    auto scope = c.at("tabs");
    // An empty tab list is an issue, and the thrown error keeps the fallback to the first tab from
    // ever seeing an empty list.
    if (workspace.tabs.empty()) c.fail("expected at least one tab");
    for (std::size_t i = 0; i < workspace.tabs.size(); ++i) {
      auto tabScope = c.at(i);
      const Tab& tab = workspace.tabs[i];
      auto diagramScope = c.at("diagram");
      if (!tab.diagram) {
        c.fail("required");
        continue;
      }
      const Diagram& in = *tab.diagram;
      auto d = std::make_shared<Diagram>();
      {
        auto metaScope = c.at("meta");
        // Meta is turned back into a value and read again, so it follows the same rules as meta
        // read from a file.
        d->meta = readMeta(c, metaValue(in.meta));
      }
      d->extra = in.extra;
      // Assets are re-checked only when the optional is set and holds a map.
      if (in.assets && *in.assets) d->assets = revalidateAssets(*in.assets);
      d->shapes = revalidateList(c, in.shapes, "shapes", readShape);
      d->connectors = revalidateList(c, in.connectors, "connectors", readConnector);
      d->annotations = revalidateList(c, in.annotations, "annotations", readAnnotation);
      // This runs even on a diagram with issues, but any issue throws below and discards the
      // result.
      finishShapes(*d, context);
      out.tabs.push_back({tab.id, std::move(d)});
    }
  }
  if (!issues.empty()) throw ValidationError(std::move(issues));
  std::unordered_set<std::string_view> ids;
  for (const auto& tab : out.tabs)
    if (!ids.insert(tab.id).second) throw Error("Workspace tab IDs must be unique.");
  out.activeTabId = ids.contains(workspace.activeTabId) ? workspace.activeTabId : out.tabs.front().id;
  return out;
}

std::vector<ShapePtr> parseShapes(const Value& list) {
  std::vector<Issue> issues;
  Checker c(issues);
  std::vector<ShapePtr> shapes;
  // Every shape is read on its own, without identity rules or text folding. One bad shape throws
  // for the whole list.
  if (!list.isList()) {
    c.fail("expected a list of shapes" + got(list));
  } else {
    for (std::size_t i = 0; i < list.asList().size(); ++i) {
      auto scope = c.at(i);
      if (auto s = readShape(c, list.asList()[i])) shapes.push_back(std::move(s));
    }
  }
  if (!issues.empty()) throw ValidationError(std::move(issues));
  return shapes;
}

Fragment parseFragment(const Value& value) {
  std::vector<Issue> issues;
  Checker c(issues);
  Fragment f;
  if (!value.isMap()) {
    c.fail("expected a record with shapes and connectors" + got(value));
  } else {
    // Only shapes, connectors and assets are read, and no identity rules run on them. A missing
    // assets key leaves the fragment's assets unset.
    f.shapes = readList<ShapePtr>(c, value.asMap(), "shapes", readShape);
    f.connectors = readList<ConnectorPtr>(c, value.asMap(), "connectors", readConnector);
    if (const Value* assets = value.find("assets")) f.assets = readAssets(*assets);
  }
  if (!issues.empty()) throw ValidationError(std::move(issues));
  return f;
}

std::vector<DanglingConnector> findDanglingConnectors(const Diagram& diagram) {
  IdIndex<bool, std::string_view> ids;
  ids.reserve(diagram.shapes.size());
  for (const auto& s : diagram.shapes) ids.tryEmplace(s->id);
  std::vector<DanglingConnector> out;
  for (const auto& conn : diagram.connectors) {
    std::vector<std::string> missing;
    for (const Endpoint* end : {&conn->from, &conn->to})
      if (const auto* ref = end->shapeEnd(); ref && !ids.find(ref->shape)) missing.push_back(ref->shape);
    if (!missing.empty()) out.push_back({conn->id, std::move(missing)});
  }
  return out;
}
} // namespace lumbra
