// Crossing reduction: barycentre sweeps with transpositions, every cluster kept side by side.
//
// A rank is always assembled from the cluster tree: a cluster's items (its own nodes and long-edge
// dummies at that rank) are sorted by barycentre and merged with its child clusters, whose
// left-to-right order is one order for all ranks. So a cluster's members stay between its two
// borders in every rank and border chains never cross, which the positioning relies on.
#include "layout/layout_p.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace lumbra::layout::detail {

namespace {

/// Fenwick tree of weights over positions.
class WeightTree {
public:
  explicit WeightTree(std::size_t n) : tree_(n + 1, 0) {}
  void add(int i, double w) {
    for (++i; i < static_cast<int>(tree_.size()); i += i & -i) tree_[i] += w;
  }
  /// Sum of the weights at positions 0..i.
  [[nodiscard]] double prefix(int i) const {
    double s = 0;
    for (++i; i > 0; i -= i & -i) s += tree_[i];
    return s;
  }

private:
  std::vector<double> tree_;
};

bool isItem(const Layered& g, int v) { return !g.isBorder(v); }

class Orderer {
public:
  Orderer(Layered& g, const Limits& limits) : g_(g), limits_(limits) {
    const int clusters = static_cast<int>(g_.clusterParent.size());
    buckets_.resize(clusters);
    clusterSum_.resize(clusters);
    clusterCount_.resize(clusters);
    key_.assign(g_.nodeCount(), 0);
    hasClusters_ = clusters > 1;
    itemsOfRank_.resize(g_.layers.size());
    for (int v = 0; v < g_.nodeCount(); ++v)
      if (isItem(g_, v)) itemsOfRank_[g_.rank[v]].push_back(v);
  }

  int run(double& crossingsOut) {
    initialOrder();
    double best = totalCrossings(g_);
    auto bestLayers = g_.layers;
    auto bestChildren = g_.clusterChildren;
    int sweeps = 0, stale = 0;
    for (int it = 0; it < limits_.orderSweeps && best > 0; ++it) {
      if (hasClusters_) reorderClusters();
      sweep(it % 2 == 0, (it / 2) % 2 == 1);
      transpose();
      ++sweeps;
      const double c = totalCrossings(g_);
      if (c < best - 1e-9) {
        best = c;
        bestLayers = g_.layers;
        bestChildren = g_.clusterChildren;
        stale = 0;
      } else if (++stale >= limits_.orderPatience) {
        break;
      }
    }
    g_.layers = std::move(bestLayers);
    g_.clusterChildren = std::move(bestChildren);
    refreshPositions();
    crossingsOut = best;
    return sweeps;
  }

private:
  void refreshPositions() {
    for (const auto& layer : g_.layers)
      for (int i = 0; i < static_cast<int>(layer.size()); ++i) g_.pos[layer[i]] = i;
  }

  // Depth-first from the top ranks down: connected nodes start near one another.
  void initialOrder() {
    const int n = g_.nodeCount();
    std::vector<int> nodes;
    nodes.reserve(n);
    for (int v = 0; v < n; ++v)
      if (isItem(g_, v)) nodes.push_back(v);
    std::stable_sort(nodes.begin(), nodes.end(), [&](int a, int b) { return g_.rank[a] < g_.rank[b]; });
    std::vector<char> seen(n, 0);
    std::vector<int> counter(g_.layers.size(), 0), stack;
    for (int start : nodes) {
      if (seen[start]) continue;
      stack.push_back(start);
      seen[start] = 1;
      while (!stack.empty()) {
        const int v = stack.back();
        stack.pop_back();
        key_[v] = counter[g_.rank[v]]++;
        const auto next = g_.down(v);
        for (auto it = next.rbegin(); it != next.rend(); ++it)
          if (!seen[*it] && isItem(g_, *it)) {
            seen[*it] = 1;
            stack.push_back(*it);
          }
      }
    }
    if (hasClusters_) {
      // Sibling clusters start in the order of their members' mean first-seen place.
      accumulateClusterKeys([&](int v) { return (key_[v] + 0.5) / itemsOfRank_[g_.rank[v]].size(); });
      sortClusterChildren();
    }
    for (int r = 0; r < static_cast<int>(g_.layers.size()); ++r) buildLayer(r, false);
  }

  // The mean of f over the items of each cluster's subtree, into clusterSum_ / clusterCount_.
  template <class F> void accumulateClusterKeys(F f) {
    std::fill(clusterSum_.begin(), clusterSum_.end(), 0.0);
    std::fill(clusterCount_.begin(), clusterCount_.end(), 0.0);
    for (int v = 0; v < g_.nodeCount(); ++v)
      if (isItem(g_, v)) {
        clusterSum_[g_.cluster[v]] += f(v);
        clusterCount_[g_.cluster[v]] += 1;
      }
    // Children have larger numbers than their parents (clusters are numbered top down).
    for (int c = static_cast<int>(g_.clusterParent.size()) - 1; c > 0; --c) {
      clusterSum_[g_.clusterParent[c]] += clusterSum_[c];
      clusterCount_[g_.clusterParent[c]] += clusterCount_[c];
    }
  }

  void sortClusterChildren() {
    for (auto& children : g_.clusterChildren)
      if (children.size() > 1)
        std::stable_sort(children.begin(), children.end(), [&](int a, int b) {
          const double ka = clusterCount_[a] > 0 ? clusterSum_[a] / clusterCount_[a] : 0;
          const double kb = clusterCount_[b] > 0 ? clusterSum_[b] / clusterCount_[b] : 0;
          return ka < kb;
        });
  }

  // Sibling clusters are ordered by where their members' neighbours are, on all ranks.
  void reorderClusters() {
    const auto relative = [&](int u) {
      return (g_.pos[u] + 0.5) / static_cast<double>(g_.layers[g_.rank[u]].size());
    };
    accumulateClusterKeys([&](int v) {
      double sum = 0, weight = 0;
      const auto addAll = [&](std::span<const int> nodes, std::span<const double> weights) {
        for (std::size_t k = 0; k < nodes.size(); ++k) {
          sum += weights[k] * relative(nodes[k]);
          weight += weights[k];
        }
      };
      addAll(g_.up(v), g_.upWeights(v));
      addAll(g_.down(v), g_.downWeights(v));
      return weight > 0 ? sum / weight : relative(v);
    });
    sortClusterChildren();
  }

  // One sweep over all ranks; each rank is re-sorted by the barycentre of its neighbours in the
  // rank just placed.
  void sweep(bool downwards, bool biasRight) {
    biasRight_ = biasRight;
    const int ranks = static_cast<int>(g_.layers.size());
    if (ranks == 0) return;
    if (hasClusters_) {
      // The rank the sweep starts from keeps its order but takes up the new cluster order.
      const int start = downwards ? 0 : ranks - 1;
      for (int v : g_.layers[start]) key_[v] = g_.pos[v];
      buildLayer(start, true);
    }
    if (downwards) {
      for (int r = 1; r < ranks; ++r) sortByNeighbours(r, r - 1);
    } else {
      for (int r = ranks - 2; r >= 0; --r) sortByNeighbours(r, r + 1);
    }
  }

  void sortByNeighbours(int r, int fixed) {
    const auto& layer = g_.layers[r];
    const double scale =
        static_cast<double>(g_.layers[fixed].size()) / std::max<std::size_t>(1, layer.size());
    for (int v : layer) {
      if (!isItem(g_, v)) continue;
      const bool fromAbove = fixed < r;
      const auto nodes = fromAbove ? g_.up(v) : g_.down(v);
      const auto weights = fromAbove ? g_.upWeights(v) : g_.downWeights(v);
      double sum = 0, weight = 0;
      for (std::size_t k = 0; k < nodes.size(); ++k) {
        sum += weights[k] * g_.pos[nodes[k]];
        weight += weights[k];
      }
      // A node without neighbours there keeps its relative place.
      key_[v] = weight > 0 ? sum / weight : (g_.pos[v] + 0.5) * scale - 0.5;
    }
    buildLayer(r, true);
  }

  bool keyBefore(int a, int b, bool usePos) const {
    if (key_[a] != key_[b]) return key_[a] < key_[b];
    if (usePos && g_.pos[a] != g_.pos[b]) return biasRight_ ? g_.pos[a] > g_.pos[b] : g_.pos[a] < g_.pos[b];
    return a < b;
  }

  /// Rebuilds rank r from the keys of its items; `usePos`: ties keep (or, biased right, reverse)
  /// the current order.
  void buildLayer(int r, bool usePos) {
    auto& layer = g_.layers[r];
    if (!hasClusters_) {
      layer.clear();
      for (int v : rankItems(r)) layer.push_back(v);
      std::sort(layer.begin(), layer.end(), [&](int a, int b) { return keyBefore(a, b, usePos); });
    } else {
      for (int v : rankItems(r)) buckets_[g_.cluster[v]].push_back(v);
      std::vector<int> out;
      out.reserve(layer.size());
      assemble(0, r, usePos, out);
      for (int c : touched_) buckets_[c].clear();
      touched_.clear();
      layer = std::move(out);
    }
    for (int i = 0; i < static_cast<int>(layer.size()); ++i) g_.pos[layer[i]] = i;
  }

  /// The items of rank r: its nodes other than borders.
  const std::vector<int>& rankItems(int r) const { return itemsOfRank_[r]; }

  /// Appends cluster c's part of rank r (its borders, its sorted items merged with its child
  /// clusters in their fixed order); returns the sum and count of keys inside.
  std::pair<double, double> assemble(int c, int r, bool usePos, std::vector<int>& out) {
    touched_.push_back(c);
    auto& items = buckets_[c];
    std::sort(items.begin(), items.end(), [&](int a, int b) { return keyBefore(a, b, usePos); });
    if (c > 0) out.push_back(g_.leftBorder[c] + (r - g_.firstRank[c]));
    double sum = 0, count = 0;
    std::size_t next = 0;
    std::vector<int> part;
    for (int d : g_.clusterChildren[c]) {
      if (g_.firstRank[d] > r || g_.lastRank[d] < r) continue;
      part.clear();
      const auto [s, k] = assemble(d, r, usePos, part);
      // Items with a smaller key go before the child cluster (a cluster without keyed items
      // goes as early as its order allows).
      if (k > 0) {
        const double mean = s / k;
        while (next < items.size() && key_[items[next]] < mean) {
          out.push_back(items[next]);
          sum += key_[items[next]];
          count += 1;
          ++next;
        }
      }
      out.insert(out.end(), part.begin(), part.end());
      sum += s;
      count += k;
    }
    for (; next < items.size(); ++next) {
      out.push_back(items[next]);
      sum += key_[items[next]];
      count += 1;
    }
    if (c > 0) out.push_back(g_.rightBorder[c] + (r - g_.firstRank[c]));
    return {sum, count};
  }

  /// Weighted crossings of the edges from u and from v (to one side) when u stands left of v,
  /// and when v stands left of u.
  std::pair<double, double> pairCrossings(std::span<const int> nu, std::span<const double> wu,
                                          std::span<const int> nv, std::span<const double> wv) {
    if (nu.empty() || nv.empty()) return {0, 0};
    auto& a = scratchA_;
    auto& b = scratchB_;
    a.clear();
    b.clear();
    for (std::size_t k = 0; k < nu.size(); ++k) a.emplace_back(g_.pos[nu[k]], wu[k]);
    for (std::size_t k = 0; k < nv.size(); ++k) b.emplace_back(g_.pos[nv[k]], wv[k]);
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    double uFirst = 0, vFirst = 0;
    // u left of v: an edge of u crosses each edge of v that ends further left.
    std::size_t j = 0;
    double below = 0;
    for (const auto& [p, w] : a) {
      while (j < b.size() && b[j].first < p) below += b[j++].second;
      uFirst += w * below;
    }
    j = 0;
    below = 0;
    for (const auto& [p, w] : b) {
      while (j < a.size() && a[j].first < p) below += a[j++].second;
      vFirst += w * below;
    }
    return {uFirst, vFirst};
  }

  // Swaps neighbouring items of the same cluster while that removes crossings.
  void transpose() {
    for (int pass = 0; pass < limits_.transposePasses; ++pass) {
      bool improved = false;
      for (auto& layer : g_.layers) {
        for (std::size_t i = 0; i + 1 < layer.size(); ++i) {
          const int u = layer[i], v = layer[i + 1];
          if (!isItem(g_, u) || !isItem(g_, v) || g_.cluster[u] != g_.cluster[v]) continue;
          const auto [upUV, upVU] = pairCrossings(g_.up(u), g_.upWeights(u), g_.up(v), g_.upWeights(v));
          const auto [dnUV, dnVU] =
              pairCrossings(g_.down(u), g_.downWeights(u), g_.down(v), g_.downWeights(v));
          if (upVU + dnVU < upUV + dnUV) {
            std::swap(layer[i], layer[i + 1]);
            g_.pos[u] = static_cast<int>(i + 1);
            g_.pos[v] = static_cast<int>(i);
            improved = true;
          }
        }
      }
      if (!improved) break;
    }
  }

  Layered& g_;
  const Limits& limits_;
  bool hasClusters_ = false;
  bool biasRight_ = false;
  std::vector<double> key_;
  std::vector<std::vector<int>> buckets_;
  std::vector<int> touched_;
  std::vector<double> clusterSum_, clusterCount_;
  std::vector<std::vector<int>> itemsOfRank_;
  std::vector<std::pair<int, double>> scratchA_, scratchB_;
};

} // namespace

double crossingsBetween(const Layered& g, int r) {
  const auto& upper = g.layers[r];
  const auto& lower = g.layers[r + 1];
  WeightTree tree(lower.size());
  double total = 0, inserted = 0;
  std::vector<std::pair<int, double>> ends;
  for (int u : upper) {
    if (g.isBorder(u)) continue;
    ends.clear();
    const auto nodes = g.down(u);
    const auto weights = g.downWeights(u);
    for (std::size_t k = 0; k < nodes.size(); ++k) ends.emplace_back(g.pos[nodes[k]], weights[k]);
    std::sort(ends.begin(), ends.end());
    // Each edge crosses every earlier edge (from a node further left) ending further right.
    for (const auto& [p, w] : ends) total += w * (inserted - tree.prefix(p));
    for (const auto& [p, w] : ends) {
      tree.add(p, w);
      inserted += w;
    }
  }
  return total;
}

double totalCrossings(const Layered& g) {
  double total = 0;
  for (int r = 0; r + 1 < static_cast<int>(g.layers.size()); ++r) total += crossingsBetween(g, r);
  return total;
}

int orderLayers(Layered& g, const Limits& limits, double& crossings) {
  Orderer orderer(g, limits);
  return orderer.run(crossings);
}

} // namespace lumbra::layout::detail
