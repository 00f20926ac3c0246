// Reading Mermaid flowchart text (also under the `graph` and `stateDiagram` headers) into nodes,
// links, subgraphs and styles. The reader is line based and forgiving: statements it does not
// know are skipped, and only four conditions are errors (see `parseFlowchart`).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra::mermaid {

enum class NodeKind : std::uint8_t { Rect, Ellipse, Diamond };
enum class Direction : std::uint8_t { TD, BT, LR, RL };

struct Node {
  std::string id;
  std::string label;
  NodeKind kind = NodeKind::Rect;
  std::optional<bool> rounded;
  std::optional<std::string> className; // from a ":::name" suffix
  std::optional<std::string> subgraph;  // the innermost open subgraph when first seen
  bool operator==(const Node&) const = default;
};

struct Link {
  std::string from, to;
  std::optional<std::string> label;
  bool dashed = false;
  bool thick = false;
  bool fromArrow = false;
  bool toArrow = false;
  bool operator==(const Link&) const = default;
};

struct Subgraph {
  std::string id;
  std::string title;
  std::optional<std::string> parent;
  std::optional<std::string> direction; // read, not used by the layout
  bool operator==(const Subgraph&) const = default;
};

/// Paint from `classDef` and `style` statements.
struct Style {
  std::optional<std::string> fill, stroke;
  std::optional<double> strokeWidth;
  std::optional<std::string> textColor;
  bool operator==(const Style&) const = default;
};

struct Flowchart {
  Direction direction = Direction::TD;
  std::vector<Node> nodes; // in the order first seen
  std::vector<Link> links;
  std::vector<Subgraph> subgraphs;            // in the order opened; a parent before its children
  std::map<std::string, Style> classes;       // classDef name → style
  std::map<std::string, std::string> classOf; // node id → class name from `class` statements
  std::map<std::string, Style> styles;        // node id → its `style` statement
};

/// Reads the text. Throws `Error` with "Mermaid source is empty.", the header message, the
/// unsupported-type message or "No Mermaid nodes or edges were recognised.".
[[nodiscard]] Flowchart parseFlowchart(std::string_view text);

/// Label text as shown: line-break tags and closing block tags become line breaks, other tags go,
/// the common entities and decimal character references are decoded, at most two line breaks in
/// a row, trimmed.
[[nodiscard]] std::string cleanLabel(std::string_view raw);

/// The style of a node: its class (the ":::" suffix, else a `class` statement) with its own
/// `style` statement laid over it.
[[nodiscard]] Style styleOf(const Flowchart& chart, const Node& node);

/// A node's size from its label: 7.2 per character of the longest line plus 28 (160 to 280)
/// wide, 18 per line plus 24 (at least 64) high; diamonds and ellipses are larger. Whole units.
struct Size {
  double width = 0;
  double height = 0;
};
[[nodiscard]] Size nodeSize(std::string_view label, NodeKind kind);

/// Characters (code points) of the longest line, and the number of lines.
[[nodiscard]] Size textExtent(std::string_view text);

} // namespace lumbra::mermaid
