/*
 * Builds the prism stroke gradients and the pulse for shapes, and turns animated SVG into a still
 * frame. Palettes and speeds are fixed tables. activePrism picks a shape's palette and speed.
 * prismGradientDefinitions writes one shared linearGradient per palette and speed, which shapes
 * reference by prismGradientId, and pulseAnimation is the animate element that renderShape places
 * first inside a pulse group. freezeAnimations later finds those elements by their
 * data-lumbra-prism marks and pins them to one phase, using the period and seconds written into
 * each gradient and pulseValue for the opacity, so the writer and the freezer must keep the same
 * attribute text.
 */
#include "render/prism.hpp"

#include "render/svg_p.hpp"

#include <algorithm>
#include <cmath>

namespace lumbra {

namespace {

// Each palette's first and last stops are the same colour, so a gradient that repeats every period
// joins without a seam.
constexpr PrismPalette kPalettes[] = {
    {"lumbra", {"#7c3aed", "#0ea5e9", "#10b981", "#0ea5e9", "#7c3aed"}, "lumbra - violet → sky → emerald"},
    {"stratum", {"#78350f", "#d97706", "#fbbf24", "#d97706", "#78350f"}, "stratum - bronze → gold"},
    {"podium", {"#1e3a8a", "#3b82f6", "#93c5fd", "#3b82f6", "#1e3a8a"}, "podium - navy → ice"},
    {"continuum", {"#2e1065", "#9333ea", "#d946ef", "#9333ea", "#2e1065"}, "continuum - violet → fuchsia"},
};
// Seconds per full cycle of a moving gradient; 0 keeps it still. activePrism falls back to the
// "normal" entry's 18 seconds when a speed name is not found here.
constexpr PrismSpeed kSpeeds[] = {{"static", 0}, {"slow", 30}, {"normal", 18}, {"fast", 9}};
// Stop positions shared by the SVG gradients and the CSS string, so both show a palette alike.
constexpr double kStopOffsets[] = {0, 0.25, 0.5, 0.75, 1};

// Kinds whose outline a gradient can paint; icons and images have one only when framed, and every
// other kind returns false.
bool canCarryGradient(const Shape& s) {
  switch (s.kind) {
  case ShapeKind::Rect:
  case ShapeKind::Service:
  case ShapeKind::Ellipse:
  case ShapeKind::Diamond:
  case ShapeKind::Polygon:
  case ShapeKind::Container:
  case ShapeKind::Freehand:
  case ShapeKind::Table:
  case ShapeKind::Rack:
  case ShapeKind::Text: return true;
  case ShapeKind::Icon:
  case ShapeKind::Image: return s.frame.has_value();
  default: return false;
  }
}

// The pulse: values at key times, each segment with its cubic easing (x1 y1 x2 y2).
constexpr double kPulseValues[] = {0.45, 1, 1, 0.45};
// Segment k runs from kPulseTimes[k] to kPulseTimes[k+1] with easing kPulseSplines[k]; these
// numbers match the values, keyTimes and keySplines written by pulseAnimation, so a frozen opacity
// equals what the live animation shows at that phase.
constexpr double kPulseTimes[] = {0, 0.2, 0.55, 1};
constexpr double kPulseSplines[3][4] = {{0.22, 1, 0.36, 1}, {0, 0, 1, 1}, {0.22, 1, 0.36, 1}};

// Cubic Bézier with end points 0 and 1 and inner control points a and b; pulseValue calls it with
// the x controls to find s, then with the y controls to read the eased value.
double bezier(double a, double b, double s) { // one coordinate of a cubic from 0 to 1
  const double u = 1 - s;
  return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
}
// Derivative of bezier in s, used as the divisor of each Newton step.
double bezierSlope(double a, double b, double s) {
  const double u = 1 - s;
  return 3 * u * u * a + 6 * u * s * (b - a) + 3 * s * s * (1 - b);
}

// Reads the number after the first `name="` in the tag text; nullopt when the name is absent or
// its quote is not closed, otherwise whatever parseDecimal returns.
std::optional<double> attrNumber(std::string_view tag, std::string_view name) {
  const std::string key = std::string(name) + "=\"";
  const std::size_t at = tag.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + key.size();
  const std::size_t end = tag.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return parseDecimal(tag.substr(start, end - start));
}

// The tag text with attribute `name` removed.
std::string withoutAttribute(std::string tag, std::string_view name) {
  // The key needs a leading space, so a name that only ends another attribute's name is not
  // matched. Example: `<g a="1" stroke-opacity="0.5"` loses ` stroke-opacity="0.5"`; a tag without
  // the attribute comes back unchanged.
  const std::string key = " " + std::string(name) + "=\"";
  const std::size_t at = tag.find(key);
  if (at == std::string::npos) return tag;
  const std::size_t end = tag.find('"', at + key.size());
  if (end == std::string::npos) return tag;
  tag.erase(at, end + 1 - at);
  return tag;
}

// Removes every `<name .../>` or `<name ...>...</name>` in [from, to) of `s`; returns the new `to`.
std::size_t removeElements(std::string& s, std::size_t from, std::size_t to, std::string_view name) {
  const std::string open = "<" + std::string(name);
  for (;;) {
    std::size_t at = s.find(open, from);
    if (at == std::string::npos || at >= to) return to;
    // The character after the name must end it, so removing "animate" skips "<animateTransform".
    const char after = s[at + open.size()];
    if (after != ' ' && after != '>' && after != '/') {
      from = at + 1;
      continue;
    }
    std::size_t gt = s.find('>', at);
    if (gt == std::string::npos) return to;
    std::size_t end = gt + 1;
    // Not self-closing: the element ends at the first closing tag of that name, with no nesting
    // counted.
    if (s[gt - 1] != '/') {
      const std::string close = "</" + std::string(name) + ">";
      const std::size_t c = s.find(close, gt);
      if (c == std::string::npos) return to;
      end = c + close.size();
    }
    s.erase(at, end - at);
    // Shrinks the bound by what was erased so it keeps marking the same place in the shorter text;
    // the next search starts at or before `at`, where the following text now begins.
    to -= end - at;
  }
}

} // namespace

std::span<const PrismPalette> prismPalettes() { return kPalettes; }

// Linear search by exact name; nullptr for an unknown palette, which activePrism treats as no
// gradient.
const PrismPalette* findPrismPalette(std::string_view name) {
  for (const auto& p : kPalettes)
    if (p.name == name) return &p;
  return nullptr;
}

std::span<const PrismSpeed> prismSpeeds() { return kSpeeds; }

// Nothing without a gradient record, on a kind that cannot carry one, or with an unknown palette.
// Speed starts as "normal" at 18 seconds and is replaced only when the named speed is in kSpeeds,
// so an unknown name keeps the default.
std::optional<ActivePrism> activePrism(const Shape& s) {
  if (!s.strokeGradient || !canCarryGradient(s)) return std::nullopt;
  const PrismPalette* palette = findPrismPalette(s.strokeGradient->palette);
  if (!palette) return std::nullopt;
  ActivePrism out{palette->name, "normal", 18, s.strokeGradient->pulse == true};
  if (s.strokeGradient->speed)
    for (const auto& sp : kSpeeds)
      if (sp.name == *s.strokeGradient->speed) out.speed = sp.name, out.seconds = sp.seconds;
  return out;
}

// Example: palette "podium" at speed "fast" gives "lumbra-prism-podium-fast", the id
// prismGradientDefinitions writes for that pair.
std::string prismGradientId(std::string_view palette, std::string_view speed) {
  return "lumbra-prism-" + std::string(palette) + "-" + std::string(speed);
}

// 4 palettes times 4 speeds give the 16 definitions. Each gradient spans 280 user units along x
// and repeats, and carries its period and seconds as data attributes for freezeAnimations to read
// back.
std::string prismGradientDefinitions(bool reduced) {
  std::string out;
  for (const auto& p : kPalettes) {
    for (const auto& sp : kSpeeds) {
      out += "<linearGradient";
      svg::attr(out, "id", prismGradientId(p.name, sp.name));
      out += " data-lumbra-prism=\"grad\" data-lumbra-prism-period=\"280\"";
      svg::attr(out, "data-lumbra-prism-seconds", sp.seconds);
      out +=
          " gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"0\" x2=\"280\" y2=\"0\" spreadMethod=\"repeat\"";
      // A still gradient gets translate(35 0), which is kPrismStaticPhase 0.125 of the 280 period,
      // the same shift freezeAnimations gives a gradient whose seconds are 0.
      const bool moving = sp.seconds > 0 && !reduced;
      if (!moving) out += " gradientTransform=\"translate(35 0)\"";
      out += '>';
      for (int i = 0; i < 5; ++i) {
        out += "<stop";
        svg::attr(out, "offset", kStopOffsets[i]);
        svg::attr(out, "stop-color", p.stops[static_cast<std::size_t>(i)]);
        out += "/>";
      }
      // The gradient moves one full period per cycle and repeats, so with spreadMethod repeat the
      // colours loop without a jump.
      if (moving) {
        out += "<animateTransform attributeName=\"gradientTransform\" type=\"translate\" from=\"0 0\" "
               "to=\"280 0\"";
        svg::attr(out, "dur", svg::num(sp.seconds) + "s");
        out += " repeatCount=\"indefinite\"/>";
      }
      out += "</linearGradient>";
    }
  }
  return out;
}

// Example: offsets 0 to 1 become 0% to 100%, giving "linear-gradient(90deg, #78350f 0%, #d97706
// 25%, ...)" for stratum.
std::string paletteCss(const PrismPalette& palette) {
  std::string out = "linear-gradient(90deg, ";
  for (int i = 0; i < 5; ++i) {
    if (i) out += ", ";
    out += palette.stops[static_cast<std::size_t>(i)];
    out += ' ';
    out += svg::num(kStopOffsets[i] * 100);
    out += '%';
  }
  out += ')';
  return out;
}

// Example: t = -0.25 gives phase 0.75, past 0.55, so segment 2 with local (0.75 - 0.55) / 0.45 ≈
// 0.44. t = 1.3 gives phase 0.3 in segment 1, whose two values are both 1, so the result is 1. A
// phase exactly on a key time stays in the earlier segment.
double pulseValue(double t) {
  double phase = std::fmod(t, 1.0);
  if (phase < 0) phase += 1;
  int seg = 0;
  while (seg < 2 && phase > kPulseTimes[seg + 1]) ++seg;
  const double span = kPulseTimes[seg + 1] - kPulseTimes[seg];
  const double local = span > 0 ? (phase - kPulseTimes[seg]) / span : 0;
  const auto& c = kPulseSplines[seg];
  // Solve x(s) = local by Newton's method, then read y(s).
  double s = local;
  for (int i = 0; i < 8; ++i) {
    const double slope = bezierSlope(c[0], c[2], s);
    // A near-flat slope would divide by almost zero, so the current estimate is kept; the clamp
    // afterwards keeps s within the curve's 0..1 range.
    if (std::abs(slope) < 1e-6) break;
    s -= (bezier(c[0], c[2], s) - local) / slope;
  }
  s = std::clamp(s, 0.0, 1.0);
  const double eased = bezier(c[1], c[3], s);
  // Interpolates the segment's two values by the eased fraction; in segment 0 an eased 0.5 gives
  // 0.45 + 0.55 × 0.5 = 0.725.
  return kPulseValues[seg] + (kPulseValues[seg + 1] - kPulseValues[seg]) * eased;
}

// Its tables are the ones pulseValue uses, and its 2.4 s matches kPulseSeconds; freezeAnimations
// removes it when it is the pulse group's first child.
std::string pulseAnimation() {
  return "<animate attributeName=\"stroke-opacity\" values=\"0.45;1;1;0.45\" keyTimes=\"0;0.2;0.55;1\" "
         "calcMode=\"spline\" keySplines=\"0.22 1 0.36 1;0 0 1 1;0.22 1 0.36 1\" dur=\"2.4s\" "
         "repeatCount=\"indefinite\"/>";
}

// Walks each data-lumbra-prism mark in turn: takes the tag around it, rewrites one attribute,
// strips the element's own animations, and resumes after the rewritten tag so the same mark is
// never found twice.
std::string freezeAnimations(std::string_view input, double t, double v) {
  std::string s(input);
  std::size_t pos = 0;
  for (;;) {
    const std::size_t mark = s.find("data-lumbra-prism=\"", pos);
    if (mark == std::string::npos) break;
    const std::size_t open = s.rfind('<', mark);
    const std::size_t close = s.find('>', mark);
    if (open == std::string::npos || close == std::string::npos) break;
    // 19 is the length of `data-lumbra-prism="`, so the view starts at the mark's value.
    const std::string_view valueStart = std::string_view(s).substr(mark + 19);
    const bool grad = valueStart.starts_with("grad\"");
    const bool pulse = valueStart.starts_with("pulse\"");
    std::string tag = s.substr(open, close - open); // without '>'
    const bool selfClosing = !tag.empty() && tag.back() == '/';
    if (selfClosing) tag.pop_back();
    const std::size_t nameEnd = tag.find_first_of(" \t\n", 1);
    // The element name, used to find its matching closing tag.
    const std::string name = tag.substr(1, nameEnd - 1);
    if (grad) {
      const double period = attrNumber(tag, "data-lumbra-prism-period").value_or(kPrismPeriod);
      const double seconds = attrNumber(tag, "data-lumbra-prism-seconds").value_or(0);
      // A moving gradient shifts by t of its period, e.g. t 0.5 of 280 gives translate(140 0); a
      // still one gets 280 × 0.125 = 35. Any earlier gradientTransform is dropped first so the tag
      // carries only one.
      const double shift = seconds > 0 ? period * t : period * kPrismStaticPhase;
      tag = withoutAttribute(std::move(tag), "gradientTransform");
      tag += " gradientTransform=\"translate(" + svg::num(shift) + " 0)\"";
    } else if (pulse) {
      // The pulse group's opacity becomes v; any stroke-opacity already on the tag is removed
      // first.
      tag = withoutAttribute(std::move(tag), "stroke-opacity");
      tag += " stroke-opacity=\"" + svg::num(v) + "\"";
    }
    if (selfClosing) tag += '/';
    s.replace(open, close - open, tag);
    // Continues just past the rewritten tag's '>', which is also where the element's content
    // begins.
    pos = open + tag.size() + 1;
    if ((grad || pulse) && !selfClosing) {
      // Remove the animations among the element's own content (up to its closing tag at the same
      // depth; this renderer never nests an element of the same name inside these).
      const std::string closeTag = "</" + name + ">";
      std::size_t depth = 1, scan = pos, end = std::string::npos;
      const std::string openTag = "<" + name;
      // Counts same-name opening tags that are not self-closing before each closing tag, so the
      // closing tag that brings the depth to 0 ends this element; when no closing tag is found,
      // nothing is removed.
      while (depth > 0) {
        const std::size_t nextClose = s.find(closeTag, scan);
        if (nextClose == std::string::npos) break;
        std::size_t nextOpen = s.find(openTag, scan);
        while (nextOpen != std::string::npos && nextOpen < nextClose) {
          const char after = s[nextOpen + openTag.size()];
          if (after == ' ' || after == '>') {
            const std::size_t gt = s.find('>', nextOpen);
            if (gt != std::string::npos && s[gt - 1] != '/') ++depth;
          }
          nextOpen = s.find(openTag, nextOpen + 1);
        }
        if (--depth == 0) end = nextClose;
        scan = nextClose + closeTag.size();
      }
      if (end != std::string::npos) {
        if (grad)
          end = removeElements(s, pos, end, "animateTransform");
        else {
          // Only the pulse's own animation, its first child.
          if (s.compare(pos, 9, "<animate ") == 0) {
            const std::size_t gt = s.find("/>", pos);
            if (gt != std::string::npos && gt < end) s.erase(pos, gt + 2 - pos);
          }
        }
      }
    }
  }
  return s;
}

std::string notesGlowFilter() {
  return "<filter id=\"notes-glow\" x=\"-15%\" y=\"-15%\" width=\"135%\" height=\"140%\">"
         "<feGaussianBlur in=\"SourceAlpha\" stdDeviation=\"1\"/>"
         "<feOffset dx=\"1.5\" dy=\"2\" result=\"offsetblur\"/>"
         "<feFlood flood-color=\"rgb(var(--notes-glow))\" flood-opacity=\"0.3\"/>"
         "<feComposite in2=\"offsetblur\" operator=\"in\"/>"
         "<feMerge><feMergeNode/><feMergeNode in=\"SourceGraphic\"/></feMerge>"
         "</filter>";
}

// Looks at the document alone: the animation cap and reduced motion are not considered here.
bool diagramHasAnimation(const Diagram& d) {
  for (const auto& c : d.connectors) {
    const Value* a = extraField(c->extra, "animated");
    if (a && a->isBool() && a->asBool()) return true;
  }
  for (const auto& s : d.shapes) {
    const auto prism = activePrism(*s);
    if (prism && (prism->pulse || prism->speed != "static")) return true;
  }
  return false;
}

// Counts every shape with a strokeGradient record, known palette or not, and stops as soon as the
// count passes 80, so the 81st such shape already gives false.
bool prismAnimationAllowed(ShapeView shapes, bool reducedMotion) {
  if (reducedMotion) return false;
  std::size_t count = 0;
  for (const auto& s : shapes)
    if (s->strokeGradient && ++count > kPrismAnimationCap) return false;
  return true;
}

} // namespace lumbra
