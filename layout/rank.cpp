// Cycle breaking and ranking: a greedy feedback arc set and network simplex.
#include "layout/layout_p.hpp"

#include <algorithm>
#include <cassert>
#include <limits>
#include <numeric>
#include <queue>
#include <tuple>
#include <utility>

namespace lumbra::layout::detail {

namespace {

/// Out- and in-edges of every node as compressed lists of edge indices.
struct Incidence {
  std::vector<int> outStart, outEdge, inStart, inEdge;

  Incidence(int n, std::span<const RankEdge> edges) : outStart(n + 1, 0), inStart(n + 1, 0) {
    for (const auto& e : edges) {
      ++outStart[e.from + 1];
      ++inStart[e.to + 1];
    }
    std::partial_sum(outStart.begin(), outStart.end(), outStart.begin());
    std::partial_sum(inStart.begin(), inStart.end(), inStart.begin());
    outEdge.resize(edges.size());
    inEdge.resize(edges.size());
    std::vector<int> o(outStart.begin(), outStart.end() - 1), i(inStart.begin(), inStart.end() - 1);
    for (int k = 0; k < static_cast<int>(edges.size()); ++k) {
      outEdge[o[edges[k].from]++] = k;
      inEdge[i[edges[k].to]++] = k;
    }
  }
  [[nodiscard]] std::span<const int> out(int v) const {
    return {outEdge.data() + outStart[v], static_cast<std::size_t>(outStart[v + 1] - outStart[v])};
  }
  [[nodiscard]] std::span<const int> in(int v) const {
    return {inEdge.data() + inStart[v], static_cast<std::size_t>(inStart[v + 1] - inStart[v])};
  }
};

struct UnionFind {
  std::vector<int> parent, size;
  explicit UnionFind(int n) : parent(n), size(n, 1) { std::iota(parent.begin(), parent.end(), 0); }
  int find(int v) {
    while (parent[v] != v) {
      parent[v] = parent[parent[v]];
      v = parent[v];
    }
    return v;
  }
  /// Joins the two sets; returns the new root.
  int unite(int a, int b) {
    a = find(a);
    b = find(b);
    if (a == b) return a;
    if (size[a] < size[b]) std::swap(a, b);
    parent[b] = a;
    size[a] += size[b];
    return a;
  }
};

/// Network simplex over one connected component (local numbering, simple graph).
class Simplex {
public:
  Simplex(int n, std::vector<RankEdge> edges, long pivotLimit, long& work, long workLimit)
      : n_(n), edges_(std::move(edges)), inc_(n, edges_), pivotLimit_(pivotLimit), work_(work),
        workLimit_(workLimit) {}

  /// Runs to optimality or a limit; returns the ranks (minimum 0).
  std::vector<int> run(long& pivots, bool& limitReached) {
    rank_.assign(n_, 0);
    if (n_ > 1) {
      initialRanks();
      feasibleTree();
      prepareTree();
      iterate(pivots, limitReached);
    }
    const int low = n_ > 0 ? *std::min_element(rank_.begin(), rank_.end()) : 0;
    for (int& r : rank_) r -= low;
    return std::move(rank_);
  }

private:
  int slack(int e) const { return rank_[edges_[e].to] - rank_[edges_[e].from] - edges_[e].minlen; }

  // Longest path from the sources: every edge feasible, every non-source on a tight edge.
  void initialRanks() {
    std::vector<int> indegree(n_, 0);
    for (const auto& e : edges_) ++indegree[e.to];
    std::vector<int> queue;
    queue.reserve(n_);
    for (int v = 0; v < n_; ++v)
      if (indegree[v] == 0) queue.push_back(v);
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const int v = queue[head];
      for (int e : inc_.out(v)) {
        const int w = edges_[e].to;
        rank_[w] = std::max(rank_[w], rank_[v] + edges_[e].minlen);
        if (--indegree[w] == 0) queue.push_back(w);
      }
    }
    assert(static_cast<int>(queue.size()) == n_ && "ranking needs an acyclic graph");
  }

  // A spanning tree of tight edges: the maximal tight forest, then the smallest tree is shifted
  // onto its nearest neighbour until one tree is left. A node is scanned only while its tree is
  // the smallest, and a merge at least doubles that tree, so the work is O(E log V).
  void feasibleTree() {
    UnionFind sets(n_);
    std::vector<int> next(n_); // circular member lists per set
    std::iota(next.begin(), next.end(), 0);
    treeEdges_.clear();
    const auto join = [&](int e) {
      const int a = sets.find(edges_[e].from), b = sets.find(edges_[e].to);
      std::swap(next[a], next[b]);
      treeEdges_.push_back(e);
      return sets.unite(a, b);
    };
    for (int e = 0; e < static_cast<int>(edges_.size()); ++e)
      if (slack(e) == 0 && sets.find(edges_[e].from) != sets.find(edges_[e].to)) join(e);

    using Entry = std::pair<int, int>; // size, root
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap;
    int trees = 0;
    for (int v = 0; v < n_; ++v)
      if (sets.find(v) == v) {
        heap.emplace(sets.size[v], v);
        ++trees;
      }
    while (trees > 1) {
      auto [size, root] = heap.top();
      heap.pop();
      if (sets.find(root) != root || sets.size[root] != size) continue; // merged since
      int best = -1, bestSlack = std::numeric_limits<int>::max();
      bool bestIsOut = false;
      int v = root;
      do {
        work_ += 1 + static_cast<long>(inc_.out(v).size() + inc_.in(v).size());
        for (int e : inc_.out(v))
          if (sets.find(edges_[e].to) != root && slack(e) < bestSlack) {
            best = e;
            bestSlack = slack(e);
            bestIsOut = true;
          }
        for (int e : inc_.in(v))
          if (sets.find(edges_[e].from) != root && slack(e) < bestSlack) {
            best = e;
            bestSlack = slack(e);
            bestIsOut = false;
          }
        v = next[v];
      } while (v != root);
      assert(best >= 0 && "a component is connected");
      // Moving the tree by the least slack keeps every edge feasible and makes `best` tight.
      const int shift = bestIsOut ? bestSlack : -bestSlack;
      v = root;
      do {
        rank_[v] += shift;
        v = next[v];
      } while (v != root);
      const int merged = join(best);
      heap.emplace(sets.size[merged], merged);
      --trees;
    }
  }

  // Tree adjacency, parent edges, postorder numbers and subtree sums from node 0.
  void prepareTree() {
    treeAdj_.assign(n_, {});
    for (int e : treeEdges_) {
      treeAdj_[edges_[e].from].push_back(e);
      treeAdj_[edges_[e].to].push_back(e);
    }
    net_.assign(n_, 0);
    for (const auto& e : edges_) {
      net_[e.from] += e.weight;
      net_[e.to] -= e.weight;
    }
    parentEdge_.assign(n_, -1);
    low_.assign(n_, 0);
    lim_.assign(n_, 0);
    sum_.assign(n_, 0);
    atLim_.assign(n_, 0);
    number(0, -1, 0);
  }

  int other(int e, int v) const { return edges_[e].from == v ? edges_[e].to : edges_[e].from; }

  /// Renumbers the subtree of `root` (entered through `parent`), postorder from `first`.
  void number(int root, int parent, int first) {
    auto& stack = stack_;
    stack.clear();
    parentEdge_[root] = parent;
    low_[root] = first;
    sum_[root] = net_[root];
    stack.push_back({root, 0});
    int counter = first;
    while (!stack.empty()) {
      Frame& f = stack.back();
      const auto& adj = treeAdj_[f.v];
      if (f.next < adj.size()) {
        const int e = adj[f.next++];
        if (e == parentEdge_[f.v]) continue;
        const int w = other(e, f.v);
        parentEdge_[w] = e;
        low_[w] = counter;
        sum_[w] = net_[w];
        stack.push_back({w, 0});
        continue;
      }
      const int v = f.v;
      lim_[v] = counter;
      atLim_[counter] = v;
      ++counter;
      stack.pop_back();
      if (!stack.empty()) sum_[stack.back().v] += sum_[v];
    }
    work_ += counter - first;
  }

  /// The cut value of the tree edge above `v`: the weight crossing from its tail side to its head
  /// side minus the weight crossing back, which is ± the net out-weight of v's subtree.
  double cutAbove(int v) const {
    const int e = parentEdge_[v];
    return edges_[e].from == v ? sum_[v] : -sum_[v];
  }

  bool inSubtree(int v, int top) const { return low_[top] <= lim_[v] && lim_[v] <= lim_[top]; }

  // Finds a tree edge with a negative cut value: among the first few found from where the last
  // search stopped, the most negative (so a search costs little and pivots stay useful).
  int leaveNode() {
    constexpr int kCandidates = 30;
    int found = 0, best = -1, step = 0;
    double bestCut = 0;
    for (; step < n_; ++step) {
      const int v = searchFrom_;
      searchFrom_ = (searchFrom_ + 1) % n_;
      if (parentEdge_[v] < 0) continue;
      const double cut = cutAbove(v);
      if (cut < -1e-9 && (best < 0 || cut < bestCut)) {
        best = v;
        bestCut = cut;
        if (++found >= kCandidates) break;
      }
    }
    work_ += step + 1;
    return best;
  }

  void iterate(long& pivots, bool& limitReached) {
    const long limit = pivotLimit_ > 0 ? pivotLimit_ : 50L * (n_ + static_cast<long>(edges_.size())) + 1000;
    searchFrom_ = 0;
    for (;;) {
      const int s = leaveNode();
      if (s < 0) return;
      if (pivots >= limit || work_ >= workLimit_) {
        limitReached = true;
        return;
      }
      ++pivots;
      pivot(s);
    }
  }

  // Replaces the tree edge above `s` by the non-tree edge of least slack that crosses the same cut
  // the other way, then renumbers the part of the tree that changed.
  void pivot(int s) {
    const int f = parentEdge_[s];
    const bool sIsTail = edges_[f].from == s;
    // The entering edge points from f's head side to its tail side: into the subtree when s is the
    // tail, out of it otherwise.
    const int subtreeSize = lim_[s] - low_[s] + 1;
    const bool scanSubtree = subtreeSize * 2 <= n_;
    int enter = -1, best = std::numeric_limits<int>::max();
    const auto consider = [&](int e) {
      const int sl = slack(e);
      if (sl < best) {
        best = sl;
        enter = e;
      }
    };
    const auto scanNode = [&](int v) {
      const bool inside = inSubtree(v, s);
      // Edges from outside into the subtree when s is the tail, from inside out otherwise.
      if (inside == sIsTail) {
        for (int e : inc_.in(v))
          if (inSubtree(edges_[e].from, s) != inside) consider(e);
      } else {
        for (int e : inc_.out(v))
          if (inSubtree(edges_[e].to, s) != inside) consider(e);
      }
      work_ += 1 + static_cast<long>(inc_.in(v).size() + inc_.out(v).size());
    };
    if (scanSubtree) {
      for (int l = low_[s]; l <= lim_[s] && best > 0; ++l) scanNode(atLim_[l]);
    } else {
      for (int l = 0; l < n_ && best > 0; ++l)
        if (l < low_[s] || l > lim_[s]) scanNode(atLim_[l]);
    }
    assert(enter >= 0 && "a negative cut value has an edge crossing back");
    // Shift one side so that the entering edge becomes tight: the subtree holds the entering
    // edge's head when s is the tail.
    const int delta = slack(enter);
    if (delta != 0) {
      const int subtreeShift = sIsTail ? -delta : delta;
      if (scanSubtree) {
        for (int l = low_[s]; l <= lim_[s]; ++l) rank_[atLim_[l]] += subtreeShift;
      } else {
        for (int l = 0; l < n_; ++l)
          if (l < low_[s] || l > lim_[s]) rank_[atLim_[l]] -= subtreeShift;
      }
    }
    // The lowest common ancestor of the entering edge's ends holds the whole changed cycle.
    int lca = edges_[enter].from;
    while (!inSubtree(edges_[enter].to, lca)) {
      lca = other(parentEdge_[lca], lca);
      ++work_;
    }
    auto& fromAdj = treeAdj_[edges_[f].from];
    auto& toAdj = treeAdj_[edges_[f].to];
    fromAdj.erase(std::find(fromAdj.begin(), fromAdj.end(), f));
    toAdj.erase(std::find(toAdj.begin(), toAdj.end(), f));
    treeAdj_[edges_[enter].from].push_back(enter);
    treeAdj_[edges_[enter].to].push_back(enter);
    number(lca, parentEdge_[lca], low_[lca]);
  }

  int n_;
  std::vector<RankEdge> edges_;
  Incidence inc_;
  long pivotLimit_;
  long& work_;
  long workLimit_;
  std::vector<int> rank_;
  std::vector<int> treeEdges_;
  std::vector<std::vector<int>> treeAdj_;
  std::vector<double> net_, sum_;
  std::vector<int> parentEdge_, low_, lim_, atLim_;
  struct Frame {
    int v;
    std::size_t next;
  };
  std::vector<Frame> stack_;
  int searchFrom_ = 0;
};

} // namespace

std::vector<bool> feedbackArcs(int n, std::span<const RankEdge> edges) {
  const Incidence inc(n, edges);
  std::vector<int> outCount(n, 0), inCount(n, 0);
  std::vector<double> outWeight(n, 0), inWeight(n, 0);
  for (const auto& e : edges) {
    assert(e.from != e.to && "self loops take no part");
    ++outCount[e.from];
    ++inCount[e.to];
    outWeight[e.from] += e.weight;
    inWeight[e.to] += e.weight;
  }
  std::vector<char> alive(n, 1);
  std::vector<int> sinks, sources;
  using Entry = std::pair<double, int>; // out − in weight, −node (ties: the lower index first)
  std::priority_queue<Entry> heap;
  for (int v = 0; v < n; ++v) {
    if (outCount[v] == 0)
      sinks.push_back(v);
    else if (inCount[v] == 0)
      sources.push_back(v);
    else
      heap.emplace(outWeight[v] - inWeight[v], -v);
  }
  std::vector<int> front, back; // the sequence is front, then back reversed
  front.reserve(n);
  const auto remove = [&](int v) {
    alive[v] = 0;
    for (int e : inc.out(v)) {
      const int w = edges[e].to;
      if (!alive[w]) continue;
      inWeight[w] -= edges[e].weight;
      if (--inCount[w] == 0)
        sources.push_back(w);
      else
        heap.emplace(outWeight[w] - inWeight[w], -w);
    }
    for (int e : inc.in(v)) {
      const int u = edges[e].from;
      if (!alive[u]) continue;
      outWeight[u] -= edges[e].weight;
      if (--outCount[u] == 0)
        sinks.push_back(u);
      else
        heap.emplace(outWeight[u] - inWeight[u], -u);
    }
  };
  int remaining = n;
  while (remaining > 0) {
    bool moved = true;
    while (moved) {
      moved = false;
      while (!sinks.empty()) {
        const int v = sinks.back();
        sinks.pop_back();
        if (!alive[v]) continue;
        back.push_back(v);
        remove(v);
        --remaining;
        moved = true;
      }
      while (!sources.empty()) {
        const int v = sources.back();
        sources.pop_back();
        if (!alive[v]) continue;
        front.push_back(v);
        remove(v);
        --remaining;
        moved = true;
      }
    }
    while (remaining > 0 && !heap.empty()) {
      const auto [delta, negV] = heap.top();
      heap.pop();
      const int v = -negV;
      if (!alive[v] || delta != outWeight[v] - inWeight[v]) continue; // stale entry
      front.push_back(v);
      remove(v);
      --remaining;
      break;
    }
  }
  std::vector<int> place(n);
  int i = 0;
  for (int v : front) place[v] = i++;
  for (auto it = back.rbegin(); it != back.rend(); ++it) place[*it] = i++;
  std::vector<bool> reversed(edges.size());
  for (std::size_t k = 0; k < edges.size(); ++k) reversed[k] = place[edges[k].from] > place[edges[k].to];
  return reversed;
}

Ranking networkSimplex(int n, std::span<const RankEdge> edges, long pivotLimit, long workLimit) {
  Ranking out;
  out.rank.assign(n, 0);
  // Parallel edges become one (weights added, the longest minimum length kept).
  std::vector<RankEdge> merged(edges.begin(), edges.end());
  std::sort(merged.begin(), merged.end(), [](const RankEdge& a, const RankEdge& b) {
    return std::tie(a.from, a.to) < std::tie(b.from, b.to);
  });
  std::size_t kept = 0;
  for (std::size_t k = 0; k < merged.size(); ++k) {
    if (kept > 0 && merged[kept - 1].from == merged[k].from && merged[kept - 1].to == merged[k].to) {
      merged[kept - 1].weight += merged[k].weight;
      merged[kept - 1].minlen = std::max(merged[kept - 1].minlen, merged[k].minlen);
    } else {
      merged[kept++] = merged[k];
    }
  }
  merged.resize(kept);

  UnionFind components(n);
  for (const auto& e : merged) components.unite(e.from, e.to);
  std::vector<int> componentOf(n, -1), local(n);
  std::vector<std::vector<int>> members;
  for (int v = 0; v < n; ++v) {
    const int root = components.find(v);
    if (componentOf[root] < 0) {
      componentOf[root] = static_cast<int>(members.size());
      members.emplace_back();
    }
    local[v] = static_cast<int>(members[componentOf[root]].size());
    members[componentOf[root]].push_back(v);
  }
  std::vector<std::vector<RankEdge>> componentEdges(members.size());
  for (const auto& e : merged)
    componentEdges[componentOf[components.find(e.from)]].push_back(
        {local[e.from], local[e.to], e.weight, e.minlen});
  long work = 0;
  for (std::size_t c = 0; c < members.size(); ++c) {
    if (members[c].size() == 1) continue;
    Simplex simplex(static_cast<int>(members[c].size()), std::move(componentEdges[c]), pivotLimit, work,
                    workLimit);
    const auto ranks = simplex.run(out.pivots, out.limitReached);
    for (std::size_t i = 0; i < ranks.size(); ++i) out.rank[members[c][i]] = ranks[i];
  }
  return out;
}

} // namespace lumbra::layout::detail
