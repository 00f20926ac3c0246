/*
 * Builds the editor's start state and the helpers around it: shared empty lists and the built-in
 * tool table, the unsaved-changes test, the gathering of tabs into a `Workspace` for saving, the
 * fit-to-content view, sanitisers for preferences, and filters for visible ids and shapes. The
 * shared empties and the tool table are function-local statics, so every state built from them
 * points at the same objects and identity comparisons see them as unchanged. `collectWorkspace`
 * needs a snapshot for every inactive tab and throws otherwise. `VisibleShapesSelector` remembers
 * its last input and result so that repeated calls with the same shapes and mode return the same
 * pointer.
 */
#include "editor/state.hpp"

#include "geometry/primitives.hpp"
#include "model/ascii_text.hpp"
#include "model/error.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

namespace lumbra {

namespace {

// The cast to unsigned char keeps bytes above 127 out of the negative range, which `std::isxdigit`
// does not accept.
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Null, a non-number, NaN and either infinity all give nullopt, so callers can take the default on
// any of them.
std::optional<double> finiteNumber(const Value* v) {
  if (v == nullptr || !v->isNumber() || !std::isfinite(v->asNumber())) return std::nullopt;
  return v->asNumber();
}

// The match is exact and case-sensitive, and it returns its own copy of the allowed string.
template <std::size_t N>
std::optional<std::string> oneOf(const Value* v, const std::array<std::string_view, N>& allowed) {
  if (v == nullptr || !v->isString()) return std::nullopt;
  for (auto a : allowed)
    if (v->asString() == a) return std::string(a);
  return std::nullopt;
}

} // namespace

const StringList& emptyStringList() {
  // Built once on the first call; every later call returns this same pointer.
  static const StringList empty = std::make_shared<const std::vector<std::string>>();
  return empty;
}

const HistoryList& emptyHistory() {
  static const HistoryList empty = std::make_shared<const std::vector<HistoryEntry>>();
  return empty;
}

const HotkeyBindings& defaultHotkeyBindings() {
  // Keys are the keys that select a tool; "9" and "f" pick different tools but share the "pen"
  // icon.
  static const HotkeyBindings table =
      std::make_shared<const std::map<std::string, HotkeyBinding>>(std::map<std::string, HotkeyBinding>{
          {"1", {"select", "Select", "cursor"}},
          {"2", {"rect", "Rectangle", "rect"}},
          {"3", {"ellipse", "Ellipse", "ellipse"}},
          {"4", {"diamond", "Diamond", "diamond"}},
          {"5", {"arrow", "Arrow", "arrow"}},
          {"6", {"line", "Line", "line"}},
          {"7", {"text", "Text", "text"}},
          {"8", {"container", "Container", "container"}},
          {"9", {"pen", "Freehand pen", "pen"}},
          {"f", {"freeform", "Freeform shape", "pen"}},
          {"l", {"laser", "Laser pointer", "laser"}},
          {"t", {"table", "Table", "table"}},
          {"n", {"note", "Sticky note", "note"}},
      });
  return table;
}

EditorState initialState(std::optional<ScreenSize> screen) {
  EditorState s;
  s.diagram = emptyDiagram();
  s.workspaceId = newId("workspace");
  const std::string tab = newId("tab");
  // The new tab is the active one, so its content lives in `diagram` and the snapshot map starts
  // empty.
  s.diagramTabs = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{tab});
  s.activeTabId = tab;
  s.tabSnapshots = std::make_shared<const std::map<std::string, TabSnapshot>>();
  s.tabHistories = std::make_shared<const std::map<std::string, TabHistory>>();
  s.past = emptyHistory();
  s.future = emptyHistory();
  s.selectedIds = emptyStringList();
  s.prefs.hotkeyBindings = defaultHotkeyBindings();
  s.prefs.customPalette = emptyStringList();
  s.prefs.recentShapes = std::make_shared<const std::vector<RecentEntry>>();
  s.prefs.collapsedInspectorSections = emptyStringList();
  s.prefs.pinnedIconPacks = emptyStringList();
  s.personalLibrary = std::make_shared<const std::vector<LibraryEntry>>();
  // For example, a 1024×600 screen has a smaller side of 600, so the panel starts closed; with no
  // screen given it stays open.
  if (screen && std::min(screen->width, screen->height) < 640) s.libraryPanelOpen = false;
  return s;
}

bool hasUnsavedChanges(const EditorState& state) {
  // Differing revisions cover the workspace, `dirty` covers the active tab, and the loop covers
  // inactive tabs.
  if (state.workspaceRevision != state.savedRevision || state.dirty) return true;
  for (const auto& [id, snapshot] : *state.tabSnapshots)
    if (snapshot.dirty) return true;
  return false;
}

Workspace collectWorkspace(const EditorState& state) {
  Workspace out;
  out.activeTabId = state.exportReturnTabId.value_or(state.activeTabId);
  out.tabs.reserve(state.diagramTabs->size());
  for (const auto& id : *state.diagramTabs) {
    // The active tab always takes the live diagram, even when a stale snapshot for it exists.
    if (id == state.activeTabId) {
      out.tabs.push_back(Tab{id, state.diagram});
      continue;
    }
    const auto snapshot = state.tabSnapshots->find(id);
    if (snapshot == state.tabSnapshots->end())
      throw Error("Tab " + id +
                  " has no recovery data. Open your last saved .lumbra file or close this missing tab before "
                  "saving.");
    out.tabs.push_back(Tab{id, snapshot->second.diagram});
  }
  return out;
}

ViewFrame contentFrame(const Diagram& diagram, double viewWidth, double viewHeight) {
  // Shapes only: connectors and rotation do not take part in what the view frames.
  const std::optional<Box> box = shapesBounds(diagram.shapes);
  // With no shapes this is zoom 1 and pan at the origin.
  if (!box) return {};
  // A zero-size box fits at any zoom: the ratio is unbounded and the clamp takes the top.
  const auto ratio = [](double room, double size) { return size > 0 ? room / size : INFINITY; };
  // Subtracting 160 leaves 80 clear on each side. For example, a 1000×800 view and a 420×320 box
  // give min(840/420, 640/320) = 2. A view narrower than 160 gives a negative ratio, which the
  // clamp lifts to 0.1.
  double zoom = std::min(ratio(viewWidth - 160, box->w), ratio(viewHeight - 160, box->h));
  // A NaN would pass straight through `std::clamp`, so it is replaced with 1 first.
  if (std::isnan(zoom)) zoom = 1;
  zoom = std::clamp(zoom, 0.1, 4.0);
  const Point centre = centreOf(*box);
  // From screen = diagram × zoom + pan, this pan puts the box centre at the view centre.
  return {zoom, Point{viewWidth / 2 - centre.x * zoom, viewHeight / 2 - centre.y * zoom}};
}

double sanitizeUiTextScale(double scale) {
  if (!std::isfinite(scale) || scale <= 0) return 1;
  static constexpr std::array<double, 4> steps{1, 1.15, 1.3, 1.5};
  double best = steps[0];
  // The strict `<` keeps the earlier step on a tie. For example, 1.2 is 0.05 from 1.15 and 0.1
  // from 1.3, so it becomes 1.15.
  for (double step : steps)
    if (std::abs(step - scale) < std::abs(best - scale)) best = step;
  return best;
}

std::vector<std::string> sanitizeCustomPalette(const std::vector<std::string>& colours) {
  std::vector<std::string> out;
  for (const auto& raw : colours) {
    std::string c = asciiLower(trimAsciiSpace(raw));
    // A lone "#" passes the empty hex check and is then dropped by the size test below.
    if (c.empty() || c[0] != '#' || !std::all_of(c.begin() + 1, c.end(), isHex)) continue;
    // For example, "#AbC" is lower-cased to "#abc" and expanded to "#aabbcc".
    if (c.size() == 4) c = std::string{'#', c[1], c[1], c[2], c[2], c[3], c[3]};
    if (c.size() != 7) continue;
    // Duplicates are found after expansion, so "#fff" and "#FFFFFF" keep only the first one.
    if (std::find(out.begin(), out.end(), c) != out.end()) continue;
    out.push_back(std::move(c));
    // The cap counts kept colours, not input entries.
    if (out.size() == 20) break;
  }
  return out;
}

ExportPrefs mergeExportPrefs(const ExportPrefs& base, const Value& patch) {
  // Merge first (a patch field replaces the current one), then test every field; a field that
  // fails takes the default.
  const ExportPrefs d;
  ExportPrefs out;
  // A key present in `patch` wins even when its value is invalid. In that case the field falls to
  // the default, not to `base`.
  const auto field = [&](std::string_view key, Value current) {
    const Value* v = patch.find(key);
    return v != nullptr ? *v : current;
  };
  const Value scale = field("scale", base.scale);
  out.scale = finiteNumber(&scale) ? std::clamp(scale.asNumber(), 0.1, 16.0) : d.scale;
  const Value padding = field("padding", base.padding);
  // The value is clamped first and then rounded. For example, 12.6 becomes 13 and -5 becomes 0.
  out.padding = finiteNumber(&padding) ? std::round(std::clamp(padding.asNumber(), 0.0, 400.0)) : d.padding;
  const Value background = field("background", base.background);
  out.background =
      oneOf(&background, std::array<std::string_view, 4>{"paper", "transparent", "white", "custom"})
          .value_or(d.background);
  const Value custom = field("customColor", base.customColor);
  // Only emptiness after trimming is tested. A whitespace-only value takes the default, and any
  // other text is kept trimmed but otherwise unchecked.
  out.customColor = custom.isString() && !trimAsciiSpace(custom.asString()).empty()
                        ? std::string(trimAsciiSpace(custom.asString()))
                        : d.customColor;
  const Value fonts = field("embedFonts", base.embedFonts);
  out.embedFonts = fonts.isBool() ? fonts.asBool() : d.embedFonts;
  const Value format = field("format", base.format);
  out.format = oneOf(&format, std::array<std::string_view, 6>{"png", "jpg", "webp", "svg", "pdf", "gif"})
                   .value_or(d.format);
  const Value quality = field("quality", base.quality);
  out.quality = finiteNumber(&quality) ? std::clamp(quality.asNumber(), 0.5, 1.0) : d.quality;
  const Value theme = field("theme", base.theme);
  out.theme = oneOf(&theme, std::array<std::string_view, 3>{"current", "light", "dark"}).value_or(d.theme);
  const Value source = field("embedSource", base.embedSource);
  out.embedSource = source.isBool() ? source.asBool() : d.embedSource;
  return out;
}

Value toValue(const ExportPrefs& p) {
  return Value(Fields{{"scale", p.scale},
                      {"padding", p.padding},
                      {"background", p.background},
                      {"customColor", p.customColor},
                      {"embedFonts", p.embedFonts},
                      {"format", p.format},
                      {"quality", p.quality},
                      {"theme", p.theme},
                      {"embedSource", p.embedSource}});
}

std::vector<std::string> keepVisibleIds(const Diagram& diagram, const std::vector<std::string>& ids,
                                        LayerMode mode) {
  // Returning early avoids building the visible set when there is nothing to filter.
  if (ids.empty()) return {};
  const IdSet visible = visibleIds(diagram, mode);
  std::vector<std::string> out;
  for (const auto& id : ids)
    if (visible.contains(id)) out.push_back(id);
  return out;
}

std::shared_ptr<const std::vector<ShapePtr>> VisibleShapesSelector::operator()(const DiagramPtr& diagram,
                                                                               LayerMode mode) {
  // `diagram` must be non-null. When the shapes list and mode match the last call, the cached
  // pointer is returned unchanged, so consumers comparing by identity see no change.
  if (result_ && mode_ == mode && source_ == diagram->shapes) return result_;
  std::vector<ShapePtr> out;
  // Both shows every layer, so the whole list is copied without per-shape tests.
  if (mode == LayerMode::Both) {
    out = diagram->shapes.toVector();
  } else {
    for (const auto& s : diagram->shapes)
      if (layerVisible(s->layer, mode)) out.push_back(s);
  }
  // The input is recorded only after the new result is built, so the cache always describes
  // `result_`.
  source_ = diagram->shapes;
  mode_ = mode;
  result_ = std::make_shared<const std::vector<ShapePtr>>(std::move(out));
  return result_;
}

} // namespace lumbra
