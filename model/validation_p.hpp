// Internals of validation shared with the file reader.
#pragma once

#include "model/validation.hpp"

#include <optional>
#include <vector>

namespace lumbra::detail {

/// A diagram's stored graph section and hash, as read (empty when absent).
struct StoredGraph {
  std::optional<Value> graph;
  std::optional<Value> hash;
};

/// `parseWorkspace` for a value the caller gives up: each tab's values are released as soon as
/// the tab is converted, and every diagram's stored graph section is handed back in tab order.
[[nodiscard]] Workspace parseWorkspaceConsuming(Value value, std::vector<StoredGraph>& graphs,
                                                const ModelContext& context);

/// A text shape with its `body` folded into an empty label (the same shape otherwise).
[[nodiscard]] ShapePtr foldTextBody(const ShapePtr& shape);

/// A meta record as the value written to files.
[[nodiscard]] Value metaValue(const Meta& meta);

} // namespace lumbra::detail
