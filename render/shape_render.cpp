/*
 * Turns one shape record into an SVG group string. resolvePaints derives paints, widths, dash,
 * fonts and text colour from the record and context. renderShape then wraps several parts in a
 * group carrying the shape id, rotation, notes glow and opacity: the body from a hook delegate or
 * kindBody, the text from the delegate, tableText or textOf, and any editing aids. Kind bodies
 * share small writers for rectangles, fills, strokes and sketch passes, and colours from the
 * record go through tokenized before reaching the output. Ids made here for clip paths and picture
 * filters are derived from the shape id.
 */
#include "render/shape_render.hpp"

#include "geometry/markup.hpp"
#include "geometry/text_placement.hpp"
#include "model/assets.hpp"
#include "model/svg_sanitizer.hpp"
#include "render/icon_markup.hpp"
#include "render/sketch.hpp"
#include "render/svg_p.hpp"
#include "render/text_svg.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace lumbra {

namespace {

using svg::appendNum;
using svg::attr;
using svg::num;

// Colours treated as painting nothing, used for text box paints and picture tints.
bool noPaint(std::string_view c) { return c == "transparent" || c == "none"; }

// A paint that names anything outside the drawing (url(http…), a file, a relative path) paints
// nothing: whoever shows the SVG would fetch it.
std::string tokenized(const std::string& colour, const RenderContext& ctx) {
  // The check runs before the colour hook, so the hook sees only colours that passed, and its
  // result is used as is.
  if (!isSelfContainedCss(colour)) return "none";
  if (ctx.hooks && ctx.hooks->colorToken) return ctx.hooks->colorToken(colour);
  return colour;
}

// Negative sizes are written as 0 while x and y stay as given, so callers pass normalised boxes
// when the position matters.
void rectAttrs(std::string& out, const Box& b) {
  attr(out, "x", b.x);
  attr(out, "y", b.y);
  attr(out, "width", std::max(0.0, b.w));
  attr(out, "height", std::max(0.0, b.h));
}

double clampRadius(double r, const Box& b) {
  // Example: radius 20 on a 100 × 30 box becomes 15, half the shorter side; NaN or infinity
  // becomes 0, and a negative size allows only 0.
  if (!std::isfinite(r)) r = 0;
  return std::clamp(r, 0.0, std::max(0.0, std::min(b.w, b.h) / 2));
}

// fill, fill-opacity
void fillAttrs(std::string& out, std::string_view fill, std::optional<double> opacity) {
  attr(out, "fill", fill);
  if (opacity) attr(out, "fill-opacity", *opacity);
}

// stroke, stroke-width, dash
void strokeAttrs(std::string& out, std::string_view stroke, double width, std::string_view dash) {
  attr(out, "stroke", stroke);
  attr(out, "stroke-width", width);
  if (!dash.empty()) attr(out, "stroke-dasharray", dash);
}

void roundStroke(std::string& out) { out += " stroke-linecap=\"round\" stroke-linejoin=\"round\""; }

// Sketch strokes over a plain filled shape: no fill, the shape's stroke, round ends.
void sketchPaths(std::string& out, const std::vector<std::string>& passes, const ResolvedPaints& p) {
  // Each pass becomes its own unfilled path, so the rough outline draws over the fill underneath
  // without covering it.
  for (const auto& d : passes) {
    out += "<path";
    attr(out, "d", d);
    out += " fill=\"none\"";
    strokeAttrs(out, p.strokePaint, p.strokeWidth, p.dash);
    roundStroke(out);
    out += "/>";
  }
}

void sketchRect(std::string& out, const ResolvedPaints& p, std::string_view fill,
                std::optional<double> fillOpacity) {
  out += "<rect";
  rectAttrs(out, p.box);
  // The sketch outline is built with radius 10, so the filled rect uses the same rounding and
  // turns its own stroke off.
  out += " rx=\"10\"";
  fillAttrs(out, fill, fillOpacity);
  out += " stroke=\"none\"/>";
  sketchPaths(out, roughRoundedRect(p.box, 10, p.seed, 1.15), p);
}

void plainRect(std::string& out, const ResolvedPaints& p, double radius, std::string_view fill,
               std::optional<double> fillOpacity, std::string_view stroke) {
  out += "<rect";
  rectAttrs(out, p.box);
  // A radius clamped to 0 writes no rx.
  const double r = clampRadius(radius, p.box);
  if (r > 0) attr(out, "rx", r);
  fillAttrs(out, fill, fillOpacity);
  strokeAttrs(out, stroke, p.strokeWidth, p.dash);
  out += "/>";
}

// Example: points (1,2) and (3,4) give "1,2 3,4".
std::string pointsAttr(std::span<const Point> pts) {
  std::string s;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    if (i) s += ' ';
    appendNum(s, pts[i].x);
    s += ',';
    appendNum(s, pts[i].y);
  }
  return s;
}

// A faint dashed box drawn in place of a picture or icon that cannot be shown.
std::string placeholder(const Box& b) {
  std::string out = "<rect";
  rectAttrs(out, b);
  out +=
      " fill=\"rgba(0,0,0,0.04)\" stroke=\"var(--ink-muted)\" stroke-dasharray=\"4 3\" stroke-width=\"1\"/>";
  return out;
}

// A frame of an icon or image, marked with its name.
void frameSvg(std::string& out, const FrameGeometry& f, const Shape& s, const ResolvedPaints& p) {
  // Uses the record's own x, y, w and h: the circle takes absolute radii and the rectangle is
  // normalised, so a negative size still draws. The frame takes the shape's fill and stroke, and
  // the picture goes inside its content box.
  const Box b{s.x, s.y, s.w, s.h};
  if (f.frame == "circle") {
    out += "<ellipse";
    attr(out, "cx", b.x + b.w / 2);
    attr(out, "cy", b.y + b.h / 2);
    attr(out, "rx", std::abs(b.w) / 2);
    attr(out, "ry", std::abs(b.h) / 2);
  } else {
    out += "<rect";
    rectAttrs(out, normalizedBox(b));
    attr(out, "rx", std::max(0.0, f.cornerRadius));
  }
  fillAttrs(out, p.fillPaint, p.fillOpacity);
  strokeAttrs(out, p.strokePaint, p.strokeWidth, p.dash);
  attr(out, "data-media-frame", f.frame);
  out += "/>";
}

// Maps a filter name to a CSS filter; any other name gives an empty view, meaning no filter.
std::string_view cssFilter(std::string_view f) {
  if (f == "grayscale") return "grayscale(100%)";
  if (f == "sepia") return "sepia(85%)";
  if (f == "invert") return "invert(100%)";
  if (f == "blur") return "blur(3px)";
  return {};
}

// Adds a picture filter computed in sRGB (as the canvas shows pictures) to `defs`; `region` holds
// extra attributes of the filter element. Returns the reference to it.
std::string addImageFilter(std::string& defs, const std::string& id, std::string_view region,
                           std::string_view primitives) {
  defs += "<filter";
  attr(defs, "id", id);
  defs += " color-interpolation-filters=\"sRGB\"";
  defs += region;
  defs += '>';
  defs += primitives;
  defs += "</filter>";
  return "url(#" + id + ")";
}

void imageBody(std::string& out, const Shape& s, const ResolvedPaints& p, const RenderContext& ctx) {
  // A frame, when present, is drawn first and the picture goes into its content box; otherwise the
  // picture fills the shape box.
  const auto frame = frameGeometry(s);
  if (frame) frameSvg(out, *frame, s, p);
  const Box content = frame ? frame->content : p.box;
  std::optional<std::string> source;
  if (s.src && !s.src->empty()) source = resolveImageSource(*s.src, ctx.assets);
  // Only embedded data is kept; a source that would need fetching draws the placeholder instead.
  if (source && !isEmbeddedPicture(*source)) source.reset();
  if (!source) {
    out += placeholder(content);
    return;
  }
  std::string defs;
  std::string clip;
  if (s.cornerRadius && *s.cornerRadius > 0) {
    // Clip path id derived from the shape id; the clip rounds the content box by the clamped
    // corner radius.
    const std::string id = "img-clip-" + s.id;
    defs += "<clipPath";
    attr(defs, "id", id);
    defs += "><rect";
    rectAttrs(defs, content);
    attr(defs, "rx", clampRadius(*s.cornerRadius, content));
    defs += "/></clipPath>";
    clip = "url(#" + id + ")";
  }
  std::string tintFilter;
  const Value* tintValue = extraField(s.extra, "imageTint");
  if (tintValue && tintValue->isString() && !noPaint(tintValue->asString())) {
    if (auto rgb = colorToRgb(tokenized(tintValue->asString(), ctx), ctx.theme)) {
      // The first matrix greys each pixel by luminance weights, the second scales grey into the
      // tint. Example: a tint of rgb(255,128,0) gives factors 1, 0.502 and 0, so white becomes the
      // tint and black stays black.
      const double r = rgb->r / 255, g = rgb->g / 255, b = rgb->b / 255;
      std::string grey =
          "<feColorMatrix type=\"matrix\" values=\"0.299 0.587 0.114 0 0 0.299 0.587 0.114 0 0 "
          "0.299 0.587 0.114 0 0 0 0 0 1 0\"/><feColorMatrix type=\"matrix\"";
      attr(grey, "values", num(r) + " 0 0 0 0 0 " + num(g) + " 0 0 0 0 0 " + num(b) + " 0 0 0 0 0 1 0");
      grey += "/>";
      tintFilter =
          addImageFilter(defs, "img-tint-" + s.id, R"( x="-2%" y="-2%" width="104%" height="104%")", grey);
    }
  }
  std::string_view filter = s.imageFilter ? cssFilter(*s.imageFilter) : std::string_view{};
  // A case-sensitive prefix test on the resolved source.
  const bool gif = source->starts_with("data:image/gif");
  // Inversion as an explicit filter in sRGB: rasterisers disagree on the colour space of the CSS
  // shorthand, and exported pictures must match the canvas.
  std::string invertFilter;
  // The CSS form is kept when a GIF goes through HTML below, since the explicit filter is attached
  // only to the SVG image element.
  if (filter == "invert(100%)" && !(gif && !ctx.svgOnly)) {
    invertFilter = addImageFilter(defs, "img-invert-" + s.id, "",
                                  R"(<feComponentTransfer><feFuncR type="table" tableValues="1 0"/>)"
                                  R"(<feFuncG type="table" tableValues="1 0"/><feFuncB type="table" )"
                                  R"(tableValues="1 0"/></feComponentTransfer>)");
    filter = {};
  }
  if (!defs.empty()) out += "<defs>" + defs + "</defs>";
  out += "<g";
  if (!clip.empty()) attr(out, "clip-path", clip);
  if (!tintFilter.empty()) attr(out, "filter", tintFilter);
  out += '>';
  // Chosen only when output may contain HTML; SVG-only output takes the image element instead.
  if (gif && !ctx.svgOnly) {
    // An HTML image keeps a GIF animating.
    out += "<foreignObject";
    rectAttrs(out, content);
    out += "><img xmlns=\"http://www.w3.org/1999/xhtml\"";
    attr(out, "src", *source);
    std::string style = "width:100%;height:100%;object-fit:contain;display:block";
    if (!filter.empty()) style += ";filter:" + std::string(filter);
    attr(out, "style", style);
    out += "/></foreignObject>";
  } else {
    out += "<image";
    // Besides GIFs, framed pictures without frameAspectRatio keep their proportions with meet; all
    // others stretch to the content box with none.
    rectAttrs(out, content);
    attr(out, "href", *source);
    // A GIF is fitted inside its box, as the HTML picture of the canvas shows it.
    attr(out, "preserveAspectRatio", gif || (frame && !s.frameAspectRatio) ? "xMidYMid meet" : "none");
    if (!filter.empty()) attr(out, "style", "filter:" + std::string(filter));
    if (!invertFilter.empty()) attr(out, "filter", invertFilter);
    out += "/>";
  }
  out += "</g>";
}

// Draws the optional frame, then the icon markup inside a nested svg viewport on the content box;
// missing or unparseable markup gives the placeholder.
void iconBody(std::string& out, const Shape& s, const ResolvedPaints& p, const RenderContext& ctx) {
  const auto frame = frameGeometry(s);
  if (frame) frameSvg(out, *frame, s, p);
  const Box content = frame ? frame->content : p.box;
  if (!s.iconSvg || s.iconSvg->empty()) {
    out += placeholder(content);
    return;
  }
  std::optional<IconCatalogueEntry> entry;
  // A catalogue entry, when the hook supplies one, adds monochrome, a default tint and whether the
  // stroke width applies.
  if (ctx.hooks && ctx.hooks->iconEntry && s.iconAttribution)
    entry = ctx.hooks->iconEntry(s.iconAttribution->iconId);
  auto markup = iconMarkupCache().get(s.id, *s.iconSvg);
  if (!markup) {
    out += placeholder(content);
    return;
  }
  const bool monochrome = markup->monochrome || (entry && entry->monochrome);
  std::optional<std::string> tint;
  // A framed icon is tinted only by its iconTint; an unframed one takes the shape's stroke colour,
  // which may be absent.
  if (frame) {
    if (s.iconTint && !s.iconTint->empty()) tint = tokenized(*s.iconTint, ctx);
  } else {
    tint = p.strokeColor;
  }
  std::optional<std::string> mode;
  // An explicit iconRecolor wins; otherwise any tint picks "solid" for one-colour icons and
  // "shade" for the rest.
  if (s.iconRecolor)
    mode = *s.iconRecolor;
  else if (tint)
    mode = monochrome ? "solid" : "shade";
  if (mode && tint) {
    if (ctx.hooks && ctx.hooks->recolorIcon) {
      const std::string recoloured = ctx.hooks->recolorIcon(*s.iconSvg, *mode, *tint);
      // The hook's output is parsed directly rather than through the cache, and replaces the
      // markup only when it parses with an SVG root.
      if (auto r = parseIconMarkup(recoloured, s.id)) markup = r;
    } else if (*mode == "solid") {
      // Without the recolouring facility, one colour still follows the tint.
      markup = iconMarkupCache().get(s.id, *s.iconSvg, true);
    }
  }
  // Recoloured means a mode was chosen, even when no tint was available to apply it, so fill
  // becomes currentColor in that case too.
  const bool recoloured = mode.has_value();
  const std::string defaultTint = entry ? entry->defaultTint : "var(--ink)";
  out += "<svg";
  rectAttrs(out, content);
  attr(out, "viewBox", markup->viewBox);
  out += " preserveAspectRatio=\"xMidYMid meet\" overflow=\"visible\"";
  // fill and color on the outer svg let currentColor inside the markup resolve to the tint, or
  // else to the catalogue or ink default.
  if (monochrome || recoloured) out += " fill=\"currentColor\"";
  if (tint)
    attr(out, "color", *tint);
  else if (monochrome || recoloured)
    attr(out, "color", defaultTint);
  // Parametric icons take the shape's stroke width, 2 when unset.
  if (entry && entry->parametric) attr(out, "stroke-width", s.strokeWidth.value_or(2));
  out += '>';
  // The icon root's own attributes (its default paint) stay on a group inside the viewport.
  out += "<g";
  for (const auto& [name, value] : markup->rootAttributes) attr(out, name, value);
  out += '>';
  out += markup->inner;
  out += "</g></svg>";
}

// nullptr when the row or column lies beyond the stored cells or the stored cell is empty.
const TableCell* cellAt(const Shape& s, int r, int c) {
  if (!s.cells || r >= static_cast<int>(s.cells->size())) return nullptr;
  const auto& row = (*s.cells)[static_cast<std::size_t>(r)];
  if (c >= static_cast<int>(row.size()) || !row[static_cast<std::size_t>(c)]) return nullptr;
  return &*row[static_cast<std::size_t>(c)];
}

void tableBody(std::string& out, const Shape& s, const ResolvedPaints& p, const RenderContext& ctx,
               const ShapeUiState& ui) {
  // The table frame is a plain rect with radius 2, never sketched.
  const TableGrid grid = tableGrid(s);
  plainRect(out, p, 2, p.fillPaint, p.fillOpacity, p.strokePaint);
  // Cell box from the grid's edge arrays, which hold one more entry than there are rows or
  // columns.
  auto cellBox = [&](int r, int c) {
    return Box{grid.colEdges[static_cast<std::size_t>(c)], grid.rowEdges[static_cast<std::size_t>(r)],
               grid.colEdges[static_cast<std::size_t>(c) + 1] - grid.colEdges[static_cast<std::size_t>(c)],
               grid.rowEdges[static_cast<std::size_t>(r) + 1] - grid.rowEdges[static_cast<std::size_t>(r)]};
  };
  for (int r = 0; r < grid.rows(); ++r)
    for (int c = 0; c < grid.cols(); ++c) {
      const TableCell* cell = cellAt(s, r, c);
      std::string fill;
      // An explicit cell fill wins, header cells get a faint grey, and cells with neither draw no
      // rect.
      if (cell && cell->fill && !cell->fill->empty())
        fill = tokenized(*cell->fill, ctx);
      else if (isHeaderCell(s, r, c))
        fill = "rgba(127,127,127,0.10)";
      if (fill.empty()) continue;
      out += "<rect";
      rectAttrs(out, cellBox(r, c));
      attr(out, "fill", fill);
      out += " stroke=\"none\"/>";
    }
  auto highlight = [&](CellIndex at, std::string_view fill, std::string_view stroke, double width) {
    // Indexes outside the grid draw nothing; the highlight is marked data-export-exclude.
    if (at.row < 0 || at.col < 0 || at.row >= grid.rows() || at.col >= grid.cols()) return;
    out += "<rect data-export-exclude=\"\"";
    rectAttrs(out, cellBox(at.row, at.col));
    attr(out, "fill", fill);
    attr(out, "stroke", stroke);
    attr(out, "stroke-width", width);
    out += "/>";
  };
  const auto& cs = ui.cells;
  // Hover is not drawn on the selected or edited cell, so it never stacks on the selection mark.
  if (cs.hovered && cs.hovered != cs.selected && cs.hovered != cs.editing)
    highlight(*cs.hovered, "rgba(31,111,235,0.06)", "rgba(31,111,235,0.35)", 1);
  if (cs.selected) highlight(*cs.selected, "rgba(31,111,235,0.10)", "var(--accent)", 1.4);
  // Interior grid lines.
  std::string d;
  for (int r = 1; r < grid.rows(); ++r) {
    const double y = grid.rowEdges[static_cast<std::size_t>(r)];
    d += 'M' + num(grid.colEdges.front()) + ' ' + num(y) + 'H' + num(grid.colEdges.back());
  }
  for (int c = 1; c < grid.cols(); ++c) {
    const double x = grid.colEdges[static_cast<std::size_t>(c)];
    d += 'M' + num(x) + ' ' + num(grid.rowEdges.front()) + 'V' + num(grid.rowEdges.back());
  }
  if (!d.empty()) {
    out += "<path";
    attr(out, "d", d);
    out += " fill=\"none\"";
    // Example: stroke width 1.25 gives 0.875 for the inner lines; widths below about 0.71 hit the
    // 0.5 floor.
    strokeAttrs(out, p.strokePaint, std::max(0.5, 0.7 * p.strokeWidth), p.dash);
    out += "/>";
  }
}

void tableText(std::string& out, const Shape& s, const ResolvedPaints& p, const RenderContext& ctx,
               const ShapeUiState& ui) {
  const TableGrid grid = tableGrid(s);
  // Table text ink: explicit textColor, else the stroke colour, else notes ink or normal ink.
  const std::string tableInk = s.textColor     ? tokenized(*s.textColor, ctx)
                               : p.strokeColor ? *p.strokeColor
                                               : (p.notes ? "var(--notes-ink)" : "var(--ink)");
  for (int r = 0; r < grid.rows(); ++r)
    for (int c = 0; c < grid.cols(); ++c) {
      const TableCell* cell = cellAt(s, r, c);
      if (!cell || !cell->text || cell->text->empty()) continue;
      // Only the cell being edited loses its text; its fill and the grid lines still draw.
      if (ui.cells.editing && *ui.cells.editing == CellIndex{r, c}) continue;
      TextBlock t;
      t.text = *cell->text;
      t.box = {grid.colEdges[static_cast<std::size_t>(c)], grid.rowEdges[static_cast<std::size_t>(r)],
               grid.colEdges[static_cast<std::size_t>(c) + 1] - grid.colEdges[static_cast<std::size_t>(c)],
               grid.rowEdges[static_cast<std::size_t>(r) + 1] - grid.rowEdges[static_cast<std::size_t>(r)]};
      const BlockAlignment a = alignmentAt(cellAnchorOf(s, r, c));
      t.h = a.h;
      t.v = a.v;
      // Cell text has 4 units of vertical and 6 of horizontal padding; header cells use weight
      // 600.
      t.padTop = t.padBottom = 4;
      t.padLeft = t.padRight = 6;
      t.lineHeight = 1.2;
      t.weight = isHeaderCell(s, r, c) ? 600 : 400;
      TextPaint paint;
      // Per-cell font family, size and colour override the shape's.
      paint.fontFamily = cell->fontFamily ? *cell->fontFamily : p.fontFamily;
      paint.fontSize = cell->fontSize ? *cell->fontSize : p.fontSize;
      paint.fill = cell->textColor ? tokenized(*cell->textColor, ctx) : tableInk;
      out += textBlockSvg(t, paint);
    }
}

// Round "+" buttons and divider grips of a selected or hovered table.
void tableAids(std::string& out, const Shape& s) {
  // The whole group is marked data-export-exclude, covering both the buttons and the grips.
  out += "<g data-export-exclude=\"\">";
  for (const auto& b : tableInsertButtons(s)) {
    out += "<g class=\"lumbra-table-insert\"";
    attr(out, "data-row", b.row ? "true" : "false");
    attr(out, "data-edge", static_cast<double>(b.edge));
    out += "><title>";
    appendXmlEscaped(out, b.title);
    out += "</title><circle";
    attr(out, "cx", b.centre.x);
    attr(out, "cy", b.centre.y);
    out += " r=\"7\" fill=\"var(--bg-subtle)\" stroke=\"var(--border)\" stroke-width=\"1\"/><path";
    attr(out, "d",
         "M" + num(b.centre.x - 3.5) + " " + num(b.centre.y) + "h7M" + num(b.centre.x) + " " +
             num(b.centre.y - 3.5) + "v7");
    out += " stroke=\"var(--fg-muted)\" stroke-width=\"1.4\" stroke-linecap=\"round\"/></g>";
  }
  const TableGrid grid = tableGrid(s);
  for (int r = 1; r < grid.rows(); ++r) {
    out += "<rect class=\"lumbra-table-divider\" data-axis=\"row\"";
    attr(out, "data-divider", static_cast<double>(r));
    // Each grip is a 12-unit band centred on an inner edge and spanning the table, with a
    // transparent fill; data-divider carries the edge index.
    rectAttrs(out, {grid.colEdges.front(), grid.rowEdges[static_cast<std::size_t>(r)] - 6,
                    grid.colEdges.back() - grid.colEdges.front(), 12});
    out += " fill=\"transparent\"/>";
  }
  for (int c = 1; c < grid.cols(); ++c) {
    out += "<rect class=\"lumbra-table-divider\" data-axis=\"col\"";
    attr(out, "data-divider", static_cast<double>(c));
    rectAttrs(out, {grid.colEdges[static_cast<std::size_t>(c)] - 6, grid.rowEdges.front(), 12,
                    grid.rowEdges.back() - grid.rowEdges.front()});
    out += " fill=\"transparent\"/>";
  }
  out += "</g>";
}

std::string kindBody(const Shape& s, const ResolvedPaints& p, const RenderContext& ctx,
                     const ShapeUiState& ui) {
  std::string out;
  const Box& b = p.box;
  // Each case writes the body of one kind; a kind without a case writes nothing.
  switch (s.kind) {
  case ShapeKind::Rect:
  case ShapeKind::Service:
  case ShapeKind::Rack: // a rack without its delegate: a plain frame
    // On the notes layer these draw sketched; otherwise the corner radius defaults to 8 for
    // services and 4 for rects and racks.
    if (p.sketchy)
      sketchRect(out, p, p.fillPaint, p.fillOpacity);
    else
      plainRect(out, p, s.cornerRadius.value_or(s.kind == ShapeKind::Service ? 8 : 4), p.fillPaint,
                p.fillOpacity, p.strokePaint);
    break;
  case ShapeKind::Ellipse:
    out += "<ellipse";
    attr(out, "cx", b.x + b.w / 2);
    attr(out, "cy", b.y + b.h / 2);
    attr(out, "rx", b.w / 2);
    attr(out, "ry", b.h / 2);
    fillAttrs(out, p.fillPaint, p.fillOpacity);
    // Sketched: the ellipse keeps only its fill, and a rough ellipse pass draws the outline.
    if (p.sketchy) {
      out += " stroke=\"none\"/>";
      sketchPaths(out, {roughEllipse({b.x + b.w / 2, b.y + b.h / 2}, b.w / 2, b.h / 2, p.seed, 1.45)}, p);
    } else {
      strokeAttrs(out, p.strokePaint, p.strokeWidth, p.dash);
      out += "/>";
    }
    break;
  case ShapeKind::Diamond: {
    // Corners at the middle of each side, clockwise from the top.
    const Point pts[4] = {
        {b.x + b.w / 2, b.y}, {b.x + b.w, b.y + b.h / 2}, {b.x + b.w / 2, b.y + b.h}, {b.x, b.y + b.h / 2}};
    out += "<polygon";
    attr(out, "points", pointsAttr(pts));
    fillAttrs(out, p.fillPaint, p.fillOpacity);
    if (p.sketchy) {
      out += " stroke=\"none\"/>";
      sketchPaths(out, roughDiamond(b, p.seed, 1.15), p);
    } else {
      strokeAttrs(out, p.strokePaint, p.strokeWidth, p.dash);
      out += " stroke-linejoin=\"round\"/>";
    }
    break;
  }
  case ShapeKind::Polygon: {
    // Three or more vertices make a free-form outline, drawn as a path with even-odd fill; a
    // preset also goes through path data; otherwise the kind's outline points make a plain
    // polygon.
    const bool freeform = s.polygonVertices && s.polygonVertices->size() >= 3;
    if (freeform || s.polygonPreset) {
      const std::string d = polygonPathData(s);
      // No usable outline writes nothing at all, not even an empty element.
      if (d.empty()) break;
      out += "<path";
      attr(out, "d", d);
      if (freeform) out += " fill-rule=\"evenodd\" data-freeform-outline=\"\"";
    } else {
      const Outline o = polygonOutline(s);
      if (o.points.size() < 3) break;
      out += "<polygon";
      attr(out, "points", pointsAttr(o.points));
    }
    fillAttrs(out, p.fillPaint, p.fillOpacity);
    strokeAttrs(out, p.strokePaint, p.strokeWidth, p.dash);
    out += " stroke-linejoin=\"round\"/>";
    break;
  }
  case ShapeKind::Group:
    out += "<rect";
    rectAttrs(out, b);
    // An almost invisible fill instead of none keeps the group's area painted.
    out += " rx=\"6\" fill=\"rgba(0,0,0,0.001)\" stroke=\"none\"/>";
    break;
  case ShapeKind::Container: {
    const std::string fill = p.fillColor.value_or("var(--ink)");
    // Containers default to an ink fill at 0.05 opacity.
    const std::optional<double> fillOpacity = s.fillOpacity.value_or(0.05);
    if (p.sketchy)
      sketchRect(out, p, fill, fillOpacity);
    else
      plainRect(out, p, s.cornerRadius.value_or(6), fill, fillOpacity, p.strokePaint);
    break;
  }
  case ShapeKind::Freehand: {
    // Fewer than two points draw nothing.
    if (!s.points || s.points->size() < 2) break;
    out += "<path";
    attr(out, "d", freehandPathData(*s.points, {s.x, s.y}));
    out += " fill=\"none\"";
    strokeAttrs(out, p.strokePaint, p.strokeWidth, p.dash);
    roundStroke(out);
    out += "/>";
    break;
  }
  case ShapeKind::Note: {
    // Notes use fixed colours for the fold, the sheet and a rough outline, ignoring the shape's
    // stroke and fill colours; fill opacity still applies to both areas.
    const NoteOutline n = noteOutline(b);
    out += "<path";
    attr(out, "d", closedPathData(n.foldTriangle));
    fillAttrs(out, "#f0d97a", s.fillOpacity);
    out += " stroke=\"none\"/><path";
    attr(out, "d", closedPathData(n.sheet));
    fillAttrs(out, "var(--note-bg)", s.fillOpacity);
    out += " stroke=\"none\"/>";
    for (const auto& d : roughNoteOutline(b, n.fold, p.seed, 1)) {
      out += "<path";
      attr(out, "d", d);
      out += " fill=\"none\" stroke=\"var(--note-ink)\" stroke-width=\"1.1\"";
      roundStroke(out);
      out += "/>";
    }
    break;
  }
  case ShapeKind::Text: {
    out += "<rect";
    rectAttrs(out, b);
    out += " rx=\"4\"";
    // A text box shows a fill or stroke only when one is set and paints something, and a prism
    // gradient forces the stroke; otherwise a near-invisible fill keeps its area.
    if (p.fillColor && !noPaint(*p.fillColor))
      fillAttrs(out, *p.fillColor, p.fillOpacity);
    else
      out += " fill=\"rgba(0,0,0,0.001)\"";
    if ((p.strokeColor && !noPaint(*p.strokeColor)) || p.prism)
      strokeAttrs(out, p.strokePaint, p.strokeWidth, p.dash);
    else
      out += " stroke=\"none\"";
    out += "/>";
    break;
  }
  case ShapeKind::Table: tableBody(out, s, p, ctx, ui); break;
  case ShapeKind::Image: imageBody(out, s, p, ctx); break;
  case ShapeKind::Icon: iconBody(out, s, p, ctx); break;
  }
  return out;
}

// The anchored icon is the only shape the text placement can look up; each piece placeShapeText
// returns is written in a fixed order, later pieces drawing over earlier ones.
std::string textOf(const Shape& s, const ResolvedPaints& p, const RenderContext& ctx, const ShapeInputs& in) {
  std::string out;
  ShapeLookup lookup;
  if (in.anchoredIcon) lookup.emplace(in.anchoredIcon->id, in.anchoredIcon);
  const ShapeText t = placeShapeText(s, lookup);
  TextPaint paint{p.fontFamily, p.fontSize, p.textColor};
  if (t.textBox) {
    // A wrapping text box clips what overflows it when it cannot be scrolled (read-only).
    const bool clip = ctx.readOnly && s.kind == ShapeKind::Text && s.autoSize == AutoSize::Off;
    if (clip) {
      // Clip id derived from the shape id; the clip is the shape box.
      const std::string id = "text-clip-" + s.id;
      out += "<clipPath";
      attr(out, "id", id);
      out += "><rect";
      rectAttrs(out, p.box);
      out += "/></clipPath><g";
      attr(out, "clip-path", "url(#" + id + ")");
      out += '>';
    }
    out += textBlockSvg(*t.textBox, paint);
    if (clip) out += "</g>";
  }
  if (t.caption) out += textBlockSvg(*t.caption, paint);
  if (!t.captionLines.empty()) out += placedLinesSvg(t.captionLines, paint, p.fontWeight);
  if (t.body) out += textBlockSvg(*t.body, paint);
  if (t.badge) {
    const auto& bg = *t.badge;
    out += "<g";
    // Opacity is written only when it differs from 1.
    if (bg.opacity != 1) attr(out, "opacity", bg.opacity);
    out += "><rect";
    rectAttrs(out, bg.rect);
    out += " rx=\"3\"";
    attr(out, "fill", bg.ink);
    out += "/><text";
    attr(out, "x", bg.rect.x + bg.textAt.x);
    attr(out, "y", bg.rect.y + bg.textAt.y);
    out += " text-anchor=\"middle\" font-family=\"var(--font-mono)\"";
    attr(out, "font-size", bg.fontSize);
    attr(out, "font-weight", static_cast<double>(bg.weight));
    out += " fill=\"#ffffff\">";
    appendXmlEscaped(out, bg.text);
    out += "</text></g>";
  }
  if (t.sublabel) {
    const auto& sl = *t.sublabel;
    out += "<text";
    attr(out, "x", sl.at.x);
    attr(out, "y", sl.at.y);
    out += " text-anchor=\"middle\"";
    attr(out, "font-family", sl.fontFamily);
    attr(out, "font-size", sl.fontSize);
    attr(out, "fill", sl.ink);
    out += '>';
    // Sublabel text has its markup stripped; every text here is XML-escaped.
    appendXmlEscaped(out, stripMarkup(sl.text));
    out += "</text>";
  }
  if (t.containerCaption) {
    const auto& cc = *t.containerCaption;
    out += "<text";
    attr(out, "x", cc.at.x);
    attr(out, "y", cc.at.y);
    attr(out, "text-anchor", textAnchorName(cc.anchor));
    attr(out, "font-family", p.fontFamily);
    attr(out, "font-size", p.fontSize);
    attr(out, "font-weight", static_cast<double>(p.fontWeight));
    attr(out, "fill", p.textColor);
    out += '>';
    appendXmlEscaped(out, cc.text);
    out += "</text>";
  }
  if (t.groupTag) {
    const auto& g = *t.groupTag;
    out += "<rect";
    rectAttrs(out, g.rect);
    out += " rx=\"4\" fill=\"var(--paper)\"/><text";
    attr(out, "x", g.textAt.x);
    attr(out, "y", g.textAt.y);
    attr(out, "font-family", g.fontFamily);
    attr(out, "font-size", g.fontSize);
    attr(out, "font-weight", static_cast<double>(g.weight));
    attr(out, "fill", g.ink);
    out += '>';
    appendXmlEscaped(out, g.text);
    out += "</text>";
  }
  return out;
}

// An 18-unit round "+" button placed 10 units in from the box's top-left corner, marked
// data-export-exclude.
std::string addIconButton(const Box& b) {
  std::string out = "<g data-export-exclude=\"\" class=\"lumbra-add-icon\"";
  attr(out, "transform", "translate(" + num(b.x + 10) + " " + num(b.y + 10) + ")");
  out += "><title>Add an icon to this container</title>"
         "<circle cx=\"9\" cy=\"9\" r=\"9\" fill=\"var(--bg-subtle)\" stroke=\"var(--border)\"/>"
         "<path d=\"M9 4v10M4 9h10\" stroke=\"var(--fg-muted)\" stroke-width=\"1.4\" "
         "stroke-linecap=\"round\"/></g>";
  return out;
}

std::string calloutHandles(const Shape& s, const RenderContext& ctx) {
  const CalloutGeometry g = calloutGeometry(boxOf(s), calloutParams(s));
  // Dividing by zoom keeps the handles one on-screen size, e.g. zoom 2 gives radius 2.5; a zero or
  // negative zoom counts as 1.
  const double r = 5 / (ctx.zoom > 0 ? ctx.zoom : 1);
  std::string out = "<g data-export-exclude=\"\" class=\"lumbra-callout-handles\"";
  // The handles sit outside the shape's group, so they apply the same rotation again themselves,
  // about the same normalised centre.
  const double rot = effectiveRotation(s);
  if (rot != 0) {
    const Point c = centreOf(normalizedBox(boxOf(s)));
    attr(out, "transform", "rotate(" + num(rot) + " " + num(c.x) + " " + num(c.y) + ")");
  }
  out += '>';
  // Tip and base go through flipPoint with the shape, as the body goes through flipTransform.
  const std::pair<Point, std::string_view> handles[] = {{flipPoint(g.tip, s), "Aim callout tail"},
                                                        {flipPoint(g.base, s), "Move callout tail base"}};
  for (const auto& [pt, title] : handles) {
    out += "<circle";
    attr(out, "cx", pt.x);
    attr(out, "cy", pt.y);
    attr(out, "r", r);
    out += " fill=\"var(--bg-subtle)\" stroke=\"var(--accent)\" stroke-width=\"1.4\"><title>";
    out += title;
    out += "</title></circle>";
  }
  out += "</g>";
  return out;
}

} // namespace

bool isNotationShape(const Shape& s) { return s.notation.has_value(); }
// Any rack field makes a rack shape, whatever its kind.
bool isRackShape(const Shape& s) {
  return s.kind == ShapeKind::Rack || s.rackUnit.has_value() || s.rackModule.has_value() ||
         s.rackPort.has_value();
}

// An SVG picture shows as an image, where it runs nothing and loads nothing: embedded data like
// the raster ones.
bool isEmbeddedPicture(std::string_view source) {
  if (isRasterPictureData(source)) return true;
  // Only the first 19 characters, lowercased, are compared; both prefixes are 19 long, so shorter
  // sources never match.
  std::string head(source.substr(0, 19));
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return head == "data:image/svg+xml;" || head == "data:image/svg+xml,";
}

ResolvedPaints resolvePaints(const Shape& s, const RenderContext& ctx) {
  ResolvedPaints p;
  p.box = normalizedBox(boxOf(s));
  p.notes = s.layer == Layer::Notes;
  // Shapes on the notes layer draw sketched and handwritten, except notes themselves, which are
  // handwritten but keep their own outline.
  p.sketchy = p.notes && s.kind != ShapeKind::Note;
  p.handwritten = s.kind == ShapeKind::Note || p.sketchy;
  if (s.stroke) p.strokeColor = tokenized(*s.stroke, ctx);
  if (s.fill) p.fillColor = tokenized(*s.fill, ctx);
  p.prism = activePrism(s);
  // Stroke paint order: the prism gradient reference, then the tokenized stroke, then ink;
  // containers with neither use the muted ink.
  p.strokePaint = p.prism         ? "url(#" + prismGradientId(p.prism->palette, p.prism->speed) + ")"
                  : p.strokeColor ? *p.strokeColor
                                  : "var(--ink)";
  if (s.kind == ShapeKind::Container && !p.prism && !p.strokeColor) p.strokePaint = "var(--ink-muted)";
  p.fillPaint = p.fillColor.value_or("var(--paper)");
  p.fillOpacity = s.fillOpacity;
  // Default stroke widths: 1.5 for notation shapes, 1 for containers, 2 for freehand, 1.25
  // otherwise.
  const double defaultWidth = s.notation                       ? 1.5
                              : s.kind == ShapeKind::Container ? 1
                              : s.kind == ShapeKind::Freehand  ? 2
                                                               : 1.25;
  p.strokeWidth = s.strokeWidth.value_or(defaultWidth);
  const auto style = s.strokeStyle;
  // Containers are dashed "6 4" unless solid or dotted is chosen; other shapes are solid unless
  // dashed or dotted is chosen.
  if (s.kind == ShapeKind::Container && !s.notation)
    p.dash = style == StrokeStyle::Dotted ? "1.5 4" : (style == StrokeStyle::Solid ? "" : "6 4");
  else
    p.dash = style == StrokeStyle::Dashed ? "6 4" : (style == StrokeStyle::Dotted ? "1.5 4" : "");
  // Handwritten shapes default to the sketch font at 18 and weight 400; others to the body font at
  // 13 and weight 500.
  p.fontFamily = s.fontFamily ? *s.fontFamily : (p.handwritten ? "var(--font-sketch)" : "var(--font-body)");
  p.fontSize = s.fontSize ? *s.fontSize : (p.handwritten ? 18 : 13);
  p.fontWeight = p.handwritten ? 400 : 500;
  // Text colour order: explicit, then the fixed note ink for notes, the stroke colour, notes ink
  // on the notes layer, then ink.
  p.textColor = s.textColor                 ? tokenized(*s.textColor, ctx)
                : s.kind == ShapeKind::Note ? "#5b4a14"
                : p.strokeColor             ? *p.strokeColor
                : p.notes                   ? "var(--notes-ink)"
                                            : "var(--ink)";
  // A missing or non-finite seed becomes 1, so the sketch passes stay the same from one render to
  // the next.
  p.seed = s.seed && std::isfinite(*s.seed) ? *s.seed : 1;
  return p;
}

std::string renderShape(const Shape& s, const RenderContext& ctx, const ShapeInputs& in) {
  const ResolvedPaints p = resolvePaints(s, ctx);
  const ShapeDelegate* delegate = nullptr;
  // Notation comes before rack when a shape is both; without the matching hook the shape draws by
  // kind.
  if (ctx.hooks) {
    if (isNotationShape(s) && ctx.hooks->notation)
      delegate = &ctx.hooks->notation;
    else if (isRackShape(s) && ctx.hooks->rack)
      delegate = &ctx.hooks->rack;
  }
  std::string out = "<g";
  attr(out, "data-shape-id", s.id);
  const double rotation = effectiveRotation(s);
  std::string rotate;
  // Rotation about the normalised box centre, applied to the whole group.
  if (rotation != 0) {
    const Point c = centreOf(p.box);
    rotate = "rotate(" + num(rotation) + " " + num(c.x) + " " + num(c.y) + ")";
    attr(out, "transform", rotate);
  }
  // Groups skip the glow even on the notes layer.
  if (p.notes && s.kind != ShapeKind::Group) out += " filter=\"url(#notes-glow)\"";
  if (s.opacity) attr(out, "opacity", *s.opacity);
  out += '>';

  // A transparent area reaching 24 units around a table, left out of SVG-only output.
  if (s.kind == ShapeKind::Table && !ctx.svgOnly) {
    out += "<rect class=\"lumbra-table-zone\"";
    rectAttrs(out, {p.box.x - 24, p.box.y - 24, p.box.w + 48, p.box.h + 48});
    out += " fill=\"transparent\" stroke=\"none\"/>";
  }

  DelegateDrawing drawn;
  if (delegate)
    drawn = (*delegate)(s, p, ctx);
  else
    drawn.body = kindBody(s, p, ctx, in.ui);
  if (!drawn.body.empty()) {
    // The pulse group wraps the flip group, so freezeAnimations finds the pulse's animate element
    // as the group's first child.
    const bool pulse = p.prism && p.prism->pulse && ctx.animate;
    if (pulse) out += "<g data-lumbra-prism=\"pulse\">" + pulseAnimation();
    const std::string flip = flipTransform(s);
    if (!flip.empty()) {
      out += "<g";
      attr(out, "transform", flip);
      out += '>';
    }
    out += drawn.body;
    if (!flip.empty()) out += "</g>";
    if (pulse) out += "</g>";
  }

  if (!in.ui.editingText) {
    // Delegates supply their own text, and tables draw theirs cell by cell.
    if (delegate)
      out += drawn.text;
    else if (s.kind == ShapeKind::Table)
      tableText(out, s, p, ctx, in.ui);
    else
      out += textOf(s, p, ctx, in);
  }

  // Editing aids appear only in editable output: the add-icon button for a selected, unlabelled,
  // non-notation container without an anchored icon, and table aids on hover or selection.
  if (!ctx.readOnly) {
    if (s.kind == ShapeKind::Container && in.ui.selected && !s.notation && !in.anchoredIcon &&
        (!s.label || s.label->empty()))
      out += addIconButton(p.box);
    if (s.kind == ShapeKind::Table && (in.ui.selected || in.ui.hovered)) tableAids(out, s);
  }
  out += "</g>";

  // Free-form callouts have no tail handles.
  const bool callout = s.kind == ShapeKind::Polygon && s.polygonPreset == "callout" &&
                       !(s.polygonVertices && s.polygonVertices->size() >= 3);
  // The handles are appended after the shape's group, outside its opacity and filter, and only
  // when this shape alone is selected.
  if (callout && in.ui.onlySelected && !ctx.readOnly) out += calloutHandles(s, ctx);
  return out;
}

} // namespace lumbra
