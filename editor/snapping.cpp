/*
 * Snaps boxes and points in an editor to nearby targets: alignment with target edges and centres,
 * equal spacing between neighbours, matching sizes while resizing, and rounding to a
 * zoom-dependent grid, along with the guides and spacing hints drawn for the result. SnapIndex
 * holds the finite targets, their edge and centre values and sizes sorted for binary search, and a
 * uniform cell grid for area queries, where targets spanning many cells are kept in a separate
 * list. snapMove and snapResize gather the best candidate of each kind per axis, pick the nearest,
 * then rerun a limited number of correction rounds that drop any spacing snap whose equal-gap run
 * no longer holds at the combined placement. captureAnchor turns pixel settings into document
 * units and asks capturePort for a port, and AnchorLatch keeps the last captured anchor either
 * within a latch radius or until it has been held for a dwell time.
 */
#include "editor/snapping.hpp"

#include "geometry/point_math.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <numbers>
#include <tuple>

namespace lumbra {

namespace {

// A target's normalised box covering more cells than this goes in large_ and is tested on every
// query instead of being copied into every cell; with cell size 100, a box from 0 to 2000 covers
// cells 0..20 each way, 21 × 21 = 441 cells, so it is large.
constexpr std::size_t kLargeCells = 256; // targets spanning more cells are checked on every query

// Axis readers for a box; with a negative size the end lies before the start, so callers needing
// ordered edges take min and max or normalise first.
double startOf(const Box& b, Axis a) { return a == Axis::X ? b.x : b.y; }
double sizeOf(const Box& b, Axis a) { return a == Axis::X ? b.w : b.h; }
double endOf(const Box& b, Axis a) { return startOf(b, a) + sizeOf(b, a); }
double centreOn(const Box& b, Axis a) { return startOf(b, a) + sizeOf(b, a) / 2; }
Axis other(Axis a) { return a == Axis::X ? Axis::Y : Axis::X; }

// Returns a moved copy, so candidate placements can be tested without touching the caller's box.
Box shifted(const Box& b, Axis a, double d) {
  Box out = b;
  (a == Axis::X ? out.x : out.y) += d;
  return out;
}

// The index constructor drops any target with a NaN or infinite field before cell arithmetic and
// sorting.
bool finiteBox(const Box& b) {
  return std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.w) && std::isfinite(b.h);
}

/// The empty space between two extents (0 when they meet or overlap).
double extentGap(double a0, double a1, double b0, double b1) {
  // Argument order of the two extents does not matter: [0,10] and [15,20] give 5 either way, and
  // [0,10] with [5,20] gives 0.
  if (a1 < b0) return b0 - a1;
  if (b1 < a0) return a0 - b1;
  return 0;
}

/// True when the two boxes share an area (touching edges do not count).
bool overlapsArea(const Box& a, const Box& b) {
  // Each overlap must exceed kSpacingTolerance on both axes, so boxes that share an edge or
  // overlap by no more than the tolerance do not count; sizes are assumed non-negative.
  return a.x < b.x + b.w - kSpacingTolerance && b.x < a.x + a.w - kSpacingTolerance &&
         a.y < b.y + b.h - kSpacingTolerance && b.y < a.y + a.h - kSpacingTolerance;
}

// The grid query narrows the check to targets touching the box, then the stricter area test
// decides; spacing snaps use this to reject placements landing on a target.
bool overlapsAnyTarget(const Box& box, const SnapIndex& targets) {
  std::vector<std::uint32_t> near;
  targets.query(box, near);
  for (std::uint32_t i : near)
    if (overlapsArea(box, targets[i].box)) return true;
  return false;
}

// ---- alignment --------------------------------------------------------------------------------

struct AlignHit {
  // The move to apply to the moving value to reach the target value.
  double delta = 0;
  double value = 0; // the target's reference value
};

// The keys betterAlignment compares, in the order it reads them; `like` is set when both values
// are centres or both are edges (alignAxis), or when the reference is an edge (snapResize).
struct AlignCandidate {
  double absDelta, perpGap, centreDistance, value, delta;
  bool like;
};

/// True when `a` is a better alignment pair than `b` (the keys in order).
bool betterAlignment(const AlignCandidate& a, const AlignCandidate& b) {
  // Distances within kAlignTolerance of each other are a tie, so the like flag, the gap on the
  // other axis, the centre distance and finally the smaller value and delta decide, making the
  // result independent of the order references are read in.
  if (std::abs(a.absDelta - b.absDelta) > kAlignTolerance) return a.absDelta < b.absDelta;
  if (a.like != b.like) return a.like;
  if (a.perpGap != b.perpGap) return a.perpGap < b.perpGap;
  if (a.centreDistance != b.centreDistance) return a.centreDistance < b.centreDistance;
  if (a.value != b.value) return a.value < b.value;
  return a.delta < b.delta;
}

/// The best pair of a moving reference value with a target reference value on `axis`.
/// `moving` lists the moving values with their centre flags; `box` gives the other axis.
std::optional<AlignHit> alignAxis(std::span<const std::pair<double, bool>> moving, const Box& box, Axis axis,
                                  const SnapIndex& targets, double distance) {
  // Every moving value is paired with every target reference near it; the other-axis extent of the
  // box feeds the perpendicular tie-breakers.
  std::optional<AlignCandidate> best;
  const Axis o = other(axis);
  const double b0 = startOf(box, o), b1 = endOf(box, o), bc = centreOn(box, o);
  for (const auto& [m, centre] : moving) {
    // The window is widened by kAlignTolerance so a reference just past `distance` can still tie
    // with one inside it.
    for (const auto& ref : targets.references(axis, m - distance - kAlignTolerance, m + distance + kAlignTolerance)) {
      const double delta = ref.value - m;
      if (std::abs(delta) > distance + kAlignTolerance) continue;
      const Box& t = targets[ref.target].box;
      AlignCandidate c{std::abs(delta),
                       extentGap(b0, b1, startOf(t, o), endOf(t, o)),
                       std::abs(bc - centreOn(t, o)),
                       ref.value,
                       delta,
                       centre == ref.centre};
      if (!best || betterAlignment(c, *best)) best = c;
    }
  }
  // No reference in range: callers fall back to spacing or the grid.
  if (!best) return std::nullopt;
  return AlignHit{best->delta, best->value};
}

std::optional<AlignHit> alignBox(const Box& box, Axis axis, const SnapIndex& targets, double distance) {
  // The three moving values are the lower edge, centre and upper edge; min and max keep the edges
  // ordered for a box with negative size, and for a zero-size box (snapPoint) all three equal the
  // point.
  const double s = startOf(box, axis), e = endOf(box, axis);
  const std::pair<double, bool> moving[] = {{std::min(s, e), false}, {(s + e) / 2, true}, {std::max(s, e), false}};
  return alignAxis(moving, box, axis, targets, distance);
}

// Collects every target reference within kAlignTolerance of the box's edges or centre, then keeps
// one value per cluster; with a tolerance of 0.5, values 10, 10.3 and 10.7 give 10 and 10.7, since
// each is compared with the last kept value.
std::vector<double> guidesOn(const Box& box, Axis axis, const SnapIndex& targets) {
  std::vector<double> out;
  const double s = startOf(box, axis), e = endOf(box, axis);
  for (double v : {s, (s + e) / 2, e})
    for (const auto& ref : targets.references(axis, v - kAlignTolerance, v + kAlignTolerance)) out.push_back(ref.value);
  std::sort(out.begin(), out.end());
  std::vector<double> unique;
  for (double v : out)
    if (unique.empty() || v - unique.back() > kAlignTolerance) unique.push_back(v);
  return unique;
}

// ---- spacing ----------------------------------------------------------------------------------

struct Interval {
  double start = 0, end = 0;
  // Bands with equal interval lists are merged in spacingBands through this comparison.
  bool operator==(const Interval&) const = default;
};

// The neighbours of the box seen along one horizontal or vertical line.
struct Band {
  std::vector<Interval> intervals; // in axis order: up to two left of the box, up to two right
  double probe = 0;                // the line on the other axis the band was read on
};

/// The bands of `box` for spacing along `axis`.
std::vector<Band> spacingBands(const Box& box, Axis axis, const SnapIndex& targets) {
  const Axis o = other(axis);
  const double b0 = startOf(box, o), b1 = endOf(box, o), centre = (b0 + b1) / 2;
  const double a0 = startOf(box, axis), a1 = endOf(box, axis), ac = (a0 + a1) / 2;
  // Absolute so the holder test below compares against a positive area even for a flipped box.
  const double boxArea = std::abs(box.w * box.h);
  struct Contribution {
    Interval along;
    double lo, hi; // overlap range on the other axis
  };
  std::vector<Contribution> found;
  std::vector<std::uint32_t> near;
  targets.strip(o, b0, b1, near);
  for (std::uint32_t i : near) {
    const SnapTarget& t = targets[i];
    if (!t.spacing) continue;
    const Box& tb = t.box;
    // A shape holding the moving box (a container under it) is its frame, not a neighbour.
    const bool holds = tb.x <= box.x && tb.y <= box.y && tb.x + tb.w >= box.x + box.w && tb.y + tb.h >= box.y + box.h;
    // A holder is skipped only when strictly larger, so a same-size target in the same place still
    // counts as a neighbour.
    if (holds && tb.w * tb.h > boxArea) continue;
    // The overlap is clipped to the box, so every lo and hi lies within [b0, b1]; targets that
    // only touch the box's side are dropped by the tolerance test.
    const double lo = std::max(b0, startOf(tb, o)), hi = std::min(b1, endOf(tb, o));
    if (hi - lo <= kSpacingTolerance) continue;
    found.push_back({{startOf(tb, axis), endOf(tb, axis)}, lo, hi});
  }
  if (found.empty()) return {};
  // With the box on y 0..100, target A over 0..40 and B over 20..100, the cuts are 0, 20, 40, 100
  // and the slices 0–20 (A), 20–40 (A and B), 40–100 (B).
  std::vector<double> cuts{b0, b1};
  for (const auto& c : found) {
    cuts.push_back(c.lo);
    cuts.push_back(c.hi);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

  std::vector<Band> bands;
  std::vector<Interval> crossing;
  for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
    const double lo = cuts[k], hi = cuts[k + 1];
    if (hi - lo <= kSpacingTolerance) continue;
    // The box centre is used when it falls inside the slice, else the slice midpoint; in the
    // example the probes are 10, 30 and 50.
    const double probe = centre > lo && centre < hi ? centre : (lo + hi) / 2;
    crossing.clear();
    for (const auto& c : found)
      if (c.lo <= probe && probe <= c.hi) crossing.push_back(c.along);
    if (crossing.empty()) continue;
    // Sorted by start, then end, so one sweep can merge.
    std::sort(crossing.begin(), crossing.end(), [](const Interval& a, const Interval& b) {
      return a.start < b.start || (a.start == b.start && a.end < b.end);
    });
    std::vector<Interval> merged;
    for (const Interval& iv : crossing) {
      // Intervals that overlap or sit within kSpacingTolerance of each other become one, so
      // stacked or touching shapes count as a single neighbour.
      if (!merged.empty() && iv.start <= merged.back().end + kSpacingTolerance)
        merged.back().end = std::max(merged.back().end, iv.end);
      else
        merged.push_back(iv);
    }
    // The nearest intervals on each side of the box (sides by centres).
    std::vector<Interval> left, right;
    // The side is chosen by the interval's centre against the box's centre, so an interval
    // straddling the box still lands on one side.
    for (const Interval& iv : merged) ((iv.start + iv.end) / 2 < ac ? left : right).push_back(iv);
    // Both lists are ascending, so the last entries on the left and the first on the right are the
    // nearest to the box.
    if (left.size() > kSpacingNeighbours) left.erase(left.begin(), left.end() - kSpacingNeighbours);
    if (right.size() > kSpacingNeighbours) right.resize(kSpacingNeighbours);
    Band band;
    band.intervals = std::move(left);
    band.intervals.insert(band.intervals.end(), right.begin(), right.end());
    band.probe = probe;
    // A slice giving the same neighbours as an earlier one is merged into it, keeping the probe
    // nearest the box centre.
    auto same = std::find_if(bands.begin(), bands.end(), [&](const Band& b) { return b.intervals == band.intervals; });
    if (same == bands.end()) bands.push_back(std::move(band));
    else if (std::abs(probe - centre) < std::abs(same->probe - centre)) same->probe = probe;
  }
  return bands;
}

struct EqualRun {
  // count stays 0 when the box overlaps an interval or no adjacent gap is wider than the
  // tolerance.
  int count = 0;          // gaps in the run (2 or more is an equal-gap run)
  double deviation = 0;   // the largest difference from the starting gap
  std::vector<SnapGap> gaps;          // the run's gaps
  std::vector<SnapGap> adjacent;      // the gaps next to the box
  double smallestAdjacent = std::numeric_limits<double>::infinity();
  bool placed = false;    // false: the box overlaps an interval of the band
};

/// The equal gaps of the box interval [a0, a1] placed into a band.
EqualRun equalGaps(const std::vector<Interval>& band, double a0, double a1) {
  EqualRun out;
  std::vector<Interval> all;
  all.reserve(band.size() + 1);
  std::size_t at = 0;
  for (const Interval& iv : band) {
    // Any overlap beyond the tolerance means the box cannot sit in this band: the result stays
    // unplaced with count 0.
    if (a0 < iv.end - kSpacingTolerance && iv.start < a1 - kSpacingTolerance) return out;
    // The band is sorted and the box overlaps nothing, so the intervals ending before it give its
    // insertion index.
    if (iv.end <= a0 + kSpacingTolerance) ++at;
  }
  out.placed = true;
  all = band;
  all.insert(all.begin() + static_cast<std::ptrdiff_t>(at), Interval{a0, a1});
  std::vector<SnapGap> gaps;
  // For intervals [0,10], [20,30] and box [40,50]: at = 2, the gaps are 10 and 10, the only
  // adjacent gap is index 1, and the run grows to index 0 for a count of 2.
  for (std::size_t i = 0; i + 1 < all.size(); ++i)
    gaps.push_back({all[i].end, all[i + 1].start, all[i + 1].start - all[i].end});
  // The gaps next to the box: before it (at − 1) and after it (at).
  std::vector<std::size_t> starts;
  if (at > 0) starts.push_back(at - 1);
  if (at < gaps.size()) starts.push_back(at);
  for (std::size_t s : starts) {
    out.adjacent.push_back(gaps[s]);
    out.smallestAdjacent = std::min(out.smallestAdjacent, gaps[s].distance);
  }
  for (std::size_t s : starts) {
    const double g = gaps[s].distance;
    // A touching gap never starts a run, though it still counts in smallestAdjacent above.
    if (g <= kSpacingTolerance) continue;
    std::size_t lo = s, hi = s;
    double deviation = 0;
    // Each neighbour is compared with the starting gap g, not with its own neighbour, so a run
    // cannot drift by small steps past the tolerance.
    while (lo > 0 && std::abs(gaps[lo - 1].distance - g) <= kSpacingTolerance) {
      --lo;
      deviation = std::max(deviation, std::abs(gaps[lo].distance - g));
    }
    while (hi + 1 < gaps.size() && std::abs(gaps[hi + 1].distance - g) <= kSpacingTolerance) {
      ++hi;
      deviation = std::max(deviation, std::abs(gaps[hi].distance - g));
    }
    const int count = static_cast<int>(hi - lo + 1);
    if (count > out.count || (count == out.count && deviation < out.deviation)) {
      out.count = count;
      out.deviation = deviation;
      out.gaps.assign(gaps.begin() + static_cast<std::ptrdiff_t>(lo), gaps.begin() + static_cast<std::ptrdiff_t>(hi) + 1);
    }
  }
  return out;
}

// One gap alone proves nothing; two equal gaps in a row make an equal-spacing run.
bool hasEqualRun(const EqualRun& r) { return r.count >= 2; }

/// The best equal-gap run the box shows on an axis, over all its bands.
int equalRunAt(const Box& box, Axis axis, const SnapIndex& targets) {
  int best = 0;
  for (const Band& band : spacingBands(box, axis, targets))
    best = std::max(best, equalGaps(band.intervals, startOf(box, axis), endOf(box, axis)).count);
  return best;
}

struct SpacingHit {
  double delta = 0;
  int count = 0;
  // How far the band's probe line lies from the box's centre on the other axis.
  double probeDistance = 0;
};

bool betterSpacing(const SpacingHit& a, const SpacingHit& b) {
  // Same scheme as betterAlignment: a nearer move wins unless the distances are within
  // kAlignTolerance, then the longer run, the band nearer the box centre, and the smaller signed
  // delta.
  if (std::abs(std::abs(a.delta) - std::abs(b.delta)) > kAlignTolerance) return std::abs(a.delta) < std::abs(b.delta);
  if (a.count != b.count) return a.count > b.count;
  if (a.probeDistance != b.probeDistance) return a.probeDistance < b.probeDistance;
  return a.delta < b.delta;
}

/// Equal-spacing snap of a moving box along `axis`.
std::optional<SpacingHit> spacingMove(const Box& box, Axis axis, const SnapIndex& targets, double distance) {
  const double a0 = startOf(box, axis), size = sizeOf(box, axis);
  const double centre = centreOn(box, other(axis));
  std::optional<SpacingHit> best;
  for (const Band& band : spacingBands(box, axis, targets)) {
    const auto& ivs = band.intervals;
    for (std::size_t i = 0; i + 1 < ivs.size(); ++i) {
      const double g = ivs[i + 1].start - ivs[i].end;
      if (g <= kSpacingTolerance) continue;
      // Intervals [0,10] and [30,40] with size 10 give g = 20 and starts -30 (box [-30,-20]), 60
      // (box [60,70]) and, since 20 > 10, 15 (box [15,25] with 5 on each side).
      double starts[3] = {ivs[i].start - g - size, ivs[i + 1].end + g, 0};
      int n = 2;
      if (g > size) starts[n++] = ivs[i].end + (g - size) / 2;
      for (int k = 0; k < n; ++k) {
        const double delta = starts[k] - a0;
        if (std::abs(delta) > distance) continue;
        const EqualRun run = equalGaps(ivs, starts[k], starts[k] + size);
        if (!hasEqualRun(run)) continue;
        if (overlapsAnyTarget(shifted(box, axis, delta), targets)) continue;
        SpacingHit hit{delta, run.count, std::abs(band.probe - centre)};
        if (!best || betterSpacing(hit, *best)) best = hit;
      }
    }
  }
  return best;
}

/// Equal-spacing snap of one moving edge of a resized box. `edgeIsEnd` tells whether the end
/// (right or bottom) edge moves; `box` is normalised.
std::optional<SpacingHit> spacingEdge(const Box& box, Axis axis, bool edgeIsEnd, const SnapIndex& targets,
                                      double distance) {
  const double a0 = startOf(box, axis), a1 = endOf(box, axis);
  const double centre = centreOn(box, other(axis));
  std::optional<SpacingHit> best;
  for (const Band& band : spacingBands(box, axis, targets)) {
    const auto& ivs = band.intervals;
    const double ac = (a0 + a1) / 2;
    // The nearest interval on the moving side and on the fixed side.
    const Interval* moving = nullptr;
    const Interval* fixed = nullptr;
    for (const Interval& iv : ivs) {
      const bool before = (iv.start + iv.end) / 2 < ac;
      if (edgeIsEnd ? !before : before) {
        if (!moving || (edgeIsEnd ? iv.start < moving->start : iv.end > moving->end)) moving = &iv;
      } else if (!fixed || (edgeIsEnd ? iv.end > fixed->end : iv.start < fixed->start)) {
        fixed = &iv;
      }
    }
    if (!moving) continue;
    std::vector<double> gaps;
    for (std::size_t i = 0; i + 1 < ivs.size(); ++i) gaps.push_back(ivs[i + 1].start - ivs[i].end);
    // With the end edge moving, box [0,50], fixed neighbour [-30,-10] and moving neighbour
    // [70,90], the fixed gap 10 puts the edge at 60 (delta 10) and gives gaps 10 and 10; the band
    // gap of 80 would put it at -10 and fails the minimum span.
    if (fixed) gaps.push_back(edgeIsEnd ? a0 - fixed->end : fixed->start - a1);
    for (double g : gaps) {
      if (g <= kSpacingTolerance) continue;
      const double edge = edgeIsEnd ? moving->start - g : moving->end + g;
      const double delta = edge - (edgeIsEnd ? a1 : a0);
      if (std::abs(delta) > distance) continue;
      const double n0 = edgeIsEnd ? a0 : edge, n1 = edgeIsEnd ? edge : a1;
      // The resized box must keep at least kResizeSpacingMinSpan, which also rejects candidates
      // that would cross the fixed edge.
      if (n1 - n0 < kResizeSpacingMinSpan) continue;
      Box placed = box;
      (axis == Axis::X ? placed.x : placed.y) = n0;
      (axis == Axis::X ? placed.w : placed.h) = n1 - n0;
      if (overlapsAnyTarget(placed, targets)) continue;
      const EqualRun run = equalGaps(ivs, n0, n1);
      if (!hasEqualRun(run)) continue;
      SpacingHit hit{delta, run.count, std::abs(band.probe - centre)};
      if (!best || betterSpacing(hit, *best)) best = hit;
    }
  }
  return best;
}

// std::round sends halves away from zero: with step 24, 36 becomes 48 and -36 becomes -48.
double roundToGrid(double v, double step) { return std::round(v / step) * step; }

} // namespace

// ---- shared helpers ---------------------------------------------------------------------------

double gridStep(double zoom) {
  // The step shrinks as zoom grows so the grid stays at least 24 screen pixels from zoom 1 upward:
  // 6 × 4, 12 × 2 and 24 × 1 are all 24 pixels, and zoom 3 gives 12 × 3 = 36.
  if (zoom >= 4) return 6;
  if (zoom >= 2) return 12;
  return 24;
}

Box visualBox(const Shape& s) {
  Box b = boxOf(s);
  // An icon without a frame is reduced to its silhouette's fractional bounds: a box at x 0, 100
  // wide, with fx0 0.1 and fx1 0.9 becomes x 10, 80 wide.
  if (s.kind == ShapeKind::Icon && !s.frame)
    if (auto mask = shapeSilhouette(s)) {
      const Box n = normalizedBox(b);
      b = {n.x + mask->fx0 * n.w, n.y + mask->fy0 * n.h, (mask->fx1 - mask->fx0) * n.w, (mask->fy1 - mask->fy0) * n.h};
    }
  b = normalizedBox(b);
  const double r = effectiveRotation(s) * std::numbers::pi / 180;
  // Unrotated shapes return the (possibly silhouette) box as it is; otherwise the four corners are
  // turned and their bounds taken.
  if (r == 0) return b;
  // The turned box about the shape's centre (the ink box may sit off-centre).
  const Point c = centreOf(normalizedBox(boxOf(s)));
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
  for (Point p : {Point{b.x, b.y}, Point{b.x + b.w, b.y}, Point{b.x, b.y + b.h}, Point{b.x + b.w, b.y + b.h}}) {
    const Point q = rotatePoint(p, c, effectiveRotation(s));
    x0 = std::min(x0, q.x);
    y0 = std::min(y0, q.y);
    x1 = std::max(x1, q.x);
    y1 = std::max(y1, q.y);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

// Keeps the candidates that do not move with the drag: the moving shapes, their Group ancestors
// and every descendant of a moving shape are left out.
std::vector<ShapePtr> snapTargets(std::span<const ShapePtr> candidates, const ShapeLookup& lookup,
                                  const IdSet& movingIds) {
  // The groups above a moving shape refit around it, so they move too.
  IdSet excluded = movingIds;
  for (const auto& id : movingIds) {
    auto found = lookup.find(id);
    IdSet seen;
    // The parent chain is followed through the lookup; a repeated id or a parent missing from the
    // lookup ends the walk, so a cyclic chain cannot loop forever.
    for (ShapePtr s = found == lookup.end() ? nullptr : found->second; s && s->parent;) {
      if (!seen.insert(*s->parent).second) break;
      auto p = lookup.find(*s->parent);
      if (p == lookup.end()) break;
      if (p->second->kind == ShapeKind::Group) excluded.insert(p->second->id);
      s = p->second;
    }
  }
  std::vector<ShapePtr> out;
  out.reserve(candidates.size());
  for (const ShapePtr& s : candidates) {
    if (!s || excluded.contains(s->id)) continue;
    bool below = false;
    IdSet seen;
    for (const Shape* c = s.get(); c->parent && !below;) {
      // Membership is checked before the cycle test, so a moving parent on a cyclic chain is still
      // found.
      if (movingIds.contains(*c->parent)) below = true;
      if (!seen.insert(*c->parent).second) break;
      auto p = lookup.find(*c->parent);
      if (p == lookup.end()) break;
      c = p->second.get();
    }
    if (!below) out.push_back(s);
  }
  return out;
}

// Keeps the ink box for alignment and spacing but the raw absolute width and height for size
// matching; rotated shapes past kSpacingRotationLimit and boxes with no area take no part in
// spacing.
SnapTarget snapTargetOf(const Shape& s) {
  SnapTarget t;
  t.id = s.id;
  t.box = visualBox(s);
  t.w = std::abs(s.w);
  t.h = std::abs(s.h);
  t.spacing = std::abs(effectiveRotation(s)) < kSpacingRotationLimit && t.box.w > 0 && t.box.h > 0;
  return t;
}

// ---- the index --------------------------------------------------------------------------------

SnapIndex::SnapIndex(std::vector<SnapTarget> targets, double cellSize) : targets_(std::move(targets)), cell_(cellSize) {
  assert(cellSize > 0 && "the grid needs a positive cell size");
  // Must run before seen_ is sized and indices are handed out, since every stored index refers to
  // the erased vector.
  std::erase_if(targets_, [](const SnapTarget& t) { return !finiteBox(t.box); });
  seen_.assign(targets_.size(), 0);
  for (std::uint32_t i = 0; i < targets_.size(); ++i) {
    const SnapTarget& t = targets_[i];
    const Box& b = t.box;
    // Alignment takes targets with a non-negative size that is not zero both ways.
    if (b.w >= 0 && b.h >= 0 && (b.w != 0 || b.h != 0)) {
      refsX_.push_back({b.x, i, false});
      refsX_.push_back({b.x + b.w / 2, i, true});
      refsX_.push_back({b.x + b.w, i, false});
      refsY_.push_back({b.y, i, false});
      refsY_.push_back({b.y + b.h / 2, i, true});
      refsY_.push_back({b.y + b.h, i, false});
    }
    // Sizes below 1 are stored as 1.
    widths_.push_back(std::max(1.0, t.w));
    heights_.push_back(std::max(1.0, t.h));
    const Box n = normalizedBox(b);
    const std::int64_t cx0 = cellOf(n.x), cx1 = cellOf(n.x + n.w), cy0 = cellOf(n.y), cy1 = cellOf(n.y + n.h);
    // Large targets skip the grid and the grid bounds, so those bounds cover only gridded targets.
    if (static_cast<std::size_t>((cx1 - cx0 + 1) * (cy1 - cy0 + 1)) > kLargeCells) {
      large_.push_back(i);
      continue;
    }
    // maxCx_ below minCx_ is read as "no grid cell recorded yet", and the first gridded target
    // sets the bounds.
    if (maxCx_ < minCx_) {
      minCx_ = cx0, maxCx_ = cx1, minCy_ = cy0, maxCy_ = cy1;
    } else {
      minCx_ = std::min(minCx_, cx0), maxCx_ = std::max(maxCx_, cx1);
      minCy_ = std::min(minCy_, cy0), maxCy_ = std::max(maxCy_, cy1);
    }
    for (std::int64_t cx = cx0; cx <= cx1; ++cx)
      for (std::int64_t cy = cy0; cy <= cy1; ++cy) grid_[(cx << 32) ^ (cy & 0xffffffff)].push_back(i);
  }
  // Must follow all pushes: references() and SnapIndex::sizes searches rely on ascending order,
  // and equal values may sit in any order.
  auto byValue = [](const Reference& a, const Reference& b) { return a.value < b.value; };
  std::sort(refsX_.begin(), refsX_.end(), byValue);
  std::sort(refsY_.begin(), refsY_.end(), byValue);
  std::sort(widths_.begin(), widths_.end());
  std::sort(heights_.begin(), heights_.end());
}

// Floor division with a clamp to ±1e9 before the cast; with cell size 100, -1 maps to cell -1 and
// 250 to cell 2.
std::int64_t SnapIndex::cellOf(double v) const {
  const double c = std::floor(v / cell_);
  return static_cast<std::int64_t>(std::clamp(c, -1e9, 1e9));
}

// Returns the references whose value lies in [lo, hi], both ends included, as a view into the
// index's own sorted vector.
std::span<const SnapIndex::Reference> SnapIndex::references(Axis axis, double lo, double hi) const {
  const auto& refs = axis == Axis::X ? refsX_ : refsY_;
  auto first = std::lower_bound(refs.begin(), refs.end(), lo, [](const Reference& r, double v) { return r.value < v; });
  auto last = std::upper_bound(first, refs.end(), hi, [](double v, const Reference& r) { return v < r.value; });
  return {first, last};
}

// Collects every target whose normalised box touches the area, edges included, each once: a target
// listed in many cells is marked with the current stamp, and when the stamp wraps to 0 all marks
// are cleared so old marks cannot match.
void SnapIndex::query(const Box& area, std::vector<std::uint32_t>& out) const {
  out.clear();
  if (targets_.empty()) return;
  if (++stamp_ == 0) {
    std::fill(seen_.begin(), seen_.end(), 0);
    stamp_ = 1;
  }
  const Box a = normalizedBox(area);
  auto take = [&](std::uint32_t i) {
    if (seen_[i] == stamp_) return;
    seen_[i] = stamp_;
    const Box b = normalizedBox(targets_[i].box);
    if (b.x <= a.x + a.w && a.x <= b.x + b.w && b.y <= a.y + a.h && a.y <= b.y + b.h) out.push_back(i);
  };
  // Large targets are tested first, before the early return for an empty grid.
  for (std::uint32_t i : large_) take(i);
  if (maxCx_ < minCx_) return;
  // The area's cells are clipped to the occupied bounds, so a far or huge area reads only cells
  // that can hold targets.
  const std::int64_t cx0 = std::max(cellOf(a.x), minCx_), cx1 = std::min(cellOf(a.x + a.w), maxCx_);
  const std::int64_t cy0 = std::max(cellOf(a.y), minCy_), cy1 = std::min(cellOf(a.y + a.h), maxCy_);
  if (cx0 > cx1 || cy0 > cy1) return;
  // Products in double so a wide area cannot overflow the count.
  if (static_cast<double>(cx1 - cx0 + 1) * static_cast<double>(cy1 - cy0 + 1) > static_cast<double>(targets_.size())) {
    // A sparse index and a wide area: reading every target is cheaper than every cell.
    for (std::uint32_t i = 0; i < targets_.size(); ++i) take(i);
    return;
  }
  for (std::int64_t cx = cx0; cx <= cx1; ++cx)
    for (std::int64_t cy = cy0; cy <= cy1; ++cy)
      if (auto found = grid_.find((cx << 32) ^ (cy & 0xffffffff)); found != grid_.end())
        for (std::uint32_t i : found->second) take(i);
}

// A thin, very long query area: its extent on `across` is [lo, hi] and it runs ±1e12 along the
// other axis, so every target crossing that band is returned.
void SnapIndex::strip(Axis across, double lo, double hi, std::vector<std::uint32_t>& out) const {
  const double huge = 1e12;
  const Box area = across == Axis::Y ? Box{-huge, lo, 2 * huge, hi - lo} : Box{lo, -huge, hi - lo, 2 * huge};
  query(area, out);
}

// ---- snapping ---------------------------------------------------------------------------------

MoveSnap snapMove(const Box& box, Point rawTopLeft, const SnapIndex& targets, double zoom, const SnapOptions& o) {
  assert(zoom > 0 && "zoom is positive");
  // A fixed screen distance in document units, so it shrinks as zoom grows.
  const double d = kSnapDistancePx / zoom;
  const double step = gridStep(zoom);
  std::optional<AlignHit> align[2];
  std::optional<SpacingHit> spacing[2];
  const Axis axes[2] = {Axis::X, Axis::Y};
  const bool locked[2] = {o.lockX, o.lockY};
  // Alignment and spacing are only considered with o.shape set; a locked axis gets no candidates
  // and an offset of 0.
  if (o.shape) {
    for (int a = 0; a < 2; ++a)
      if (!locked[a]) {
        align[a] = alignBox(box, axes[a], targets, d);
        spacing[a] = spacingMove(box, axes[a], targets, d);
      }
    // Both spacing snaps together must still be a clear place with equal gaps both ways.
    if (spacing[0] && spacing[1]) {
      const Box both = shifted(shifted(box, Axis::X, spacing[0]->delta), Axis::Y, spacing[1]->delta);
      if (overlapsAnyTarget(both, targets) || equalRunAt(both, Axis::X, targets) < 2 ||
          equalRunAt(both, Axis::Y, targets) < 2)
        spacing[std::abs(spacing[0]->delta) <= std::abs(spacing[1]->delta) ? 1 : 0].reset();
    }
  }
  bool useSpacing[2] = {false, false};
  MoveSnap out;
  // Up to kCorrectionRounds + 1 passes; each pass picks per axis the spacing snap if it moves no
  // more than the alignment (ties favour spacing), else the alignment, else the grid.
  for (int round = 0; round <= kCorrectionRounds; ++round) {
    double offset[2] = {0, 0};
    for (int a = 0; a < 2; ++a) {
      if (locked[a]) continue;
      useSpacing[a] = spacing[a] && (!align[a] || std::abs(spacing[a]->delta) <= std::abs(align[a]->delta));
      if (useSpacing[a]) offset[a] = spacing[a]->delta;
      else if (align[a]) offset[a] = align[a]->delta;
      else if (o.grid) {
        const double raw = a == 0 ? rawTopLeft.x : rawTopLeft.y;
        // The grid rounds the raw pointer-driven top-left, not the box: raw x 37 with step 24
        // gives an offset of 48 - 37 = 11.
        offset[a] = roundToGrid(raw, step) - raw;
      }
    }
    out.dx = offset[0];
    out.dy = offset[1];
    const Box placed = shifted(shifted(box, Axis::X, out.dx), Axis::Y, out.dy);
    bool again = false;
    // A spacing snap that no longer forms an equal run at the combined placement is dropped and
    // the pass repeats; the final round skips this check and keeps its result.
    for (int a = 0; a < 2 && round < kCorrectionRounds; ++a)
      if (useSpacing[a] && equalRunAt(placed, axes[a], targets) < 2) {
        spacing[a].reset();
        again = true;
      }
    if (!again) {
      // Guides are drawn for any axis that had an alignment candidate, even when spacing won that
      // axis.
      if (align[0]) out.guides.vx = guidesOn(placed, Axis::X, targets);
      if (align[1]) out.guides.hy = guidesOn(placed, Axis::Y, targets);
      if (o.shape) out.hints = spacingHints(placed, targets);
      break;
    }
  }
  return out;
}

// Moves only the edges named by the handle, snapping each to the nearest of an edge alignment, a
// size from sizeTargets, an equal spacing or the grid, and returns the box unnormalised, so a
// flipped drag keeps its negative size.
SnappedBox snapResize(const Box& box, const Box& startBox, Handle handle, const SnapIndex& targets,
                   const SnapIndex& sizeTargets, double zoom, const SnapOptions& o) {
  (void)startBox; // the moving edges follow from the handle and the current box
  assert(zoom > 0 && "zoom is positive");
  const double d = kSnapDistancePx / zoom;
  const double step = gridStep(zoom);
  const std::string_view name = toString(handle);
  // Per axis: whether an edge moves and whether it is the end edge (right or bottom).
  const bool moves[2] = {name.find('w') != std::string_view::npos || name.find('e') != std::string_view::npos,
                         name.find('n') != std::string_view::npos || name.find('s') != std::string_view::npos};
  // The letters in the handle's name decide which axes move and whether the right or bottom edge
  // is the one moving.
  const bool endEdge[2] = {name.find('e') != std::string_view::npos, name.find('s') != std::string_view::npos};
  const Axis axes[2] = {Axis::X, Axis::Y};
  const Box norm = normalizedBox(box);

  // Each candidate is expressed as a new value of the moving edge.
  auto edgeOf = [&](int a) { return endEdge[a] ? endOf(box, axes[a]) : startOf(box, axes[a]); };
  auto fixedOf = [&](int a) { return endEdge[a] ? startOf(box, axes[a]) : endOf(box, axes[a]); };
  // The size the box has with the moving edge at `edge` (positive while the edge stays on its side).
  auto sizeWith = [&](int a, double edge) { return endEdge[a] ? edge - fixedOf(a) : fixedOf(a) - edge; };

  std::optional<double> align[2], sizeMatch[2], spacing[2];
  if (o.shape)
    for (int a = 0; a < 2; ++a) {
      if (!moves[a]) continue;
      const Axis axis = axes[a];
      // 1. The moving edge against every target reference, keeping at least 1 unit of size.
      const double edge = edgeOf(a);
      std::optional<AlignCandidate> best;
      const Axis ot = other(axis);
      for (const auto& ref : targets.references(axis, edge - d - kAlignTolerance, edge + d + kAlignTolerance)) {
        const double delta = ref.value - edge;
        // Targets that would leave less than kResizeEdgeMinSize, including those past the fixed
        // edge, are skipped.
        if (std::abs(delta) > d + kAlignTolerance || sizeWith(a, ref.value) < kResizeEdgeMinSize) continue;
        const Box& t = targets[ref.target].box;
        AlignCandidate c{std::abs(delta),
                         extentGap(startOf(norm, ot), endOf(norm, ot), startOf(t, ot), endOf(t, ot)),
                         std::abs(centreOn(norm, ot) - centreOn(t, ot)),
                         ref.value,
                         delta,
                         !ref.centre};
        if (!best || betterAlignment(c, *best)) best = c;
      }
      if (best) align[a] = best->value;
      // 2. Equal spacing from the moving edge.
      if (auto hit = spacingEdge(norm, axis, endEdge[a] == (sizeOf(box, axis) >= 0), targets, d)) {
        const double normalEdge = endEdge[a] == (sizeOf(box, axis) >= 0) ? endOf(norm, axis) : startOf(norm, axis);
        spacing[a] = normalEdge + hit->delta;
      }
      // 3. The nearest size among the size targets.
      const double size = std::abs(sizeOf(box, axis));
      const auto sizes = sizeTargets.sizes(axis);
      // The nearest sizes at or above and just below the current size are the only candidates;
      // sizes 40 and 60 around 50 tie at 10 and, within d, 40 is chosen as the smaller.
      auto it = std::lower_bound(sizes.begin(), sizes.end(), size);
      std::optional<double> match;
      for (auto c : {it, it == sizes.begin() ? sizes.end() : it - 1}) {
        if (c == sizes.end()) continue;
        const double diff = std::abs(*c - size);
        if (diff > d) continue;
        if (!match || diff < std::abs(*match - size) || (diff == std::abs(*match - size) && *c < *match)) match = *c;
      }
      if (match) {
        // The sign keeps a flipped drag flipped: fixed edge 100, end edge moving, positive size
        // and a match of 60 put the edge at 160.
        const double sign = sizeOf(box, axis) < 0 ? -1 : 1;
        // The fixed edge stays; the moving edge lands at the matched size.
        sizeMatch[a] = endEdge[a] ? fixedOf(a) + sign * *match : fixedOf(a) - sign * *match;
      }
    }

  SnappedBox out;
  for (int round = 0; round <= kCorrectionRounds; ++round) {
    Box result = box;
    bool useSpacing[2] = {false, false};
    bool snapped[2] = {false, false};
    for (int a = 0; a < 2; ++a) {
      if (!moves[a]) continue;
      const double edge = edgeOf(a);
      std::optional<double> chosen = align[a];
      // A size match replaces the alignment only when strictly nearer; spacing then wins when at
      // least as near as either.
      if (sizeMatch[a] && (!align[a] || std::abs(*sizeMatch[a] - edge) < std::abs(*align[a] - edge)))
        chosen = sizeMatch[a];
      if (spacing[a] && (!chosen || std::abs(*spacing[a] - edge) <= std::abs(*chosen - edge))) {
        chosen = spacing[a];
        useSpacing[a] = true;
      }
      double target = edge;
      if (chosen) {
        target = *chosen;
        snapped[a] = true;
      } else if (o.grid) {
        // The rounded edge must leave at least 4 units on the side the box is on.
        const double rounded = roundToGrid(edge, step);
        const double now = sizeWith(a, edge), next = sizeWith(a, rounded);
        // The grid value is skipped if it would flip the box or leave it under kGridResizeMinSize.
        if (std::abs(next) >= kGridResizeMinSize && (next >= 0) == (now >= 0)) target = rounded;
      }
      const double fixed = fixedOf(a);
      // The result is rebuilt from the unchanged fixed edge and the chosen moving edge; an axis
      // that does not move keeps its start and size.
      const double start = endEdge[a] ? fixed : target, size = endEdge[a] ? target - fixed : fixed - target;
      (a == 0 ? result.x : result.y) = start;
      (a == 0 ? result.w : result.h) = size;
    }
    (void)snapped;
    bool again = false;
    // The equal-run recheck and the guides use the normalised box, while out.box keeps the raw
    // one.
    const Box placed = normalizedBox(result);
    for (int a = 0; a < 2 && round < kCorrectionRounds; ++a)
      if (useSpacing[a] && equalRunAt(placed, axes[a], targets) < 2) {
        spacing[a].reset();
        again = true;
      }
    if (!again) {
      out.box = result;
      if (align[0]) out.guides.vx = guidesOn(placed, Axis::X, targets);
      if (align[1]) out.guides.hy = guidesOn(placed, Axis::Y, targets);
      if (o.shape) out.hints = spacingHints(placed, targets);
      break;
    }
  }
  return out;
}

SnappedBox snapCreateRect(Point start, Point current, const SnapIndex& targets, double zoom,
                       const CreateSnapOptions& o) {
  double dx = current.x - start.x, dy = current.y - start.y;
  if (o.square) {
    const double m = std::max(std::abs(dx), std::abs(dy));
    // Square mode gives both sides the larger magnitude with their own signs: dx 30, dy -10
    // becomes 30, -30.
    dx = dx < 0 ? -m : m;
    dy = dy < 0 ? -m : m;
  }
  // The corner away from the start moves: "n" or "s" by the sign of dy, "w" or "e" by dx.
  const Box box = normalizedBox({start.x, start.y, dx, dy});
  // The handle names the corner diagonal from the start point, the one the pointer drags.
  const Handle handle = dy < 0 ? (dx < 0 ? Handle::NW : Handle::NE) : (dx < 0 ? Handle::SW : Handle::SE);
  SnappedBox out;
  out.box = box;
  const bool bigEnough = std::abs(dx) >= 4 || std::abs(dy) >= 4;
  // Tiny drags and square drags are not snapped; the same index supplies alignment and size
  // targets.
  if (bigEnough && !o.square) {
    SnapOptions so;
    so.shape = o.shape;
    so.grid = o.grid;
    out = snapResize(box, box, handle, targets, targets, zoom, so);
  }
  Box b = normalizedBox(out.box);
  if (bigEnough) {
    // Sides below the minimum grow away from the start point.
    if (b.w < o.minSize) {
      // A side below minSize grows away from the start point: start x 100 and dx -2 give x 98,
      // width 2, and with minSize 10, x 90, width 10, so the right edge stays at 100.
      if (dx < 0) b.x += b.w - o.minSize;
      b.w = o.minSize;
    }
    if (b.h < o.minSize) {
      if (dy < 0) b.y += b.h - o.minSize;
      b.h = o.minSize;
    }
  }
  out.box = b;
  return out;
}

Point snapPoint(Point p, const SnapIndex& targets, double zoom, const SnapOptions& o) {
  const double d = kSnapDistancePx / zoom;
  const double step = gridStep(zoom);
  // A zero-size box makes alignBox's three moving values all equal the point.
  const Box box{p.x, p.y, 0, 0};
  Point out = p;
  for (Axis axis : {Axis::X, Axis::Y}) {
    double& v = axis == Axis::X ? out.x : out.y;
    std::optional<AlignHit> hit;
    if (o.shape) hit = alignBox(box, axis, targets, d);
    // The point takes the target's reference value itself, not a delta added to it.
    if (hit) v = hit->value;
    else if (o.grid) v = roundToGrid(v, step);
  }
  return out;
}

SnapGuides alignmentGuides(const Box& box, const SnapIndex& targets) {
  // Guides for a box in place, with no snapping.
  return {guidesOn(box, Axis::X, targets), guidesOn(box, Axis::Y, targets)};
}

// When a spacing target lies under the box, reports the box's distances to that target's sides on
// both axes; otherwise, per axis, reports the equal-gap run and the other gaps beside the box in
// its best band.
std::vector<SnapHint> spacingHints(const Box& box, const SnapIndex& targets) {
  std::vector<SnapHint> out;
  // A shape under the box: the distances to its sides.
  std::vector<std::uint32_t> near;
  targets.query(box, near);
  const SnapTarget* under = nullptr;
  double underOverlap = 0;
  auto contains = [&](const Box& t) {
    return t.x <= box.x && t.y <= box.y && t.x + t.w >= box.x + box.w && t.y + t.h >= box.y + box.h;
  };
  for (std::uint32_t i : near) {
    const SnapTarget& t = targets[i];
    if (!t.spacing || !overlapsArea(t.box, box)) continue;
    const Box& tb = t.box;
    const double overlap = (std::min(tb.x + tb.w, box.x + box.w) - std::max(tb.x, box.x)) *
                           (std::min(tb.y + tb.h, box.y + box.h) - std::max(tb.y, box.y));
    // The under shape is chosen by: contains the box, then larger shared area, then smaller area,
    // then lower x, y, w, h in order.
    bool better = !under;
    if (under) {
      const Box& ub = under->box;
      const bool c = contains(tb), uc = contains(ub);
      if (c != uc) better = c;
      else if (overlap != underOverlap) better = overlap > underOverlap;
      else if (tb.w * tb.h != ub.w * ub.h) better = tb.w * tb.h < ub.w * ub.h;
      else better = std::tie(tb.x, tb.y, tb.w, tb.h) < std::tie(ub.x, ub.y, ub.w, ub.h);
    }
    if (better) {
      under = &t;
      underOverlap = overlap;
    }
  }
  if (under) {
    const Box& t = under->box;
    for (Axis axis : {Axis::X, Axis::Y}) {
      const Axis o = other(axis);
      // The hint line sits in the middle of the span the box and the target share on the other
      // axis.
      const double perp = (std::max(startOf(t, o), startOf(box, o)) + std::min(endOf(t, o), endOf(box, o))) / 2;
      SnapHint h{axis, perp, SnapHint::Kind::Distance, {}};
      h.gaps.push_back({startOf(t, axis), startOf(box, axis), startOf(box, axis) - startOf(t, axis)});
      h.gaps.push_back({endOf(box, axis), endOf(t, axis), endOf(t, axis) - endOf(box, axis)});
      out.push_back(std::move(h));
    }
    return out;
  }
  for (Axis axis : {Axis::X, Axis::Y}) {
    const double centre = centreOn(box, other(axis));
    std::optional<std::pair<Band, EqualRun>> best;
    for (Band& band : spacingBands(box, axis, targets)) {
      EqualRun run = equalGaps(band.intervals, startOf(box, axis), endOf(box, axis));
      // Bands where the box overlaps an interval or has no gap beside it are skipped.
      if (!run.placed || run.adjacent.empty()) continue;
      bool better = !best;
      if (best) {
        const auto& [bb, br] = *best;
        // The best band has the longer run, then the smaller gap beside the box, then the probe
        // nearer the box centre, then the lower probe.
        if (run.count != br.count) better = run.count > br.count;
        else if (run.smallestAdjacent != br.smallestAdjacent) better = run.smallestAdjacent < br.smallestAdjacent;
        else if (std::abs(band.probe - centre) != std::abs(bb.probe - centre))
          better = std::abs(band.probe - centre) < std::abs(bb.probe - centre);
        else better = band.probe < bb.probe;
      }
      if (better) best.emplace(std::move(band), std::move(run));
    }
    if (!best) continue;
    const auto& [band, run] = *best;
    if (hasEqualRun(run)) out.push_back({axis, band.probe, SnapHint::Kind::Equal, run.gaps});
    SnapHint distance{axis, band.probe, SnapHint::Kind::Distance, {}};
    for (const SnapGap& g : run.adjacent) {
      // A gap beside the box that already belongs to the equal run is not repeated in the distance
      // hint, and touching gaps are left out.
      const bool inRun = hasEqualRun(run) && std::find(run.gaps.begin(), run.gaps.end(), g) != run.gaps.end();
      if (!inRun && g.distance > kSpacingTolerance) distance.gaps.push_back(g);
    }
    if (!distance.gaps.empty()) out.push_back(std::move(distance));
  }
  return out;
}

// ---- anchors ----------------------------------------------------------------------------------

std::optional<CapturedAnchor> captureAnchor(Point p, ShapeView shapes, const ShapeLookup& lookup, double zoom,
                                            const AnchorCaptureOptions& o) {
  assert(zoom > 0 && "zoom is positive");
  PortCaptureOptions po;
  // Every pixel setting is divided by zoom so capture feels the same on screen at any zoom; the
  // minimum applies only with smallShapeMinimum set.
  po.distance = o.distancePx / zoom;
  if (o.smallShapeMinimum) po.minimum = kAnchorCaptureMinimumPx / zoom;
  po.tieSlack = kAnchorTieSlackPx / zoom;
  po.filter = o.filter;
  po.smartCount = o.smartCount;
  auto found = capturePort(p, shapes, lookup, po);
  if (!found) return std::nullopt;
  return CapturedAnchor{found->shape, found->port.fraction, found->port.world, found->distance};
}

AnchorLatch::Step AnchorLatch::update(const std::optional<CapturedAnchor>& found, Point p, double zoom,
                                      std::int64_t now, Mode mode, int dwellMs) {
  // Changing mode forgets the held anchor, so one mode never inherits the other's state.
  if (mode != mode_) held_.reset();
  mode_ = mode;
  if (mode == Mode::Latch) {
    if (found) {
      held_ = found;
      return {held_, true};
    }
    // In latch mode a held anchor stays while the pointer is within kAnchorLatchPx of its world
    // point on screen.
    if (held_ && distance(p, held_->world) <= kAnchorLatchPx / zoom) return {held_, true};
    held_.reset();
    return {};
  }
  if (!found) {
    held_.reset();
    return {};
  }
  // The dwell clock restarts only when the anchor changes; the same anchor found at 1000 and at
  // 1300 with dwell 250 is ready, since 300 ≥ 250.
  if (!held_ || !held_->sameAs(*found)) since_ = now;
  held_ = found;
  return at(now, dwellMs);
}

// Reports the held anchor without new input, so a caller can recheck the dwell on a timer.
AnchorLatch::Step AnchorLatch::at(std::int64_t now, int dwellMs) const {
  if (!held_) return {};
  if (mode_ == Mode::Latch) return {held_, true};
  return {held_, now - since_ >= dwellMs};
}

bool connectorWinsTie(bool preciseHit, const Shape& shape, double shapePaintKey, double connectorPaintKey) {
  // A precise hit always goes to the connector; otherwise it wins only over a container or group
  // it is painted at or above.
  if (preciseHit) return true;
  const bool frame = shape.kind == ShapeKind::Container || shape.kind == ShapeKind::Group;
  return frame && connectorPaintKey >= shapePaintKey;
}

} // namespace lumbra
