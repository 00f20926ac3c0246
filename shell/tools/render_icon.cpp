// Build-time tool: draws the application icon's SVG as a square PNG of the given size.
// Usage: render_icon IN.svg SIZE OUT.png
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: render_icon IN.svg SIZE OUT.png\n");
    return 2;
  }
  // atoi gives 0 for text that is not a number, so "abc" is refused by the range check. Sizes from
  // 1 to 4096 are accepted.
  const int size = std::atoi(argv[2]);
  if (size <= 0 || size > 4096) {
    std::fprintf(stderr, "render_icon: bad size %s\n", argv[2]);
    return 2;
  }
  GError* error = nullptr;
  RsvgHandle* svg = rsvg_handle_new_from_file(argv[1], &error);
  if (!svg) {
    // Error may still be null here, so a fixed text stands in.
    std::fprintf(stderr, "render_icon: %s\n", error ? error->message : "cannot read the SVG");
    return 1;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  // The viewport is the whole square, so the document is fitted to the requested size.
  const RsvgRectangle viewport{0, 0, static_cast<double>(size), static_cast<double>(size)};
  const bool drawn = rsvg_handle_render_document(svg, cr, &viewport, &error);
  cairo_destroy(cr);
  // A failure to draw or to write gives status 1. Both paths still free the surface and the
  // handle.
  int status = 0;
  if (!drawn) {
    std::fprintf(stderr, "render_icon: %s\n", error ? error->message : "cannot draw the SVG");
    status = 1;
  } else if (cairo_surface_write_to_png(surface, argv[3]) != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "render_icon: cannot write %s\n", argv[3]);
    status = 1;
  }
  cairo_surface_destroy(surface);
  g_object_unref(svg);
  return status;
}
