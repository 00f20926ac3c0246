// The phases of the layered layout, exposed to the layout's own tests.
#pragma once

#include "layout/layered_layout.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace lumbra::layout::detail {

/// An edge as the ranking phase sees it (between leaf nodes, numbered from 0).
struct RankEdge {
  int from = 0;
  int to = 0;
  double weight = 1;
  int minlen = 1;
};

/// Edges to reverse so that the graph becomes acyclic: a greedy feedback arc set (Eades, Lin and
/// Smyth), preferring to keep heavy edges. Self loops must not be passed.
[[nodiscard]] std::vector<bool> feedbackArcs(int nodeCount, std::span<const RankEdge> edges);

struct Ranking {
  std::vector<int> rank; // every connected component starts at rank 0
  long pivots = 0;
  bool limitReached = false;
};

/// Ranks of an acyclic graph with rank(to) − rank(from) ≥ minlen for every edge and, unless a
/// limit is reached, the least total of weight × length (network simplex).
[[nodiscard]] Ranking networkSimplex(int nodeCount, std::span<const RankEdge> edges, long pivotLimit,
                                     long workLimit);

enum class Kind : std::uint8_t { Real, Dummy, LeftBorder, RightBorder };

/// A proper layered graph: every edge joins consecutive ranks. Clusters are numbered from 1; 0 is
/// the whole drawing. Sizes are along the order axis (`width`) and the rank axis (`height`).
struct Layered {
  // nodes
  std::vector<Kind> kind;
  std::vector<int> rank;
  std::vector<int> cluster; // real and dummy: the innermost cluster holding it; border: the one it bounds
  std::vector<double> width, height;
  // edges to the rank above (up) and below (down), compressed by node; border chains included
  std::vector<int> upStart, upNode, downStart, downNode;
  std::vector<double> upWeight, downWeight;
  // the order of each rank, and each node's index in it
  std::vector<std::vector<int>> layers;
  std::vector<int> pos;
  // clusters
  std::vector<int> clusterParent;                // -1 for the root
  std::vector<std::vector<int>> clusterChildren; // child clusters in their current order
  std::vector<int> firstRank, lastRank;          // span (empty: firstRank > lastRank)
  std::vector<int> leftBorder, rightBorder;      // node of the first rank; chains follow downwards

  [[nodiscard]] int nodeCount() const { return static_cast<int>(kind.size()); }
  [[nodiscard]] bool isBorder(int v) const {
    return kind[v] == Kind::LeftBorder || kind[v] == Kind::RightBorder;
  }
  [[nodiscard]] std::span<const int> up(int v) const {
    return {upNode.data() + upStart[v], static_cast<std::size_t>(upStart[v + 1] - upStart[v])};
  }
  [[nodiscard]] std::span<const int> down(int v) const {
    return {downNode.data() + downStart[v], static_cast<std::size_t>(downStart[v + 1] - downStart[v])};
  }
  [[nodiscard]] std::span<const double> upWeights(int v) const {
    return {upWeight.data() + upStart[v], static_cast<std::size_t>(upStart[v + 1] - upStart[v])};
  }
  [[nodiscard]] std::span<const double> downWeights(int v) const {
    return {downWeight.data() + downStart[v], static_cast<std::size_t>(downStart[v + 1] - downStart[v])};
  }
};

/// Weighted crossings between ranks r and r + 1 (border chains left out).
[[nodiscard]] double crossingsBetween(const Layered& g, int r);
[[nodiscard]] double totalCrossings(const Layered& g);

/// Orders every rank (initial order, sweeps, transpositions); keeps the best order found.
/// Returns the sweeps done; `crossings` receives the crossings of the order kept.
int orderLayers(Layered& g, const Limits& limits, double& crossings);

/// Separations along the order axis.
struct Spacing {
  double nodesep = 50;
  double edgesep = 20;
  double padBefore = 0; // inside a cluster, before its first member
  double padAfter = 0;  // after its last member
};

/// Positions along the order axis (node centres), balanced from four alignments.
[[nodiscard]] std::vector<double> orderAxisPositions(const Layered& g, const Spacing& spacing);

} // namespace lumbra::layout::detail
