// YAML 1.2 (core schema) reading into values and writing values back as block-style text.
//
// The reader rejects duplicate keys and more than one document, reports every syntax error with
// its line and column, and bounds nesting depth and alias expansion so that a small hostile file
// fails fast instead of exhausting the stack or memory.
#pragma once

#include "model/value.hpp"

#include <span>
#include <string>
#include <string_view>

namespace lumbra {

struct YamlReadLimits {
  /// Deepest nesting of lists and maps accepted.
  std::size_t maxDepth = 256;
  /// Nodes that aliases may bring in on top of the ones written out in the text.
  std::size_t maxAliasNodes = 1'000'000;
  /// Bytes of text (scalars and keys) that aliases may bring in: a few nodes of a long string
  /// repeated by aliases cost memory that the node count does not see.
  std::size_t maxAliasBytes = 32u << 20;
};

/// Parses one YAML document; an empty text reads as null. Throws `Error` with a message naming
/// the line and column of the first problem.
[[nodiscard]] Value readYaml(std::string_view text, const YamlReadLimits& limits = {});

struct YamlWriteOptions {
  /// Map keys listed here come first, in this order; all other keys follow by UTF-16 code units.
  std::span<const std::string_view> firstKeys;
};

/// Block-style YAML: indentation 2, lists under their key, no folding, plain scalars where they
/// read back as the same string, double quotes otherwise, literal blocks for multi-line text,
/// numbers in their shortest round-tripping form.
[[nodiscard]] std::string writeYaml(const Value& root, const YamlWriteOptions& options = {});

/// Appends `items` as the entries of a block list indented by `indent` spaces, so that a large
/// document can be written piece by piece without holding all of it as values at once.
void appendYamlListItems(std::string& out, const ValueList& items, std::size_t indent,
                         const YamlWriteOptions& options = {});

/// True when `text` would be read back as the string itself if written as a plain scalar.
[[nodiscard]] bool isPlainSafe(std::string_view text);

} // namespace lumbra
