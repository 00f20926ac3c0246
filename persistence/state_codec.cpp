/*
 * Encodes editor state to JSON text for the recovery storage and parses stored text back. The
 * recovery part is assembled by hand, and its shape and connector records come from
 * RecordJsonCache. The cache keeps each record's JSON keyed by the record's address across writes,
 * so a record still in place since the previous encode is not encoded again. encodeRecoveryPart
 * ends every write with sweep, which drops the entries that write did not use. Preferences are
 * built as a Value tree and encoded in one call, and parseJson turns parser errors into recovery
 * messages.
 */
#include "persistence/state_codec.hpp"

#include "model/error.hpp"
#include "model/utf8.hpp"
#include "model/validation.hpp"

namespace lumbra {

namespace {

// The first flag is shared by all keys of one object: the first key gets no comma, and each later
// key gets a leading one.
void appendKey(std::string& out, bool& first, std::string_view key) {
  if (!first) out += ',';
  first = false;
  out += toJson(Value(key));
  out += ':';
}

// An absent string encodes as JSON null, which the reader's optionalString reads back as nothing.
std::string optionalString(const std::optional<std::string>& s) { return s ? toJson(Value(*s)) : "null"; }

std::string numberJson(double d) { return toJson(Value(d)); }

Value assetsValue(const AssetMap& assets) {
  Fields f;
  for (const auto& [key, asset] : assets)
    f.emplace_back(key, Value(Fields{{"mime", asset.mime}, {"data", asset.data}}));
  return Value(std::move(f));
}

} // namespace

template <class T>
const std::string& RecordJsonCache::lookup(const std::shared_ptr<const T>& record, Map<T>& previous,
                                           Map<T>& next) {
  // A record already used in this write gets its text from next; one used in the previous write
  // has its node moved from previous to next, with no new encoding; otherwise it is encoded and
  // stored together with its shared pointer.
  if (auto it = next.find(record.get()); it != next.end()) return it->second.json;
  if (auto it = previous.find(record.get()); it != previous.end()) {
    auto node = previous.extract(it);
    return next.insert(std::move(node)).position->second.json;
  }
  return next.emplace(record.get(), Entry<T>{record, toJson(toValue(*record))}).first->second.json;
}

const std::string& RecordJsonCache::shape(const ShapePtr& shape) {
  return lookup(shape, shapes_, nextShapes_);
}

const std::string& RecordJsonCache::connector(const ConnectorPtr& connector) {
  return lookup(connector, connectors_, nextConnectors_);
}

// Records not looked up since the last sweep stay in the old maps and are discarded, so the cache
// holds only the records of the latest write.
void RecordJsonCache::sweep() {
  // The next write is about as large as this one: its maps start with room for it.
  shapes_ = std::move(nextShapes_);
  nextShapes_ = {};
  nextShapes_.reserve(shapes_.size());
  connectors_ = std::move(nextConnectors_);
  nextConnectors_ = {};
  nextConnectors_.reserve(connectors_.size());
}

std::string encodeDiagram(const Diagram& diagram, RecordJsonCache& cache) {
  // The record form without shapes and connectors, then those two lists from the cache.
  Diagram shell = diagram;
  shell.shapes.clear();
  shell.connectors.clear();
  const Value value = toValue(shell);
  std::string out = "{";
  bool first = true;
  for (const auto& [key, field] : value.asMap()) {
    appendKey(out, first, key);
    if (key == "shapes") {
      out += '[';
      for (std::size_t i = 0; i < diagram.shapes.size(); ++i) {
        if (i > 0) out += ',';
        out += cache.shape(diagram.shapes[i]);
      }
      out += ']';
    } else if (key == "connectors") {
      out += '[';
      for (std::size_t i = 0; i < diagram.connectors.size(); ++i) {
        if (i > 0) out += ',';
        out += cache.connector(diagram.connectors[i]);
      }
      out += ']';
    } else {
      out += toJson(field);
    }
  }
  out += '}';
  return out;
}

std::string encodeRecoveryPart(const RecoveryPart& p, RecordJsonCache& cache) {
  // Keys are written in a fixed order; the active diagram, every snapshot and every library entry
  // take their shape and connector texts from the one cache.
  std::string out = "{\"state\":{";
  bool first = true;
  appendKey(out, first, "diagram");
  out += encodeDiagram(*p.diagram, cache);
  appendKey(out, first, "filePath");
  out += optionalString(p.filePath);
  appendKey(out, first, "dirty");
  out += p.dirty ? "true" : "false";
  appendKey(out, first, "workspaceRevision");
  // Revisions are written as doubles; the reader clamps them to the range a double holds exactly.
  out += numberJson(static_cast<double>(p.workspaceRevision));
  appendKey(out, first, "savedRevision");
  out += numberJson(static_cast<double>(p.savedRevision));
  appendKey(out, first, "diagramTabs");
  out += '[';
  for (std::size_t i = 0; i < p.diagramTabs->size(); ++i) {
    if (i > 0) out += ',';
    // Each tab is written as an {"id": ...} object, one of the two forms the reader accepts.
    out += "{\"id\":" + toJson(Value((*p.diagramTabs)[i])) + "}";
  }
  out += ']';
  appendKey(out, first, "activeTabId");
  out += toJson(Value(p.activeTabId));
  appendKey(out, first, "tabSnapshots");
  out += '{';
  bool firstSnapshot = true;
  for (const auto& [id, snapshot] : *p.tabSnapshots) {
    appendKey(out, firstSnapshot, id);
    out += "{\"diagram\":" + encodeDiagram(*snapshot.diagram, cache) +
           ",\"filePath\":" + optionalString(snapshot.filePath) +
           ",\"dirty\":" + (snapshot.dirty ? "true" : "false") + "}";
  }
  out += '}';
  appendKey(out, first, "personalLibrary");
  out += '[';
  for (std::size_t i = 0; i < p.personalLibrary->size(); ++i) {
    const LibraryEntry& e = (*p.personalLibrary)[i];
    if (i > 0) out += ',';
    out += "{\"label\":" + toJson(Value(e.label)) + ",\"glyph\":" + toJson(Value(e.glyph)) + ",\"shapes\":[";
    for (std::size_t k = 0; k < e.shapes.size(); ++k) out += (k > 0 ? "," : "") + cache.shape(e.shapes[k]);
    out += "],\"connectors\":[";
    for (std::size_t k = 0; k < e.connectors.size(); ++k)
      out += (k > 0 ? "," : "") + cache.connector(e.connectors[k]);
    out += "]";
    // Assets are written only when the entry holds a non-empty pointer to them.
    if (e.assets && *e.assets) out += ",\"assets\":" + toJson(assetsValue(**e.assets));
    out += '}';
  }
  out += "]},\"version\":" + std::to_string(persistedStateVersion) + "}";
  // The sweep runs once, after every diagram and library entry, so a record shared by several of
  // them stays in the cache.
  cache.sweep();
  return out;
}

std::string encodePreferences(const Preferences& p) {
  Fields bindings;
  // Key bindings are stored even though the restore replaces them with the built-in table.
  for (const auto& [key, b] : *p.hotkeyBindings)
    bindings.emplace_back(key, Value(Fields{{"tool", b.tool}, {"label", b.label}, {"icon", b.icon}}));
  ValueList palette(p.customPalette->begin(), p.customPalette->end());
  ValueList recent;
  for (const auto& r : *p.recentShapes)
    recent.emplace_back(Fields{{"key", r.key}, {"label", r.label}, {"glyph", r.glyph}, {"source", r.source}});
  Fields sections;
  // Collapsed sections are written as a map from name to true, the only flag value the reader
  // keeps.
  for (const auto& name : *p.collapsedInspectorSections) sections.emplace_back(name, true);
  ValueList packs(p.pinnedIconPacks->begin(), p.pinnedIconPacks->end());
  // snapEnabled is written as held, but the reader derives it again from the two separate snap
  // flags.
  Fields state{
      {"hotkeyBindings", Value(std::move(bindings))},
      {"theme", Value(toString(p.theme))},
      {"uiTextScale", p.uiTextScale},
      {"canvasPaper", p.canvasPaper ? Value(*p.canvasPaper) : Value()},
      {"customPalette", Value(std::move(palette))},
      {"showDots", p.showDots},
      {"showGrid", p.showGrid},
      {"showMeasurements", p.showMeasurements},
      {"exportPrefs", toValue(p.exportPrefs)},
      {"lastStyles", Value(p.lastStyles)},
      {"lastConnectorStyle", Value(p.lastConnectorStyle)},
      {"recentShapes", Value(std::move(recent))},
      {"inspectorOpen", p.inspectorOpen},
      {"collapsedInspectorSections", Value(std::move(sections))},
      {"tipsEnabled", p.tipsEnabled},
      {"smartAnchorsGlobal", p.smartAnchorsGlobal},
      {"smartAnchorCountGlobal", p.smartAnchorCountGlobal},
      {"shapeSnapEnabled", p.shapeSnapEnabled},
      {"gridSnapEnabled", p.gridSnapEnabled},
      {"snapEnabled", p.snapEnabled},
      {"hasCompletedOnboarding", p.hasCompletedOnboarding},
      {"pinnedIconPacks", Value(std::move(packs))},
      {"tabsBarHeight", p.tabsBarHeight},
      {"rightDockOpen", p.rightDockOpen},
      {"rightDockWidth", p.rightDockWidth},
      {"tabsBarCollapsed", p.tabsBarCollapsed},
  };
  return toJson(Value(Fields{{"state", Value(std::move(state))}, {"version", persistedStateVersion}}));
}

Value parseJson(std::string_view text) {
  // The inner handler retries once with repaired text; the outer one rewrites any error, including
  // one from that retry, into a recovery message.
  try {
    try {
      return fromJsonText(text);
    } catch (const Error&) {
      // Bytes that are not UTF-8 (earlier versions could store a label cut inside a character)
      // spoil only their own character, not everything else that was stored. Checked only when
      // reading fails: a whole workspace's text is long, and nearly always well-formed.
      if (isValidUtf8(text)) throw;
      return fromJsonText(toValidUtf8(text));
    }
  } catch (const Error& e) {
    // "Not valid JSON: <parser message>" becomes the recovery message with the same detail.
    const std::string detail = e.what();
    const std::string_view lead = "Not valid JSON: ";
    throw Error("Stored recovery data is not valid JSON: " +
                (detail.starts_with(lead) ? detail.substr(lead.size()) : detail));
  }
}

} // namespace lumbra
