// The inspector panel's model: what the selection looks like, section by section, as the page shows
// it. The page draws the fields and sends each change back as one store action, so a change to a
// selection of any size is one undo step.
//
// Fields carry the file field names that the change patches use ("fill", "strokeStyle",
// "toMarker" ...). Each field is {"value": v} when every item it applies to agrees (null: the
// item has no value of its own and draws its default), or {"mixed": true}. The style fields use
// the shape names for connectors too (`strokeStyle` is a connector's `style`), as the selection's
// style edit converts them.
#pragma once

#include "editor/state.hpp"

#include <nlohmann/json.hpp>

namespace lumbra {

/// The sections in the order the panel shows them.
inline constexpr std::string_view kInspectorSections[] = {"text", "style", "text-style", "connector",
                                                          "arrange"};

/// The model for the selection of `state`, or null when nothing that exists is selected:
///   {"count": n, "shapes": n, "connectors": n,
///    "target": {"id", "type": "shape" | "connector", "kind"} (one item selected; else null),
///    "sections": [{"name", "collapsed"}...], "fields": {name: field...}, "options": {name: [values]}}
[[nodiscard]] nlohmann::json inspectorModel(const EditorState& state);

} // namespace lumbra
