// Our layered layout side by side with the peers on the same graphs, in the same run: the npm
// package @dagrejs/dagre (bench/layout_peers) and Graphviz `dot`, with the same node sizes and
// separations. For each graph: processor time of the layout and the edge crossings counted on
// straight lines between the laid-out centres.
//
// Usage: compare_layout [--peers DIR] [--timeout SECONDS] [--work DIR]
// (bench/compare_layout_peers.sh installs the peers and runs this.)
#include "layout/layered_layout.hpp"
#include "tests/layout/graphs.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

namespace {

using namespace lumbra::layout;

struct Point {
  double x, y;
};

// Counts only this process's processor time, so time spent waiting on the system or other
// processes is left out of our own layout times.
double cpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Sums user and system time of finished children that have been waited for, including their
// waited-for descendants. `std::system` waits for the shell, `timeout` and `dot`, so the
// difference taken around one call covers all three.
double childrenCpuMs() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

/// Pairs of edges whose straight lines between centres cross (edges sharing a node never count).
long crossings(const Graph& g, const std::vector<Point>& at) {
  struct Segment {
    int a, b;
    Point p, q;
  };
  std::vector<Segment> segs;
  // Self-loops are dropped because their segment has zero length and cannot cross anything.
  for (const auto& e : g.edges)
    if (e.from != e.to) segs.push_back({e.from, e.to, at[e.from], at[e.to]});
  // Gives the sign of the cross product of b−a and c−a. Values within 1e-9 of zero count as
  // collinear (0), so touching or overlapping segments never add to the count.
  const auto orient = [](Point a, Point b, Point c) {
    const double v = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    return v > 1e-9 ? 1 : v < -1e-9 ? -1 : 0;
  };
  long count = 0;
  // Compares every pair of segments, so the cost grows with the square of the edge count: 1,500
  // edges give about 1.1 million pairs.
  for (std::size_t i = 0; i < segs.size(); ++i)
    for (std::size_t j = i + 1; j < segs.size(); ++j) {
      const Segment &s = segs[i], &t = segs[j];
      // Edges that share an end meet at that node's centre. Skipping them keeps those meetings,
      // and parallel duplicate edges, out of the count.
      if (s.a == t.a || s.a == t.b || s.b == t.a || s.b == t.b) continue;
      const int o1 = orient(s.p, s.q, t.p), o2 = orient(s.p, s.q, t.q);
      const int o3 = orient(t.p, t.q, s.p), o4 = orient(t.p, t.q, s.q);
      // Counts a proper crossing: each segment's ends lie strictly on opposite sides of the other.
      // For s (0,0)→(2,2) and t (0,2)→(2,0), o1 = 4 and o2 = −4, and likewise for o3 and o4, so it
      // counts.
      if (o1 * o2 < 0 && o3 * o4 < 0) ++count;
    }
  return count;
}

// The peers get these same values, written to dagre's input as they are and converted for dot, so
// all three lay out with the same separations.
Settings benchSettings() {
  Settings s;
  s.nodesep = 36;
  s.ranksep = 56;
  s.edgesep = 12;
  s.marginx = s.marginy = 24;
  return s;
}

/// Node sizes of imported flowcharts: 160–280 wide, 64 high.
void flowchartSizes(Graph& g, std::mt19937& rng) {
  std::uniform_int_distribution<int> w(160, 280);
  for (auto& n : g.nodes) {
    n.width = w(rng);
    n.height = 64;
  }
}

struct Case {
  std::string name;
  Graph graph;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  // Node sizes use a fresh generator per case, seeded by `seed`. The graphs themselves all draw in
  // turn from the shared generator seeded 2024, so reordering the cases changes the graphs.
  const auto add = [&](std::string name, Graph g, unsigned seed) {
    std::mt19937 rng(seed);
    flowchartSizes(g, rng);
    out.push_back({std::move(name), std::move(g)});
  };
  std::mt19937 rng(2024);
  add("flowchart 100 nodes, 99 edges", lumbra::layout::test::flowchart(100, 99, rng), 1);
  add("flowchart 1,000 nodes, 999 edges", lumbra::layout::test::flowchart(1000, 999, rng), 2);
  add("flowchart 1,000 nodes, 1,500 edges", lumbra::layout::test::flowchart(1000, 1500, rng), 3);
  add("random 1,000 nodes, 1,500 edges", lumbra::layout::test::randomGraph(1000, 1500, rng, false), 4);
  return out;
}

struct Outcome {
  std::optional<double> ms; // none: failed or stopped
  long crossings = -1;
  std::string note;
};

Outcome runOurs(const Graph& g) {
  const Settings s = benchSettings();
  std::vector<double> times;
  Result r;
  // Repeat until a second has passed (at least 3 runs); report the median.
  const double begin = cpuMs();
  // Runs at least 3 times, then keeps going while under 1,000 ms of processor time and under 50
  // runs. `r` keeps the last run's result for the crossing count.
  while (times.size() < 3 || (cpuMs() - begin < 1000 && times.size() < 50)) {
    const double t0 = cpuMs();
    r = layoutGraph(g, s);
    times.push_back(cpuMs() - t0);
  }
  std::sort(times.begin(), times.end());
  std::vector<Point> at;
  for (const auto& p : r.nodes) at.push_back({p.x, p.y});
  // After sorting, index size/2 is the median, for example index 1 of 3 runs.
  return {times[times.size() / 2], crossings(g, at), ""};
}

int runCommand(const std::string& command) {
  const int status = std::system(command.c_str());
  // `std::system` returns a wait status. A command ended by a signal gives -1 instead of an exit
  // code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Outcome runDagre(const Graph& g, const std::filesystem::path& peers, const std::filesystem::path& work,
                 int timeout) {
  const auto in = work / "graph.txt", out = work / "dagre.txt";
  {
    std::ofstream f(in);
    const Settings s = benchSettings();
    f << "graph TB " << s.nodesep << ' ' << s.ranksep << ' ' << s.edgesep << ' ' << s.marginx << ' '
      << s.marginy << '\n';
    for (const auto& n : g.nodes) f << "node " << n.width << ' ' << n.height << ' ' << n.parent << '\n';
    for (const auto& e : g.edges) f << "edge " << e.from << ' ' << e.to << '\n';
  }
  // Removes the previous case's output so it cannot be read as this case's result.
  std::filesystem::remove(out);
  const int code = runCommand("timeout " + std::to_string(timeout) + " node " +
                              (peers / "dagre_run.mjs").string() + " " + in.string() + " " + out.string());
  // 124 is the exit status `timeout` uses when it stopped the command at the limit.
  if (code == 124) return {std::nullopt, -1, "stopped after " + std::to_string(timeout) + " s"};
  if (code != 0) return {std::nullopt, -1, "failed (status " + std::to_string(code) + ")"};
  std::ifstream f(out);
  Outcome o;
  double ms = 0;
  // The script writes its own measured time first, then one x y pair per node in node order. This
  // time is the layout call as the script measured it.
  f >> ms;
  o.ms = ms;
  std::vector<Point> at(g.nodes.size());
  for (auto& p : at) f >> p.x >> p.y;
  o.crossings = crossings(g, at);
  return o;
}

Outcome runDot(const Graph& g, const std::filesystem::path& work, int timeout) {
  const auto in = work / "graph.dot", out = work / "dot.plain";
  {
    std::ofstream f(in);
    const Settings s = benchSettings();
    // Points: 72 per inch; separations in inches.
    f << "digraph G {\n  graph [rankdir=TB, nodesep=" << s.nodesep / 72 << ", ranksep=" << s.ranksep / 72
      << ", pad=" << s.marginx / 72 << "];\n  node [shape=box, fixedsize=true, label=\"\"];\n";
    for (std::size_t i = 0; i < g.nodes.size(); ++i)
      f << "  n" << i << " [width=" << g.nodes[i].width / 72 << ", height=" << g.nodes[i].height / 72
        << "];\n";
    for (const auto& e : g.edges) f << "  n" << e.from << " -> n" << e.to << ";\n";
    f << "}\n";
  }
  std::filesystem::remove(out);
  const double before = childrenCpuMs();
  const int code = runCommand("timeout " + std::to_string(timeout) + " dot -Tplain " + in.string() + " -o " +
                              out.string());
  // Covers the shell, `timeout` and the whole `dot` process, including start-up and file I/O,
  // hence the "whole process" note.
  const double ms = childrenCpuMs() - before;
  if (code == 124) return {std::nullopt, -1, "stopped after " + std::to_string(timeout) + " s"};
  if (code != 0) return {std::nullopt, -1, "failed (status " + std::to_string(code) + ")"};
  std::ifstream f(out);
  std::vector<Point> at(g.nodes.size());
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream l(line);
    std::string kind, name;
    double x = 0, y = 0;
    // Keeps only `node` lines, whose name is "n" followed by the index. Nodes missing from the
    // output stay at (0,0). Dot's coordinates differ from ours in unit and y direction, but
    // uniform scaling and mirroring leave the crossing count unchanged.
    if (l >> kind >> name >> x >> y && kind == "node") at[std::stoul(name.substr(1))] = {x, y};
  }
  return {ms, crossings(g, at), "whole process"};
}

std::string cell(const Outcome& o) {
  char buf[96];
  if (!o.ms) return o.note;
  // A result with a time shows milliseconds and crossings. Any other result shows its note
  // instead.
  std::snprintf(buf, sizeof buf, "%9.1f ms %6ld", *o.ms, o.crossings);
  return buf;
}

} // namespace

int main(int argc, char** argv) {
  // `peers` stays empty unless given, which turns dagre off.
  std::filesystem::path peers, work = std::filesystem::temp_directory_path() / "lumbra-layout-compare";
  int timeout = 120;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--peers" && i + 1 < argc)
      peers = argv[++i];
    else if (a == "--timeout" && i + 1 < argc)
      timeout = std::atoi(argv[++i]);
    else if (a == "--work" && i + 1 < argc)
      work = argv[++i];
    else {
      std::cerr << "Usage: compare_layout [--peers DIR] [--timeout SECONDS] [--work DIR]\n";
      return 2;
    }
  }
  std::filesystem::create_directories(work);
  // Dagre runs only when a peers directory was given and the package is installed under it.
  const bool withDagre =
      !peers.empty() && std::filesystem::exists(peers / "node_modules" / "@dagrejs" / "dagre");
  // Asks the shell whether `dot` is on the path. Exit status 0 means it was found.
  const bool withDot = runCommand("command -v dot >/dev/null 2>&1") == 0;
  std::printf("%-36s %-20s %-24s %-24s\n", "graph", "lumbra (time, cross)", "dagre (layout call)",
              "dot (whole process)");
  for (const Case& c : cases()) {
    const Outcome ours = runOurs(c.graph);
    const Outcome dagre =
        withDagre ? runDagre(c.graph, peers, work, timeout) : Outcome{std::nullopt, -1, "not installed"};
    const Outcome dot = withDot ? runDot(c.graph, work, timeout) : Outcome{std::nullopt, -1, "not installed"};
    std::printf("%-36s %-20s %-24s %-24s\n", c.name.c_str(), cell(ours).c_str(), cell(dagre).c_str(),
                cell(dot).c_str());
    // A ratio is printed only when both sides produced a time, and the newline only when at least
    // one ratio was printed.
    if (ours.ms && dagre.ms) std::printf("%-36s   %.0fx faster than dagre", "", *dagre.ms / *ours.ms);
    if (ours.ms && dot.ms)
      std::printf("%s%.0fx faster than dot", ours.ms && dagre.ms ? ", " : "   ", *dot.ms / *ours.ms);
    if (ours.ms && (dagre.ms || dot.ms)) std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}
