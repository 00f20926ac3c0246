/*
 * Builds the standalone SVG of an export: it draws the whole diagram or a selection, strips
 * editing and interactive markup, freezes or keeps animation, resolves theme tokens, and wraps the
 * result in a root svg with a computed view box. prepareExportDocument runs these steps in a fixed
 * order. Cleaning comes before freezing and token resolution, the flow CSS goes in after
 * resolution, and contentBounds measures the finished head and body. Along the way it counts
 * pictures that cannot be embedded and records offsets into the output string. Small helpers map
 * format names, MIME types and transparency support.
 */
#include "io/export_document.hpp"

#include "connectors/drawing.hpp"
#include "io/export_bounds.hpp"
#include "io/export_markup.hpp"
#include "model/ascii_text.hpp"
#include "model/assets.hpp"
#include "model/error.hpp"
#include "model/number_format.hpp"
#include "render/diagram_svg.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace lumbra {

namespace {

std::string num(double v) {
  std::string s;
  // -0 compares equal to 0, so assigning 0 replaces a negative zero with a positive one.
  if (v == 0) v = 0; // never "-0"
  appendShortestNumber(s, v);
  return s;
}

bool isTransparentColor(std::string_view raw) {
  // Transparent means empty, "transparent", "none", or rgb()/rgba() whose fourth part reads as
  // zero, with or without '%'. Any other colour form counts as opaque here.
  const std::string c = asciiLower(std::string(trimAsciiSpace(raw)));
  if (c.empty() || c == "transparent" || c == "none") return true;
  if (c.starts_with("rgba(") || c.starts_with("rgb(")) {
    // The alpha is the fourth component (after a comma or a slash).
    const std::size_t open = c.find('('), close = c.rfind(')');
    // A missing ')' counts as opaque.
    if (close == std::string::npos) return false;
    std::string inner = c.substr(open + 1, close - open - 1);
    std::replace(inner.begin(), inner.end(), '/', ',');
    // Slashes and spaces become commas and empty pieces are dropped, so "rgb(0 0 0 / 0)" splits
    // into four parts with alpha 0.
    std::replace(inner.begin(), inner.end(), ' ', ',');
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= inner.size()) {
      const std::size_t comma = inner.find(',', at);
      std::string part = inner.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      if (!part.empty()) parts.push_back(part);
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    if (parts.size() == 4) {
      const auto alpha =
          parseDecimal(parts[3].ends_with('%') ? parts[3].substr(0, parts[3].size() - 1) : parts[3]);
      // An alpha that cannot be read counts as opaque.
      return alpha && *alpha == 0;
    }
  }
  return false;
}

bool startsWithData(std::string_view href) {
  std::size_t i = 0;
  while (i < href.size() && std::isspace(static_cast<unsigned char>(href[i]))) ++i;
  // Case-insensitive data: scheme after leading whitespace; only pictures with it stay in the
  // export.
  return asciiLower(href.substr(i, 5)) == "data:";
}

// The grid behind the diagram: a pattern in the definitions and the rectangle that shows it.
std::string gridPattern(ExportGrid grid) {
  // Both grids use the id dotgrid, which the grid rectangle fills with, and no grid gives no
  // pattern. Cells are 24 units in user space, so they follow view box coordinates.
  if (grid == ExportGrid::Dots)
    return "<pattern id=\"dotgrid\" width=\"24\" height=\"24\" patternUnits=\"userSpaceOnUse\">"
           "<circle cx=\"1\" cy=\"1\" r=\"1\" fill=\"var(--paper-grid)\"/></pattern>";
  if (grid == ExportGrid::Lines)
    return "<pattern id=\"dotgrid\" width=\"24\" height=\"24\" patternUnits=\"userSpaceOnUse\">"
           "<path d=\"M 24 0 L 0 0 0 24\" fill=\"none\" stroke=\"var(--paper-grid)\" "
           "stroke-width=\"1\"/></pattern>";
  return {};
}

std::string rectAt(const Box& b, std::string_view extra) {
  // extra is inserted as is, so callers escape any values inside it.
  return "<rect x=\"" + num(b.x) + "\" y=\"" + num(b.y) + "\" width=\"" + num(b.w) + "\" height=\"" +
         num(b.h) + "\" " + std::string(extra) + "/>";
}

// Editing aids out, interactivity stripped, pictures that are not embedded data left out (they
// would make the file reach outside itself), and connector flows frozen for still frames.
std::string cleanMarkup(std::string_view svg, const std::optional<double>& flowSeconds, int& missingImages) {
  return rewriteTags(svg, [&](MarkupTag& tag) {
    // Each tag is edited in place. missingImages grows by one for each dropped picture, adding to
    // the count the caller passes in.
    if (tag.find("data-export-exclude")) return TagEdit::Drop;
    if (tag.name == "image" || tag.name == "feImage") {
      const std::string* href = tag.find("href");
      // href is checked before xlink:href; a picture with neither is kept.
      if (!href) href = tag.find("xlink:href");
      if (href && !startsWithData(*href)) {
        ++missingImages;
        return TagEdit::Drop;
      }
    }
    // An index loop, because erasing shifts later attributes down, so i advances only when nothing
    // was erased. The on check ignores case, so onClick goes too.
    for (std::size_t i = 0; i < tag.attributes.size();) {
      const std::string& name = tag.attributes[i].first;
      if (name == "tabindex" || name == "role" || name == "pointer-events" || name.starts_with("aria-") ||
          asciiLower(name).starts_with("on")) {
        tag.attributes.erase(tag.attributes.begin() + static_cast<std::ptrdiff_t>(i));
        tag.markChanged();
      } else {
        ++i;
      }
    }
    // The style is rewritten only when a declaration was dropped, so untouched styles keep their
    // exact text. A style left empty is removed.
    if (const std::string* style = tag.find("style")) {
      std::string kept;
      bool dropped = false;
      for (const auto& [name, value] : styleDeclarations(*style)) {
        if (name == "cursor" || name == "pointer-events" || name == "user-select" || name == "touch-action") {
          dropped = true;
          continue;
        }
        if (!kept.empty()) kept += "; ";
        kept += name + ": " + value;
      }
      if (dropped) {
        if (kept.empty())
          tag.erase("style");
        else
          tag.set("style", kept);
      }
    }
    if (flowSeconds) {
      // Each class word that flowDashOffset recognises becomes a fixed stroke-dashoffset, the last
      // one winning when several match; other words stay, and an emptied class is removed.
      if (const std::string* cls = tag.find("class"); cls && cls->find("lumbra-flow-") != std::string::npos) {
        std::string rest;
        std::optional<double> offset;
        std::size_t at = 0;
        while (at < cls->size()) {
          const std::size_t end = std::min(cls->find(' ', at), cls->size());
          const std::string word = cls->substr(at, end - at);
          if (auto o = flowDashOffset(word, *flowSeconds))
            offset = o;
          else if (!word.empty())
            rest += (rest.empty() ? "" : " ") + word;
          at = end + 1;
        }
        // Rounded to thousandths, so 12.34567 becomes 12.346.
        if (offset) tag.set("stroke-dashoffset", num(std::round(*offset * 1000) / 1000));
        if (rest.empty())
          tag.erase("class");
        else
          tag.set("class", rest);
      }
    }
    return TagEdit::Keep;
  });
}

std::string rootStart(const Box& view, int width, int height, Theme theme) {
  // width and height in pixels equal the view box size computed by prepareExportDocument, so one
  // unit maps to one pixel. font-size 13 matches the size contentBounds assumes for text that sets
  // none.
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
  out += " width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) + "\"";
  out += " viewBox=\"" + num(view.x) + " " + num(view.y) + " " + num(view.w) + " " + num(view.h) + "\"";
  out += " font-family=\"" + escapeXml(resolveThemeTokens("var(--font-body)", theme)) + "\" font-size=\"13\"";
  out += " color=\"" + escapeXml(resolveThemeTokens("var(--ink)", theme)) + "\">";
  return out;
}

} // namespace

std::string freezeExportFrame(std::string_view svg, const AnimationFrame& frame) {
  // The missing-picture count is discarded here.
  int missing = 0;
  return freezeAnimations(cleanMarkup(svg, frame.flowSeconds, missing), frame.phase, frame.pulse);
}

// ---- formats ---------------------------------------------------------------------------------

std::optional<ExportFormat> parseExportFormat(std::string_view name) {
  // Case-insensitive, and jpeg is accepted as jpg; unknown names give nothing.
  const std::string n = asciiLower(name);
  if (n == "png") return ExportFormat::Png;
  if (n == "jpg" || n == "jpeg") return ExportFormat::Jpg;
  if (n == "webp") return ExportFormat::Webp;
  if (n == "svg") return ExportFormat::Svg;
  if (n == "pdf") return ExportFormat::Pdf;
  if (n == "gif") return ExportFormat::Gif;
  return std::nullopt;
}

std::string_view toString(ExportFormat f) {
  switch (f) {
  case ExportFormat::Png: return "png";
  case ExportFormat::Jpg: return "jpg";
  case ExportFormat::Webp: return "webp";
  case ExportFormat::Svg: return "svg";
  case ExportFormat::Pdf: return "pdf";
  case ExportFormat::Gif: return "gif";
  }
  // Reached only for values outside the enumeration.
  return "png";
}

std::string_view mimeType(ExportFormat f) {
  switch (f) {
  case ExportFormat::Jpg: return "image/jpeg";
  case ExportFormat::Webp: return "image/webp";
  case ExportFormat::Svg: return "image/svg+xml";
  case ExportFormat::Pdf: return "application/pdf";
  case ExportFormat::Gif: return "image/gif";
  // Png, and any value not listed, gives image/png.
  default: return "image/png";
  }
}

bool hasTransparency(ExportFormat f) {
  // Formats that can leave the background see-through; exportBackground gives them no fill when
  // none is asked for.
  return f == ExportFormat::Png || f == ExportFormat::Webp || f == ExportFormat::Svg;
}

bool isRasterFormat(ExportFormat f) {
  return f == ExportFormat::Png || f == ExportFormat::Jpg || f == ExportFormat::Webp;
}

// ---- areas and colours -----------------------------------------------------------------------

IdSet selectionArea(const Diagram& diagram, const std::vector<std::string>& ids) {
  // The selected ids plus their descendants, and the connectors that either belong to a selected
  // parent or join two selected shapes; a connector with a free end joins only through its parent.
  // No ids gives an empty set.
  if (ids.empty()) return {};
  IdSet set = descendantClosure(IdSet(ids.begin(), ids.end()), diagram.shapes);
  IdSet out = set;
  for (const auto& c : diagram.connectors) {
    const ShapeEnd* from = c->from.shapeEnd();
    const ShapeEnd* to = c->to.shapeEnd();
    if ((c->parent && set.contains(*c->parent)) ||
        (from && to && set.contains(from->shape) && set.contains(to->shape)))
      out.insert(c->id);
  }
  return out;
}

std::string exportPaperColor(const ExportOptions& options) {
  // The canvas paper wins unless it is transparent, then the theme's --paper token, then white.
  if (options.canvasPaper && !isTransparentColor(*options.canvasPaper))
    return std::string(trimAsciiSpace(resolveThemeTokens(*options.canvasPaper, options.theme)));
  if (auto paper = tokenValue(options.theme, "--paper"); paper && !isTransparentColor(*paper))
    return std::string(*paper);
  return "#ffffff";
}

std::optional<std::string> exportBackground(ExportFormat format, const ExportOptions& options) {
  const bool clear = hasTransparency(format);
  const std::string paper = exportPaperColor(options);
  // An absent, blank or "transparent" background gives no fill for transparent formats and the
  // paper colour for the rest. "white", "custom" (white when empty) and "paper" are keywords, and
  // any other value is a colour with its tokens resolved.
  if (!options.background || trimAsciiSpace(*options.background).empty())
    return clear ? std::nullopt : std::optional(paper);
  const std::string b(trimAsciiSpace(*options.background));
  if (b == "transparent") return clear ? std::nullopt : std::optional(paper);
  if (b == "white") return std::string("#ffffff");
  if (b == "custom") {
    const std::string custom(trimAsciiSpace(options.customColor));
    return custom.empty() ? std::string("#ffffff") : resolveThemeTokens(custom, options.theme);
  }
  if (b == "paper") return paper;
  return resolveThemeTokens(b, options.theme);
}

// ---- the document ----------------------------------------------------------------------------

DiagramLayer connectorLayer() {
  return [](const Diagram& d, const RenderContext& ctx) {
    const RenderHooks* hooks = ctx.hooks;
    // Each connector's own stroke passes through the hooks' colorToken when one exists; a
    // connector without a stroke keeps the default ConnectorPaint.
    const auto paintOf = [hooks](const Connector& c) {
      ConnectorPaint paint;
      if (c.stroke) paint.stroke = hooks && hooks->colorToken ? hooks->colorToken(*c.stroke) : *c.stroke;
      return paint;
    };
    return diagramConnectorsSvg(d, LayerMode::Both, paintOf);
  };
}

ExportDocument prepareExportDocument(const Diagram& diagram, ExportFormat format,
                                     const ExportOptions& options, const ExportContext& context,
                                     std::optional<AnimationFrame> frame) {
  // Without a given frame, the default frame is built from whether the format is SVG.
  const AnimationFrame animation = frame ? *frame : AnimationFrame{format == ExportFormat::Svg};
  const bool selection = options.area == ExportArea::Selection;
  const std::string_view nothing = selection ? kNothingInSelection : kNothingOnCanvas;

  IdSet only;
  if (selection) {
    only = selectionArea(diagram, options.ids);
    if (only.empty()) throw NothingToExport(std::string(nothing));
  }
  DiagramSvgOptions drawOptions;
  drawOptions.theme = options.theme;
  drawOptions.layers = options.layers;
  drawOptions.hooks = context.hooks;
  drawOptions.only = selection ? &only : nullptr;
  drawOptions.overlays.push_back(connectorLayer());
  for (const auto& layer : context.overlays) drawOptions.overlays.push_back(layer);
  const DiagramDrawing drawing = drawDiagram(diagram, drawOptions);
  // Empty content and a missing extent both mean nothing was drawn and raise the same message.
  if (drawing.content.empty() || !drawing.extent) throw NothingToExport(std::string(nothing));

  bool animated = false;
  // Whether any connector animates decides later whether the flow CSS is added.
  for (const auto& c : diagram.connectors) animated = animated || isAnimated(*c);

  ExportDocument doc;
  doc.paper = exportPaperColor(options);
  doc.background = exportBackground(format, options);

  // The head (token style, definitions) and the content group, cleaned, frozen and resolved.
  std::string head = "<style data-lumbra-tokens=\"\">" + themeTokenCss(options.theme) + "</style>";
  head += "<defs>" + drawing.defs + gridPattern(options.grid) + "</defs>";
  std::string body = "<g data-lumbra-content=\"\">" + drawing.content + "</g>";
  // Pictures that are not embedded data draw their placeholder: say how many are missing.
  int missingImages = 0;
  // Pictures are counted from the shapes rather than the markup, because they draw a placeholder
  // instead of an image tag. Hidden shapes, and shapes outside a selection, are skipped.
  for (const auto& shape : diagram.shapes) {
    if (!shape->src || shape->src->empty() || !shapeVisible(*shape, options.layers)) continue;
    if (selection && !only.contains(shape->id)) continue;
    const auto source = resolveImageSource(*shape->src, diagram.assets ? diagram.assets->get() : nullptr);
    if (source && !isEmbeddedPicture(*source)) ++missingImages;
  }
  // Set only when animation is frozen, so cleanMarkup fixes flow classes only then.
  const std::optional<double> flow = animation.keep ? std::nullopt : std::optional(animation.flowSeconds);
  head = cleanMarkup(head, flow, missingImages);
  body = cleanMarkup(body, flow, missingImages);
  if (!animation.keep) body = freezeAnimations(body, animation.phase, animation.pulse);
  if (!animation.keep) head = freezeAnimations(head, animation.phase, animation.pulse);
  head = resolveThemeTokens(head, options.theme);
  body = resolveThemeTokens(body, options.theme);
  // The flow animation goes in after the tokens are resolved: its period variable is the
  // connector's own, not a theme token.
  std::size_t tokenStyleEnd = head.find("</style>");
  if (animation.keep && animated) {
    const std::string css = "\n" + std::string(flowAnimationCss()) + "\n";
    head.insert(tokenStyleEnd, css);
    tokenStyleEnd += css.size();
  }
  tokenStyleEnd += 8;
  // Two missing pictures give "2 images could not be fetched and will be missing".
  if (missingImages > 0)
    doc.warnings.push_back(std::to_string(missingImages) + (missingImages == 1 ? " image" : " images") +
                           " could not be fetched and will be missing");

  // The view box: the region on screen, or the ink of the drawing plus the padding.
  Box view;
  if (options.area == ExportArea::Viewport) {
    if (!options.viewport) throw Error("The viewport export needs the visible region of the canvas.");
    const Box& v = *options.viewport;
    // The visible region is rounded to whole units and kept at least 1 wide and high.
    view = {std::round(v.x), std::round(v.y), std::max(1.0, std::round(v.w)), std::max(1.0, std::round(v.h))};
  } else {
    // Where the shapes and connectors lie, with what their paint reaches past their boxes.
    const Box bounds = contentBounds(body, head).value_or(*drawing.extent);
    // Negative, NaN or infinite padding counts as 0.
    const double p = std::max(0.0, std::isfinite(options.padding) ? options.padding : 0.0);
    // Edges are floored and ceiled so whole units cover the content: bounds at x 10.4 with width
    // 20 and padding 8 give x 2 and width ceil(38.4) − 2 = 37.
    view.x = std::floor(bounds.x - p);
    view.y = std::floor(bounds.y - p);
    view.w = std::max(1.0, std::ceil(bounds.x + bounds.w + p) - view.x);
    view.h = std::max(1.0, std::ceil(bounds.y + bounds.h + p) - view.y);
  }
  doc.viewBox = view;
  // The view size is capped at 2e9 before the cast, which keeps it within int range.
  doc.width = static_cast<int>(std::min(view.w, 2e9));
  doc.height = static_cast<int>(std::min(view.h, 2e9));

  std::string svg = rootStart(view, doc.width, doc.height, options.theme);
  const std::size_t headStart = svg.size();
  svg += head;
  // Both offsets point into the final svg string, counted from where the head begins in it.
  doc.tokenStyleEnd = headStart + tokenStyleEnd;
  doc.headEnd = svg.size();
  // The background and grid rectangles fill exactly the view box and come before the body, so they
  // draw beneath it.
  if (doc.background)
    svg += rectAt(view, "fill=\"" + escapeXml(*doc.background) + "\" data-lumbra-export-bg=\"\"");
  if (options.grid != ExportGrid::None) {
    svg += rectAt(view, "fill=\"url(#dotgrid)\"");
  }
  svg += body;
  svg += "</svg>";
  doc.svg = std::move(svg);
  return doc;
}

} // namespace lumbra
