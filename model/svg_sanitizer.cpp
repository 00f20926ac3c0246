#include "model/svg_sanitizer.hpp"

#include "model/ascii_text.hpp"
#include "model/utf8.hpp"
#include "model/xml_text.hpp"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <utility>
#include <vector>

namespace lumbra {
namespace {

// Nesting deeper than this is never an icon; the HTML parser also slows down quadratically with
// depth, so such markup is refused before parsing and anything deeper is dropped while walking.
constexpr std::size_t kMaxDepth = 512;

struct NamePair {
  std::string_view lower;
  std::string_view canonical;
};

// SVG and SVG-filter elements that may stay. Everything active is absent on purpose: script,
// foreignObject, animate, animateMotion, animateTransform, set, and the HTML embedding elements
// (iframe, object, embed, meta, link, base) never belong to the SVG namespace anyway.
constexpr std::array kElements = std::to_array<NamePair>({
    {"a", "a"},
    {"circle", "circle"},
    {"clippath", "clipPath"},
    {"defs", "defs"},
    {"desc", "desc"},
    {"ellipse", "ellipse"},
    {"feblend", "feBlend"},
    {"fecolormatrix", "feColorMatrix"},
    {"fecomponenttransfer", "feComponentTransfer"},
    {"fecomposite", "feComposite"},
    {"feconvolvematrix", "feConvolveMatrix"},
    {"fediffuselighting", "feDiffuseLighting"},
    {"fedisplacementmap", "feDisplacementMap"},
    {"fedistantlight", "feDistantLight"},
    {"fedropshadow", "feDropShadow"},
    {"feflood", "feFlood"},
    {"fefunca", "feFuncA"},
    {"fefuncb", "feFuncB"},
    {"fefuncg", "feFuncG"},
    {"fefuncr", "feFuncR"},
    {"fegaussianblur", "feGaussianBlur"},
    {"feimage", "feImage"},
    {"femerge", "feMerge"},
    {"femergenode", "feMergeNode"},
    {"femorphology", "feMorphology"},
    {"feoffset", "feOffset"},
    {"fepointlight", "fePointLight"},
    {"fespecularlighting", "feSpecularLighting"},
    {"fespotlight", "feSpotLight"},
    {"fetile", "feTile"},
    {"feturbulence", "feTurbulence"},
    {"filter", "filter"},
    {"g", "g"},
    {"image", "image"},
    {"line", "line"},
    {"lineargradient", "linearGradient"},
    {"marker", "marker"},
    {"mask", "mask"},
    {"metadata", "metadata"},
    {"path", "path"},
    {"pattern", "pattern"},
    {"polygon", "polygon"},
    {"polyline", "polyline"},
    {"radialgradient", "radialGradient"},
    {"rect", "rect"},
    {"stop", "stop"},
    {"style", "style"},
    {"svg", "svg"},
    {"switch", "switch"},
    {"symbol", "symbol"},
    {"text", "text"},
    {"textpath", "textPath"},
    {"title", "title"},
    {"tspan", "tspan"},
    {"use", "use"},
});

// Geometry, presentation, text and filter-primitive attributes without the animation timing ones.
// The HTML parser lower-cases attribute names; the canonical spelling is what renderers expect.
constexpr std::array kAttributes = std::to_array<NamePair>({
    {"alignment-baseline", "alignment-baseline"},
    {"amplitude", "amplitude"},
    {"azimuth", "azimuth"},
    {"basefrequency", "baseFrequency"},
    {"baseline-shift", "baseline-shift"},
    {"bias", "bias"},
    {"class", "class"},
    {"clip", "clip"},
    {"clip-path", "clip-path"},
    {"clip-rule", "clip-rule"},
    {"clippathunits", "clipPathUnits"},
    {"color", "color"},
    {"color-interpolation", "color-interpolation"},
    {"color-interpolation-filters", "color-interpolation-filters"},
    {"color-rendering", "color-rendering"},
    {"cx", "cx"},
    {"cy", "cy"},
    {"d", "d"},
    {"diffuseconstant", "diffuseConstant"},
    {"direction", "direction"},
    {"display", "display"},
    {"divisor", "divisor"},
    {"dominant-baseline", "dominant-baseline"},
    {"dx", "dx"},
    {"dy", "dy"},
    {"edgemode", "edgeMode"},
    {"elevation", "elevation"},
    {"exponent", "exponent"},
    {"fill", "fill"},
    {"fill-opacity", "fill-opacity"},
    {"fill-rule", "fill-rule"},
    {"filter", "filter"},
    {"filterunits", "filterUnits"},
    {"flood-color", "flood-color"},
    {"flood-opacity", "flood-opacity"},
    {"font-family", "font-family"},
    {"font-size", "font-size"},
    {"font-size-adjust", "font-size-adjust"},
    {"font-stretch", "font-stretch"},
    {"font-style", "font-style"},
    {"font-variant", "font-variant"},
    {"font-weight", "font-weight"},
    {"fr", "fr"},
    {"fx", "fx"},
    {"fy", "fy"},
    {"gradienttransform", "gradientTransform"},
    {"gradientunits", "gradientUnits"},
    {"height", "height"},
    {"href", "href"},
    {"id", "id"},
    {"image-rendering", "image-rendering"},
    {"in", "in"},
    {"in2", "in2"},
    {"intercept", "intercept"},
    {"k1", "k1"},
    {"k2", "k2"},
    {"k3", "k3"},
    {"k4", "k4"},
    {"kernelmatrix", "kernelMatrix"},
    {"kernelunitlength", "kernelUnitLength"},
    {"lang", "lang"},
    {"lengthadjust", "lengthAdjust"},
    {"letter-spacing", "letter-spacing"},
    {"lighting-color", "lighting-color"},
    {"limitingconeangle", "limitingConeAngle"},
    {"marker-end", "marker-end"},
    {"marker-mid", "marker-mid"},
    {"marker-start", "marker-start"},
    {"markerheight", "markerHeight"},
    {"markerunits", "markerUnits"},
    {"markerwidth", "markerWidth"},
    {"mask", "mask"},
    {"maskcontentunits", "maskContentUnits"},
    {"maskunits", "maskUnits"},
    {"method", "method"},
    {"mode", "mode"},
    {"numoctaves", "numOctaves"},
    {"offset", "offset"},
    {"opacity", "opacity"},
    {"operator", "operator"},
    {"order", "order"},
    {"orient", "orient"},
    {"overflow", "overflow"},
    {"paint-order", "paint-order"},
    {"pathlength", "pathLength"},
    {"patterncontentunits", "patternContentUnits"},
    {"patterntransform", "patternTransform"},
    {"patternunits", "patternUnits"},
    {"points", "points"},
    {"pointsatx", "pointsAtX"},
    {"pointsaty", "pointsAtY"},
    {"pointsatz", "pointsAtZ"},
    {"preservealpha", "preserveAlpha"},
    {"preserveaspectratio", "preserveAspectRatio"},
    {"primitiveunits", "primitiveUnits"},
    {"r", "r"},
    {"radius", "radius"},
    {"refx", "refX"},
    {"refy", "refY"},
    {"result", "result"},
    {"role", "role"},
    {"rotate", "rotate"},
    {"rx", "rx"},
    {"ry", "ry"},
    {"scale", "scale"},
    {"seed", "seed"},
    {"shape-rendering", "shape-rendering"},
    {"slope", "slope"},
    {"spacing", "spacing"},
    {"specularconstant", "specularConstant"},
    {"specularexponent", "specularExponent"},
    {"spreadmethod", "spreadMethod"},
    {"startoffset", "startOffset"},
    {"stddeviation", "stdDeviation"},
    {"stitchtiles", "stitchTiles"},
    {"stop-color", "stop-color"},
    {"stop-opacity", "stop-opacity"},
    {"stroke", "stroke"},
    {"stroke-dasharray", "stroke-dasharray"},
    {"stroke-dashoffset", "stroke-dashoffset"},
    {"stroke-linecap", "stroke-linecap"},
    {"stroke-linejoin", "stroke-linejoin"},
    {"stroke-miterlimit", "stroke-miterlimit"},
    {"stroke-opacity", "stroke-opacity"},
    {"stroke-width", "stroke-width"},
    {"style", "style"},
    {"surfacescale", "surfaceScale"},
    {"systemlanguage", "systemLanguage"},
    {"tablevalues", "tableValues"},
    {"targetx", "targetX"},
    {"targety", "targetY"},
    {"text-anchor", "text-anchor"},
    {"text-decoration", "text-decoration"},
    {"text-rendering", "text-rendering"},
    {"textlength", "textLength"},
    {"transform", "transform"},
    {"transform-origin", "transform-origin"},
    {"type", "type"},
    {"unicode-bidi", "unicode-bidi"},
    {"values", "values"},
    {"vector-effect", "vector-effect"},
    {"version", "version"},
    {"viewbox", "viewBox"},
    {"visibility", "visibility"},
    {"width", "width"},
    {"word-spacing", "word-spacing"},
    {"writing-mode", "writing-mode"},
    {"x", "x"},
    {"x1", "x1"},
    {"x2", "x2"},
    {"xchannelselector", "xChannelSelector"},
    {"y", "y"},
    {"y1", "y1"},
    {"y2", "y2"},
    {"ychannelselector", "yChannelSelector"},
    {"z", "z"},
});

static_assert(std::is_sorted(kElements.begin(), kElements.end(),
                             [](const NamePair& a, const NamePair& b) { return a.lower < b.lower; }));
static_assert(std::is_sorted(kAttributes.begin(), kAttributes.end(),
                             [](const NamePair& a, const NamePair& b) { return a.lower < b.lower; }));

constexpr std::string_view kSvgNamespace = "http://www.w3.org/2000/svg";
constexpr std::string_view kXlinkNamespace = "http://www.w3.org/1999/xlink";

template <std::size_t N>
std::optional<std::string_view> lookUp(const std::array<NamePair, N>& table, std::string_view lower) {
  const auto* it = std::lower_bound(table.begin(), table.end(), lower,
                                    [](const NamePair& p, std::string_view key) { return p.lower < key; });
  if (it == table.end() || it->lower != lower) return std::nullopt;
  return it->canonical;
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Characters a browser ignores or strips inside a URL, plus every other space and control
// character, so that "jav&#x09;ascript:" or "\x01javascript:" cannot hide a scheme.
bool isIgnorableInUrl(char32_t cp) {
  return cp <= 0x20 || (cp >= 0x7F && cp <= 0xA0) || cp == 0x1680 || cp == 0x180E ||
         (cp >= 0x2000 && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202F) || cp == 0x205F || cp == 0x3000 ||
         cp == 0xFEFF;
}

std::string stripIgnorable(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const char32_t cp = decodeUtf8(s, i);
    if (!isIgnorableInUrl(cp)) appendUtf8(out, cp);
  }
  return out;
}

bool rasterPictureData(std::string_view value) {
  const std::string s = asciiLower(stripIgnorable(value));
  for (std::string_view type : {"data:image/png", "data:image/jpeg", "data:image/jpg", "data:image/gif",
                                "data:image/webp", "data:image/bmp"}) {
    if (startsWith(s, type) && s.size() > type.size() && (s[type.size()] == ';' || s[type.size()] == ','))
      return true;
  }
  return false;
}

// A reference inside this drawing: "#id".
bool isFragmentReference(std::string_view value) {
  const std::string s = stripIgnorable(value);
  return s.size() >= 2 && s[0] == '#';
}

// Kept markup refers only to itself and to embedded pictures: a link to the network, to a file
// or to a relative path would be fetched wherever the drawing is shown or exported. `value` is
// already entity-decoded by the parser.
bool isAllowedReference(std::string_view value, bool pictureAllowed) {
  return isFragmentReference(value) || (pictureAllowed && rasterPictureData(value));
}

// Elements whose link names a picture to draw.
bool takesPicture(std::string_view element) { return element == "image" || element == "feImage"; }

bool isHexDigit(char c) { return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// CSS text with escapes resolved and comments removed, lower-cased, without spaces or controls:
// the form in which hidden keywords such as "java\73 cript:" or "ex/**/pression(" become visible.
std::string normaliseCss(std::string_view css) {
  std::string decoded;
  for (std::size_t i = 0; i < css.size();) {
    if (css[i] == '/' && i + 1 < css.size() && css[i + 1] == '*') {
      const auto end = css.find("*/", i + 2);
      i = end == std::string_view::npos ? css.size() : end + 2;
    } else if (css[i] == '\\' && i + 1 < css.size()) {
      ++i;
      if (isHexDigit(css[i])) {
        char32_t cp = 0;
        for (int n = 0; n < 6 && i < css.size() && isHexDigit(css[i]); ++n, ++i)
          cp = cp * 16 +
               static_cast<char32_t>(isAsciiDigit(css[i]) ? css[i] - '0' : asciiLower(css[i]) - 'a' + 10);
        if (i < css.size() && (css[i] == ' ' || css[i] == '\t' || css[i] == '\n')) ++i;
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        appendUtf8(decoded, cp);
      } else {
        decoded += css[i++];
      }
    } else {
      decoded += css[i++];
    }
  }
  return asciiLower(stripIgnorable(decoded));
}

// Style text is kept whole or dropped whole: rewriting CSS piecemeal is where sanitisers go
// wrong. It is dropped when it could run script or pull in outside style sheets, or when a
// url() names anything but a fragment of this drawing or an embedded picture.
bool isSafeCss(std::string_view css) {
  const std::string s = normaliseCss(css);
  for (std::string_view bad :
       {"javascript:", "vbscript:", "expression(", "@import", "behavior:", "-moz-binding", "image-set("}) {
    if (s.find(bad) != std::string::npos) return false;
  }
  for (std::size_t pos = s.find("url("); pos != std::string::npos; pos = s.find("url(", pos + 4)) {
    std::string_view target = std::string_view(s).substr(pos + 4);
    target = target.substr(0, target.find(')'));
    if (!target.empty() && (target.front() == '"' || target.front() == '\'')) target.remove_prefix(1);
    if (!target.empty() && (target.back() == '"' || target.back() == '\'')) target.remove_suffix(1);
    if (!isAllowedReference(target, true)) return false;
  }
  return true;
}

bool isLocalReference(std::string_view ref) { return ref.size() >= 2 && ref[0] == '#'; }

// aria-* attributes only describe the drawing. data-* stay out: the page gives some of them
// meaning (for instance which elements an export leaves out).
bool isAriaAttribute(std::string_view name) {
  const std::string_view rest = name.substr(std::min<std::size_t>(name.size(), 5));
  return startsWith(name, "aria-") && !rest.empty() &&
         std::all_of(rest.begin(), rest.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

struct OutNode {
  bool isText = false;
  std::string name; // element name, or the text itself for a text node
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<OutNode> children;
};

std::string elementName(const GumboElement& element) {
  GumboStringPiece tag = element.original_tag;
  if (tag.data != nullptr && tag.length > 0) {
    gumbo_tag_from_original_text(&tag);
    return asciiLower(std::string_view(tag.data, tag.length));
  }
  return asciiLower(gumbo_normalized_tagname(element.tag));
}

std::optional<std::string> keptAttributeName(const GumboAttribute& attr) {
  const std::string name = asciiLower(attr.name);
  switch (attr.attr_namespace) {
  case GUMBO_ATTR_NAMESPACE_XLINK:
    if (name == "href") return std::string("xlink:href");
    return std::nullopt;
  case GUMBO_ATTR_NAMESPACE_XML:
    if (name == "space") return std::string("xml:space");
    return std::nullopt;
  case GUMBO_ATTR_NAMESPACE_XMLNS: return std::nullopt; // the output declares its own namespaces
  case GUMBO_ATTR_NAMESPACE_NONE: break;
  }
  if (auto canonical = lookUp(kAttributes, name)) return std::string(*canonical);
  if (isAriaAttribute(name)) return name;
  return std::nullopt;
}

// Every on… handler and the forbidden attributes are simply not on the list; the reference rule
// covers both link attributes, and everything else is checked as CSS because presentation attributes
// may hold url() values.
std::vector<std::pair<std::string, std::string>> keptAttributes(const GumboElement& element,
                                                                std::string_view elementName) {
  std::vector<std::pair<std::string, std::string>> kept;
  for (unsigned i = 0; i < element.attributes.length; ++i) {
    const auto& attr = *static_cast<const GumboAttribute*>(element.attributes.data[i]);
    auto name = keptAttributeName(attr);
    if (!name) continue;
    std::string value = xmlChars(attr.value);
    const bool isLink = *name == "href" || *name == "xlink:href";
    if (isLink ? !isAllowedReference(value, takesPicture(elementName)) : !isSafeCss(value)) continue;
    // A kept link is written as a browser reads it, without the spaces and controls it ignores.
    if (isLink) value = stripIgnorable(value);
    kept.emplace_back(std::move(*name), std::move(value));
  }
  return kept;
}

// A use element may only point inside this drawing. Both spellings of the link are checked:
// renderers disagree on which wins when both are present.
bool hasLocalUseReference(const std::vector<std::pair<std::string, std::string>>& attributes) {
  bool any = false;
  for (const auto& [name, value] : attributes) {
    if (name != "href" && name != "xlink:href") continue;
    if (!isLocalReference(value)) return false;
    any = true;
  }
  return any;
}

// Elements whose content is code rather than text; their content goes with them.
bool dropsContent(std::string_view lowerName) { return lowerName == "script" || lowerName == "style"; }

void collectText(const GumboNode& node, std::string& out, std::size_t depth) {
  if (depth > kMaxDepth) return;
  switch (node.type) {
  case GUMBO_NODE_TEXT:
  case GUMBO_NODE_CDATA:
  case GUMBO_NODE_WHITESPACE: out += node.v.text.text; return;
  case GUMBO_NODE_ELEMENT:
  case GUMBO_NODE_TEMPLATE: {
    const auto& element = node.v.element;
    if (element.tag_namespace == GUMBO_NAMESPACE_HTML && dropsContent(elementName(element))) return;
    for (unsigned i = 0; i < element.children.length; ++i)
      collectText(*static_cast<const GumboNode*>(element.children.data[i]), out, depth + 1);
    return;
  }
  default: return;
  }
}

class Sanitiser {
public:
  void walk(const GumboNode& node, std::vector<OutNode>& into, bool insideSvg, std::size_t depth) {
    if (depth > kMaxDepth) return;
    switch (node.type) {
    case GUMBO_NODE_DOCUMENT:
      for (unsigned i = 0; i < node.v.document.children.length; ++i)
        walk(*static_cast<const GumboNode*>(node.v.document.children.data[i]), into, insideSvg, depth + 1);
      return;
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_CDATA:
    case GUMBO_NODE_WHITESPACE:
      // Text outside any svg element has no place in the result.
      if (insideSvg) appendText(into, node.v.text.text);
      return;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: walkElement(node.v.element, into, insideSvg, depth); return;
    default: return; // comments
    }
  }

  bool usesXlink = false;

private:
  static void appendText(std::vector<OutNode>& into, std::string_view raw) {
    const std::string text = xmlChars(raw);
    if (text.empty()) return;
    if (!into.empty() && into.back().isText) {
      into.back().name += text;
      return;
    }
    OutNode t;
    t.isText = true;
    t.name = text;
    into.push_back(std::move(t));
  }

  void walkElement(const GumboElement& element, std::vector<OutNode>& into, bool insideSvg,
                   std::size_t depth) {
    const std::string lower = elementName(element);
    const auto canonical =
        element.tag_namespace == GUMBO_NAMESPACE_SVG ? lookUp(kElements, lower) : std::nullopt;
    if (!canonical) {
      // A removed element keeps its text; its children are judged on their own.
      if (dropsContent(lower)) return;
      for (unsigned i = 0; i < element.children.length; ++i)
        walk(*static_cast<const GumboNode*>(element.children.data[i]), into, insideSvg, depth + 1);
      return;
    }
    OutNode out;
    out.name = std::string(*canonical);
    out.attributes = keptAttributes(element, out.name);
    if (out.name == "use" && !hasLocalUseReference(out.attributes)) return;
    if (out.name == "title" || out.name == "desc" || out.name == "style") {
      // Plain text only: markup inside them is parsed differently by HTML and XML readers.
      std::string text;
      for (unsigned i = 0; i < element.children.length; ++i)
        collectText(*static_cast<const GumboNode*>(element.children.data[i]), text, depth + 1);
      if (out.name == "style" && !isSafeCss(text)) return;
      if (!text.empty()) appendText(out.children, text);
    } else {
      for (unsigned i = 0; i < element.children.length; ++i)
        walk(*static_cast<const GumboNode*>(element.children.data[i]), out.children, true, depth + 1);
    }
    for (const auto& attribute : out.attributes)
      if (attribute.first == "xlink:href") usesXlink = true;
    into.push_back(std::move(out));
  }
};

void serialise(const OutNode& node, std::string& out) {
  if (node.isText) {
    appendXmlEscaped(out, node.name, XmlPlace::Text);
    return;
  }
  out += '<';
  out += node.name;
  for (const auto& [name, value] : node.attributes) {
    out += ' ';
    out += name;
    out += "=\"";
    appendXmlEscaped(out, value, XmlPlace::Attribute);
    out += '"';
  }
  if (node.children.empty()) {
    out += "/>";
    return;
  }
  out += '>';
  for (const auto& child : node.children) serialise(child, out);
  out += "</";
  out += node.name;
  out += '>';
}

// A rough nesting count over the raw markup (end tags close the nearest open element of that
// name, void HTML elements and "/>" open nothing). It only has to catch absurd nesting before
// the parser spends quadratic time on it.
bool nestsTooDeep(std::string_view markup) {
  static constexpr std::array<std::string_view, 14> kVoid = {"area",  "base",   "br",    "col",  "embed",
                                                             "hr",    "img",    "input", "link", "meta",
                                                             "param", "source", "track", "wbr"};
  static constexpr std::array<std::string_view, 14> kFormatting = {
      "a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"};
  std::vector<std::string> open;
  std::size_t i = 0;
  while ((i = markup.find('<', i)) != std::string_view::npos) {
    ++i;
    if (startsWith(markup.substr(i), "!--")) {
      const auto end = markup.find("-->", i + 3);
      if (end == std::string_view::npos) break;
      i = end + 3;
      continue;
    }
    const bool closing = i < markup.size() && markup[i] == '/';
    if (closing) ++i;
    if (i >= markup.size() || !isAsciiLetter(markup[i])) continue;
    const std::size_t nameStart = i;
    while (i < markup.size() && markup[i] != '>' && markup[i] != '/' && markup[i] != ' ' &&
           markup[i] != '\t' && markup[i] != '\n' && markup[i] != '\r' && markup[i] != '\f')
      ++i;
    const std::string name = asciiLower(markup.substr(nameStart, i - nameStart));
    char quote = 0;
    bool selfClosing = false;
    for (; i < markup.size(); ++i) {
      const char c = markup[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        selfClosing = markup[i - 1] == '/';
        break;
      }
    }
    if (closing) {
      // The end tag of a formatting element may re-parent and re-open elements instead of
      // closing them, so it only counts when it closes the innermost element.
      const bool formatting = std::find(kFormatting.begin(), kFormatting.end(), name) != kFormatting.end();
      const auto it = std::find(open.rbegin(), open.rend(), name);
      if (it != open.rend() && (!formatting || it == open.rbegin()))
        open.erase(std::next(it).base(), open.end());
    } else if (!selfClosing && std::find(kVoid.begin(), kVoid.end(), name) == kVoid.end()) {
      open.push_back(name);
      if (open.size() > kMaxDepth) return true;
    }
  }
  return false;
}

// The parser's tree is freed as a whole with this arena: the parser's own clean-up recurses
// once per nesting level and would overflow the stack on hostile markup.
void* arenaAllocate(void* userdata, std::size_t size) {
  return static_cast<std::pmr::monotonic_buffer_resource*>(userdata)->allocate(size == 0 ? 1 : size,
                                                                               alignof(std::max_align_t));
}
void arenaFree(void*, void*) {}

} // namespace

bool isRasterPictureData(std::string_view url) { return rasterPictureData(url); }

bool isSelfContainedCss(std::string_view css) { return isSafeCss(css); }

std::string sanitizeSvg(std::string_view markup) {
  if (markup.empty() || nestsTooDeep(markup)) return {};

  std::pmr::monotonic_buffer_resource arena;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = arenaAllocate;
  options.deallocator = arenaFree;
  options.userdata = &arena;
  options.max_errors = 0; // each recorded error copies the open-element stack: quadratic memory
  GumboOutput* parsed = gumbo_parse_with_options(&options, markup.data(), markup.size());
  if (parsed == nullptr) return {};

  Sanitiser sanitiser;
  std::vector<OutNode> roots;
  sanitiser.walk(*parsed->document, roots, false, 0);
  if (roots.empty()) return {};

  // Only svg elements can be left at the top; several are gathered under one root.
  OutNode root;
  if (roots.size() == 1 && roots.front().name == "svg") {
    root = std::move(roots.front());
  } else {
    root.name = "svg";
    root.children = std::move(roots);
  }
  root.attributes.insert(root.attributes.begin(), {"xmlns", std::string(kSvgNamespace)});
  if (sanitiser.usesXlink)
    root.attributes.insert(root.attributes.begin() + 1, {"xmlns:xlink", std::string(kXlinkNamespace)});

  std::string out;
  out.reserve(markup.size());
  serialise(root, out);
  return out;
}

} // namespace lumbra
