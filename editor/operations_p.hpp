// Internal: the editing operations applied by the store's reducer, and the steps they share
// (selection, writing a diagram, re-parenting connectors, paint order).
#pragma once

#include "editor/actions.hpp"
#include "editor/history.hpp"
#include "geometry/primitives.hpp"

#include <optional>
#include <string>
#include <vector>

namespace lumbra::detail {

// ---- shared steps ----------------------------------------------------------------------------

/// Replaces the selection (the same list object is kept when nothing changes).
void setSelection(Draft& d, std::vector<std::string> ids);
/// Selected shape ids plus all their descendants, and the selected connector ids.
struct SelectionClosure {
  IdSet shapes;
  IdSet connectors;
};
[[nodiscard]] SelectionClosure selectionClosure(const Diagram& diagram, const std::vector<std::string>& ids);

/// Position of each shape by id (the first wins when ids repeat).
[[nodiscard]] std::unordered_map<std::string, std::size_t> shapeIndex(const Diagram& diagram);

/// The common write step of edits that go through the group rules: every group is refitted to
/// its members, then the diagram is written (live inside a gesture, else as the recorded change).
void writeWithGroupRefit(Draft& d, std::shared_ptr<Diagram> next);
/// The group refit alone, over `next` in place.
void refitAllGroups(Diagram& next);

/// Gives every connector the container that holds both its ends (a group parent stays). Written
/// straight into the state, never recorded: the change that caused it holds the earlier diagram.
void reparentConnectors(Draft& d);

/// `before` without the shapes in `shapes` and the connectors in `connectorIds` or owned by a
/// removed shape. Every other connector with an end on a removed shape keeps that end as a
/// dangling free end where it was drawn, or goes when it cannot be resolved. Untouched records
/// and chunks stay shared.
[[nodiscard]] Diagram removeItems(const Diagram& before, const IdSet& shapes, const IdSet& connectorIds);

/// The effective z of every shape by id.
[[nodiscard]] std::unordered_map<std::string, double> shapeKeys(const Diagram& diagram);

/// An item of the paint order.
struct PaintItem {
  bool connector = false;
  std::size_t index = 0; // into shapes or connectors
  bool operator==(const PaintItem&) const = default;
};
/// All shapes then all connectors, stably sorted by effective z.
[[nodiscard]] std::vector<PaintItem> paintOrder(const Diagram& diagram);

/// Items without `z` numbered from the largest `z` present (0 when none): shapes by effective z
/// within the list, then connectors. Used by paste and live duplicates.
void numberFromLargestZ(const Diagram& diagram, std::vector<ShapePtr>& shapes,
                        std::vector<ConnectorPtr>& connectors);

// ---- actions ---------------------------------------------------------------------------------
void apply(Draft& d, const action::AddShape& a);
void apply(Draft& d, const action::AddShapes& a);
void apply(Draft& d, const action::AddConnector& a);
void apply(Draft& d, const action::AddFragment& a);
void apply(Draft& d, const action::ReplaceFragment& a);
void apply(Draft& d, const action::RegisterAssets& a);

void apply(Draft& d, const action::UpdateShape& a);
void apply(Draft& d, const action::UpdateConnector& a);
void apply(Draft& d, const action::UpdateSelection& a);
void apply(Draft& d, const action::SetShapeBox& a);
void apply(Draft& d, const action::ArrangeSelection& a);
void apply(Draft& d, const action::UpdateShapeLive& a);
void apply(Draft& d, const action::UpdateShapeLiveRaw& a);
void apply(Draft& d, const action::UpdateShapesLive& a);
void apply(Draft& d, const action::UpdateConnectorLive& a);
void apply(Draft& d, const action::DuplicateShapesLive& a);

void apply(Draft& d, const action::DeleteSelection& a);
void apply(Draft& d, const action::CopySelection& a);
void apply(Draft& d, const action::CutSelection& a);
void apply(Draft& d, const action::Paste& a);
void apply(Draft& d, const action::PasteText& a);
void apply(Draft& d, const action::PasteFragment& a);
void apply(Draft& d, const action::DuplicateSelection& a);

void apply(Draft& d, const action::GroupSelection& a);
void apply(Draft& d, const action::UngroupSelection& a);
void apply(Draft& d, const action::MakeContainer& a);
void apply(Draft& d, const action::AdoptIntoContainer& a);
void apply(Draft& d, const action::EncapsulateSelection& a);

void apply(Draft& d, const action::BringForward& a);
void apply(Draft& d, const action::SendBackward& a);
void apply(Draft& d, const action::BringToFront& a);
void apply(Draft& d, const action::SendToBack& a);
void apply(Draft& d, const action::FlipSelection& a);
void apply(Draft& d, const action::NudgeSelection& a);

void apply(Draft& d, const action::SetShapeLayer& a);
void apply(Draft& d, const action::SetSelectionLayer& a);
void apply(Draft& d, const action::PromoteSelection& a);
void apply(Draft& d, const action::DemoteSelection& a);

void apply(Draft& d, const action::SetCellText& a);
void apply(Draft& d, const action::SetCellPatch& a);
void apply(Draft& d, const action::InsertTableRow& a);
void apply(Draft& d, const action::InsertTableCol& a);
void apply(Draft& d, const action::DeleteTableRow& a);
void apply(Draft& d, const action::DeleteTableCol& a);
void apply(Draft& d, const action::ReplaceTextAll& a);

} // namespace lumbra::detail
