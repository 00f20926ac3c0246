// Internals of the YAML reader, visible to tests and fuzz targets.
#pragma once

#include "model/value.hpp"

#include <optional>
#include <string_view>

namespace lumbra::detail {

/// The core-schema value of a plain scalar, or nullopt when it reads as a string.
[[nodiscard]] std::optional<Value> resolvePlainScalar(std::string_view text);

/// Fast reading of the block-style subset that the writer produces; nullopt for anything outside
/// it (including every error), which the general reader then handles.
[[nodiscard]] std::optional<Value> readCanonicalYaml(std::string_view text, std::size_t maxDepth);

/// The general reader alone (libyaml events), for comparison with the fast path.
[[nodiscard]] Value readYamlGeneral(std::string_view text, std::size_t maxDepth, std::size_t maxAliasNodes);

} // namespace lumbra::detail
