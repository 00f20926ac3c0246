/*
 * Works out where connectors meet shapes. An Anchor is a named side or a fraction of the shape's
 * box, and rawAnchorPoint moves it onto the outline that is drawn: the ellipse or diamond edge, a
 * polygon or notation outline cut by a ray from the centre, an icon's opaque artwork, or rack
 * artwork given by hooks. anchorWorldPoint then applies flips and local-to-world. resolveEnd binds
 * a connector end to its shape and picks automatic anchors by a ray toward the other end. A
 * mutex-guarded registry caches icon silhouettes rasterised with librsvg and cairo. Port code
 * lists fixed and perimeter ports and picks the one nearest the pointer.
 */
#include "connectors/anchors.hpp"

#include "geometry/point_math.hpp"
#include "model/diagnostics.hpp"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <set>

namespace lumbra {

namespace {

bool finite(double v) { return std::isfinite(v); }

// Each side's midpoint as a fraction of the box. The centre is returned only for a value outside
// the four sides.
Point sideFraction(Side s) {
  switch (s) {
  case Side::Top: return {0.5, 0};
  case Side::Right: return {1, 0.5};
  case Side::Bottom: return {0.5, 1};
  case Side::Left: return {0, 0.5};
  }
  return {0.5, 0.5};
}

AnchorHooks& hooksStore() {
  static AnchorHooks hooks;
  return hooks;
}

// The kind an anchor follows: framed icons and images count as an ellipse or a rectangle.
enum class AnchorForm : std::uint8_t { Box, Ellipse, Diamond, Polygon, Icon };

// A framed icon or image takes its frame's form when the frame is "circle" or "square". Any other
// frame falls through to the kind, so a framed icon stays Icon, and shapeSilhouette then gives it
// no mask.
AnchorForm anchorForm(const Shape& s) {
  if ((s.kind == ShapeKind::Icon || s.kind == ShapeKind::Image) && s.frame) {
    if (*s.frame == "circle") return AnchorForm::Ellipse;
    if (*s.frame == "square") return AnchorForm::Box;
  }
  switch (s.kind) {
  case ShapeKind::Ellipse: return AnchorForm::Ellipse;
  case ShapeKind::Diamond: return AnchorForm::Diamond;
  case ShapeKind::Polygon: return AnchorForm::Polygon;
  case ShapeKind::Icon: return AnchorForm::Icon;
  default: return AnchorForm::Box;
  }
}

Point fractionPoint(const Box& b, Point f) { return {b.x + f.x * b.w, b.y + f.y * b.h}; }

// Fraction of a point in a box; a zero extent gives the middle.
Point pointFraction(const Box& b, Point p) {
  return {b.w == 0 ? 0.5 : (p.x - b.x) / b.w, b.h == 0 ? 0.5 : (p.y - b.y) / b.h};
}

// ---- silhouette registry ----------------------------------------------------------------------
struct SilhouetteRegistry {
  // Guards every field below; no field is read or written without it.
  std::mutex lock;
  // The transparent comparator lets silhouetteOf look up a string_view without building a string.
  std::map<std::string, std::shared_ptr<const SilhouetteMask>, std::less<>> masks;
  // An id in `pending` is being rasterised, so a second request returns at once. An id in `failed`
  // is never tried again until resetSilhouettes.
  std::set<std::string, std::less<>> pending, failed;
  // Keyed by the token that addSilhouetteListener returns, so removal needs only that token.
  std::map<int, SilhouetteListener> listeners;
  int nextToken = 1;
  // Goes up on every stored mask and every reset, so callers can tell that cached anchor points
  // may be stale.
  std::uint64_t epoch = 0;
};

SilhouetteRegistry& registry() {
  static SilhouetteRegistry r;
  return r;
}

// The SVG namespace is added to the first `<svg` tag only when no `xmlns=` appears anywhere, so
// the markup is read as SVG. A prefixed `xmlns:xlink=` does not count as one.
std::string withNamespace(std::string_view markup) {
  std::string text(markup);
  if (text.find("xmlns=") != std::string::npos) return text;
  const auto at = text.find("<svg");
  if (at == std::string::npos) return text;
  text.insert(at + 4, " xmlns=\"http://www.w3.org/2000/svg\"");
  return text;
}

// The anchor on an icon's visible artwork: the fraction's own cell when it is an opaque border
// cell, else the march from the centre; the plain fraction point when the march finds nothing.
Point silhouettePoint(const SilhouetteMask& mask, const Box& box, Point f) {
  // The fraction is mapped to a mask cell, clamped to the grid.
  constexpr double last = kSilhouetteSize - 1;
  const int col = static_cast<int>(std::lround(std::clamp(f.x, 0.0, 1.0) * last));
  const int row = static_cast<int>(std::lround(std::clamp(f.y, 0.0, 1.0) * last));
  // An opaque cell on the grid's edge, or next to a transparent cell on any of its four sides,
  // lies on the artwork's border, and the fraction is used as it is. Testing `edge` first keeps
  // the neighbour reads inside the grid.
  if (mask.at(col, row)) {
    const bool edge = col == 0 || row == 0 || col == kSilhouetteSize - 1 || row == kSilhouetteSize - 1;
    if (edge || !mask.at(col - 1, row) || !mask.at(col + 1, row) || !mask.at(col, row - 1) ||
        !mask.at(col, row + 1))
      return fractionPoint(box, f);
  }
  // Otherwise the anchor moves along the ray from the centre to the outermost opaque cell. When no
  // cell is opaque, the plain fraction point is used.
  if (auto m = marchSilhouette(mask, f)) return fractionPoint(box, *m);
  return fractionPoint(box, f);
}

} // namespace

Anchor sideAnchor(Side s) { return Anchor{s, sideFraction(s)}; }
Anchor fractionAnchor(double fx, double fy) { return Anchor{std::nullopt, {fx, fy}}; }

// "auto" gives nothing, so the caller chooses an anchor. The four side names give side anchors,
// and any other string or a non-finite point gives the centre. Finite points are kept even outside
// 0 to 1.
std::optional<Anchor> parseAnchor(const std::variant<std::string, Point>& stored) {
  if (const auto* s = std::get_if<std::string>(&stored)) {
    if (*s == "auto") return std::nullopt;
    if (*s == "top" || *s == "right" || *s == "bottom" || *s == "left") return sideAnchor(parseSide(*s));
    return fractionAnchor(0.5, 0.5);
  }
  const Point p = std::get<Point>(stored);
  if (!finite(p.x) || !finite(p.y)) return fractionAnchor(0.5, 0.5);
  return fractionAnchor(p.x, p.y);
}

// The inverse of parseAnchor: a side is stored by name and a fraction as a point, so storing then
// parsing gives back the same anchor.
std::variant<std::string, Point> storedAnchor(const Anchor& a) {
  if (a.side) return std::string(toString(*a.side));
  return a.fraction;
}

// Replaces every hook at once, without a lock, so it must not run while anchors are being
// computed.
void setAnchorHooks(AnchorHooks hooks) { hooksStore() = std::move(hooks); }
const AnchorHooks& anchorHooks() { return hooksStore(); }

// ---- silhouettes ---------------------------------------------------------------------------------

std::optional<SilhouetteMask> rasteriseSilhouette(std::string_view markup) {
  const std::string text = withNamespace(markup);
  GError* error = nullptr;
  // When parsing fails the handle is null, and the GError is freed before giving up.
  RsvgHandle* handle =
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), &error);
  if (!handle) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSilhouetteSize, kSilhouetteSize);
  cairo_t* cr = cairo_create(surface);
  // The artwork is fitted into the whole square grid, so mask cells line up with fractions of the
  // shape's box.
  const RsvgRectangle viewport{0, 0, kSilhouetteSize, kSilhouetteSize};
  const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &error);
  if (error) g_error_free(error);
  // The context and handle are released once drawing is done; the surface is kept until its pixels
  // have been read.
  cairo_destroy(cr);
  g_object_unref(handle);
  std::optional<SilhouetteMask> out;
  if (drawn) {
    // Flushing makes cairo finish any pending drawing before the raw pixel data is read.
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    SilhouetteMask mask;
    // The bounds start inverted; c1 stays -1 when no cell is opaque.
    int c0 = kSilhouetteSize, r0 = kSilhouetteSize, c1 = -1, r1 = -1;
    for (int row = 0; row < kSilhouetteSize; ++row)
      for (int col = 0; col < kSilhouetteSize; ++col) {
        std::uint32_t px;
        // Each ARGB32 pixel is read as a native-endian word with alpha in its top 8 bits. Alpha
        // above 16 counts as opaque, so faint anti-aliased edges do not widen the silhouette.
        std::memcpy(&px, data + row * stride + col * 4, 4);
        if ((px >> 24) > 16) {
          mask.opaque[static_cast<std::size_t>(row * kSilhouetteSize + col)] = true;
          c0 = std::min(c0, col);
          r0 = std::min(r0, row);
          c1 = std::max(c1, col);
          r1 = std::max(r1, row);
        }
      }
    // Fully transparent artwork gives no mask, and requestSilhouette records it as failed.
    if (c1 >= 0) {
      constexpr double last = kSilhouetteSize - 1;
      // The opaque bounds are stored as fractions of the grid (cell divided by the last index),
      // matching the fractions used in silhouettePoint.
      mask.fx0 = c0 / last;
      mask.fy0 = r0 / last;
      mask.fx1 = c1 / last;
      mask.fy1 = r1 / last;
      out = mask;
    }
  }
  cairo_surface_destroy(surface);
  return out;
}

// The id is checked and marked pending under the lock, rasterised without the lock because that is
// slow, then published under the lock again. A concurrent request for the same id returns at once
// without waiting, so silhouetteOf may still be null right after it.
void requestSilhouette(const std::string& iconId, std::string_view markup) {
  SilhouetteRegistry& r = registry();
  {
    std::lock_guard guard(r.lock);
    if (r.masks.count(iconId) || r.pending.count(iconId) || r.failed.count(iconId)) return;
    r.pending.insert(iconId);
  }
  auto mask = rasteriseSilhouette(markup);
  std::vector<SilhouetteListener> notify;
  {
    std::lock_guard guard(r.lock);
    r.pending.erase(iconId);
    if (!mask) {
      r.failed.insert(iconId);
    } else {
      // The mask is held through a pointer to const, so a reader keeps its mask alive even through
      // resetSilhouettes.
      r.masks[iconId] = std::make_shared<const SilhouetteMask>(*mask);
      ++r.epoch;
      // Listeners are copied under the lock and called after it is released, so a listener may
      // call back into the registry without deadlocking.
      for (const auto& [token, listener] : r.listeners) notify.push_back(listener);
    }
  }
  if (!mask) writeDiagnostic("[lumbra] icon decode failed: " + iconId);
  for (const auto& listener : notify) listener(iconId);
}

// Null until requestSilhouette has stored a mask for the id, and after a reset.
std::shared_ptr<const SilhouetteMask> silhouetteOf(std::string_view iconId) {
  SilhouetteRegistry& r = registry();
  std::lock_guard guard(r.lock);
  auto it = r.masks.find(iconId);
  return it == r.masks.end() ? nullptr : it->second;
}

std::uint64_t silhouetteEpoch() {
  SilhouetteRegistry& r = registry();
  std::lock_guard guard(r.lock);
  return r.epoch;
}

// Tokens start at 1 and only grow, so a removed token is never handed out again.
int addSilhouetteListener(SilhouetteListener listener) {
  SilhouetteRegistry& r = registry();
  std::lock_guard guard(r.lock);
  const int token = r.nextToken++;
  r.listeners[token] = std::move(listener);
  return token;
}

void removeSilhouetteListener(int token) {
  SilhouetteRegistry& r = registry();
  std::lock_guard guard(r.lock);
  r.listeners.erase(token);
}

// Listeners are kept, so that they hear about masks requested after the reset. The epoch still
// goes up, since stored masks have gone.
void resetSilhouettes() {
  SilhouetteRegistry& r = registry();
  std::lock_guard guard(r.lock);
  r.masks.clear();
  r.pending.clear();
  r.failed.clear();
  ++r.epoch;
}

// Walks from the grid centre toward the fraction's cell in half-cell steps until it leaves the
// grid. It keeps the last opaque cell it passes, so it finds the farthest opaque cell along that
// ray even across gaps in the artwork.
std::optional<Point> marchSilhouette(const SilhouetteMask& mask, Point fraction) {
  constexpr double last = kSilhouetteSize - 1;
  const Point c{last / 2, last / 2};
  const Point target{fraction.x * last, fraction.y * last};
  double dx = target.x - c.x, dy = target.y - c.y;
  const double len = std::hypot(dx, dy);
  if (!finite(len)) return std::nullopt;
  // A fraction at the very centre has no direction, and the centre itself is returned.
  if (len == 0) return Point{0.5, 0.5};
  dx /= len;
  dy /= len;
  // A fixed upper bound; in normal runs the loop ends by leaving the grid first.
  const double limit = std::hypot(64.0, 64.0) + 1;
  std::optional<Point> best;
  for (double t = 0; t <= limit; t += 0.5) {
    const Point p{c.x + dx * t, c.y + dy * t};
    const int col = static_cast<int>(std::lround(p.x)), row = static_cast<int>(std::lround(p.y));
    if (col < 0 || row < 0 || col >= kSilhouetteSize || row >= kSilhouetteSize) break;
    if (mask.at(col, row)) best = Point{p.x / last, p.y / last};
  }
  return best;
}

// Only icons without a frame and with an attributed icon id get a mask; for every other shape this
// is null.
std::shared_ptr<const SilhouetteMask> shapeSilhouette(const Shape& s) {
  if (s.kind != ShapeKind::Icon || s.frame || !s.iconAttribution) return nullptr;
  return silhouetteOf(s.iconAttribution->iconId);
}

// ---- anchor points -------------------------------------------------------------------------------

std::optional<Point> rayCut(Point c, Point p, std::span<const Point> outline) {
  // Cuts the ray from c through p with every edge of the closed outline, wrapping from the last
  // point to the first, and keeps the largest t. A non-convex outline therefore gives its
  // outermost crossing, and t may go past 1: from c (0,0) toward p (1,0), an edge at x = 2 gives
  // (2,0).
  const double rx = p.x - c.x, ry = p.y - c.y;
  if (rx == 0 && ry == 0) return std::nullopt;
  std::optional<double> best;
  const std::size_t n = outline.size();
  for (std::size_t i = 0; i < n && n >= 2; ++i) {
    const Point a = outline[i], b = outline[(i + 1) % n];
    const double ex = b.x - a.x, ey = b.y - a.y;
    const double den = rx * ey - ry * ex;
    if (den == 0) continue;
    // c + t·r = a + u·e
    const double t = ((a.x - c.x) * ey - (a.y - c.y) * ex) / den;
    const double u = ((a.x - c.x) * ry - (a.y - c.y) * rx) / den;
    if (u < 0 || u > 1 || t < 0) continue;
    if (!best || t > *best) best = t;
  }
  if (!best) return std::nullopt;
  return Point{c.x + rx * *best, c.y + ry * *best};
}

// The result is in the shape's local, unflipped coordinates. Rack artwork is tried first, then
// notations, then the shape's form.
Point rawAnchorPoint(const Shape& s, const Anchor& a) {
  const Box box = boxOf(s);
  const Point f = a.side ? sideFraction(*a.side) : a.fraction;
  const Point fp = fractionPoint(box, f);
  const Point c = centreOf(box);
  const AnchorHooks& hooks = anchorHooks();

  // Rack artwork uses its icon's silhouette when one is cached, else the fraction of the artwork's
  // box, not the shape's box.
  if (s.rackUnit && hooks.rackArtwork) {
    if (auto art = hooks.rackArtwork(s)) {
      if (art->iconId)
        if (auto mask = silhouetteOf(*art->iconId)) return silhouettePoint(*mask, art->box, f);
      return fractionPoint(art->box, f);
    }
  }
  if (s.notation) {
    // Below a lifeline's head (the smaller of 50 units and 30% of its height), an anchor snaps to
    // the vertical centre line: with h = 400 and fraction y 0.5, the point is (x + w/2, y + 200).
    if (s.notation->type == "uml-lifeline" && f.y * s.h > std::min(50.0, 0.3 * s.h))
      return {s.x + s.w / 2, s.y + f.y * s.h};
    if (hooks.notationOutline) {
      const auto outline = hooks.notationOutline(s);
      if (auto cut = rayCut(c, fp, outline)) return *cut;
    }
    return fp;
  }
  switch (anchorForm(s)) {
  case AnchorForm::Icon: {
    // Before a mask is stored the plain fraction point is used; later calls give the silhouette
    // point.
    if (auto mask = shapeSilhouette(s)) return silhouettePoint(*mask, box, f);
    return fp;
  }
  case AnchorForm::Ellipse: {
    const double rx = s.w / 2, ry = s.h / 2;
    const double dx = fp.x - c.x, dy = fp.y - c.y;
    if (rx == 0 || ry == 0 || (dx == 0 && dy == 0)) return fp;
    // The offset is scaled until (dx/rx)² + (dy/ry)² = 1. For a 100 by 50 ellipse, the top-right
    // corner fraction gives k = √2, so the point lands about (35.4, −17.7) from the centre.
    const double k = std::sqrt(dx * dx / (rx * rx) + dy * dy / (ry * ry));
    return {c.x + dx / k, c.y + dy / k};
  }
  case AnchorForm::Diamond: {
    const double hw = s.w / 2, hh = s.h / 2;
    const double dx = fp.x - c.x, dy = fp.y - c.y;
    if (hw == 0 || hh == 0 || (dx == 0 && dy == 0)) return fp;
    // The offset is scaled onto |dx|/hw + |dy|/hh = 1; a corner fraction has k = 2 and lands on
    // the middle of an edge of the diamond.
    const double k = std::abs(dx) / hw + std::abs(dy) / hh;
    return {c.x + dx / k, c.y + dy / k};
  }
  case AnchorForm::Polygon: {
    const Outline outline = polygonOutline(s);
    if (auto cut = rayCut(c, fp, outline.points)) return *cut;
    return fp;
  }
  // A box's outline is its own frame, so the fraction point is already on it.
  case AnchorForm::Box: return fp;
  }
  return fp;
}

Point anchorWorldPoint(const Shape& s, const Anchor& a) {
  return localToWorld(flipPoint(rawAnchorPoint(s, a), s), s);
}

// Gives the anchor as seen once flips are applied: fractions are mirrored on each flipped axis,
// and a side swaps with its opposite. A side lies on one axis only, so at most one swap applies.
Anchor mirroredAnchor(const Shape& s, const Anchor& a) {
  Anchor out = a;
  const bool fh = effectiveFlipH(s), fv = effectiveFlipV(s);
  if (fh) out.fraction.x = 1 - out.fraction.x;
  if (fv) out.fraction.y = 1 - out.fraction.y;
  if (a.side) {
    if (fh && *a.side == Side::Left)
      out.side = Side::Right;
    else if (fh && *a.side == Side::Right)
      out.side = Side::Left;
    else if (fv && *a.side == Side::Top)
      out.side = Side::Bottom;
    else if (fv && *a.side == Side::Bottom)
      out.side = Side::Top;
  }
  return out;
}

Anchor rayAnchor(const Shape& s, Point q) {
  // The target is brought into unflipped local space, the space that anchor fractions use.
  const Point local = flipPoint(worldToLocal(q, s), s);
  const Box box = boxOf(s);
  const Point c = centreOf(box);
  const double dx = local.x - c.x, dy = local.y - c.y;
  // A target at the centre, or a non-finite one, gives the right side.
  if ((dx == 0 && dy == 0) || !finite(dx) || !finite(dy)) return sideAnchor(Side::Right);
  const double inf = std::numeric_limits<double>::infinity();
  const double fx = dx == 0 ? inf : (std::abs(box.w) / 2) / std::abs(dx);
  const double fy = dy == 0 ? inf : (std::abs(box.h) / 2) / std::abs(dy);
  // The ray from the centre meets the box where the nearer half-extent is reached. In a 100 by 50
  // box, a target 100 to the right gives k = 0.5, the border point (100, 25) and fraction (1,
  // 0.5).
  const double k = std::min(fx, fy);
  const Point border{c.x + dx * k, c.y + dy * k};
  Point f = pointFraction(box, border);
  if (auto mask = shapeSilhouette(s)) {
    if (auto m = marchSilhouette(*mask, f)) return fractionAnchor(m->x, m->y);
  }
  // Fractions are clamped to 0 to 1, which keeps a degenerate box within its bounds.
  return fractionAnchor(std::clamp(f.x, 0.0, 1.0), std::clamp(f.y, 0.0, 1.0));
}

std::optional<ResolvedEnd> resolveEnd(const Endpoint& end, const Endpoint& other, const ShapeLookup& shapes) {
  // A free end resolves to its own point, with no anchor, rotation or shape.
  if (const FreeEnd* fe = end.freeEnd()) return ResolvedEnd{fe->at, std::nullopt, 0, nullptr};
  const ShapeEnd& se = *end.shapeEnd();
  auto it = shapes.find(se.shape);
  // An end whose shape is missing or null does not resolve, and the caller gets nothing.
  if (it == shapes.end() || !it->second) return std::nullopt;
  const Shape& s = *it->second;
  std::optional<Anchor> anchor;
  if (s.rackPort) {
    // A rack port is pinned to its top middle, or to its bottom middle when its side is "bottom",
    // whatever anchor is stored.
    anchor = fractionAnchor(0.5, s.rackPort->side && *s.rackPort->side == "bottom" ? 1 : 0);
  } else {
    anchor = parseAnchor(se.anchor);
    if (!anchor) {
      std::optional<Point> ref;
      if (const FreeEnd* of = other.freeEnd()) {
        ref = of->at;
      } else if (auto ot = shapes.find(other.shapeEnd()->shape); ot != shapes.end() && ot->second) {
        ref = centreOf(boxOf(*ot->second));
      }
      // An "auto" anchor aims at the other end's free point or its shape's centre; the right side
      // is used when the other shape is missing.
      anchor = ref ? rayAnchor(s, *ref) : sideAnchor(Side::Right);
    }
  }
  // The point comes from the stored anchor, which anchorWorldPoint flips itself. The returned
  // anchor is the mirrored one, as it appears on screen.
  return ResolvedEnd{anchorWorldPoint(s, *anchor), mirroredAnchor(s, *anchor), effectiveRotation(s),
                     it->second};
}

Point sideDirection(Side s) {
  switch (s) {
  case Side::Top: return {0, -1};
  case Side::Right: return {1, 0};
  case Side::Bottom: return {0, 1};
  case Side::Left: return {-1, 0};
  }
  return {1, 0};
}

// A side anchor keeps its side. A fraction takes its nearest edge, and strict `<` lets the earlier
// entry win ties: (0,0) is as near Left as Top and gives Left.
Side outwardSide(const Anchor& a, double rotation) {
  Side side;
  if (a.side) {
    side = *a.side;
  } else {
    const double fx = a.fraction.x, fy = a.fraction.y;
    // Left, right, top, bottom in that order: the horizontal pair wins ties.
    const std::array<std::pair<double, Side>, 4> d{
        {{fx, Side::Left}, {1 - fx, Side::Right}, {fy, Side::Top}, {1 - fy, Side::Bottom}}};
    side = d[0].second;
    double best = d[0].first;
    for (const auto& [dist, sd] : d)
      if (dist < best) {
        best = dist;
        side = sd;
      }
  }
  if (rotation == 0 || !finite(rotation)) return side;
  // The side's outward normal is rotated, and the larger component decides the new side.
  const Point n = rotatePoint(sideDirection(side), {0, 0}, rotation);
  // 45° is a tie whatever the rounding of sin and cos: the horizontal axis wins it.
  if (std::abs(n.x) >= std::abs(n.y) - 1e-9) return n.x >= 0 ? Side::Right : Side::Left;
  return n.y >= 0 ? Side::Bottom : Side::Top;
}

// ---- ports ---------------------------------------------------------------------------------------

bool smartPortsWanted(const Shape& s, const ShapeLookup& lookup, bool global) {
  // The shape's own setting wins either way. Failing that, any Group ancestor within 8 levels that
  // turns it on decides; an ancestor set to off does not stop the climb. The climb also ends at a
  // missing parent, after which the global setting applies.
  if (s.smartAnchor) return *s.smartAnchor;
  const Shape* cur = &s;
  for (int level = 0; level < 8 && cur->parent; ++level) {
    auto it = lookup.find(*cur->parent);
    if (it == lookup.end() || !it->second) break;
    cur = it->second.get();
    if (cur->kind == ShapeKind::Group && cur->smartAnchor.value_or(false)) return true;
  }
  return global;
}

int smartPortCount(const Shape& s, int globalCount) {
  // The shape's count is used when finite, else the global one; it is floored and clamped to 4 to
  // 64: 3.7 gives 4 and 100 gives 64.
  double n = s.smartAnchorCount && finite(*s.smartAnchorCount) ? *s.smartAnchorCount : globalCount;
  return std::clamp(static_cast<int>(std::floor(n)), 4, 64);
}

// Freehand shapes have no ports, and rack shapes may take theirs from the rack hook.
std::vector<Point> portFractions(const Shape& s, int smartCount) {
  if (s.kind == ShapeKind::Freehand) return {};
  if ((s.rackPort || s.rackModule || s.rackUnit) && anchorHooks().rackPorts) {
    if (auto ports = anchorHooks().rackPorts(s)) return *ports;
  }
  // The eight fixed ports: corners and side midpoints, clockwise from the top-left.
  std::vector<Point> out{{0, 0}, {0.5, 0}, {1, 0}, {1, 0.5}, {1, 1}, {0.5, 1}, {0, 1}, {0, 0.5}};
  if (smartCount <= 0) return out;
  // A zero or negative size is taken as 1, which avoids dividing by zero below.
  const double w = s.w > 0 ? s.w : 1, h = s.h > 0 ? s.h : 1;
  const double perimeter = 2 * (w + h);
  // The perimeter is split into eight segments at corners and midpoints, starting at the top-left
  // and going clockwise.
  const std::array<double, 9> at{0,         0.5 * w,         w,        w + 0.5 * h, w + h, 1.5 * w + h,
                                 2 * w + h, 2 * w + 1.5 * h, perimeter};
  std::array<int, 8> count{};
  std::array<double, 8> remainder{};
  int given = 0;
  for (int i = 0; i < 8; ++i) {
    const double share = (at[i + 1] - at[i]) / perimeter * smartCount;
    count[i] = static_cast<int>(std::floor(share));
    remainder[i] = share - count[i];
    given += count[i];
  }
  std::array<int, 8> order{0, 1, 2, 3, 4, 5, 6, 7};
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return remainder[a] > remainder[b]; });
  // Ports are shared in proportion to segment length by largest remainder. For 100 by 50 with 6
  // ports, the top and bottom halves get 1 each and the right and left halves 0.5 each. The stable
  // sort puts segments 2 and 3 first, so those two get the 2 ports left over.
  for (int k = 0; given < smartCount; ++k, ++given) ++count[order[k % 8]];
  for (int i = 0; i < 8; ++i)
    for (int v = 1; v <= count[i]; ++v) {
      // Ports are spaced evenly inside their segment, leaving out its ends, which are fixed ports.
      // One port in the first 50-unit segment of a 100-wide shape lands at (0.25, 0).
      const double p = at[i] + (at[i + 1] - at[i]) * v / (count[i] + 1);
      if (p < w)
        out.push_back({p / w, 0});
      else if (p < w + h)
        out.push_back({1, (p - w) / h});
      else if (p < 2 * w + h)
        out.push_back({1 - (p - w - h) / w, 1});
      else
        out.push_back({0, 1 - (p - 2 * w - h) / h});
    }
  return out;
}

std::vector<Port> shapePorts(const Shape& s, int smartCount) {
  std::vector<Port> out;
  for (Point f : portFractions(s, smartCount))
    out.push_back({f, anchorWorldPoint(s, fractionAnchor(f.x, f.y))});
  return out;
}

// On equal distances the earlier port is kept; a port exactly at `limit` still counts.
std::optional<Port> nearestPort(const Shape& s, Point world, int smartCount, double limit) {
  std::optional<Port> best;
  double bestDist = 0;
  for (const Port& p : shapePorts(s, smartCount)) {
    const double d = distance(p.world, world);
    if (!best || d < bestDist) {
      best = p;
      bestDist = d;
    }
  }
  if (!best || bestDist > limit) return std::nullopt;
  return best;
}

std::optional<PortCapture> capturePort(Point world, ShapeView shapes,
                                       const ShapeLookup& lookup, const PortCaptureOptions& o) {
  std::vector<PortCapture> found;
  for (const ShapePtr& sp : shapes) {
    const Shape& s = *sp;
    if (s.kind == ShapeKind::Freehand || s.kind == ShapeKind::Group) continue;
    if (o.filter && !o.filter(s)) continue;
    double d = o.distance;
    // With a minimum, small shapes get a smaller capture radius that never drops below the minimum
    // and never exceeds `distance`. For distance 20 and minimum 8, a 30-wide shape gets max(6.6,
    // 8) = 8 and a 200 by 200 shape gets 20.
    if (o.minimum)
      d = std::max(std::min(o.distance, 0.22 * std::min(std::abs(s.w), std::abs(s.h))),
                   std::min(o.distance, *o.minimum));
    if (!nearShape(world, s, d)) continue;
    const int smart = o.smartCount ? o.smartCount(s) : 0;
    auto port = nearestPort(s, world, smart, d);
    if (!port) continue;
    found.push_back({sp, *port, distance(port->world, world)});
  }
  if (found.empty()) return std::nullopt;
  std::size_t best = 0;
  for (std::size_t i = 1; i < found.size(); ++i)
    if (found[i].distance < found[best].distance) best = i;
  // Without slack the nearest capture wins, and the earlier one wins an exact tie.
  if (o.tieSlack <= 0) return found[best];
  const double limit = found[best].distance + o.tieSlack;
  const PortCapture* win = nullptr;
  auto depth = [&](const Shape& s) { return std::min(depthOf(s, lookup), 16); };
  // Every capture within the slack of the nearest competes. Deeper nesting (counted up to 16)
  // wins, then the smaller area, then the higher z; when all of these are equal, the earlier shape
  // stays.
  for (const PortCapture& c : found) {
    if (c.distance > limit) continue;
    if (!win) {
      win = &c;
      continue;
    }
    const Shape &a = *c.shape, &b = *win->shape;
    const int da = depth(a), db = depth(b);
    if (da != db) {
      if (da > db) win = &c;
      continue;
    }
    const double aa = std::abs(a.w) * std::abs(a.h), ab = std::abs(b.w) * std::abs(b.h);
    if (aa != ab) {
      if (aa < ab) win = &c;
      continue;
    }
    if (a.z.value_or(0) > b.z.value_or(0)) win = &c;
  }
  return *win;
}

// Candidates are the rack hook's ports, else four sides then four corners. Points are flipped
// before the distance is measured, while the returned anchor stays unflipped. Ties keep the
// earlier candidate, so a side wins over a corner.
Anchor nearestSideOrCornerAnchor(const Shape& s, Point world) {
  std::vector<Anchor> candidates;
  if (s.rackPort || s.rackModule || s.rackUnit) {
    if (anchorHooks().rackPorts)
      if (auto ports = anchorHooks().rackPorts(s))
        for (Point f : *ports) candidates.push_back(fractionAnchor(f.x, f.y));
  }
  if (candidates.empty())
    candidates = {sideAnchor(Side::Top),  sideAnchor(Side::Right), sideAnchor(Side::Bottom),
                  sideAnchor(Side::Left), fractionAnchor(0, 0),    fractionAnchor(1, 0),
                  fractionAnchor(0, 1),   fractionAnchor(1, 1)};
  const Point local = worldToLocal(world, s);
  const Box box = boxOf(s);
  const Anchor* best = nullptr;
  double bestDist = 0;
  for (const Anchor& a : candidates) {
    const Point p = flipPoint(fractionPoint(box, a.fraction), s);
    const double d = distance(p, local);
    if (!best || d < bestDist) {
      best = &a;
      bestDist = d;
    }
  }
  return *best;
}

} // namespace lumbra
