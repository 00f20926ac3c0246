/*
 * Gives the document model its file vocabulary and whole-value helpers. Each enumeration maps to
 * and from its file name through a string table indexed by enumerator position. Open-ended string
 * sets, such as label positions, presets and notation, device and module types, are only checked
 * for membership. sameContent compares diagrams and workspaces by value but skips records whose
 * pointers already match. emptyDiagram and newId build fresh documents and ids; ids come from a
 * per-thread random engine, with an atomic counter as fallback.
 */
#include "model/document.hpp"

#include <algorithm>
#include <atomic>
#include <random>
#include <string_view>

namespace lumbra {

namespace {

// The table index is the enumerator value, and the first match wins. For example, "diamond" sits
// at index 2 of shapeKindNames and becomes ShapeKind::Diamond. An unknown or differently cased
// name gives nullopt.
template <class E, std::size_t N>
std::optional<E> lookup(const std::array<std::string_view, N>& names, std::string_view s) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == s) return static_cast<E>(i);
  return std::nullopt;
}

// The order must match the ShapeKind enumerators exactly, because both lookup and toString index
// this table by position.
constexpr std::array<std::string_view, 14> shapeKindNames = {
    "rect", "ellipse", "diamond", "polygon", "service", "group",    "container",
    "note", "text",    "image",   "freehand", "icon",   "table", "rack"};
constexpr std::array<std::string_view, 2> layerNames = {"blueprint", "notes"};
constexpr std::array<std::string_view, 3> layerModeNames = {"both", "blueprint", "notes"};
constexpr std::array<std::string_view, 2> themeNames = {"dark", "light"};
constexpr std::array<std::string_view, 3> strokeStyleNames = {"solid", "dashed", "dotted"};
constexpr std::array<std::string_view, 3> textAlignNames = {"left", "center", "right"};
constexpr std::array<std::string_view, 3> routingNames = {"straight", "curved", "orthogonal"};
constexpr std::array<std::string_view, 9> markerNames = {
    "none", "arrow", "triangle", "dot", "circle", "diamond", "hollow-triangle", "hollow-diamond", "slash"};

// Only membership is tested in this and the following vocabularies, so their order carries no
// meaning.
constexpr std::array<std::string_view, 18> labelPositions = {
    "center",           "below",           "above",       "left",         "right",
    "right-of-icon",    "top-left",        "top-right",   "bottom-left",  "bottom-right",
    "inside-top",       "inside-bottom",   "inside-left", "inside-right", "outside-top-left",
    "outside-top-right", "outside-bottom-left", "outside-bottom-right"};

constexpr std::array<std::string_view, 17> polygonPresets = {
    "cloud",     "callout",     "semicircle", "right-triangle", "parallelogram", "trapezoid",
    "capsule",   "heart",       "cross",      "chevron",        "right-arrow",   "left-arrow",
    "double-arrow", "teardrop", "quarter-circle", "up-arrow",    "down-arrow"};

// Names are stored without their "uml-" prefix; isNotationType strips it before searching. These
// three tables hold 41 + 32 + 31 = 104 types.
constexpr std::array<std::string_view, 41> umlTypes = {
    "class", "interface", "object", "enumeration", "datatype", "actor", "use-case", "component",
    "package", "node", "artifact", "note", "state", "action", "initial", "final", "flow-final",
    "decision", "fork", "join", "history", "deep-history", "lifeline", "activation", "fragment", "port",
    "provided-interface", "required-interface", "input-pin", "output-pin", "send-signal", "accept-signal",
    "accept-time", "entry-point", "exit-point", "junction", "terminate", "destruction", "interaction-use",
    "swimlane", "timing"};
constexpr std::array<std::string_view, 32> bpmnTypes = {
    "start", "intermediate", "end", "boundary", "task", "subprocess", "call-activity", "transaction",
    "exclusive", "inclusive", "parallel", "complex", "event-gateway", "pool", "lane", "data-object",
    "data-store", "message", "annotation", "group", "ad-hoc-subprocess", "data-input", "data-output",
    "event-exclusive-start", "event-parallel-start", "receive-start", "choreography-task",
    "sub-choreography", "call-choreography", "conversation", "sub-conversation", "call-conversation"};
constexpr std::array<std::string_view, 31> flowTypes = {
    "process", "decision", "terminator", "data", "database", "document", "multi-document",
    "predefined-process", "preparation", "manual-input", "manual-operation", "delay", "display",
    "connector", "off-page-connector", "annotation", "card", "internal-storage", "loop-limit", "extract",
    "merge", "collate", "sort", "or", "summing-junction", "punched-tape", "stored-data",
    "direct-access-storage", "alternate-process", "sequential-access-storage", "magnetic-disk"};

constexpr std::array<std::string_view, 40> deviceTypes = {
    "switch", "chassis-switch", "router", "firewall", "load-balancer", "wireless-controller", "patch-panel",
    "fiber-panel", "cable-manager", "console-server", "kvm", "san-switch", "server", "gpu-server",
    "blade-chassis", "multi-node", "rack-pc", "storage-array", "storage-node", "disk-shelf", "nas",
    "tape-library", "ups", "battery-pack", "pdu", "ats", "blank", "vented-panel", "brush-panel", "shelf",
    "drawer", "kvm-console", "fan-tray", "environment-monitor", "pbx", "av", "nvr", "time-server", "hsm",
    "custom"};
constexpr std::array<std::string_view, 13> moduleTypes = {
    "supervisor", "card-rj45-48", "card-rj45-24", "card-sfp-48", "card-sfp-24", "card-qsfp-32",
    "card-qsfp-16", "card-qsfp-8", "blade", "node", "controller", "item", "blank"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view s) {
  return std::find(names.begin(), names.end(), s) != names.end();
}

// Lists must have the same length. Two entries match when they are the same pointer (including
// both null) or when both are non-null with equal records, so shared records skip the
// field-by-field compare.
template <class T>
bool samePointees(const RecordList<T>& a, const RecordList<T>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const auto& x, const auto& y) { return x == y || (x && y && *x == *y); });
}

} // namespace

// Each toString indexes its table directly, so it expects a declared enumerator of that type.
std::string_view toString(ShapeKind k) { return shapeKindNames[static_cast<std::size_t>(k)]; }
std::string_view toString(Layer l) { return layerNames[static_cast<std::size_t>(l)]; }
std::string_view toString(StrokeStyle s) { return strokeStyleNames[static_cast<std::size_t>(s)]; }
std::string_view toString(TextAlign a) { return textAlignNames[static_cast<std::size_t>(a)]; }
std::string_view toString(Routing r) { return routingNames[static_cast<std::size_t>(r)]; }
std::string_view toString(Marker m) { return markerNames[static_cast<std::size_t>(m)]; }
std::string_view toString(LayerMode m) { return layerModeNames[static_cast<std::size_t>(m)]; }
std::string_view toString(Theme t) { return themeNames[static_cast<std::size_t>(t)]; }

std::optional<ShapeKind> parseShapeKind(std::string_view s) { return lookup<ShapeKind>(shapeKindNames, s); }
std::optional<Layer> parseLayer(std::string_view s) { return lookup<Layer>(layerNames, s); }
std::optional<StrokeStyle> parseStrokeStyle(std::string_view s) { return lookup<StrokeStyle>(strokeStyleNames, s); }
std::optional<TextAlign> parseTextAlign(std::string_view s) { return lookup<TextAlign>(textAlignNames, s); }
std::optional<Routing> parseRouting(std::string_view s) { return lookup<Routing>(routingNames, s); }
std::optional<Marker> parseMarker(std::string_view s) { return lookup<Marker>(markerNames, s); }
std::optional<LayerMode> parseLayerMode(std::string_view s) { return lookup<LayerMode>(layerModeNames, s); }
std::optional<Theme> parseTheme(std::string_view s) { return lookup<Theme>(themeNames, s); }

bool isLabelPosition(std::string_view s) { return contains(labelPositions, s); }
bool isPolygonPreset(std::string_view s) { return contains(polygonPresets, s); }
bool isDeviceType(std::string_view s) { return contains(deviceTypes, s); }
bool isModuleType(std::string_view s) { return contains(moduleTypes, s); }

// For example, "bpmn-task" leaves "task", which is in bpmnTypes, so the result is true. A bare
// "uml-" leaves an empty name and gives false, as does any name without one of the three prefixes.
bool isNotationType(std::string_view s) {
  auto rest = [&](std::string_view prefix) { return s.substr(prefix.size()); };
  if (s.starts_with("uml-")) return contains(umlTypes, rest("uml-"));
  if (s.starts_with("bpmn-")) return contains(bpmnTypes, rest("bpmn-"));
  if (s.starts_with("flow-")) return contains(flowTypes, rest("flow-"));
  return false;
}

// Meta and extra are compared by value, and record lists through samePointees. ValidationMark
// always compares equal, so validation state never makes content differ.
bool sameContent(const Diagram& a, const Diagram& b) {
  if (!(a.meta == b.meta) || !(a.extra == b.extra)) return false;
  if (!samePointees(a.shapes, b.shapes) || !samePointees(a.connectors, b.connectors) ||
      !samePointees(a.annotations, b.annotations))
    return false;
  // Absent on both sides counts as equal. Otherwise the same map pointer, or equal maps, match.
  if (a.assets.has_value() != b.assets.has_value()) return false;
  return !a.assets || *a.assets == *b.assets || **a.assets == **b.assets;
}

bool sameContent(const Workspace& a, const Workspace& b) {
  // Tabs are compared in order, so the same tabs reordered count as different content.
  if (a.activeTabId != b.activeTabId || a.tabs.size() != b.tabs.size()) return false;
  for (std::size_t i = 0; i < a.tabs.size(); ++i) {
    const auto& ta = a.tabs[i];
    const auto& tb = b.tabs[i];
    if (ta.id != tb.id) return false;
    // Identical diagram pointers need no deep comparison, so unchanged tabs cost one pointer test.
    if (ta.diagram != tb.diagram && !sameContent(*ta.diagram, *tb.diagram)) return false;
  }
  return true;
}

DiagramPtr emptyDiagram() {
  auto d = std::make_shared<Diagram>();
  d->meta.title = "untitled";
  // Sets fidelity 1 and leaves cornerRadius absent.
  d->meta.defaults = Defaults{.fidelity = 1.0, .cornerRadius = std::nullopt, .extra = {}};
  return d;
}

namespace {

// Random suffixes come from the system's entropy source; if that is unavailable the process-wide
// counter keeps ids unique within the run.
std::optional<std::uint32_t> randomWord() {
  // The device and engine are created once per thread, and the engine is seeded from two 32-bit
  // draws combined into 64 bits. If their initialisation throws, it is retried on the next call.
  try {
    static thread_local std::random_device device;
    static thread_local std::mt19937_64 engine{(static_cast<std::uint64_t>(device()) << 32) ^ device()};
    // Takes the upper 32 bits of the 64-bit output.
    return static_cast<std::uint32_t>(engine() >> 32);
  } catch (...) {
    return std::nullopt;
  }
}

// Digits are prepended, so the most significant digit comes first. For example, 37 gives 1 (37 %
// 36), then 1, which yields "11". The do-while makes 0 give "0".
std::string base36(std::uint64_t n) {
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  do {
    out.insert(out.begin(), digits[n % 36]);
    n /= 36;
  } while (n);
  return out;
}

} // namespace

// Each id is the prefix, a hyphen and a suffix, with no uniqueness check against existing ids.
std::string newId(std::string_view prefix) {
  std::string id(prefix);
  id += '-';
  if (auto word = randomWord()) {
    static constexpr char hex[] = "0123456789abcdef";
    // The loop emits 8 hex digits, high nibble first, zero-padded. For example, word 0x1a with
    // prefix "s" gives "s-0000001a".
    for (int shift = 28; shift >= 0; shift -= 4) id += hex[(*word >> shift) & 15];
  } else {
    // The counter is shared by all threads and pre-incremented, so the first fallback suffix is
    // "1" and the suffix length varies, e.g. "s-1" or "s-a".
    static std::atomic<std::uint64_t> counter{0};
    id += base36(++counter);
  }
  return id;
}

} // namespace lumbra
