// The connector gallery: every routing, anchor, marker, style and jump case of the fixture drawn
// into one picture. The test checks that every connector is drawn; the PNG it writes (to
// $LUMBRA_GALLERY_OUT, else the test temporary folder) is for looking at.
#include "builders.hpp"

#include "geometry/text_placement.hpp"
#include "model/file_io.hpp"
#include "model/lumbra_file.hpp"
#include "model/number_format.hpp"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace lumbra {
namespace {

// Shorthand for formatNumber, used for every coordinate the gallery writes.
std::string n(double v) { return formatNumber(v); }

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains from is not
  // replaced again.
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// A plain outline per kind: enough to see where connectors attach.
std::string shapeSvg(const Shape& s) {
  const std::string stroke = "var(--ink-muted)";
  std::string body;
  // Shapes without their own fill are filled with the paper colour.
  const std::string common = " fill=\"" + (s.fill ? *s.fill : std::string("var(--paper)")) + "\" stroke=\"" +
                             stroke + "\" stroke-width=\"1\"";
  switch (s.kind) {
  case ShapeKind::Text:
    // Text shapes return early. Their baseline sits 12 below y, and they get no outline and no
    // rotation or flip.
    return "<text x=\"" + n(s.x) + "\" y=\"" + n(s.y + 12) +
           "\" font-family=\"sans-serif\" font-size=\"12\" fill=\"" + "var(--ink-muted)\">" +
           s.label.value_or("") + "</text>";
  case ShapeKind::Ellipse:
    body = "<ellipse cx=\"" + n(s.x + s.w / 2) + "\" cy=\"" + n(s.y + s.h / 2) + "\" rx=\"" + n(s.w / 2) +
           "\" ry=\"" + n(s.h / 2) + "\"" + common + "/>";
    break;
  case ShapeKind::Diamond: {
    const std::vector<Point> pts{
        {s.x + s.w / 2, s.y}, {s.x + s.w, s.y + s.h / 2}, {s.x + s.w / 2, s.y + s.h}, {s.x, s.y + s.h / 2}};
    body = "<path d=\"" + closedPathData(pts) + "\"" + common + "/>";
    break;
  }
  case ShapeKind::Polygon: body = "<path d=\"" + polygonPathData(s) + "\"" + common + "/>"; break;
  case ShapeKind::Icon: {
    std::string markup = s.iconSvg.value_or("");
    // A framed icon is fitted into the frame's content box, any other icon into the shape's box.
    const Box content = s.frame ? frameGeometry(s)->content : boxOf(s);
    if (s.frame)
      body += "<ellipse cx=\"" + n(s.x + s.w / 2) + "\" cy=\"" + n(s.y + s.h / 2) + "\" rx=\"" + n(s.w / 2) +
              "\" ry=\"" + n(s.h / 2) + "\"" + common + "/>";
    // The icon's markup gets position and size attributes on every "<svg" tag, which scales it
    // into the content box.
    replaceAll(markup, "<svg",
               "<svg x=\"" + n(content.x) + "\" y=\"" + n(content.y) + "\" width=\"" + n(content.w) +
                   "\" height=\"" + n(content.h) + "\"");
    body += markup;
    // A thin dashed rectangle marks the icon shape's own box over the artwork.
    body += "<rect x=\"" + n(s.x) + "\" y=\"" + n(s.y) + "\" width=\"" + n(s.w) + "\" height=\"" + n(s.h) +
            "\" fill=\"none\" stroke=\"" + stroke + "\" stroke-dasharray=\"2 3\" stroke-width=\"0.5\"/>";
    break;
  }
  default:
    body = "<rect x=\"" + n(s.x) + "\" y=\"" + n(s.y) + "\" width=\"" + n(s.w) + "\" height=\"" + n(s.h) +
           "\"" + common + "/>";
  }
  std::string transform;
  // The shape is rotated about its centre first, then flipped; with neither it is returned
  // unwrapped.
  if (effectiveRotation(s) != 0)
    transform += "rotate(" + n(effectiveRotation(s)) + " " + n(s.x + s.w / 2) + " " + n(s.y + s.h / 2) + ") ";
  transform += flipTransform(s);
  if (transform.empty()) return body;
  return "<g transform=\"" + transform + "\">" + body + "</g>";
}

void writePng(const std::string& svg, const std::string& path) {
  GError* error = nullptr;
  RsvgHandle* handle =
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
  ASSERT_NE(handle, nullptr) << (error ? error->message : "");
  gdouble w = 0, h = 0;
  // The picture is rendered at 1.5 times the SVG's intrinsic pixel size.
  rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h);
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w * 1.5), static_cast<int>(h * 1.5));
  cairo_t* cr = cairo_create(surface);
  const RsvgRectangle viewport{0, 0, w * 1.5, h * 1.5};
  EXPECT_TRUE(rsvg_handle_render_document(handle, cr, &viewport, &error));
  EXPECT_EQ(cairo_surface_write_to_png(surface, path.c_str()), CAIRO_STATUS_SUCCESS);
  // Released in reverse order of creation: the context before its surface, then the librsvg
  // handle.
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  g_object_unref(handle);
}

TEST(Gallery, EveryConnectorCaseIsDrawn) {
  // LUMBRA_FIXTURES is supplied at build time as the fixtures folder.
  const DiagramPtr d =
      readDiagramText(readWholeFile(std::string(LUMBRA_FIXTURES) + "/connectors/gallery.lumbra"));
  for (const auto& s : d->shapes)
    if (s->iconSvg && s->iconAttribution) requestSilhouette(s->iconAttribution->iconId, *s->iconSvg);
  const ShapeLookup lookup = buildLookup(d->shapes);
  const Box bounds = *diagramBounds(d->shapes, d->connectors);
  // The picture begins at the origin and adds a 40-unit margin past the far edges of the content.
  const double width = bounds.x + bounds.w + 40, height = bounds.y + bounds.h + 40;

  const std::string connectors = diagramConnectorsSvg(*d, LayerMode::Both);
  EXPECT_EQ(diagramConnectorsSvg(*d, LayerMode::Notes), ""); // every connector is on the blueprint layer
  for (const auto& c : d->connectors)
    EXPECT_NE(connectors.find("data-connector-id=\"" + c->id + "\""), std::string::npos) << c->id;
  // An arc command in the path data shows that at least one line jumps.
  EXPECT_NE(connectors.find(" A "), std::string::npos); // some line jumps

  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + n(width) + "\" height=\"" +
                    n(height) + "\" viewBox=\"0 0 " + n(width) + " " + n(height) +
                    "\"><rect width=\"100%\" height=\"100%\" fill=\"var(--paper)\"/>";
  for (const auto& s : d->shapes) svg += shapeSvg(*s);
  svg += connectors + "</svg>";
  // The dark theme's values, as an export resolves them.
  for (const auto& [token, value] :
       std::vector<std::pair<std::string, std::string>>{{"var(--ink-muted)", "#8b949e"},
                                                        {"var(--ink)", "#e6edf3"},
                                                        {"var(--paper)", "#171b21"},
                                                        {"var(--refined)", "#58a6ff"},
                                                        {"var(--font-mono)", "monospace"},
                                                        {"var(--font-body)", "sans-serif"}})
    replaceAll(svg, token, value);
  const char* out = std::getenv("LUMBRA_GALLERY_OUT");
  const std::string base = out ? std::string(out) : ::testing::TempDir() + "connector_gallery";
  // The SVG is kept next to the PNG so that the markup can be inspected.
  writeFileAtomically(base + ".svg", svg);
  writePng(svg, base + ".png");
}

} // namespace
} // namespace lumbra
