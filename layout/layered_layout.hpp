// Layered layout of directed graphs with nested clusters.
//
// The classic four phases, each built for large graphs:
//   1. cycles are broken by reversing a greedy feedback arc set (linear in the edges);
//   2. nodes get ranks by network simplex (minimal total weighted edge length);
//   3. the order within each rank is found by barycentre sweeps with adjacent transpositions,
//      keeping every cluster's members side by side;
//   4. coordinates along the ranks come from four vertical alignments, compacted and balanced
//      (in the manner of Brandes and Köpf), with each cluster's left and right border kept
//      straight so cluster boxes never cut into one another.
// Every phase has a work limit, so a hostile graph ends in bounded time with a valid (if less
// tidy) drawing. The library depends on the standard library only.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumbra::layout {

/// The direction edges point in: top to bottom, bottom to top, left to right, right to left.
enum class RankDir : std::uint8_t { TB, BT, LR, RL };

/// Space kept inside a cluster's box around its members, in the drawing's own directions.
struct Padding {
  double top = 0, right = 0, bottom = 0, left = 0;
};

/// Caps that bound the running time on hostile input. A cap reached ends that phase early with
/// a valid result.
struct Limits {
  /// Network simplex pivots per connected component; 0: chosen from the graph's size.
  long rankPivots = 0;
  /// Nodes and edges the network simplex may visit in all, summed over its pivots.
  long rankWork = 60'000'000;
  /// Ordering sweeps (one sweep visits every rank once, downwards or upwards).
  int orderSweeps = 24;
  /// Sweeps in a row without fewer crossings before ordering stops.
  int orderPatience = 4;
  /// Transposition passes after each sweep.
  int transposePasses = 6;
  /// Long edges are split into one dummy node per rank they pass; beyond this many dummy nodes
  /// the remaining long edges are left out of ordering and positioning.
  long dummyNodes = 2'000'000;
};

struct Settings {
  RankDir rankdir = RankDir::TB;
  double nodesep = 50; // between neighbours in a rank
  double ranksep = 50; // between ranks
  double edgesep = 20; // between long edges passing through a rank
  double marginx = 0;
  double marginy = 0;
  Padding clusterPadding{};
  Limits limits{};
};

/// A node: its size, and the cluster (another node) it sits in. A node that some node names as
/// its parent is a cluster; its box is computed around its members and its own size is ignored.
struct Node {
  double width = 0;
  double height = 0;
  int parent = -1; // index of the enclosing cluster, or -1
};

/// A directed edge between two nodes that are not clusters. Self loops and edges touching a
/// cluster take no part in the layout.
struct Edge {
  int from = 0;
  int to = 0;
  double weight = 1; // how strongly the edge wants to be short and straight (> 0)
  int minlen = 1;    // the least number of ranks the edge spans (>= 1)
};

struct Graph {
  std::vector<Node> nodes;
  std::vector<Edge> edges;
};

/// Where a node ended up: its centre and size (a cluster's size is its computed box).
struct Placement {
  double x = 0, y = 0;
  double width = 0, height = 0;
  int rank = 0; // the rank of a node; a cluster's first rank
};

/// How much work each phase did (for tests and benchmarks).
struct Stats {
  long reversedEdges = 0;
  long rankPivots = 0;
  bool rankLimitReached = false;
  long dummyNodes = 0;
  int orderSweeps = 0;
  double crossings = 0; // weighted crossings of the layered drawing chosen
};

struct Result {
  std::vector<Placement> nodes; // one per input node, in input order
  double width = 0;             // the drawing, margins included
  double height = 0;
  Stats stats;
};

/// Thrown for a graph that cannot be laid out: a parent or edge end out of range, a cycle of
/// parents, a negative or non-finite size or weight.
class InvalidGraph : public std::invalid_argument {
public:
  using std::invalid_argument::invalid_argument;
};

/// Lays the graph out. The same graph and settings always give the same result.
[[nodiscard]] Result layoutGraph(const Graph& graph, const Settings& settings);

} // namespace lumbra::layout
