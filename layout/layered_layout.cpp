/*
 * Lays out a graph with nested clusters in ranks. analyse validates the parent links and numbers
 * clusters top down; layoutGraph validates settings and edges, keeps only edges between distinct
 * leaves, reverses the arcs feedbackArcs marks, and ranks the leaves with networkSimplex.
 * buildLayered expands that into a proper layered graph of leaves, dummy nodes and cluster border
 * chains with adjacency in offset arrays, which orderLayers and orderAxisPositions then arrange.
 * Coordinates are computed in a frame where ranks run down, cluster boxes come from border
 * positions plus padding, and Frame maps everything into the rankdir before the margins shift it.
 */
#include "layout/layered_layout.hpp"

#include "layout/layout_p.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <tuple>

namespace lumbra::layout {

namespace {

using detail::Kind;
using detail::Layered;
using detail::RankEdge;

void check(bool ok, const std::string& message) {
  if (!ok) throw InvalidGraph(message);
}

// Rejects NaN and infinities as well as negatives.
bool finiteNonNegative(double v) { return std::isfinite(v) && v >= 0; }

/// Sizes and paddings seen in the layered frame: ranks run down, order runs right.
struct Frame {
  bool swapAxes = false;     // ranks run along x in the drawing
  bool reverseRanks = false; // ranks run up (or left)
  // Cluster padding as seen in the frame: before and after along the order axis, then along the
  // rank axis.
  double padOrderBefore = 0, padOrderAfter = 0, padRankBefore = 0, padRankAfter = 0;
};

// For LR the ranks run along x, so the left padding comes before a rank and the right after, while
// top and bottom pad the order axis; BT keeps the axes but swaps top and bottom because ranks are
// laid down and then negated.
Frame frameOf(const Settings& s) {
  const Padding& p = s.clusterPadding;
  switch (s.rankdir) {
  case RankDir::TB: return {false, false, p.left, p.right, p.top, p.bottom};
  case RankDir::BT: return {false, true, p.left, p.right, p.bottom, p.top};
  case RankDir::LR: return {true, false, p.top, p.bottom, p.left, p.right};
  case RankDir::RL: return {true, true, p.top, p.bottom, p.right, p.left};
  }
  return {};
}

// Cluster 0 is the root, which stands for the whole graph and has no input node or borders.
struct Structure {
  std::vector<int> clusterId;     // input node → cluster number (0: not a cluster)
  std::vector<int> leafId;        // input node → leaf number (-1: a cluster)
  std::vector<int> leaves;        // leaf number → input node
  std::vector<int> clusterNode;   // cluster number → input node (-1 for the root)
  std::vector<int> clusterParent; // cluster number → parent cluster number
  std::vector<int> clusterDepth;
  std::vector<std::vector<int>> clusterChildren;
  std::vector<int> leafCluster; // leaf number → innermost cluster number
};

Structure analyse(const Graph& graph) {
  const int n = static_cast<int>(graph.nodes.size());
  for (int v = 0; v < n; ++v) {
    const Node& node = graph.nodes[v];
    // A parent of -1 marks a top-level node; a node naming itself is rejected here.
    check(node.parent >= -1 && node.parent < n && node.parent != v,
          "node " + std::to_string(v) + " names parent " + std::to_string(node.parent) +
              ", which does not exist");
    check(finiteNonNegative(node.width) && finiteNonNegative(node.height),
          "node " + std::to_string(v) + " has a negative or non-finite size");
  }
  // Parent chains must end: walk each chain once, colouring nodes as they are finished.
  std::vector<char> state(n, 0); // 0 new, 1 on the current chain, 2 done
  std::vector<int> chain;
  for (int v = 0; v < n; ++v) {
    int w = v;
    chain.clear();
    while (w >= 0 && state[w] == 0) {
      state[w] = 1;
      chain.push_back(w);
      w = graph.nodes[w].parent;
    }
    check(w < 0 || state[w] == 2, "the parents of node " + std::to_string(v) + " form a cycle");
    for (int c : chain) state[c] = 2;
  }
  Structure s;
  // Any node with a child becomes a cluster and its own size is not used; only childless nodes
  // become leaves.
  std::vector<char> hasChildren(n, 0);
  for (const Node& node : graph.nodes)
    if (node.parent >= 0) hasChildren[node.parent] = 1;
  s.clusterId.assign(n, 0);
  s.leafId.assign(n, -1);
  s.clusterNode.push_back(-1);
  s.clusterParent.push_back(-1);
  s.clusterDepth.push_back(0);
  // Clusters are numbered top down (a parent before its children), which the ordering relies on.
  std::vector<std::vector<int>> childNodes(n);
  std::vector<int> tops;
  for (int v = 0; v < n; ++v) {
    if (graph.nodes[v].parent >= 0)
      childNodes[graph.nodes[v].parent].push_back(v);
    else
      tops.push_back(v);
  }
  // A breadth-first walk gives every cluster a larger number than its parent. For example, node 0
  // parent of 1, 1 parent of 2: node 0 is cluster 1, node 1 cluster 2, and node 2 is leaf 0 in
  // cluster 2.
  std::vector<std::pair<int, int>> queue; // input node, parent cluster number
  for (int v : tops) queue.emplace_back(v, 0);
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const auto [v, parent] = queue[head];
    if (hasChildren[v]) {
      const int id = static_cast<int>(s.clusterNode.size());
      s.clusterId[v] = id;
      s.clusterNode.push_back(v);
      s.clusterParent.push_back(parent);
      s.clusterDepth.push_back(s.clusterDepth[parent] + 1);
      for (int c : childNodes[v]) queue.emplace_back(c, id);
    } else {
      s.leafId[v] = static_cast<int>(s.leaves.size());
      s.leaves.push_back(v);
      s.leafCluster.push_back(parent);
    }
  }
  s.clusterChildren.assign(s.clusterNode.size(), {});
  for (std::size_t c = 1; c < s.clusterNode.size(); ++c)
    s.clusterChildren[s.clusterParent[c]].push_back(static_cast<int>(c));
  return s;
}

// Steps the deeper cluster (a on ties) up one parent at a time until the two meet; the root has
// depth 0 and ends every climb.
int commonCluster(const Structure& s, int a, int b) {
  while (a != b) {
    if (s.clusterDepth[a] >= s.clusterDepth[b])
      a = s.clusterParent[a];
    else
      b = s.clusterParent[b];
  }
  return a;
}

/// The proper layered graph: real nodes, a dummy per rank a long edge passes, border chains.
Layered buildLayered(const Graph& graph, const Structure& s, const Frame& frame,
                     const std::vector<RankEdge>& edges, const std::vector<int>& rank, const Limits& limits,
                     long& dummies) {
  Layered g;
  const int leafCount = static_cast<int>(s.leaves.size());
  const auto addNode = [&](Kind kind, int r, int cluster, double w, double h) {
    g.kind.push_back(kind);
    g.rank.push_back(r);
    g.cluster.push_back(cluster);
    g.width.push_back(w);
    g.height.push_back(h);
    return static_cast<int>(g.kind.size()) - 1;
  };
  for (int l = 0; l < leafCount; ++l) {
    const Node& node = graph.nodes[s.leaves[l]];
    // In a swapped frame the node's height lies along the order axis.
    const double w = frame.swapAxes ? node.height : node.width;
    const double h = frame.swapAxes ? node.width : node.height;
    addNode(Kind::Real, rank[l], s.leafCluster[l], w, h);
  }
  // Parallel edges become one segment chain with their weights added.
  std::vector<RankEdge> merged = edges;
  // Sorting puts parallel edges next to each other so the loop below can sum their weights;
  // opposite directions stay separate.
  std::sort(merged.begin(), merged.end(), [](const RankEdge& a, const RankEdge& b) {
    return std::tie(a.from, a.to) < std::tie(b.from, b.to);
  });
  struct Segment {
    int upper, lower;
    double weight;
  };
  std::vector<Segment> segments;
  for (std::size_t k = 0; k < merged.size();) {
    RankEdge e = merged[k++];
    while (k < merged.size() && merged[k].from == e.from && merged[k].to == e.to)
      e.weight += merged[k++].weight;
    const int span = rank[e.to] - rank[e.from];
    // When this edge's dummies would push the total past limits.dummyNodes, the whole edge is
    // dropped, including its final segment. With a cap of 10, 8 used and a span of 4 needing 3, 11
    // exceeds 10 and the edge is skipped.
    if (span > 1 && dummies + span - 1 > limits.dummyNodes) continue; // beyond the cap: left out
    // Dummies belong to the innermost cluster holding both ends, so the edge's path stays inside
    // it.
    const int cluster = commonCluster(s, s.leafCluster[e.from], s.leafCluster[e.to]);
    int prev = e.from;
    for (int r = rank[e.from] + 1; r < rank[e.to]; ++r) {
      const int d = addNode(Kind::Dummy, r, cluster, 0, 0);
      ++dummies;
      segments.push_back({prev, d, e.weight});
      prev = d;
    }
    segments.push_back({prev, e.to, e.weight});
  }
  const int clusters = static_cast<int>(s.clusterNode.size());
  g.clusterParent = s.clusterParent;
  g.clusterChildren = s.clusterChildren;
  // Every cluster has at least one leaf below it, so each first and last rank is set by the loop;
  // a leaf widens all its enclosing clusters up to the root.
  g.firstRank.assign(clusters, std::numeric_limits<int>::max());
  g.lastRank.assign(clusters, std::numeric_limits<int>::min());
  for (int l = 0; l < leafCount; ++l) {
    for (int c = s.leafCluster[l]; c >= 0; c = s.clusterParent[c]) {
      g.firstRank[c] = std::min(g.firstRank[c], rank[l]);
      g.lastRank[c] = std::max(g.lastRank[c], rank[l]);
    }
  }
  g.leftBorder.assign(clusters, -1);
  g.rightBorder.assign(clusters, -1);
  // Each cluster other than the root gets a left and a right chain, one node per rank from its
  // first to last, joined by weight-1 segments. The chain's nodes are consecutive, so
  // leftBorder[c] + k sits on rank firstRank[c] + k, which the box computation relies on.
  for (int c = 1; c < clusters; ++c) {
    for (int side = 0; side < 2; ++side) {
      const Kind kind = side == 0 ? Kind::LeftBorder : Kind::RightBorder;
      int prev = -1;
      for (int r = g.firstRank[c]; r <= g.lastRank[c]; ++r) {
        const int b = addNode(kind, r, c, 0, 0);
        if (prev < 0)
          (side == 0 ? g.leftBorder[c] : g.rightBorder[c]) = b;
        else
          segments.push_back({prev, b, 1});
        prev = b;
      }
    }
  }
  const int n = g.nodeCount();
  // Each segment is counted at index node + 1; the prefix sums then give start offsets, so the
  // segments above v run from upStart[v] to upStart[v + 1]. Two segments into node 2 of three give
  // upStart = {0, 0, 0, 2}.
  g.upStart.assign(n + 1, 0);
  g.downStart.assign(n + 1, 0);
  for (const auto& seg : segments) {
    ++g.downStart[seg.upper + 1];
    ++g.upStart[seg.lower + 1];
  }
  std::partial_sum(g.upStart.begin(), g.upStart.end(), g.upStart.begin());
  std::partial_sum(g.downStart.begin(), g.downStart.end(), g.downStart.begin());
  g.upNode.resize(segments.size());
  g.downNode.resize(segments.size());
  g.upWeight.resize(segments.size());
  g.downWeight.resize(segments.size());
  // Write cursors start at each node's offset and advance as slots fill, keeping segments in their
  // order within a node.
  std::vector<int> up(g.upStart.begin(), g.upStart.end() - 1),
      down(g.downStart.begin(), g.downStart.end() - 1);
  for (const auto& seg : segments) {
    g.downNode[down[seg.upper]] = seg.lower;
    g.downWeight[down[seg.upper]++] = seg.weight;
    g.upNode[up[seg.lower]] = seg.upper;
    g.upWeight[up[seg.lower]++] = seg.weight;
  }
  int ranks = 0;
  // Layers list nodes in index order, which is the starting order before orderLayers rearranges
  // them.
  for (int r : g.rank) ranks = std::max(ranks, r + 1);
  g.layers.assign(ranks, {});
  for (int v = 0; v < n; ++v) g.layers[g.rank[v]].push_back(v);
  g.pos.assign(n, 0);
  return g;
}

struct Span {
  // An empty span is inverted, so the first add sets both ends.
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  void add(double a, double b) {
    lo = std::min(lo, a);
    hi = std::max(hi, b);
  }
};

} // namespace

Result layoutGraph(const Graph& graph, const Settings& settings) {
  check(std::isfinite(settings.nodesep) && std::isfinite(settings.ranksep) &&
            std::isfinite(settings.edgesep) && std::isfinite(settings.marginx) &&
            std::isfinite(settings.marginy),
        "the separations and margins must be finite");
  const Padding& pad = settings.clusterPadding;
  check(finiteNonNegative(pad.top) && finiteNonNegative(pad.right) && finiteNonNegative(pad.bottom) &&
            finiteNonNegative(pad.left),
        "the cluster padding must be finite and not negative");
  const Structure s = analyse(graph);
  const int n = static_cast<int>(graph.nodes.size());
  const int leafCount = static_cast<int>(s.leaves.size());
  Result result;
  result.nodes.resize(n);

  std::vector<RankEdge> edges;
  for (std::size_t k = 0; k < graph.edges.size(); ++k) {
    const Edge& e = graph.edges[k];
    const std::string name = "edge " + std::to_string(k);
    check(e.from >= 0 && e.from < n && e.to >= 0 && e.to < n, name + " joins a node that does not exist");
    check(std::isfinite(e.weight) && e.weight > 0, name + " needs a positive weight");
    check(e.minlen >= 1 && e.minlen <= 1000, name + " needs a minimum length from 1 to 1000");
    // Self-loops and edges touching a cluster are dropped only after validation; k still counts
    // them, so error messages name input edges.
    if (e.from == e.to || s.leafId[e.from] < 0 || s.leafId[e.to] < 0) continue;
    edges.push_back({s.leafId[e.from], s.leafId[e.to], e.weight, e.minlen});
  }

  // 1. Cycles: reverse the feedback arcs.
  const auto reversed = detail::feedbackArcs(leafCount, edges);
  // reversed runs parallel to edges; reversing lets every kept edge point from a lower rank to a
  // higher one.
  for (std::size_t k = 0; k < edges.size(); ++k)
    if (reversed[k]) {
      std::swap(edges[k].from, edges[k].to);
      ++result.stats.reversedEdges;
    }
  // 2. Ranks.
  const auto ranking =
      detail::networkSimplex(leafCount, edges, settings.limits.rankPivots, settings.limits.rankWork);
  result.stats.rankPivots = ranking.pivots;
  result.stats.rankLimitReached = ranking.limitReached;

  // 3. Order within ranks.
  const Frame frame = frameOf(settings);
  // The dummy count is written straight into the stats.
  Layered g = buildLayered(graph, s, frame, edges, ranking.rank, settings.limits, result.stats.dummyNodes);
  result.stats.orderSweeps = detail::orderLayers(g, settings.limits, result.stats.crossings);

  // 4. Coordinates: along the order axis from the alignments, along the rank axis rank by rank,
  // with room for the padding of the clusters that start or end between two ranks.
  const detail::Spacing spacing{settings.nodesep, settings.edgesep, frame.padOrderBefore,
                                frame.padOrderAfter};
  const std::vector<double> across = detail::orderAxisPositions(g, spacing);
  const int ranks = static_cast<int>(g.layers.size());
  const int clusters = static_cast<int>(s.clusterNode.size());
  // Children are numbered after their parents, so a high-to-low pass finishes each child before
  // its parent. startDepth counts clusters nested together that start on the same rank: cluster A
  // holding B, both starting at rank 2, gives B 1 and A 2, so rank 2 gets twice the padding before
  // it.
  std::vector<int> startDepth(clusters, 0), endDepth(clusters, 0);
  for (int c = clusters - 1; c > 0; --c) {
    startDepth[c] += 1;
    endDepth[c] += 1;
    const int p = s.clusterParent[c];
    if (p > 0 && g.firstRank[p] == g.firstRank[c]) startDepth[p] = std::max(startDepth[p], startDepth[c]);
    if (p > 0 && g.lastRank[p] == g.lastRank[c]) endDepth[p] = std::max(endDepth[p], endDepth[c]);
  }
  // half is half the tallest node on each rank in the frame; the extras are the largest padding
  // any cluster starting or ending there needs.
  std::vector<double> half(ranks, 0), extraBefore(ranks, 0), extraAfter(ranks, 0);
  for (int v = 0; v < g.nodeCount(); ++v) half[g.rank[v]] = std::max(half[g.rank[v]], g.height[v] / 2);
  for (int c = 1; c < clusters; ++c) {
    extraBefore[g.firstRank[c]] = std::max(extraBefore[g.firstRank[c]], startDepth[c] * frame.padRankBefore);
    extraAfter[g.lastRank[c]] = std::max(extraAfter[g.lastRank[c]], endDepth[c] * frame.padRankAfter);
  }
  std::vector<double> along(ranks, 0);
  // Rank centres: with halves 20 and 30, ranksep 50 and no clusters, rank 1 sits at 0 + 20 + 50 +
  // 30 = 100.
  for (int r = 1; r < ranks; ++r)
    along[r] = along[r - 1] + half[r - 1] + extraAfter[r - 1] + settings.ranksep + extraBefore[r] + half[r];

  // Boxes in the layered frame: leaves, then clusters from the innermost out (a cluster's
  // number is larger than its parent's).
  std::vector<Span> orderSpan(n), rankSpan(n);
  // Leaf l is layered node l, so across[l] and g.rank[l] are its own; its rank extent also widens
  // its innermost non-root cluster.
  for (int l = 0; l < leafCount; ++l) {
    const int v = s.leaves[l];
    const double x = across[l], y = along[g.rank[l]];
    orderSpan[v].add(x - g.width[l] / 2, x + g.width[l] / 2);
    rankSpan[v].add(y - g.height[l] / 2, y + g.height[l] / 2);
    if (s.leafCluster[l] > 0) rankSpan[s.clusterNode[s.leafCluster[l]]].add(rankSpan[v].lo, rankSpan[v].hi);
  }
  // Innermost clusters go first; a cluster's order extent is the span of its border nodes on each
  // rank, its rank extent that of its contents plus padding, which then widens its parent.
  for (int c = clusters - 1; c > 0; --c) {
    const int v = s.clusterNode[c];
    for (int r = g.firstRank[c]; r <= g.lastRank[c]; ++r) {
      const int k = r - g.firstRank[c];
      orderSpan[v].add(across[g.leftBorder[c] + k], across[g.rightBorder[c] + k]);
    }
    rankSpan[v].lo -= frame.padRankBefore;
    rankSpan[v].hi += frame.padRankAfter;
    const int p = s.clusterParent[c];
    if (p > 0) rankSpan[s.clusterNode[p]].add(rankSpan[v].lo, rankSpan[v].hi);
  }

  // Into the drawing's directions, then moved inside the margins.
  Span xs, ys;
  for (int v = 0; v < n; ++v) {
    Placement& p = result.nodes[v];
    const double a = (orderSpan[v].lo + orderSpan[v].hi) / 2, b = (rankSpan[v].lo + rankSpan[v].hi) / 2;
    // Negating reverses the ranks; the margin shift below brings coordinates back to positive.
    const double along = frame.reverseRanks ? -b : b;
    const double orderSize = orderSpan[v].hi - orderSpan[v].lo, rankSize = rankSpan[v].hi - rankSpan[v].lo;
    // In a swapped frame x and width come from the rank axis.
    if (frame.swapAxes) {
      p = {along, a, rankSize, orderSize, 0};
    } else {
      p = {a, along, orderSize, rankSize, 0};
    }
    // A cluster reports its first rank.
    p.rank = s.leafId[v] >= 0 ? g.rank[s.leafId[v]] : g.firstRank[s.clusterId[v]];
    xs.add(p.x - p.width / 2, p.x + p.width / 2);
    ys.add(p.y - p.height / 2, p.y + p.height / 2);
  }
  // With no nodes the spans are still inverted, so they are set to zero and the result is just the
  // margins.
  if (n == 0) xs = ys = Span{0, 0};
  for (Placement& p : result.nodes) {
    // Shifts so the lowest box edge lands on the margin; the size adds both margins to the extent.
    p.x += settings.marginx - xs.lo;
    p.y += settings.marginy - ys.lo;
  }
  result.width = xs.hi - xs.lo + 2 * settings.marginx;
  result.height = ys.hi - ys.lo + 2 * settings.marginy;
  return result;
}

} // namespace lumbra::layout
