/*
 * Turns a parsed Mermaid flowchart into shapes and connectors. Subgraphs and nodes go into one
 * layered layout graph, in that order, and both conversion loops read the placements by that index
 * order. Placements become dashed containers and blueprint shapes, and links become curved
 * connectors whose anchors and label spots depend on the placed shapes. The result either becomes
 * a diagram of its own, or is shifted below an existing drawing, renamed with a suffix, wrapped in
 * one container and dispatched to the store as a single fragment.
 */
#include "io/mermaid_import.hpp"

#include "editor/actions.hpp"
#include "geometry/hit_index.hpp"
#include "geometry/primitives.hpp"
#include "layout/layered_layout.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace lumbra::mermaid {

namespace {

// Added on every side of a subgraph's laid-out box to form the container, so a 200 by 100 cluster
// centred at (300, 200) becomes the box (188, 138, 224, 124).
constexpr double kSubgraphMargin = 12;
constexpr const char* kSubgraphFill = "rgba(127, 127, 127, 0.08)";
constexpr double kThickStroke = 2.4;
constexpr double kCornerRadius = 12;
constexpr double kLabelCollisionMargin = 4;
// Height of a container's top strip that labelPlace treats as an obstacle.
constexpr double kHeaderStrip = 36;
constexpr double kInsertionGap = 80;
constexpr double kWrapperMargin = 40;
constexpr const char* kTitle = "Imported from Mermaid";

// Inside a subgraph's laid-out box, around its members: the container adds its own margin of 12,
// and the top leaves room below the container's header strip (also for a nested container's).
constexpr layout::Padding kSubgraphPadding{40, 12, 12, 12};

// The parser already folds TB into TD, so both reach here as TD; the trailing return covers values
// outside the listed enumerators.
layout::RankDir rankDirOf(Direction d) {
  switch (d) {
  case Direction::TD: return layout::RankDir::TB;
  case Direction::BT: return layout::RankDir::BT;
  case Direction::LR: return layout::RankDir::LR;
  case Direction::RL: return layout::RankDir::RL;
  }
  return layout::RankDir::TB;
}

// Fixed spacing for every imported chart; only the rank direction depends on the chart.
layout::Settings layoutSettings(Direction d) {
  layout::Settings s;
  s.rankdir = rankDirOf(d);
  s.nodesep = 36;
  s.ranksep = 56;
  s.edgesep = 12;
  s.marginx = 24;
  s.marginy = 24;
  s.clusterPadding = kSubgraphPadding;
  return s;
}

ShapeKind shapeKindOf(NodeKind k) {
  switch (k) {
  case NodeKind::Rect: return ShapeKind::Rect;
  case NodeKind::Ellipse: return ShapeKind::Ellipse;
  case NodeKind::Diamond: return ShapeKind::Diamond;
  }
  return ShapeKind::Rect;
}

// Strict comparisons, so boxes that only touch along an edge do not overlap.
bool overlaps(const Box& a, const Box& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

Box grown(const Box& b, double by) { return {b.x - by, b.y - by, b.w + 2 * by, b.h + 2 * by}; }

/// Where a connector end meets its shape for label placement: the anchor's fraction of the box,
/// or for "auto" the middle of the side that faces the other shape's centre.
Point endPoint(const Shape& s, const Shape& other, const std::variant<std::string, Point>& anchor) {
  // A fractional anchor scales into the box: (1, 0.5) on a shape at x 100, y 50, 160 wide and 64
  // high gives (260, 82).
  if (const Point* f = std::get_if<Point>(&anchor)) return {s.x + f->x * s.w, s.y + f->y * s.h};
  const Point c = centreOf(boxOf(s)), o = centreOf(boxOf(other));
  const double dx = o.x - c.x, dy = o.y - c.y;
  // The horizontal side wins only when the horizontal distance is strictly larger; an exact
  // diagonal picks the top or bottom side.
  if (std::abs(dx) > std::abs(dy)) return {dx > 0 ? s.x + s.w : s.x, c.y};
  return {c.x, dy > 0 ? s.y + s.h : s.y};
}

/// The first free place for a label along the straight line between the two ends, when it is not
/// the middle: a place is taken when the label box (grown by 4) meets another shape, or the
/// header strip of a container.
std::optional<double> labelPlace(const std::string& label, Point a, Point b, const Shape& from,
                                 const Shape& to, const HitIndex& shapes) {
  const Size extent = textExtent(label);
  // Label box estimate of 7.2 units per character and 18 per line plus padding, so a 10-character,
  // one-line label is 84 by 26.
  const double w = extent.width * 7.2 + 12, h = extent.height * 18 + 8;
  // The middle is tried first, then spots step outward on alternating sides, so the free spot
  // nearest the middle wins.
  for (double t : {0.5, 0.4, 0.6, 0.3, 0.7, 0.2, 0.8}) {
    const Point p{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
    const Box box = grown({p.x - w / 2, p.y - h / 2, w, h}, kLabelCollisionMargin);
    bool blocked = false;
    for (const auto& s : shapes.overlapping(box)) {
      // The connector's own end shapes are skipped, so a label near an end is not blocked by them.
      if (s->id == from.id || s->id == to.id) continue;
      // A container blocks only its header strip, so a label may sit inside a subgraph's body.
      const Box obstacle = s->kind == ShapeKind::Container ? Box{s->x, s->y, s->w, kHeaderStrip} : boxOf(*s);
      if (overlaps(box, obstacle)) {
        blocked = true;
        break;
      }
    }
    // Nothing for the middle leaves the connector's default label position; when every spot is
    // blocked, the result is the same.
    if (!blocked) return t == 0.5 ? std::nullopt : std::optional<double>(t);
  }
  return std::nullopt;
}

std::string withSuffix(const std::string& id, std::string_view suffix) {
  return id + "-" + std::string(suffix);
}

} // namespace

// Subgraph i becomes layout node i, and chart node j becomes layout node subgraphs.size() + j. The
// edges and both placement loops below rely on this numbering.
Converted convertFlowchart(const Flowchart& chart) {
  // The layout graph: subgraphs first (as clusters), then the nodes.
  layout::Graph graph;
  std::unordered_map<std::string, int> subgraphAt, nodeAt;
  for (const Subgraph& sg : chart.subgraphs) subgraphAt.emplace(sg.id, static_cast<int>(subgraphAt.size()));
  for (const Subgraph& sg : chart.subgraphs) {
    // A subgraph without members is laid out as a node the size of its title.
    const Size size = nodeSize(sg.title, NodeKind::Rect);
    // The cluster of a subgraph is its parent's index among the subgraphs, or -1 at the top level;
    // at() throws for an unknown parent id.
    graph.nodes.push_back({size.width, size.height, sg.parent ? subgraphAt.at(*sg.parent) : -1});
  }
  std::vector<Size> sizes;
  for (const Node& node : chart.nodes) {
    sizes.push_back(nodeSize(node.label, node.kind));
    nodeAt.emplace(node.id, static_cast<int>(graph.nodes.size()));
    graph.nodes.push_back(
        {sizes.back().width, sizes.back().height, node.subgraph ? subgraphAt.at(*node.subgraph) : -1});
  }
  // at() throws for an end that is not a node id; parseFlowchart adds bare nodes for ends that
  // were only linked.
  for (const Link& link : chart.links)
    graph.edges.push_back({nodeAt.at(link.from), nodeAt.at(link.to), 1, 1});
  const layout::Result laid = layout::layoutGraph(graph, layoutSettings(chart.direction));

  Converted out;
  std::unordered_map<std::string, ShapePtr> byMermaidId;
  for (std::size_t i = 0; i < chart.subgraphs.size(); ++i) {
    const Subgraph& sg = chart.subgraphs[i];
    const layout::Placement& p = laid.nodes[i];
    auto s = std::make_shared<Shape>();
    s->id = "mmd-sg-" + sg.id;
    s->kind = ShapeKind::Container;
    // Placements are centres: the corner is the centre minus half the size, minus the margin,
    // rounded to whole units.
    s->x = std::round(p.x - p.width / 2 - kSubgraphMargin);
    s->y = std::round(p.y - p.height / 2 - kSubgraphMargin);
    s->w = std::round(p.width + 2 * kSubgraphMargin);
    s->h = std::round(p.height + 2 * kSubgraphMargin);
    s->label = sg.title;
    s->layer = Layer::Blueprint;
    s->strokeStyle = StrokeStyle::Dashed;
    s->fill = kSubgraphFill;
    if (sg.parent) s->parent = "mmd-sg-" + *sg.parent;
    out.shapes.push_back(s);
  }
  for (std::size_t i = 0; i < chart.nodes.size(); ++i) {
    const Node& node = chart.nodes[i];
    const layout::Placement& p = laid.nodes[chart.subgraphs.size() + i];
    auto s = std::make_shared<Shape>();
    s->id = "mmd-" + node.id;
    s->kind = shapeKindOf(node.kind);
    // Nodes keep the size computed before layout and are centred on their placement, with the
    // corner rounded.
    s->w = sizes[i].width;
    s->h = sizes[i].height;
    s->x = std::round(p.x - s->w / 2);
    s->y = std::round(p.y - s->h / 2);
    s->layer = Layer::Blueprint;
    if (!node.label.empty()) {
      s->label = node.label;
      s->body = node.label; // what the canvas draws inside a rectangle, ellipse or diamond
    }
    // Only rectangles whose rounded flag is explicitly true get a corner radius; the parser sets
    // it for the "(...)" form.
    if (node.kind == NodeKind::Rect && node.rounded.value_or(false)) s->cornerRadius = kCornerRadius;
    if (node.subgraph) s->parent = "mmd-sg-" + *node.subgraph;
    // The class style is the base, and the node's own style statement is laid over it.
    const Style style = styleOf(chart, node);
    s->fill = style.fill;
    s->stroke = style.stroke;
    s->strokeWidth = style.strokeWidth;
    s->textColor = style.textColor;
    byMermaidId.emplace(node.id, s);
    out.shapes.push_back(s);
  }

  // Links between the same two nodes (either way) spread over the facing sides.
  std::map<std::pair<std::string, std::string>, int> pairTotal, pairSeen;
  const auto pairOf = [](const Link& l) {
    return l.from < l.to ? std::make_pair(l.from, l.to) : std::make_pair(l.to, l.from);
  };
  for (const Link& link : chart.links) ++pairTotal[pairOf(link)];
  const bool sideways = chart.direction == Direction::LR || chart.direction == Direction::RL;
  // Indexes every placed shape, containers included, so label placement can look up obstacles.
  const HitIndex obstacles(out.shapes);
  for (std::size_t i = 0; i < chart.links.size(); ++i) {
    const Link& link = chart.links[i];
    auto c = std::make_shared<Connector>();
    c->id = "mmd-c-" + std::to_string(i);
    std::variant<std::string, Point> fromAnchor = std::string("auto"), toAnchor = std::string("auto");
    const int total = pairTotal[pairOf(link)];
    // With n links between one pair, the k-th anchors at k/(n+1) along the sides. For left-right
    // charts these are the source's right side and the target's left side; otherwise the source's
    // bottom and the target's top. Two such links sit at 1/3 and 2/3.
    if (total > 1) {
      const double f = static_cast<double>(++pairSeen[pairOf(link)]) / (total + 1);
      fromAnchor = sideways ? Point{1, f} : Point{f, 1};
      toAnchor = sideways ? Point{0, f} : Point{f, 0};
    }
    c->from = Endpoint{ShapeEnd{"mmd-" + link.from, fromAnchor}, {}};
    c->to = Endpoint{ShapeEnd{"mmd-" + link.to, toAnchor}, {}};
    c->routing = Routing::Curved;
    c->fromMarker = link.fromArrow ? Marker::Arrow : Marker::None;
    c->toMarker = link.toArrow ? Marker::Arrow : Marker::None;
    c->layer = Layer::Blueprint;
    if (link.dashed) c->style = StrokeStyle::Dashed;
    if (link.thick) c->strokeWidth = kThickStroke;
    // Empty labels are not set. The label spot is searched along the line between the anchors
    // chosen above, so spread links look for spots along their own lines.
    if (link.label && !link.label->empty()) {
      c->label = *link.label;
      const Shape& from = *byMermaidId.at(link.from);
      const Shape& to = *byMermaidId.at(link.to);
      c->labelPosition = labelPlace(*link.label, endPoint(from, to, fromAnchor), endPoint(to, from, toAnchor),
                                    from, to, obstacles);
    }
    out.connectors.push_back(c);
  }
  return out;
}

// Adds the converted shapes (containers before nodes) and then the connectors to a fresh diagram,
// keeping the conversion order.
DiagramPtr mermaidDiagram(std::string_view text) {
  const Converted converted = convertFlowchart(parseFlowchart(text));
  auto diagram = std::make_shared<Diagram>();
  diagram->meta.title = kTitle;
  diagram->meta.defaults = Defaults{1.0, std::nullopt, {}};
  for (const auto& s : converted.shapes) diagram->shapes.push_back(s);
  for (const auto& c : converted.connectors) diagram->connectors.push_back(c);
  return diagram;
}

Converted prepareInsertion(std::string_view text, const Diagram& current, std::string_view suffix) {
  const Converted converted = convertFlowchart(parseFlowchart(text));
  // Both y and y + h are compared, so the larger edge wins whatever the sign of h.
  double lowest = -std::numeric_limits<double>::infinity();
  for (const auto& s : current.shapes) lowest = std::max({lowest, s->y, s->y + s->h});
  // With nothing drawn the import starts at the top. Otherwise top is 80 below the lowest edge;
  // the 80 added again in dy puts the converted shapes 160 below it and their wrapper, grown by
  // 40, 120 below it.
  const double top = current.shapes.empty() ? 0 : lowest + kInsertionGap;
  double left = std::numeric_limits<double>::infinity(), upper = left;
  for (const auto& s : converted.shapes) {
    left = std::min(left, s->x);
    upper = std::min(upper, s->y);
  }
  // Shift that moves the converted chart's top-left corner to (80, top + 80); shapes starting at
  // (24, 24) with top 300 move by (56, 356).
  const double dx = kInsertionGap - left, dy = top + kInsertionGap - upper;

  Converted out;
  const std::string wrapperId = "mmd-import-" + std::string(suffix);
  auto wrapper = std::make_shared<Shape>();
  // The wrapper is pushed first so it precedes every child; its geometry is filled in once the
  // moved bounds are known.
  out.shapes.push_back(wrapper);
  Box bounds{};
  bool first = true;
  std::unordered_set<std::string> ids;
  for (const auto& s : converted.shapes) {
    auto moved = std::make_shared<Shape>(*s);
    moved->id = withSuffix(s->id, suffix);
    moved->x = s->x + dx;
    moved->y = s->y + dy;
    // Top-level shapes are reparented to the wrapper; nested ones keep their container, renamed
    // with the same suffix.
    moved->parent = s->parent ? withSuffix(*s->parent, suffix) : wrapperId;
    // The first moved shape seeds the bounds, and each later one widens them by union.
    bounds = first ? boxOf(*moved) : unionBox(bounds, boxOf(*moved));
    first = false;
    ids.insert(moved->id);
    out.shapes.push_back(std::move(moved));
  }
  wrapper->id = wrapperId;
  wrapper->kind = ShapeKind::Container;
  // The wrapper reaches 40 beyond the union of the moved shapes on every side.
  const Box box = grown(bounds, kWrapperMargin);
  wrapper->x = box.x;
  wrapper->y = box.y;
  wrapper->w = box.w;
  wrapper->h = box.h;
  wrapper->label = kTitle;
  wrapper->layer = Layer::Blueprint;
  wrapper->strokeStyle = StrokeStyle::Dashed;
  for (const auto& c : converted.connectors) {
    auto moved = std::make_shared<Connector>(*c);
    moved->id = withSuffix(c->id, suffix);
    // A connector is kept only when both ends are shape ends naming shapes of this import after
    // renaming; any other end drops it.
    bool attached = true;
    for (Endpoint* end : {&moved->from, &moved->to}) {
      if (auto* se = std::get_if<ShapeEnd>(&end->end)) {
        se->shape = withSuffix(se->shape, suffix);
        attached = attached && ids.count(se->shape) > 0;
      } else {
        attached = false;
      }
    }
    if (attached) out.connectors.push_back(std::move(moved));
  }
  return out;
}

Converted prepareInsertion(std::string_view text, const Diagram& current) {
  // The suffix is the new "imp" id with its first four characters removed.
  const std::string id = newId("imp");
  return prepareInsertion(text, current, std::string_view(id).substr(4));
}

// Parsing and conversion finish before dispatch, so a parse error throws before the store receives
// any action.
void importMermaid(Store& store, std::string_view text) {
  Converted prepared = prepareInsertion(text, *store.state()->diagram);
  store.dispatch(
      action::AddFragment{std::move(prepared.shapes), std::move(prepared.connectors), std::nullopt});
}

} // namespace lumbra::mermaid
