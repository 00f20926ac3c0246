#include "app/editing_commands.hpp"

#include "model/ascii_text.hpp"
#include "model/validation.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

namespace lumbra {

namespace {

constexpr double kDefaultFontSize = 13;
constexpr double kMinFontSize = 6;
constexpr double kMaxFontSize = 200;

bool hasSelection(const EditorState& s) { return !s.selectedIds->empty(); }

bool editorOpen(const EditorState& s) {
  return s.editingShapeId.has_value() || s.editingConnectorId.has_value() || s.editingCell.has_value();
}

// The connector the swap commands act on: the first selected id, when it names one.
const Connector* firstSelectedConnector(const EditorState& s) {
  if (s.selectedIds->empty()) return nullptr;
  return s.diagram->connectors.byId(s.selectedIds->front());
}

// A command that needs a selection: without one the key keeps its default.
CommandRun withSelection(Action action) {
  return [action = std::move(action)](CommandContext& ctx) {
    if (!hasSelection(*ctx.store.state())) return false;
    ctx.store.dispatch(action);
    return true;
  };
}

bool nudge(CommandContext& ctx) {
  if (!ctx.key || !hasSelection(*ctx.store.state())) return false;
  const std::string key = asciiLower(ctx.key->key);
  double dx = 0, dy = 0;
  if (key == "arrowleft")
    dx = -1;
  else if (key == "arrowright")
    dx = 1;
  else if (key == "arrowup")
    dy = -1;
  else if (key == "arrowdown")
    dy = 1;
  else
    return false;
  if (ctx.key->mod()) {
    ctx.store.dispatch(action::NudgeSelection{dx, dy, action::NudgeMode::Estimate});
  } else {
    const double step = ctx.key->shift ? 10 : 1;
    ctx.store.dispatch(action::NudgeSelection{dx * step, dy * step, action::NudgeMode::Fixed});
  }
  return true;
}

bool bumpFontSize(CommandContext& ctx) {
  if (!ctx.key) return false;
  const std::string& key = ctx.key->key;
  const int direction = key == ">" || key == "." ? 1 : key == "<" || key == "," ? -1 : 0;
  if (direction == 0) return false;
  const EditorState& s = *ctx.store.state();
  const auto size = bumpedFontSize(s, direction);
  if (!size) return false;
  const Fields patch{{"fontSize", Value(*size)}};
  if (s.editingCell)
    ctx.store.dispatch(
        action::SetCellPatch{s.editingCell->shapeId, s.editingCell->row, s.editingCell->col, patch});
  else if (s.editingShapeId)
    ctx.store.dispatch(action::UpdateShape{*s.editingShapeId, patch});
  else
    ctx.store.dispatch(action::UpdateSelection{patch});
  return true;
}

// Swaps the two ends of the first selected connector, each end with everything it carries.
bool swapConnectorEnds(CommandContext& ctx) {
  const Connector* c = firstSelectedConnector(*ctx.store.state());
  if (!c) return false;
  const Value record = toValue(*c);
  const Value* from = record.find("from");
  const Value* to = record.find("to");
  if (!from || !to) return false;
  ctx.store.dispatch(action::UpdateConnector{c->id, Fields{{"from", *to}, {"to", *from}}});
  return true;
}

} // namespace

std::optional<double> bumpedFontSize(const EditorState& s, int direction) {
  // The target: the shape being edited, else the table of the cell being edited, else the first
  // selected item.
  std::optional<std::string> target = s.editingShapeId;
  if (!target && s.editingCell) target = s.editingCell->shapeId;
  if (!target && !s.selectedIds->empty()) target = s.selectedIds->front();
  if (!target) return std::nullopt;
  double current = kDefaultFontSize;
  const Shape* shape = s.diagram->shapes.byId(*target);
  if (shape && shape->fontSize && std::isfinite(*shape->fontSize)) {
    current = *shape->fontSize;
  } else if (const Value* last = findField(s.prefs.lastStyles, "fontSize");
             last && last->isNumber() && std::isfinite(last->asNumber())) {
    current = last->asNumber();
  }
  return std::clamp(std::floor(current + 0.5) + direction, kMinFontSize, kMaxFontSize);
}

void bindEditingCommands(Commands& c) {
  const CommandReady selection = [](const EditorState& s) { return hasSelection(s); };
  c.bind("find-replace", [](CommandContext& ctx) {
    ctx.store.dispatch(action::ToggleFind{});
    return true;
  });
  c.bind("font-size-bump", bumpFontSize,
         [](const EditorState& s) { return hasSelection(s) || editorOpen(s); });
  c.bind(
      "delete-selection",
      [](CommandContext& ctx) {
        const EditorState& s = *ctx.store.state();
        // An open label or cell editor owns Delete and Backspace: they delete its text.
        if (!hasSelection(s) || editorOpen(s)) return false;
        ctx.store.dispatch(action::DeleteSelection{});
        return true;
      },
      [](const EditorState& s) { return hasSelection(s) && !editorOpen(s); });
  c.bind("duplicate-selection", withSelection(action::DuplicateSelection{}), selection);
  c.bind("nudge", nudge, selection);
  c.bind("z-bring-to-front", withSelection(action::BringToFront{}), selection);
  c.bind("z-send-to-back", withSelection(action::SendToBack{}), selection);
  c.bind("z-bring-forward", withSelection(action::BringForward{}), selection);
  c.bind("z-send-backward", withSelection(action::SendBackward{}), selection);
  c.bind("flip-horizontal", withSelection(action::FlipSelection{action::FlipAxis::Horizontal}), selection);
  c.bind("flip-vertical", withSelection(action::FlipSelection{action::FlipAxis::Vertical}), selection);
  c.bind("promote-selection", withSelection(action::PromoteSelection{}), selection);
  c.bind("group", withSelection(action::GroupSelection{}), selection);
  c.bind("ungroup", withSelection(action::UngroupSelection{}), selection);
  // Asked on every change: the answer is kept for the diagram and selection it was found for
  // (both immutable values), so a large diagram is searched once per edit, not once per command.
  struct Answer {
    DiagramPtr diagram;
    StringList selected;
    bool ready = false;
  };
  const auto last = std::make_shared<Answer>();
  const CommandReady connector = [last](const EditorState& s) {
    if (last->diagram != s.diagram || last->selected != s.selectedIds)
      *last = {s.diagram, s.selectedIds, firstSelectedConnector(s) != nullptr};
    return last->ready;
  };
  c.bind("reverse-connector", swapConnectorEnds, connector);
  c.bind("swap-connector", swapConnectorEnds, connector);
}

} // namespace lumbra
