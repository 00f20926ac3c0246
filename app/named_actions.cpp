/*
 * Turns a page's call by name, with its JSON arguments, into a store action, and checks every
 * argument on the way. The constructor fills one table with a builder lambda per action name. Each
 * lambda reads its fields through the `args` readers, which throw an `Error` naming the field and
 * the kind of value wanted. `build` looks up the name and rethrows any builder `Error` with the
 * action name in front, so the page learns which call and which field were wrong. The `plain`,
 * `withFlag` and `index` helpers cover the common argument shapes.
 */
#include "app/named_actions.hpp"

#include "model/error.hpp"
#include "model/value.hpp"

#include <cmath>

namespace lumbra {

using nlohmann::json;

namespace args {

namespace {
// Returns a static null when the arguments are not an object or lack the name, so a missing field
// and an explicit null fail the same type check in every reader. The reference stays valid after
// return.
const json& field(const json& args, std::string_view name) {
  static const json missing;
  if (!args.is_object()) return missing;
  auto found = args.find(std::string(name));
  return found == args.end() ? missing : *found;
}
// For example, name "zoom" and wanted "a finite number" give: The field "zoom" must be a finite
// number.
[[noreturn]] void fail(std::string_view name, std::string_view wanted) {
  throw Error("The field \"" + std::string(name) + "\" must be " + std::string(wanted) + ".");
}
} // namespace

std::string text(const json& a, std::string_view name) {
  const json& v = field(a, name);
  if (!v.is_string()) fail(name, "a text");
  return v.get<std::string>();
}

double number(const json& a, std::string_view name) {
  const json& v = field(a, name);
  // Accepts integers and floats alike. The finiteness check also rejects NaN and infinities, which
  // a JSON value built in code can hold.
  if (!v.is_number() || !std::isfinite(v.get<double>())) fail(name, "a finite number");
  return v.get<double>();
}

bool flag(const json& a, std::string_view name) {
  const json& v = field(a, name);
  if (!v.is_boolean()) fail(name, "true or false");
  return v.get<bool>();
}

std::vector<std::string> texts(const json& a, std::string_view name) {
  const json& v = field(a, name);
  // One non-text item rejects the whole list. An empty array gives an empty vector.
  if (!v.is_array()) fail(name, "a list of texts");
  std::vector<std::string> out;
  for (const json& item : v) {
    if (!item.is_string()) fail(name, "a list of texts");
    out.push_back(item.get<std::string>());
  }
  return out;
}

Fields patch(const json& a, std::string_view name) {
  const json& v = field(a, name);
  if (!v.is_object()) fail(name, "an object of fields");
  // Round-trips the object through its JSON text into the model's `Value`, so the patch follows
  // `fromJsonText`'s reading rules; `asMap` then yields the field map.
  Value value = fromJsonText(v.dump());
  return value.asMap();
}

} // namespace args

namespace {

// Accepts only whole numbers from 0 to 1e9: 2.0 gives 2, while 2.5 or -1 throws. The upper bound
// keeps the cast to `size_t` in range.
std::size_t index(const json& a, std::string_view name) {
  const double v = args::number(a, name);
  if (v < 0 || v > 1e9 || v != std::floor(v)) throw Error("The field \"" + std::string(name) + "\" must be a list position.");
  return static_cast<std::size_t>(v);
}

// Builds an action that has no fields and never reads the arguments, so extra or missing arguments
// are not an error.
template <class A>
ActionBuilder plain() {
  return [](const json&) -> Action { return A{}; };
}

// Requires a boolean "value" field, e.g. {"value": true}. Any other type or a missing field
// throws.
template <class A>
ActionBuilder withFlag() {
  return [](const json& a) -> Action { return A{args::flag(a, "value")}; };
}

} // namespace

// `add` assigns into the map, so a later `add` with the same name replaces the builder registered
// here.
NamedActions::NamedActions() {
  using namespace action;
  // History
  add("undo", plain<Undo>());
  add("redo", plain<Redo>());
  add("commitHistory", plain<CommitHistory>());
  add("cancelHistory", plain<CancelHistory>());
  // Tabs
  add("openNewDiagramTab", plain<OpenNewDiagramTab>());
  add("switchDiagramTab", [](const json& a) -> Action { return SwitchDiagramTab{args::text(a, "tabId")}; });
  add("duplicateDiagramTab", [](const json& a) -> Action { return DuplicateDiagramTab{args::text(a, "tabId")}; });
  add("closeDiagramTab", [](const json& a) -> Action { return CloseDiagramTab{args::text(a, "tabId")}; });
  add("renameDiagramTab",
      [](const json& a) -> Action { return RenameDiagramTab{args::text(a, "tabId"), args::text(a, "name")}; });
  add("reorderDiagramTab",
      [](const json& a) -> Action { return ReorderDiagramTab{index(a, "fromIndex"), index(a, "toIndex")}; });
  add("setTitle", [](const json& a) -> Action { return SetTitle{args::text(a, "title")}; });
  // View
  add("setZoom", [](const json& a) -> Action { return SetZoom{args::number(a, "zoom")}; });
  // "factor" is required, while "anchor" is optional. When present, "anchor" must be an object
  // with finite "x" and "y", or the builder throws.
  add("zoomBy", [](const json& a) -> Action {
    ZoomBy z{args::number(a, "factor"), std::nullopt};
    if (a.contains("anchor")) z.anchor = Point{args::number(a["anchor"], "x"), args::number(a["anchor"], "y")};
    return z;
  });
  add("setPan", [](const json& a) -> Action { return SetPan{{args::number(a, "x"), args::number(a, "y")}}; });
  add("panBy", [](const json& a) -> Action { return PanBy{args::number(a, "dx"), args::number(a, "dy")}; });
  add("fitToContent", [](const json& a) -> Action {
    return FitToContent{args::number(a, "viewWidth"), args::number(a, "viewHeight")};
  });
  add("resetView", plain<ResetView>());
  // Selection
  add("setSelected", [](const json& a) -> Action { return SetSelected{args::texts(a, "ids")}; });
  // Layers
  add("setLayerMode", [](const json& a) -> Action {
    // An unknown mode text gives an empty optional, which becomes an `Error` listing the accepted
    // values.
    const auto mode = parseLayerMode(args::text(a, "mode"));
    if (!mode) throw Error("The field \"mode\" must be \"both\", \"blueprint\" or \"notes\".");
    return SetLayerMode{*mode};
  });
  add("setActiveLayer", [](const json& a) -> Action {
    const auto layer = parseLayer(args::text(a, "layer"));
    if (!layer) throw Error("The field \"layer\" must be \"blueprint\" or \"notes\".");
    return SetActiveLayer{*layer};
  });
  add("toggleActiveLayer", plain<ToggleActiveLayer>());
  // Tools
  add("setActiveTool", [](const json& a) -> Action { return SetActiveTool{args::text(a, "key")}; });
  add("toggleLock", plain<ToggleLock>());
  // Preferences
  add("setTheme", [](const json& a) -> Action {
    // The match is exact and case sensitive: "Dark" is rejected.
    const std::string t = args::text(a, "theme");
    if (t != "dark" && t != "light") throw Error("The field \"theme\" must be \"dark\" or \"light\".");
    return SetTheme{t == "light" ? Theme::Light : Theme::Dark};
  });
  add("toggleTheme", plain<ToggleTheme>());
  add("setUiTextScale", [](const json& a) -> Action { return SetUiTextScale{args::number(a, "scale")}; });
  add("setShowDots", withFlag<SetShowDots>());
  add("setShowGrid", withFlag<SetShowGrid>());
  add("setShowMeasurements", withFlag<SetShowMeasurements>());
  add("setTipsEnabled", withFlag<SetTipsEnabled>());
  add("setSmartAnchorsGlobal", withFlag<SetSmartAnchorsGlobal>());
  add("setSmartAnchorCountGlobal",
      [](const json& a) -> Action { return SetSmartAnchorCountGlobal{args::number(a, "count")}; });
  add("setSnapEnabled", withFlag<SetSnapEnabled>());
  add("toggleSnapEnabled", plain<ToggleSnapEnabled>());
  add("setShapeSnapEnabled", withFlag<SetShapeSnapEnabled>());
  add("setGridSnapEnabled", withFlag<SetGridSnapEnabled>());
  add("setHasCompletedOnboarding", withFlag<SetHasCompletedOnboarding>());
  add("setTabsBarHeight", [](const json& a) -> Action { return SetTabsBarHeight{args::number(a, "height")}; });
  add("toggleTabsBarCollapsed", plain<ToggleTabsBarCollapsed>());
  add("setRightDockOpen", withFlag<SetRightDockOpen>());
  add("setRightDockWidth", [](const json& a) -> Action { return SetRightDockWidth{args::number(a, "width")}; });
  // Panels
  add("toggleCmdk", plain<ToggleCmdk>());
  add("setCmdkOpen", withFlag<SetCmdkOpen>());
  add("setImportDialogOpen", withFlag<SetImportDialogOpen>());
  add("setActiveTipKey", [](const json& a) -> Action {
    // An explicit null key clears the tip. A missing key falls through to `args::text` and throws.
    if (a.is_object() && a.contains("key") && a["key"].is_null()) return SetActiveTipKey{std::nullopt};
    return SetActiveTipKey{args::text(a, "key")};
  });
  add("closeAllOverlays", plain<CloseAllOverlays>());
  add("toggleInspector", plain<ToggleInspector>());
  add("setInspectorOpen", withFlag<SetInspectorOpen>());
  add("toggleInspectorSection",
      [](const json& a) -> Action { return ToggleInspectorSection{args::text(a, "name")}; });
  add("toggleFind", plain<ToggleFind>());
  add("setFindOpen", withFlag<SetFindOpen>());
  // Editing: the inspector's changes, each one undo step for the whole selection
  add("updateSelection", [](const json& a) -> Action { return UpdateSelection{args::patch(a, "patch")}; });
  add("updateShape", [](const json& a) -> Action { return UpdateShape{args::text(a, "id"), args::patch(a, "patch")}; });
  add("updateConnector",
      [](const json& a) -> Action { return UpdateConnector{args::text(a, "id"), args::patch(a, "patch")}; });
  add("deleteSelection", plain<DeleteSelection>());
  add("duplicateSelection", plain<DuplicateSelection>());
  add("groupSelection", plain<GroupSelection>());
  add("ungroupSelection", plain<UngroupSelection>());
  add("bringToFront", plain<BringToFront>());
  add("sendToBack", plain<SendToBack>());
  add("bringForward", plain<BringForward>());
  add("sendBackward", plain<SendBackward>());
  add("flipSelection", [](const json& a) -> Action {
    const std::string axis = args::text(a, "axis");
    if (axis != "horizontal" && axis != "vertical")
      throw Error("The field \"axis\" must be \"horizontal\" or \"vertical\".");
    return FlipSelection{axis == "horizontal" ? FlipAxis::Horizontal : FlipAxis::Vertical};
  });
  add("setSelectionLayer", [](const json& a) -> Action {
    const auto layer = parseLayer(args::text(a, "layer"));
    if (!layer) throw Error("The field \"layer\" must be \"blueprint\" or \"notes\".");
    return SetSelectionLayer{*layer};
  });
  add("promoteSelection", plain<PromoteSelection>());
  add("demoteSelection", plain<DemoteSelection>());
  // Text: the answer carries the number of replacements
  add("replaceTextAll", [](const json& a) -> Action {
    // All three fields are required; there is no default for "caseSensitive".
    return ReplaceTextAll{args::text(a, "find"), args::text(a, "replacement"), args::flag(a, "caseSensitive")};
  });
}

// An unknown name throws without a prefix. Builder errors gain the action name: renameDiagramTab
// with no "name" gives: renameDiagramTab: The field "name" must be a text. Only `Error` is caught;
// any other exception passes through unchanged.
Action NamedActions::build(std::string_view name, const json& a) const {
  auto found = builders_.find(name);
  if (found == builders_.end()) throw Error("Unknown action \"" + std::string(name) + "\".");
  try {
    return found->second(a);
  } catch (const Error& e) {
    throw Error(std::string(name) + ": " + e.what());
  }
}

} // namespace lumbra
