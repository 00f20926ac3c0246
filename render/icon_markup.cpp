/*
 * Turns icon markup into an `IconMarkup` for a shape: the Gumbo HTML parser reads it, it is
 * accepted only when its first element is an svg element, and its children are written back as XML
 * with each collected id prefixed per shape and local references rewritten to match. In the solid
 * variant fill and stroke colours become currentColor; in both variants the distinct colours are
 * counted to decide whether the icon is monochrome. A process-wide cache, locked by a mutex and
 * keyed by shape id and variant, reuses a parse while the markup text is unchanged and evicts
 * least recently used entries past its count and character limits.
 */
#include "render/icon_markup.hpp"

#include "model/ascii_text.hpp"
#include "model/number_format.hpp"
#include "render/svg_p.hpp"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <unordered_set>

namespace lumbra {

namespace {

// Known SVG tags get their standard case from Gumbo, so lineargradient becomes linearGradient;
// other tags are lowercased, and elements the parser inserted use the normalized name.
std::string elementName(const GumboElement& e) {
  GumboStringPiece tag = e.original_tag;
  if (tag.data != nullptr && tag.length > 0) {
    gumbo_tag_from_original_text(&tag);
    if (e.tag_namespace == GUMBO_NAMESPACE_SVG)
      if (const char* fixed = gumbo_normalize_svg_tagname(&tag)) return fixed;
    return asciiLower(std::string_view(tag.data, tag.length));
  }
  return gumbo_normalized_tagname(e.tag);
}

// An empty result tells callers to drop the attribute, which removes namespace declarations.
std::string attributeName(const GumboAttribute& a) {
  switch (a.attr_namespace) {
  case GUMBO_ATTR_NAMESPACE_XLINK: return "xlink:" + std::string(a.name);
  case GUMBO_ATTR_NAMESPACE_XML: return "xml:" + std::string(a.name);
  case GUMBO_ATTR_NAMESPACE_XMLNS: return {};
  case GUMBO_ATTR_NAMESPACE_NONE: break;
  }
  if (std::string_view(a.name) == "xmlns") return {};
  return a.name;
}

// These values carry no colour, so they are neither counted nor replaced.
bool isColourless(std::string_view v) {
  const std::string l = asciiLower(trimAsciiSpace(v));
  return l.empty() || l == "currentcolor" || l == "none" || l == "transparent" || l == "inherit";
}

// Holds a reference to the id set, which must outlive it; `colours` gathers distinct lowercased
// colours across every call.
class Writer {
public:
  Writer(const std::unordered_set<std::string>& ids, std::string prefix, bool solid)
      : ids_(ids), prefix_(std::move(prefix)), solid_(solid) {}

  std::unordered_set<std::string> colours;

  // url(#id) references to known ids rewritten (with or without quotes).
  std::string rewriteUrls(std::string_view v) const {
    std::string out;
    std::size_t i = 0;
    while (i < v.size()) {
      // With g among the ids and prefix s1__i__, "fill:url('#g')" becomes "fill:url('#s1__i__g')";
      // unknown ids keep their name and text after the last url( is copied unchanged.
      const std::size_t at = v.find("url(", i);
      if (at == std::string_view::npos) break;
      out.append(v.substr(i, at + 4 - i));
      std::size_t j = at + 4;
      while (j < v.size() && std::isspace(static_cast<unsigned char>(v[j]))) out += v[j++];
      char quote = 0;
      if (j < v.size() && (v[j] == '\'' || v[j] == '"')) quote = v[j], out += v[j++];
      if (j < v.size() && v[j] == '#') {
        std::size_t end = j + 1;
        // The id ends at a closing parenthesis, the opening quote character or whitespace.
        while (end < v.size() && v[end] != ')' && v[end] != quote &&
               !std::isspace(static_cast<unsigned char>(v[end])))
          ++end;
        const std::string id(v.substr(j + 1, end - j - 1));
        out += '#';
        if (ids_.count(id)) out += prefix_;
        out += id;
        j = end;
      }
      i = j;
    }
    out.append(v.substr(std::min(i, v.size())));
    return out;
  }

  std::string attributeValue(std::string_view name, std::string_view value) {
    // Every id is prefixed, matching the rewritten references, which only point at ids
    // `collectIds` found.
    if (name == "id") return prefix_ + std::string(value);
    if ((name == "href" || name == "xlink:href") && value.size() > 1 && value.front() == '#' &&
        ids_.count(std::string(value.substr(1))))
      return "#" + prefix_ + std::string(value.substr(1));
    // A colour is recorded in both variants, so `monochrome` is set either way; url() paints are
    // left as they are.
    if (name == "fill" || name == "stroke")
      if (!isColourless(value) && !asciiLower(trimAsciiSpace(value)).starts_with("url(")) {
        colours.insert(asciiLower(trimAsciiSpace(value)));
        if (solid_) return "currentColor";
      }
    if (name == "style") {
      noteStyleColours(value);
      if (solid_) return rewriteUrls(solidStyle(value));
    }
    return rewriteUrls(value);
  }

  // fill and stroke declarations with a colour set to currentColor.
  static std::string solidStyle(std::string_view style) {
    // "fill:#F00; opacity:.5" becomes "fill:currentColor; opacity:.5"; declarations are rejoined
    // with ';', so a trailing ';' is dropped.
    std::string out;
    std::size_t i = 0;
    while (i < style.size()) {
      std::size_t semi = style.find(';', i);
      if (semi == std::string_view::npos) semi = style.size();
      const std::string_view decl = style.substr(i, semi - i);
      const std::size_t colon = decl.find(':');
      if (!out.empty()) out += ';';
      if (colon != std::string_view::npos) {
        const std::string prop = asciiLower(trimAsciiSpace(decl.substr(0, colon)));
        const std::string_view val = trimAsciiSpace(decl.substr(colon + 1));
        if ((prop == "fill" || prop == "stroke") && !isColourless(val) &&
            !asciiLower(val).starts_with("url("))
          out += prop + ":currentColor";
        else
          out += decl;
      } else {
        out += decl;
      }
      i = semi + 1;
    }
    return out;
  }

  void noteStyleColours(std::string_view style) {
    std::size_t i = 0;
    while (i < style.size()) {
      std::size_t semi = style.find(';', i);
      if (semi == std::string_view::npos) semi = style.size();
      const std::string_view decl = style.substr(i, semi - i);
      const std::size_t colon = decl.find(':');
      if (colon != std::string_view::npos) {
        const std::string prop = asciiLower(trimAsciiSpace(decl.substr(0, colon)));
        const std::string_view val = trimAsciiSpace(decl.substr(colon + 1));
        if ((prop == "fill" || prop == "stroke") && !isColourless(val) &&
            !asciiLower(val).starts_with("url("))
          colours.insert(asciiLower(val));
      }
      i = semi + 1;
    }
  }

  void write(const GumboNode& node, std::string& out, bool inStyle) {
    switch (node.type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_CDATA:
    case GUMBO_NODE_WHITESPACE: {
      const std::string_view text = node.v.text.text;
      // Text inside a style element only gets its url references rewritten; its colours are not
      // replaced, even in the solid variant.
      if (inStyle) {
        noteStyleColours(text); // rough: declarations inside rules
        appendXmlEscaped(out, rewriteUrls(text));
      } else {
        appendXmlEscaped(out, text);
      }
      return;
    }
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: break;
    // Comments and other node kinds are left out of the output.
    default: return;
    }
    const GumboElement& e = node.v.element;
    const std::string name = elementName(e);
    out += '<';
    out += name;
    for (unsigned i = 0; i < e.attributes.length; ++i) {
      const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
      const std::string an = attributeName(*a);
      if (an.empty()) continue;
      svg::attr(out, an, attributeValue(an, a->value));
    }
    if (e.children.length == 0) {
      out += "/>";
      return;
    }
    out += '>';
    for (unsigned i = 0; i < e.children.length; ++i)
      write(*static_cast<const GumboNode*>(e.children.data[i]), out, name == "style");
    out += "</";
    out += name;
    out += '>';
  }

private:
  const std::unordered_set<std::string>& ids_;
  std::string prefix_;
  bool solid_ = false;
};

// Only plain id attributes on elements count, so text never adds ids.
void collectIds(const GumboNode& node, std::unordered_set<std::string>& ids) {
  if (node.type != GUMBO_NODE_ELEMENT) return;
  const GumboElement& e = node.v.element;
  for (unsigned i = 0; i < e.attributes.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
    if (a->attr_namespace == GUMBO_ATTR_NAMESPACE_NONE && std::string_view(a->name) == "id")
      ids.insert(a->value);
  }
  for (unsigned i = 0; i < e.children.length; ++i)
    collectIds(*static_cast<const GumboNode*>(e.children.data[i]), ids);
}

const GumboNode* firstElement(const GumboNode& parent) {
  const GumboElement& e = parent.v.element;
  for (unsigned i = 0; i < e.children.length; ++i) {
    const auto* c = static_cast<const GumboNode*>(e.children.data[i]);
    if (c->type == GUMBO_NODE_ELEMENT) return c;
  }
  return nullptr;
}

// "24px" and " 24 " give 24; zero or a negative value gives nullopt, and the caller leaves its
// field as it was.
std::optional<double> positiveLength(std::string_view v) {
  v = trimAsciiSpace(v);
  if (v.ends_with("px")) v.remove_suffix(2);
  const auto d = parseDecimal(v);
  if (d && *d > 0) return d;
  return std::nullopt;
}

// Frees the parse with the same default options it was made with.
struct GumboDeleter {
  void operator()(GumboOutput* o) const { gumbo_destroy_output(&kGumboDefaultOptions, o); }
};

// The solid variant of a shape's icon is kept beside the plain one.
std::string cacheKey(std::string_view shapeId, bool solid) {
  std::string key(shapeId);
  if (solid) key += "\x1fsolid";
  return key;
}

} // namespace

// Characters other than ASCII letters, digits, '_' and '-' become '-': "a.b" gives "a-b__i__".
std::string iconIdPrefix(std::string_view shapeId) {
  std::string out;
  for (char c : shapeId)
    out += (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') ? c : '-';
  return out + "__i__";
}

std::shared_ptr<const IconMarkup> parseIconMarkup(std::string_view markup, std::string_view shapeId,
                                                  bool solid) {
  std::unique_ptr<GumboOutput, GumboDeleter> parsed(
      gumbo_parse_with_options(&kGumboDefaultOptions, markup.data(), markup.size()));
  if (!parsed) return nullptr;
  // The first element of the markup itself: anything the parser moved into <head> came first.
  const GumboNode* html = parsed->root;
  const GumboNode* head = nullptr;
  const GumboNode* body = nullptr;
  for (unsigned i = 0; i < html->v.element.children.length; ++i) {
    const auto* c = static_cast<const GumboNode*>(html->v.element.children.data[i]);
    if (c->type != GUMBO_NODE_ELEMENT) continue;
    if (c->v.element.tag == GUMBO_TAG_HEAD) head = c;
    if (c->v.element.tag == GUMBO_TAG_BODY) body = c;
  }
  if (!body || (head && firstElement(*head))) return nullptr;
  // Only the body's first element is considered; it must be an svg element in the SVG namespace.
  const GumboNode* root = firstElement(*body);
  if (!root || root->v.element.tag != GUMBO_TAG_SVG || root->v.element.tag_namespace != GUMBO_NAMESPACE_SVG)
    return nullptr;

  std::unordered_set<std::string> ids;
  collectIds(*root, ids);
  Writer writer(ids, iconIdPrefix(shapeId), solid);
  auto out = std::make_shared<IconMarkup>();
  std::string viewBox;
  const GumboElement& e = root->v.element;
  // Width and height are read as lengths, viewBox is kept, position, aspect and version attributes
  // are dropped, and the rest are rewritten like any attribute, so their colours count too.
  for (unsigned i = 0; i < e.attributes.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
    const std::string name = attributeName(*a);
    if (name.empty()) continue;
    if (name == "width") {
      if (auto w = positiveLength(a->value)) out->width = *w;
    } else if (name == "height") {
      if (auto h = positiveLength(a->value)) out->height = *h;
    } else if (name == "viewBox") {
      viewBox = trimAsciiSpace(a->value);
    } else if (name != "x" && name != "y" && name != "preserveAspectRatio" && name != "version") {
      out->rootAttributes.emplace_back(name, writer.attributeValue(name, a->value));
    }
  }
  // Without a viewBox, an icon 24 wide and 16 high gets one with origin 0 0 and size 24 by 16.
  out->viewBox = !viewBox.empty() ? viewBox : "0 0 " + svg::num(out->width) + " " + svg::num(out->height);
  for (unsigned i = 0; i < e.children.length; ++i)
    writer.write(*static_cast<const GumboNode*>(e.children.data[i]), out->inner, false);
  out->monochrome = writer.colours.size() <= 1;
  return out;
}

std::shared_ptr<const IconMarkup> IconMarkupCache::get(std::string_view shapeId, std::string_view markup,
                                                       bool solid) {
  {
    std::lock_guard guard(lock_);
    auto it = byId_.find(cacheKey(shapeId, solid));
    if (it != byId_.end() && it->second->markup == markup) {
      order_.splice(order_.begin(), order_, it->second);
      return it->second->parsed;
    }
  }
  // Another caller may have stored this key meanwhile; any entry under it is removed before
  // inserting.
  auto parsed = parseIconMarkup(markup, shapeId, solid);
  std::lock_guard guard(lock_);
  const std::string key = cacheKey(shapeId, solid);
  auto it = byId_.find(key);
  if (it != byId_.end()) {
    chars_ -= it->second->markup.size();
    order_.erase(it->second);
    byId_.erase(it);
  }
  // The old entry is already gone, so oversized markup leaves nothing cached for its key.
  if (markup.size() > maxChars_) return parsed; // larger than the whole budget: not kept
  order_.push_front(Entry{key, std::string(markup), solid, parsed});
  byId_[order_.front().key] = order_.begin();
  chars_ += markup.size();
  // Least recently used entries leave from the back until both the count and the character limit
  // hold.
  while (order_.size() > maxEntries_ || chars_ > maxChars_) {
    Entry& last = order_.back();
    chars_ -= last.markup.size();
    byId_.erase(last.key);
    order_.pop_back();
  }
  return parsed;
}

std::size_t IconMarkupCache::size() const {
  std::lock_guard guard(lock_);
  return order_.size();
}

std::size_t IconMarkupCache::chars() const {
  std::lock_guard guard(lock_);
  return chars_;
}

void IconMarkupCache::clear() {
  std::lock_guard guard(lock_);
  order_.clear();
  byId_.clear();
  chars_ = 0;
}

// One cache for the whole process, created on first use.
IconMarkupCache& iconMarkupCache() {
  static IconMarkupCache cache;
  return cache;
}

} // namespace lumbra
