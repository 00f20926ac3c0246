/*
 * Tests layered graph layout in two parts. First, layoutGraph runs on hand-built and generated
 * graphs, and `broken` checks each result against the layout's promises: one finite placement per
 * node, leaf sizes kept, all boxes within the margins, no overlaps except between a cluster and
 * its own members or nested clusters, members inside their clusters, and, for acyclic inputs,
 * edges pointing along the rank direction. Then detail::feedbackArcs and detail::networkSimplex
 * are tested on their own: the reversed edges must leave no cycle, and the ranks must be feasible
 * and, on tiny graphs, as short in total as an exhaustive search finds. Generated graphs come from
 * seeded generators, so any failure repeats exactly.
 */
#include "graphs.hpp"
#include "layout/layered_layout.hpp"
#include "layout/layout_p.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

namespace lumbra::layout {
namespace {

using test::addClusters;
using test::flowchart;
using test::randomDag;
using test::randomGraph;

struct Rect {
  double left, top, right, bottom;
};
// x and y are the centre, so x = 100 with width 60 spans left 70 to right 130.
Rect rectOf(const Placement& p) {
  return {p.x - p.width / 2, p.y - p.height / 2, p.x + p.width / 2, p.y + p.height / 2};
}
// Strict comparisons shrunk by the tolerance: boxes that only touch, or overlap by under 1e-6, do
// not count.
bool overlap(const Rect& a, const Rect& b, double tolerance = 1e-6) {
  return a.left < b.right - tolerance && b.left < a.right - tolerance && a.top < b.bottom - tolerance &&
         b.top < a.bottom - tolerance;
}
// The inner box may stick out by up to the tolerance on each side, to absorb rounding.
bool inside(const Rect& inner, const Rect& outer, double tolerance = 1e-6) {
  return inner.left >= outer.left - tolerance && inner.right <= outer.right + tolerance &&
         inner.top >= outer.top - tolerance && inner.bottom <= outer.bottom + tolerance;
}

// A node counts as a cluster only when some node names it as parent, which is why the generator
// gives a cluster that got no members one fresh node.
std::vector<bool> clusterFlags(const Graph& g) {
  std::vector<bool> cluster(g.nodes.size(), false);
  for (const auto& n : g.nodes)
    if (n.parent >= 0) cluster[n.parent] = true;
  return cluster;
}

bool isAncestor(const Graph& g, int ancestor, int v) {
  // Starts at v's parent, so v is not its own ancestor; the walk ends because only graphs accepted
  // by layoutGraph reach here, and it rejects parent cycles.
  for (int p = g.nodes[v].parent; p >= 0; p = g.nodes[p].parent)
    if (p == ancestor) return true;
  return false;
}

/// Checks the promises of a layout; returns the first broken one.
std::string broken(const Graph& g, const Settings& settings, const Result& r, bool acyclic) {
  const auto cluster = clusterFlags(g);
  const int n = static_cast<int>(g.nodes.size());
  // Everything below indexes r.nodes by node number, so a size mismatch must stop here.
  if (static_cast<int>(r.nodes.size()) != n) return "one placement per node";
  for (int v = 0; v < n; ++v) {
    const auto& p = r.nodes[v];
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return "node " + std::to_string(v) + " is not finite";
    // Cluster boxes are sized by the layout, so only leaves must keep their given width and height
    // exactly.
    if (!cluster[v] && (p.width != g.nodes[v].width || p.height != g.nodes[v].height))
      return "node " + std::to_string(v) + " keeps its size";
    const Rect box = rectOf(p);
    if (box.left < settings.marginx - 1e-6 || box.top < settings.marginy - 1e-6 ||
        box.right > r.width - settings.marginx + 1e-6 || box.bottom > r.height - settings.marginy + 1e-6)
      return "node " + std::to_string(v) + " lies inside the margins";
  }
  // Leaves: no overlaps; a leaf lies inside exactly the clusters that hold it.
  std::vector<int> order(n);
  for (int v = 0; v < n; ++v) order[v] = v;
  // Sorting by left edge lets the inner loop stop at the first box that starts at or past a's
  // right edge, since no later box can overlap a; only pairs whose x-ranges meet are compared.
  std::sort(order.begin(), order.end(),
            [&](int a, int b) { return rectOf(r.nodes[a]).left < rectOf(r.nodes[b]).left; });
  for (int i = 0; i < n; ++i) {
    const int a = order[i];
    const Rect ra = rectOf(r.nodes[a]);
    for (int j = i + 1; j < n && rectOf(r.nodes[order[j]]).left < ra.right; ++j) {
      const int b = order[j];
      if (cluster[a] && cluster[b]) {
        // Nested clusters may overlap; sibling or unrelated clusters may not.
        const bool nested = isAncestor(g, a, b) || isAncestor(g, b, a);
        if (!nested && overlap(ra, rectOf(r.nodes[b])))
          return "clusters " + std::to_string(a) + " and " + std::to_string(b) + " overlap";
      } else if (!cluster[a] && !cluster[b]) {
        if (overlap(ra, rectOf(r.nodes[b])))
          return "nodes " + std::to_string(a) + " and " + std::to_string(b) + " overlap";
      } else {
        // In a mixed pair, a leaf may overlap only clusters that are its ancestors.
        const int c = cluster[a] ? a : b, leaf = cluster[a] ? b : a;
        const bool member = isAncestor(g, c, leaf);
        if (!member && overlap(rectOf(r.nodes[c]), rectOf(r.nodes[leaf])))
          return "node " + std::to_string(leaf) + " lies in cluster " + std::to_string(c) +
                 " that does not hold it";
      }
    }
    // Every box, leaf or cluster, must lie inside each cluster above it, which checks nested
    // clusters too.
    for (int p = g.nodes[a].parent; p >= 0; p = g.nodes[p].parent)
      if (!inside(ra, rectOf(r.nodes[p])))
        return "cluster " + std::to_string(p) + " does not hold its member " + std::to_string(a);
  }
  // Direction is checked only for acyclic inputs, since a cyclic graph must draw some edges
  // backwards; self-loops and edges touching clusters are skipped because the layout leaves them
  // out.
  if (acyclic) {
    for (const auto& e : g.edges) {
      if (e.from == e.to || cluster[e.from] || cluster[e.to]) continue;
      const auto &a = r.nodes[e.from], &b = r.nodes[e.to];
      // In TB a forward edge has its target lower in the drawing, at larger y; BT, LR and RL
      // follow by turning the axis.
      const bool forward = settings.rankdir == RankDir::TB   ? b.y > a.y
                           : settings.rankdir == RankDir::BT ? b.y < a.y
                           : settings.rankdir == RankDir::LR ? b.x > a.x
                                                             : b.x < a.x;
      if (!forward)
        return "edge " + std::to_string(e.from) + "->" + std::to_string(e.to) + " points backwards";
    }
  }
  return "";
}

// clusterPadding is top, right, bottom, left, as ClusterPaddingFollowsTheDrawing checks, so 32
// goes on the title side.
Settings mermaidLike(RankDir dir) {
  Settings s;
  s.rankdir = dir;
  s.nodesep = 36;
  s.ranksep = 56;
  s.edgesep = 12;
  s.marginx = s.marginy = 24;
  s.clusterPadding = {32, 12, 12, 12};
  return s;
}

// acyclic tells broken whether to check edge direction; clusters is an upper bound, capped at the
// graph size before use.
struct Family {
  const char* name;
  bool acyclic;
  int clusters;
  std::function<Graph(int, std::mt19937&)> make;
};

// Edge counts scale with n: at n = 40, n * 3 / 2 gives 60 edges, n * 2 gives 80 and n / 2 gives
// 20.
const Family families[] = {
    {"dag", true, 0, [](int n, std::mt19937& rng) { return randomDag(n, n * 3 / 2, rng); }},
    {"flowchart", true, 0, [](int n, std::mt19937& rng) { return flowchart(n, n * 3 / 2, rng); }},
    {"cyclic", false, 0, [](int n, std::mt19937& rng) { return randomGraph(n, n * 3 / 2, rng); }},
    {"clustered dag", true, 6, [](int n, std::mt19937& rng) { return randomDag(n, n * 3 / 2, rng); }},
    {"clustered cyclic", false, 9, [](int n, std::mt19937& rng) { return randomGraph(n, n * 2, rng); }},
    {"sparse clustered", true, 4, [](int n, std::mt19937& rng) { return randomDag(n, n / 2, rng); }},
    {"many clusters", true, 40, [](int n, std::mt19937& rng) { return flowchart(n, n * 3 / 2, rng); }},
};

// 7 families × 6 sizes × 6 seeds × 4 directions = 1008 layouts.
TEST(LayeredLayout, GeneratedGraphsKeepEveryPromise) {
  for (const auto& family : families)
    for (int size : {1, 2, 5, 12, 40, 150})
      for (unsigned seed = 1; seed <= 6; ++seed)
        for (RankDir dir : {RankDir::TB, RankDir::BT, RankDir::LR, RankDir::RL}) {
          // The generator is re-seeded inside the direction loop from seed and size only, so all
          // four directions lay out the same graph.
          std::mt19937 rng(seed * 7919 + size);
          Graph g = family.make(size, rng);
          // With one node and 6 clusters requested, only 1 cluster is added.
          addClusters(g, std::min(family.clusters, size), rng);
          const Settings settings = mermaidLike(dir);
          const Result r = layoutGraph(g, settings);
          EXPECT_EQ(broken(g, settings, r, family.acyclic), "")
              << family.name << ", " << size << " nodes, seed " << seed << ", direction " << int(dir);
        }
}

TEST(LayeredLayout, SameInputSameResult) {
  std::mt19937 rng(42);
  Graph g = randomGraph(300, 600, rng);
  addClusters(g, 12, rng);
  const Settings settings = mermaidLike(RankDir::LR);
  // Two calls on the same input must agree exactly, not just approximately.
  const Result a = layoutGraph(g, settings), b = layoutGraph(g, settings);
  ASSERT_EQ(a.nodes.size(), b.nodes.size());
  for (std::size_t v = 0; v < a.nodes.size(); ++v) {
    EXPECT_EQ(a.nodes[v].x, b.nodes[v].x) << v;
    EXPECT_EQ(a.nodes[v].y, b.nodes[v].y) << v;
    EXPECT_EQ(a.nodes[v].width, b.nodes[v].width) << v;
  }
  EXPECT_EQ(a.width, b.width);
}

TEST(LayeredLayout, SeparationsAndMargins) {
  // a → b, a → c: b and c share a rank below a.
  Graph g;
  // Width, height, parent; parent -1 means the node is in no cluster.
  g.nodes = {{100, 40, -1}, {80, 30, -1}, {60, 50, -1}};
  g.edges = {{0, 1}, {0, 2}};
  Settings s;
  s.nodesep = 36;
  s.ranksep = 56;
  s.marginx = 24;
  s.marginy = 10;
  const Result r = layoutGraph(g, s);
  const auto &a = r.nodes[0], &b = r.nodes[1], &c = r.nodes[2];
  EXPECT_EQ(b.y, c.y);
  // a's half height 20 + ranksep 56 + half of c's 50 = 101: rank centres are spaced by half
  // heights plus ranksep.
  EXPECT_DOUBLE_EQ(b.y - a.y, 20 + 56 + 25); // half of a, ranksep, half of the taller of b and c
  // Half of b's width 40 + nodesep 36 + half of c's width 30 = 106.
  EXPECT_NEAR(std::abs(c.x - b.x), 40 + 36 + 30, 1e-9);
  // The leftmost box edge sits exactly at marginx.
  EXPECT_DOUBLE_EQ(std::min({a.x - 50, b.x - 40, c.x - 30}), 24);
  EXPECT_DOUBLE_EQ(a.y - 20, 10);
  // 10 + 40 + 56 + 50 + 10 = 166: margins, rank one, the gap and the taller node of rank two.
  EXPECT_DOUBLE_EQ(r.height, 10 + 40 + 56 + 50 + 10);
  // The parent sits between its children.
  EXPECT_NEAR(a.x, (b.x + c.x) / 2, 1e-9);
}

TEST(LayeredLayout, DirectionsTurnTheDrawing) {
  Graph g;
  g.nodes = {{100, 40, -1}, {100, 40, -1}};
  g.edges = {{0, 1}};
  struct Case {
    RankDir dir;
    double dx, dy;
  };
  // Vertical: 20 + 56 + 20 = 96; horizontal ranks run along x: 50 + 56 + 50 = 156; BT and RL flip
  // the sign.
  for (const Case& c : {Case{RankDir::TB, 0, 96}, Case{RankDir::BT, 0, -96}, Case{RankDir::LR, 156, 0},
                        Case{RankDir::RL, -156, 0}}) {
    Settings s;
    s.rankdir = c.dir;
    s.ranksep = 56;
    const Result r = layoutGraph(g, s);
    EXPECT_DOUBLE_EQ(r.nodes[1].x - r.nodes[0].x, c.dx) << int(c.dir);
    EXPECT_DOUBLE_EQ(r.nodes[1].y - r.nodes[0].y, c.dy) << int(c.dir);
  }
}

TEST(LayeredLayout, ClusterPaddingFollowsTheDrawing) {
  // One cluster holding a → b; the title side is always the top of the drawing.
  Graph g;
  // Node 2 is the cluster; its zero size is replaced by the box the layout computes.
  g.nodes = {{100, 40, 2}, {100, 40, 2}, {0, 0, -1}};
  g.edges = {{0, 1}};
  for (RankDir dir : {RankDir::TB, RankDir::BT, RankDir::LR, RankDir::RL}) {
    Settings s;
    s.rankdir = dir;
    // Four distinct values show that top, right, bottom and left keep their sides of the drawing
    // whatever the rank direction.
    s.clusterPadding = {30, 5, 7, 11};
    const Result r = layoutGraph(g, s);
    const Rect box = rectOf(r.nodes[2]), a = rectOf(r.nodes[0]), b = rectOf(r.nodes[1]);
    EXPECT_DOUBLE_EQ(std::min(a.top, b.top) - box.top, 30) << int(dir);
    EXPECT_DOUBLE_EQ(box.right - std::max(a.right, b.right), 5) << int(dir);
    EXPECT_DOUBLE_EQ(box.bottom - std::max(a.bottom, b.bottom), 7) << int(dir);
    EXPECT_DOUBLE_EQ(std::min(a.left, b.left) - box.left, 11) << int(dir);
  }
}

TEST(LayeredLayout, LongEdgesStayStraightPastOtherNodes) {
  // a → b → c → d and a → d: the long edge runs beside the chain, which stays in one column.
  Graph g;
  g.nodes.assign(4, {80, 40, -1});
  g.edges = {{0, 1}, {1, 2}, {2, 3}, {0, 3}};
  const Result r = layoutGraph(g, Settings{});
  EXPECT_EQ(r.nodes[1].x, r.nodes[2].x);
  // a → d spans three ranks, so it needs two dummy nodes on the middle ranks.
  EXPECT_EQ(r.stats.dummyNodes, 2);
  EXPECT_EQ(r.stats.crossings, 0);
}

TEST(LayeredLayout, CyclesAreBrokenByReversingFewEdges) {
  Graph g;
  g.nodes.assign(3, {50, 50, -1});
  // The self-loop 1 → 1 is not counted as a reversal; one reversal breaks the triangle.
  g.edges = {{0, 1}, {1, 2}, {2, 0}, {1, 1}};
  const Result r = layoutGraph(g, Settings{});
  EXPECT_EQ(r.stats.reversedEdges, 1);
  EXPECT_EQ(broken(g, Settings{}, r, false), "");
}

TEST(LayeredLayout, InvalidGraphsAreNamed) {
  struct Case {
    const char* name;
    Graph graph;
    std::string message;
  };
  const Case cases[] = {
      {"parent out of range", {{{10, 10, 5}}, {}}, "node 0 names parent 5, which does not exist"},
      {"own parent", {{{10, 10, 0}}, {}}, "node 0 names parent 0, which does not exist"},
      {"parent cycle", {{{10, 10, 1}, {10, 10, 0}}, {}}, "the parents of node 0 form a cycle"},
      {"negative size", {{{-1, 10, -1}}, {}}, "node 0 has a negative or non-finite size"},
      {"infinite size", {{{10, INFINITY, -1}}, {}}, "node 0 has a negative or non-finite size"},
      {"edge end", {{{10, 10, -1}}, {{0, 3}}}, "edge 0 joins a node that does not exist"},
      {"zero weight", {{{10, 10, -1}, {10, 10, -1}}, {{0, 1, 0}}}, "edge 0 needs a positive weight"},
      {"minlen",
       {{{10, 10, -1}, {10, 10, -1}}, {{0, 1, 1, 0}}},
       "edge 0 needs a minimum length from 1 to 1000"},
  };
  for (const auto& c : cases) {
    try {
      (void)layoutGraph(c.graph, Settings{});
      // Reached only when layoutGraph returned without throwing InvalidGraph.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const InvalidGraph& e) {
      EXPECT_EQ(e.what(), c.message) << c.name;
    }
  }
}

TEST(LayeredLayout, EdgesTouchingClustersAreLeftOut) {
  Graph g;
  // Node 2 is a cluster holding node 0; two edges touch it and are left out, leaving 0 → 1, whose
  // direction broken checks.
  g.nodes = {{50, 50, 2}, {50, 50, -1}, {0, 0, -1}};
  g.edges = {{1, 2}, {2, 0}, {0, 1}};
  const Result r = layoutGraph(g, Settings{});
  EXPECT_EQ(broken(g, Settings{}, r, true), "");
}

TEST(LayeredLayout, LimitsEndPhasesEarlyWithAValidDrawing) {
  std::mt19937 rng(7);
  Graph g = randomGraph(400, 1200, rng);
  addClusters(g, 8, rng);
  Settings s = mermaidLike(RankDir::TB);
  // Limits this small force the phases to stop early; the drawing must still keep every promise,
  // except edge direction on this cyclic graph.
  s.limits.rankPivots = 3;
  s.limits.orderSweeps = 1;
  s.limits.transposePasses = 0;
  s.limits.dummyNodes = 50;
  const Result r = layoutGraph(g, s);
  EXPECT_TRUE(r.stats.rankLimitReached);
  EXPECT_LE(r.stats.dummyNodes, 50);
  EXPECT_LE(r.stats.orderSweeps, 1);
  EXPECT_EQ(broken(g, s, r, false), "");
}

// ---- phases ------------------------------------------------------------------------------------

using detail::RankEdge;

// Kahn's topological sort after reversing the flagged edges: the graph is acyclic exactly when
// every node gets queued. Edges are taken by value, so the swaps stay local.
bool acyclicAfter(int n, std::vector<RankEdge> edges, const std::vector<bool>& reversed) {
  std::vector<int> indegree(n, 0);
  std::vector<std::vector<int>> out(n);
  for (std::size_t k = 0; k < edges.size(); ++k) {
    if (reversed[k]) std::swap(edges[k].from, edges[k].to);
    out[edges[k].from].push_back(edges[k].to);
    ++indegree[edges[k].to];
  }
  std::vector<int> queue;
  for (int v = 0; v < n; ++v)
    if (indegree[v] == 0) queue.push_back(v);
  // The vector doubles as the queue, with h as its head.
  for (std::size_t h = 0; h < queue.size(); ++h)
    for (int w : out[queue[h]])
      if (--indegree[w] == 0) queue.push_back(w);
  return static_cast<int>(queue.size()) == n;
}

TEST(FeedbackArcs, ReversesFewAndLeavesNoCycle) {
  struct Case {
    const char* name;
    int n;
    std::vector<RankEdge> edges;
    int reversed;
  };
  const Case cases[] = {
      {"chain", 4, {{0, 1}, {1, 2}, {2, 3}}, 0},
      {"triangle", 3, {{0, 1}, {1, 2}, {2, 0}}, 1},
      {"two-way pair keeps the heavy edge", 2, {{0, 1, 5}, {1, 0, 1}}, 1},
      {"two disjoint cycles", 6, {{0, 1}, {1, 2}, {2, 0}, {3, 4}, {4, 5}, {5, 3}}, 2},
      {"cycle with a tail", 5, {{0, 1}, {1, 2}, {2, 3}, {3, 1}, {3, 4}}, 1},
  };
  for (const auto& c : cases) {
    const auto reversed = detail::feedbackArcs(c.n, c.edges);
    EXPECT_EQ(std::count(reversed.begin(), reversed.end(), true), c.reversed) << c.name;
    EXPECT_TRUE(acyclicAfter(c.n, c.edges, reversed)) << c.name;
  }
  const auto pair = detail::feedbackArcs(2, std::vector<RankEdge>{{0, 1, 5}, {1, 0, 1}});
  EXPECT_FALSE(pair[0]);
  EXPECT_TRUE(pair[1]);
  for (unsigned seed = 1; seed <= 30; ++seed) {
    std::mt19937 rng(seed);
    // n runs 5, 8, …, 92, with up to 3n random edges and self-loops dropped.
    const int n = 2 + seed * 3;
    std::uniform_int_distribution<int> pick(0, n - 1);
    std::vector<RankEdge> edges;
    for (int k = 0; k < n * 3; ++k) {
      const int a = pick(rng), b = pick(rng);
      if (a != b) edges.push_back({a, b, 1, 1});
    }
    EXPECT_TRUE(acyclicAfter(n, edges, detail::feedbackArcs(n, edges))) << seed;
  }
}

// The weighted total of rank differences, compared here against the exhaustive search.
double totalLength(const std::vector<RankEdge>& edges, const std::vector<int>& rank) {
  double total = 0;
  for (const auto& e : edges) total += e.weight * (rank[e.to] - rank[e.from]);
  return total;
}

/// The least total weighted length, by trying every rank assignment (tiny graphs only).
double bruteForceOptimum(int n, const std::vector<RankEdge>& edges) {
  std::vector<int> rank(n, 0);
  double best = INFINITY;
  // Every rank from 0 to n + 1 is tried for every node: (n + 2)^n assignments, 8^6 = 262144 at the
  // largest n of 6.
  const int top = n + 1;
  std::function<void(int)> tryNode = [&](int v) {
    if (v == n) {
      for (const auto& e : edges)
        if (rank[e.to] - rank[e.from] < e.minlen) return;
      best = std::min(best, totalLength(edges, rank));
      return;
    }
    for (int r = 0; r <= top; ++r) {
      rank[v] = r;
      tryNode(v + 1);
    }
  };
  tryNode(0);
  return best;
}

TEST(NetworkSimplex, FeasibleAndOptimalOnSmallGraphs) {
  for (unsigned seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    // n ranges over 2 to 6.
    const int n = 2 + seed % 5;
    std::uniform_int_distribution<int> pick(0, n - 1), weight(1, 4), len(1, 2);
    std::vector<RankEdge> edges;
    for (int k = 0; k < n + static_cast<int>(seed % 4); ++k) {
      int a = pick(rng), b = pick(rng);
      if (a == b) continue;
      if (a > b) std::swap(a, b);
      // Edges go from lower to higher node, so the graph is acyclic; minlen 2 appears only when
      // the seed is divisible by 3.
      edges.push_back({a, b, static_cast<double>(weight(rng)), seed % 3 == 0 ? len(rng) : 1});
    }
    const auto ranking = detail::networkSimplex(n, edges, 0, 1'000'000);
    for (const auto& e : edges) ASSERT_GE(ranking.rank[e.to] - ranking.rank[e.from], e.minlen) << seed;
    EXPECT_FALSE(ranking.limitReached);
    EXPECT_DOUBLE_EQ(totalLength(edges, ranking.rank), bruteForceOptimum(n, edges)) << "seed " << seed;
    // Ranks must be shifted so that the smallest is 0.
    EXPECT_EQ(*std::min_element(ranking.rank.begin(), ranking.rank.end()), 0);
  }
}

TEST(NetworkSimplex, LargeGraphsNeedFewPivotsAndStayFeasible) {
  std::mt19937 rng(3);
  const Graph g = flowchart(2000, 3000, rng);
  std::vector<RankEdge> edges;
  for (const auto& e : g.edges) edges.push_back({e.from, e.to, 1, 1});
  const auto ranking = detail::networkSimplex(2000, edges, 0, 60'000'000);
  for (const auto& e : edges) ASSERT_GE(ranking.rank[e.to] - ranking.rank[e.from], 1);
  EXPECT_FALSE(ranking.limitReached);
  // A pivot never lengthens the drawing, so the result is no longer than the longest-path ranks.
  std::vector<int> longest(2000, 0);
  // Flowchart edges always lead to a higher node, so one pass in node order gives longest-path
  // ranks.
  for (int v = 0; v < 2000; ++v)
    for (const auto& e : edges)
      if (e.from == v) longest[e.to] = std::max(longest[e.to], longest[v] + 1);
  EXPECT_LE(totalLength(edges, ranking.rank), totalLength(edges, longest));
}

} // namespace
} // namespace lumbra::layout
