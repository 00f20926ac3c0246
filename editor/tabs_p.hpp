// Internal: the workspace, tab and undo/redo actions (tabs.cpp), applied by the store's reducer.
#pragma once

#include "editor/actions.hpp"
#include "editor/history.hpp"

namespace lumbra::detail {

void apply(Draft& d, const action::Undo&);
void apply(Draft& d, const action::Redo&);
void apply(Draft& d, const action::NewDiagram&);
void apply(Draft& d, const action::LoadWorkspace& a);
void apply(Draft& d, const action::LoadDiagram& a);
void apply(Draft& d, const action::ApplyWorkspace& a);
void apply(Draft& d, const action::ApplyDiagram& a);
void apply(Draft& d, const action::SetTitle& a);
void apply(Draft& d, const action::OpenNewDiagramTab&);
void apply(Draft& d, const action::DuplicateDiagramTab& a);
void apply(Draft& d, const action::SwitchDiagramTab& a);
void apply(Draft& d, const action::CloseDiagramTab& a);
void apply(Draft& d, const action::RenameDiagramTab& a);
void apply(Draft& d, const action::ReorderDiagramTab& a);
void apply(Draft& d, const action::SetFilePath& a);
void apply(Draft& d, const action::MarkSaved& a);

/// The diagram with `meta.title` replaced (a new diagram value).
[[nodiscard]] DiagramPtr withTitle(const DiagramPtr& diagram, std::string title);

} // namespace lumbra::detail
