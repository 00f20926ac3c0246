// Coordinates along the ranks: four vertical alignments (up or down, left or right), each compacted
// into blocks, aligned to the narrowest and balanced (Brandes and Köpf).
//
// Cluster borders are chains of border nodes; a segment that would cross a border chain is never
// aligned, so every chain becomes one block and each cluster's sides are straight lines. Long-edge
// segments take precedence over other segments that cross them, which keeps long edges straight.
#include "layout/layout_p.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <unordered_set>

namespace lumbra::layout::detail {

namespace {

std::uint64_t segmentKey(int upper, int lower) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(upper)) << 32) |
         static_cast<std::uint32_t>(lower);
}

using Marks = std::unordered_set<std::uint64_t>;

bool innerSegment(const Layered& g, int u, int v) {
  return (g.kind[u] == Kind::Dummy && g.kind[v] == Kind::Dummy) || (g.isBorder(u) && g.isBorder(v));
}

Marks markConflicts(const Layered& g) {
  Marks marks;
  const int ranks = static_cast<int>(g.layers.size());
  std::vector<int> countUpper, countLower;
  for (int r = 1; r < ranks; ++r) {
    const auto& upper = g.layers[r - 1];
    const auto& lower = g.layers[r];
    // Segments that cross a long-edge segment (or a border) give way to it.
    int k0 = 0;
    std::size_t scan = 0;
    for (std::size_t l1 = 0; l1 < lower.size(); ++l1) {
      const int v = lower[l1];
      int inner = -1;
      for (int u : g.up(v))
        if (innerSegment(g, u, v)) inner = u;
      if (l1 + 1 == lower.size() || inner >= 0) {
        const int k1 = inner >= 0 ? g.pos[inner] : static_cast<int>(upper.size()) - 1;
        for (; scan <= l1; ++scan) {
          const int w = lower[scan];
          for (int u : g.up(w))
            if ((g.pos[u] < k0 || g.pos[u] > k1) && !innerSegment(g, u, w)) marks.insert(segmentKey(u, w));
        }
        k0 = k1;
      }
    }
    // Nothing crosses a border chain: a segment crosses one exactly when the number of chains to
    // its left differs between its two ends.
    countUpper.assign(upper.size() + 1, 0);
    countLower.assign(lower.size() + 1, 0);
    for (std::size_t p = 0; p < upper.size(); ++p) {
      const int b = upper[p];
      countUpper[p + 1] = countUpper[p] + (g.isBorder(b) && g.lastRank[g.cluster[b]] >= r ? 1 : 0);
    }
    for (std::size_t p = 0; p < lower.size(); ++p) {
      const int b = lower[p];
      countLower[p + 1] = countLower[p] + (g.isBorder(b) && g.firstRank[g.cluster[b]] <= r - 1 ? 1 : 0);
    }
    if (countUpper.back() == 0) continue;
    for (int v : lower) {
      if (g.isBorder(v)) continue;
      for (int u : g.up(v))
        if (countUpper[g.pos[u]] != countLower[g.pos[v]]) marks.insert(segmentKey(u, v));
    }
  }
  return marks;
}

/// Half the room a node needs on one side: its half size plus half its separation.
double outerHalf(const Layered& g, const Spacing& s, int v) {
  switch (g.kind[v]) {
  case Kind::Real: return g.width[v] / 2 + s.nodesep / 2;
  case Kind::Dummy: return s.edgesep / 2;
  default: return s.nodesep / 2;
  }
}

/// The least distance between the centres of neighbours a (left) and b (right).
double separation(const Layered& g, const Spacing& s, int a, int b) {
  // A left border's right side and a right border's left side face the cluster's inside.
  const bool aOpens = g.kind[a] == Kind::LeftBorder;
  const bool bCloses = g.kind[b] == Kind::RightBorder;
  const auto size = [&](int v) { return g.kind[v] == Kind::Real ? g.width[v] / 2 : 0.0; };
  const double left = aOpens ? s.padBefore : (bCloses ? size(a) : outerHalf(g, s, a));
  const double right = bCloses ? s.padAfter : (aOpens ? size(b) : outerHalf(g, s, b));
  return left + right;
}

struct Pass {
  bool downward;    // align with the rank above
  bool leftToRight; // scan and pack from the left
};

std::vector<double> alignAndCompact(const Layered& g, const Spacing& s, const Marks& marks, Pass pass) {
  const int n = g.nodeCount();
  const int ranks = static_cast<int>(g.layers.size());
  const auto hpos = [&](int v) {
    return pass.leftToRight ? g.pos[v] : static_cast<int>(g.layers[g.rank[v]].size()) - 1 - g.pos[v];
  };
  std::vector<int> root(n), align(n);
  for (int v = 0; v < n; ++v) root[v] = align[v] = v;
  std::vector<int> neighbours;
  for (int step = 1; step < ranks; ++step) {
    const int r = pass.downward ? step : ranks - 1 - step;
    const auto& layer = g.layers[r];
    int limit = -1;
    for (std::size_t i = 0; i < layer.size(); ++i) {
      const int v = pass.leftToRight ? layer[i] : layer[layer.size() - 1 - i];
      const auto adj = pass.downward ? g.up(v) : g.down(v);
      if (adj.empty()) continue;
      neighbours.assign(adj.begin(), adj.end());
      std::sort(neighbours.begin(), neighbours.end(), [&](int a, int b) { return hpos(a) < hpos(b); });
      const std::size_t d = neighbours.size();
      for (std::size_t m : {(d - 1) / 2, d / 2}) {
        if (align[v] != v) break;
        const int u = neighbours[m];
        const bool marked = marks.count(pass.downward ? segmentKey(u, v) : segmentKey(v, u)) > 0;
        if (!marked && limit < hpos(u)) {
          align[u] = v;
          root[v] = root[u];
          align[v] = root[v];
          limit = hpos(u);
        }
      }
    }
  }

  // Blocks ordered by their neighbours in each rank; packed left, then pulled right towards their
  // successors where there is room (except borders that would widen their cluster).
  struct Link {
    int block;
    double gap;
  };
  std::vector<std::vector<Link>> preds(n), succs(n);
  std::vector<int> indegree(n, 0);
  for (const auto& layer : g.layers) {
    for (std::size_t i = 0; i + 1 < layer.size(); ++i) {
      const int a = pass.leftToRight ? layer[i] : layer[layer.size() - 1 - i];
      const int b = pass.leftToRight ? layer[i + 1] : layer[layer.size() - 2 - i];
      const double gap = pass.leftToRight ? separation(g, s, a, b) : separation(g, s, b, a);
      preds[root[b]].push_back({root[a], gap});
      succs[root[a]].push_back({root[b], gap});
      ++indegree[root[b]];
    }
  }
  std::vector<int> order;
  order.reserve(n);
  for (int v = 0; v < n; ++v)
    if (root[v] == v && indegree[v] == 0) order.push_back(v);
  for (std::size_t head = 0; head < order.size(); ++head)
    for (const auto& l : succs[order[head]])
      if (--indegree[l.block] == 0) order.push_back(l.block);
  std::vector<double> xs(n, 0);
  for (int b : order)
    for (const auto& l : preds[b]) xs[b] = std::max(xs[b], xs[l.block] + l.gap);
  const Kind keep = pass.leftToRight ? Kind::RightBorder : Kind::LeftBorder;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const int b = *it;
    if (succs[b].empty() || g.kind[b] == keep) continue;
    double room = std::numeric_limits<double>::infinity();
    for (const auto& l : succs[b]) room = std::min(room, xs[l.block] - l.gap);
    xs[b] = std::max(xs[b], room);
  }
  std::vector<double> x(n);
  for (int v = 0; v < n; ++v) x[v] = pass.leftToRight ? xs[root[v]] : -xs[root[v]];
  return x;
}

} // namespace

std::vector<double> orderAxisPositions(const Layered& g, const Spacing& spacing) {
  const int n = g.nodeCount();
  if (n == 0) return {};
  const Marks marks = markConflicts(g);
  constexpr std::array<Pass, 4> passes{{{true, true}, {true, false}, {false, true}, {false, false}}};
  std::array<std::vector<double>, 4> xs;
  std::array<double, 4> lo{}, hi{};
  int narrowest = 0;
  for (int k = 0; k < 4; ++k) {
    xs[k] = alignAndCompact(g, spacing, marks, passes[k]);
    lo[k] = std::numeric_limits<double>::infinity();
    hi[k] = -lo[k];
    for (int v = 0; v < n; ++v) {
      const double half = g.kind[v] == Kind::Real ? g.width[v] / 2 : 0;
      lo[k] = std::min(lo[k], xs[k][v] - half);
      hi[k] = std::max(hi[k], xs[k][v] + half);
    }
    if (hi[k] - lo[k] < hi[narrowest] - lo[narrowest]) narrowest = k;
  }
  for (int k = 0; k < 4; ++k) {
    const double shift = passes[k].leftToRight ? lo[narrowest] - lo[k] : hi[narrowest] - hi[k];
    for (double& x : xs[k]) x += shift;
  }
  // Each node takes the mean of its two middle candidates; since every candidate layout keeps
  // the separations, so does the result.
  std::vector<double> out(n);
  for (int v = 0; v < n; ++v) {
    std::array<double, 4> c{xs[0][v], xs[1][v], xs[2][v], xs[3][v]};
    std::sort(c.begin(), c.end());
    out[v] = (c[1] + c[2]) / 2;
  }
  return out;
}

} // namespace lumbra::layout::detail
