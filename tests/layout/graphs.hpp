// Generated graphs for the layout tests: seeded, so every run sees the same graphs.
#pragma once

#include "layout/layered_layout.hpp"

#include <random>

namespace lumbra::layout::test {

/// Nodes of mixed sizes (60–200 wide, 30–90 high).
inline Graph nodesOnly(int count, std::mt19937& rng) {
  Graph g;
  std::uniform_int_distribution<int> w(60, 200), h(30, 90);
  for (int i = 0; i < count; ++i)
    g.nodes.push_back({static_cast<double>(w(rng)), static_cast<double>(h(rng)), -1});
  return g;
}

/// Edges only from lower to higher numbers: acyclic.
inline Graph randomDag(int nodes, int edges, std::mt19937& rng) {
  Graph g = nodesOnly(nodes, rng);
  if (nodes < 2) return g;
  std::uniform_int_distribution<int> pick(0, nodes - 1);
  for (int k = 0; k < edges; ++k) {
    int a = pick(rng), b = pick(rng);
    if (a == b) continue;
    if (a > b) std::swap(a, b);
    g.edges.push_back({a, b, 1, 1});
  }
  return g;
}

/// Edges between any two nodes: cycles, two-way pairs and (unless left out) self loops.
inline Graph randomGraph(int nodes, int edges, std::mt19937& rng, bool selfLoops = true) {
  Graph g = nodesOnly(nodes, rng);
  if (nodes < 1 || (!selfLoops && nodes < 2)) return g;
  std::uniform_int_distribution<int> pick(0, nodes - 1);
  while (static_cast<int>(g.edges.size()) < edges) {
    const int a = pick(rng), b = pick(rng);
    if (a != b || selfLoops) g.edges.push_back({a, b, 1, 1});
  }
  return g;
}

/// A flowchart: each node leads to one up to eight places later.
inline Graph flowchart(int nodes, int edges, std::mt19937& rng) {
  Graph g = nodesOnly(nodes, rng);
  std::uniform_int_distribution<int> pick(0, nodes - 2), step(1, 8);
  for (int i = 0; i + 1 < nodes; ++i) g.edges.push_back({i, std::min(nodes - 1, i + step(rng)), 1, 1});
  while (static_cast<int>(g.edges.size()) < edges && nodes > 1) {
    const int a = pick(rng);
    g.edges.push_back({a, std::min(nodes - 1, a + step(rng)), 1, 1});
  }
  return g;
}

/// Puts the nodes into a random tree of `clusters` nested clusters (appended as extra nodes);
/// about a third of the nodes stay outside every cluster.
inline void addClusters(Graph& g, int clusters, std::mt19937& rng) {
  const int leaves = static_cast<int>(g.nodes.size());
  const int first = leaves;
  for (int c = 0; c < clusters; ++c) {
    int parent = -1;
    if (c > 0 && std::uniform_int_distribution<int>(0, 2)(rng) > 0)
      parent = first + std::uniform_int_distribution<int>(0, c - 1)(rng);
    g.nodes.push_back({0, 0, parent});
  }
  if (clusters == 0) return;
  std::uniform_int_distribution<int> which(-clusters / 2, clusters - 1);
  for (int v = 0; v < leaves; ++v) {
    const int c = which(rng);
    if (c >= 0) g.nodes[v].parent = first + c;
  }
  // A cluster that ended up without members holds one fresh node, so that it stays a cluster.
  std::vector<char> used(clusters, 0);
  for (const auto& node : g.nodes)
    if (node.parent >= first) used[node.parent - first] = 1;
  for (int c = 0; c < clusters; ++c)
    if (!used[c]) g.nodes.push_back({80, 40, first + c});
}

} // namespace lumbra::layout::test
