/*
 * Writes workspaces as YAML text, reads them back, and derives file names and dialog filters.
 * Writing validates the workspace and emits the fixed wrapper keys. It then appends each tab's
 * diagram from diagramAsWritten, which prunes unused assets and adds a graph section with its
 * hash. Reading parses YAML into values and then into a workspace or diagram. Each diagram then
 * goes to applyGraphEdits with its stored graph and hash, so hand edits to the graph section take
 * effect. The name helpers work on the last path segment and compare extensions case-insensitively
 * through asciiLower.
 */
#include "model/lumbra_file.hpp"

#include "model/ascii_text.hpp"
#include "model/diagnostics.hpp"
#include "model/error.hpp"
#include "model/graph_section.hpp"
#include "model/validation.hpp"
#include "model/validation_p.hpp"
#include "model/yaml.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace lumbra {

namespace {

// Passed as firstKeys to every YAML write below; it lists "graph" but not "graphHash".
constexpr std::array<std::string_view, 32> keyOrder = {
    "version", "activeTabId", "id",       "diagram",   "kind",   "from",       "to",          "shape",
    "anchor",  "label",       "sublabel", "icon",      "body",   "x",          "y",           "w",
    "h",       "layer",       "routing",  "waypoints", "style",  "fromMarker", "toMarker",    "graph",
    "meta",    "title",       "defaults", "tabs",      "shapes", "connectors", "annotations", "assets"};

// Both slash kinds count as separators, so "a/b\\c.png" gives "c.png"; a path ending in a
// separator gives an empty name.
std::string_view lastSegment(std::string_view path) {
  auto cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

} // namespace

// Copies the fields of toValue in their order, except that "assets" is filtered and dropped
// entirely when nothing remains. "graph" and "graphHash" always come last.
Value diagramAsWritten(const Diagram& diagram) {
  Value base = toValue(diagram);
  Fields fields;
  fields.reserve(base.asMap().size() + 2);
  for (const auto& [key, value] : base.asMap()) {
    if (key != "assets") {
      fields.emplace_back(key, value);
      continue;
    }
    // Only assets that some image shape still uses are written.
    std::unordered_set<std::string_view> used;
    // A source "asset:logo" marks the id "logo" as used; the 6 skipped bytes are the "asset:"
    // prefix.
    for (const auto& s : diagram.shapes)
      if (s->src && s->src->starts_with("asset:")) used.insert(std::string_view(*s->src).substr(6));
    Fields kept;
    for (const auto& entry : value.asMap())
      if (used.contains(entry.first)) kept.push_back(entry);
    if (!kept.empty()) fields.emplace_back("assets", std::move(kept));
  }
  Value graph = graphSection(diagram);
  // The hash is taken before the graph value is moved into the fields.
  std::string hash = graphHash(graph);
  fields.emplace_back("graph", std::move(graph));
  fields.emplace_back("graphHash", std::move(hash));
  return fields;
}

std::string serializeWorkspace(const Workspace& workspace, const ModelContext& context) {
  // Everything below writes the validated copy; a validation failure propagates before any text
  // exists.
  Workspace valid = validateWorkspace(workspace, context);
  // The wrapper's keys are few and fixed; each tab is built as values and written on its own, so
  // only one tab's values exist at a time.
  std::string out = writeYaml(Fields{{"version", "workspace-1.0"}, {"activeTabId", valid.activeTabId}},
                              {.firstKeys = keyOrder});
  out += "tabs:\n";
  std::size_t records = 0;
  for (const auto& tab : valid.tabs) records += tab.diagram->shapes.size() + tab.diagram->connectors.size();
  // For example, 10 shapes and 5 connectors reserve about 6000 bytes.
  out.reserve(out.size() + records * 400); // a record takes a few hundred bytes: grow the text once or twice
  for (const auto& tab : valid.tabs) {
    // Each tab becomes a one-item list indented by 2 under the "tabs:" line written above.
    ValueList item{Fields{{"id", tab.id}, {"diagram", diagramAsWritten(*tab.diagram)}}};
    appendYamlListItems(out, item, 2, {.firstKeys = keyOrder});
  }
  return out;
}

Workspace readWorkspaceText(std::string_view text, const ModelContext& context) {
  Value root = readYaml(text);
  if (!root.isMap()) throw Error("Not a Lumbra YAML file (expected a top-level object)");
  std::vector<detail::StoredGraph> graphs;
  // The parse consumes root and fills graphs, which is indexed in step with ws.tabs below.
  Workspace ws = detail::parseWorkspaceConsuming(std::move(root), graphs, context);
  for (std::size_t i = 0; i < ws.tabs.size(); ++i) {
    const auto& stored = graphs[i];
    // A missing graph or hash is passed as a null pointer.
    ws.tabs[i].diagram = applyGraphEdits(ws.tabs[i].diagram, stored.graph ? &*stored.graph : nullptr,
                                         stored.hash ? &*stored.hash : nullptr);
  }
  return ws;
}

DiagramPtr readDiagramText(std::string_view text, const ModelContext& context) {
  Value root = readYaml(text);
  if (!root.isMap()) throw Error("Not a Lumbra YAML file (expected a top-level object)");
  if (!root.find("version")) throw Error("Not a Lumbra YAML file (missing version)");
  DiagramPtr d = parseDiagram(root, context);
  return applyGraphEdits(d, root.find("graph"), root.find("graphHash"));
}

// "C:\\docs\\Plan.LUMBRA" is kept as "Plan.LUMBRA", "notes.yaml" becomes "notes.yaml.lumbra", and
// an empty path gives the default.
std::string proposeSaveName(std::string_view currentPath) {
  std::string_view name = lastSegment(currentPath);
  if (name.empty()) return "untitled.lumbra";
  std::string low = asciiLower(name);
  if (low.ends_with(".lumbra") || low.ends_with(".lumbra.yaml") || low.ends_with(".lumbra.yml"))
    return std::string(name);
  return std::string(name) + ".lumbra";
}

std::string workspaceNameForImage(std::string_view imagePath) {
  std::string name(lastSegment(imagePath));
  std::string low = asciiLower(name);
  // Both suffixes are four bytes long, so "shots/Flow.PNG" gives "Flow.lumbra"; "x.jpg" gives
  // "x.jpg.lumbra".
  if (low.ends_with(".png") || low.ends_with(".svg")) name.resize(name.size() - 4);
  return name + ".lumbra";
}

// For example, " a:b  c.. " loses ':', collapses to " ab c.. ", trims to "ab c.." and ends as "ab
// c".
std::string sanitizeFileStem(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass through, so UTF-8 letters survive.
    if (u < 0x20 || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) continue;
    kept += c;
  }
  // Collapse white space runs (space, tab, line breaks were removed above as control characters).
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (kept[i] == ' ') {
      if (out.empty() || out.back() != ' ') out += ' ';
    } else if (kept.compare(i, 2, "\xC2\xA0") == 0) { // no-break space counts as white space
      if (out.empty() || out.back() != ' ') out += ' ';
      ++i;
    } else {
      out += kept[i];
    }
  }
  auto first = out.find_first_not_of(' ');
  // This branch covers an empty or all-space result.
  if (first == std::string::npos) return "untitled";
  out = out.substr(first, out.find_last_not_of(' ') - first + 1);
  while (!out.empty() && out.back() == '.') out.pop_back();
  return out.empty() ? "untitled" : out;
}

std::string exportFileName(std::string_view title, std::string_view extension) {
  // Only one leading dot is removed, so ("Q3 plan", ".png") gives "Q3 plan.png".
  if (extension.starts_with('.')) extension.remove_prefix(1);
  return sanitizeFileStem(title) + "." + std::string(extension);
}

std::vector<std::string> FileFilter::extensions() const {
  std::vector<std::string> out;
  // Duplicates across MIME types are kept.
  for (const auto& a : accept) out.insert(out.end(), a.extensions.begin(), a.extensions.end());
  return out;
}

std::vector<FileFilter> openFileFilters() {
  return {{"Lumbra diagram", {{"application/x-yaml", {".lumbra", ".lumbra.yaml", ".yaml", ".yml"}}}},
          {"Image exported from Lumbra (with embedded diagram)",
           {{"image/png", {".png"}}, {"image/svg+xml", {".svg"}}}}};
}

std::vector<FileFilter> saveFileFilters() {
  return {{"Lumbra diagram", {{"application/x-yaml", {".lumbra"}}}}};
}

std::optional<DiagramImageKind> diagramImageKind(std::string_view fileName, std::string_view mimeType) {
  const std::string low = asciiLower(fileName);
  // The name or the MIME type alone is enough, and PNG is tested first: "a.svg" with "image/png"
  // counts as png.
  if (low.ends_with(".png") || mimeType == "image/png") return DiagramImageKind::png;
  if (low.ends_with(".svg") || mimeType == "image/svg+xml") return DiagramImageKind::svg;
  return std::nullopt;
}

} // namespace lumbra
