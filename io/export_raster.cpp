#include "io/export_raster.hpp"

#include "geometry/text_engine.hpp"
#include "model/error.hpp"
#include "model/number_format.hpp"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <jpeglib.h>
#include <librsvg/rsvg.h>
#include <png.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <mutex>
#include <set>

namespace lumbra {

namespace {

// librsvg finds fonts through the process's fontconfig setup; the bundled files join it once per
// folder so that exports draw with the fonts the text engine measured, whatever the machine has.
void registerBundledFonts() {
  static std::mutex lock;
  static std::set<std::filesystem::path> registered;
  const std::filesystem::path dir = fontDirectory();
  std::lock_guard guard(lock);
  if (!registered.insert(dir).second) return;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const auto ext = entry.path().extension().string();
    if (ext == ".ttf" || ext == ".otf")
      FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(entry.path().c_str()));
  }
}

std::string takeMessage(GError* error, std::string_view fallback) {
  std::string message = error && error->message ? error->message : std::string(fallback);
  if (error) g_error_free(error);
  return message;
}

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

std::string fixed2(double v) {
  std::string s;
  appendShortestNumber(s, std::round(v * 100) / 100);
  return s;
}

} // namespace

ScaledSize scaleUnderLimits(double w, double h, double preferred, double maxSide) {
  double s = std::isfinite(preferred) && preferred > 0 ? preferred : 1;
  const double longest = std::max(w, h);
  if (longest > 0) s = std::min(s, maxSide / longest);
  if (w * h > 0) s = std::max(kMinExportScale, std::min(s, std::sqrt(kMaxBitmapPixels / (w * h))));
  ScaledSize out;
  out.scale = s;
  out.width = static_cast<int>(std::max(1.0, std::min(std::round(w * s), 2e9)));
  out.height = static_cast<int>(std::max(1.0, std::min(std::round(h * s), 2e9)));
  out.reduced = s < preferred;
  return out;
}

int dpiForScale(double scale) { return static_cast<int>(std::lround(96 * scale)); }

std::optional<std::string> sizeWarning(const ScaledSize& size) {
  if (size.reduced)
    return "Scale reduced to " + fixed2(size.scale) +
           "× to stay under the 16384px / 100-megapixel bitmap limit.";
  if (size.width > kLargeBitmapSide || size.height > kLargeBitmapSide)
    return std::string("Large image - over 8192px on a side can fail on some devices.");
  return std::nullopt;
}

// ---- drawing ---------------------------------------------------------------------------------

struct SvgPicture::Impl {
  RsvgHandle* handle = nullptr;
  Box viewBox; // user units covered by the document's viewport
  ~Impl() {
    if (handle) g_object_unref(handle);
  }

  // Maps the document so that `area` starts at the context's origin at `scale`.
  void render(cairo_t* cr, const Box& area, double scale) const {
    cairo_scale(cr, scale, scale);
    cairo_translate(cr, viewBox.x - area.x, viewBox.y - area.y);
    const RsvgRectangle viewport{0, 0, viewBox.w, viewBox.h};
    GError* error = nullptr;
    if (!rsvg_handle_render_document(handle, cr, &viewport, &error))
      throw Error("Could not draw the picture: " + takeMessage(error, "rendering failed"));
  }
};

SvgPicture::SvgPicture(std::string_view svg) : impl_(std::make_unique<Impl>()) {
  registerBundledFonts();
  GError* error = nullptr;
  impl_->handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
  if (!impl_->handle) throw Error("Could not read the drawing: " + takeMessage(error, "unreadable SVG"));
  gboolean hasViewBox = FALSE, hasWidth = FALSE, hasHeight = FALSE;
  RsvgLength width{}, height{};
  RsvgRectangle viewBox{};
  rsvg_handle_get_intrinsic_dimensions(impl_->handle, &hasWidth, &width, &hasHeight, &height, &hasViewBox,
                                       &viewBox);
  double w = 0, h = 0;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(impl_->handle, &w, &h) || !(w > 0) || !(h > 0))
    throw Error("The drawing has no size.");
  // Documents made here have width and height equal to their view box size (1 unit = 1 pixel).
  impl_->viewBox = hasViewBox ? Box{viewBox.x, viewBox.y, w, h} : Box{0, 0, w, h};
}

SvgPicture::~SvgPicture() = default;

Box SvgPicture::viewBox() const { return impl_->viewBox; }

Pixmap SvgPicture::draw(const Box& area, double scale, int width, int height,
                        const std::optional<Rgb>& background) const {
  if (width <= 0 || height <= 0 || static_cast<double>(width) * height > 4 * kMaxBitmapPixels)
    throw Error("Could not allocate a " + std::to_string(width) + " × " + std::to_string(height) +
                " bitmap.");
  Pixmap out;
  out.width = width;
  out.height = height;
  try {
    out.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0u);
  } catch (const std::bad_alloc&) {
    throw Error("Could not allocate a " + std::to_string(width) + " × " + std::to_string(height) +
                " bitmap.");
  }
  Surface surface(cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(out.pixels.data()),
                                                      CAIRO_FORMAT_ARGB32, width, height, width * 4),
                  cairo_surface_destroy);
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    throw Error("Could not allocate a " + std::to_string(width) + " × " + std::to_string(height) +
                " bitmap.");
  Context cr(cairo_create(surface.get()), cairo_destroy);
  if (background) {
    cairo_set_source_rgb(cr.get(), background->r / 255, background->g / 255, background->b / 255);
    cairo_paint(cr.get());
  }
  impl_->render(cr.get(), area, scale);
  cairo_surface_flush(surface.get());
  return out;
}

void SvgPicture::drawOnto(void* cairoContext, const Box& area, double scale) const {
  auto* cr = static_cast<cairo_t*>(cairoContext);
  cairo_save(cr);
  impl_->render(cr, area, scale);
  cairo_restore(cr);
}

// ---- encoders --------------------------------------------------------------------------------

namespace {

// Straight (not premultiplied) RGBA or RGB of one row.
void unpremultiplyRow(const std::uint32_t* in, int width, bool alpha, unsigned char* out) {
  for (int x = 0; x < width; ++x) {
    const std::uint32_t p = in[x];
    const unsigned a = p >> 24;
    unsigned r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
    if (a != 0 && a != 255) {
      r = (r * 255 + a / 2) / a;
      g = (g * 255 + a / 2) / a;
      b = (b * 255 + a / 2) / a;
    }
    *out++ = static_cast<unsigned char>(std::min(r, 255u));
    *out++ = static_cast<unsigned char>(std::min(g, 255u));
    *out++ = static_cast<unsigned char>(std::min(b, 255u));
    if (alpha) *out++ = static_cast<unsigned char>(a);
  }
}

bool opaque(const Pixmap& p) {
  return std::all_of(p.pixels.begin(), p.pixels.end(), [](std::uint32_t v) { return (v >> 24) == 0xff; });
}

void pngWrite(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
void pngFlush(png_structp) {}
[[noreturn]] void pngError(png_structp png, png_const_charp message) {
  *static_cast<std::string*>(png_get_error_ptr(png)) = message ? message : "PNG error";
  png_longjmp(png, 1);
}
void pngWarning(png_structp, png_const_charp) {}

} // namespace

std::string encodePng(const Pixmap& pixmap) {
  std::string out, failure;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, pngError, pngWarning);
  if (!png) throw Error("Could not start the PNG encoder.");
  png_infop info = png_create_info_struct(png);
  const bool alpha = !opaque(pixmap);
  std::vector<unsigned char> row(static_cast<std::size_t>(pixmap.width) * 4);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw Error("Could not encode the PNG: " + failure);
  }
  png_set_write_fn(png, &out, pngWrite, pngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(pixmap.width), static_cast<png_uint_32>(pixmap.height), 8,
               alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Diagrams are large flat areas: a fast level with the "sub" and "up" filters compresses them
  // nearly as well as the slow default, in a fraction of the time.
  png_set_compression_level(png, 3);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB | PNG_FILTER_UP);
  png_write_info(png, info);
  for (int y = 0; y < pixmap.height; ++y) {
    unpremultiplyRow(pixmap.pixels.data() + static_cast<std::size_t>(y) * pixmap.width, pixmap.width, alpha,
                     row.data());
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

namespace {

struct JpegFailure {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpegError(j_common_ptr cinfo) {
  auto* failure = reinterpret_cast<JpegFailure*>(cinfo->err);
  cinfo->err->format_message(cinfo, failure->message);
  std::longjmp(failure->jump, 1);
}

} // namespace

std::string encodeJpeg(const Pixmap& pixmap, double quality) {
  jpeg_compress_struct cinfo{};
  JpegFailure failure{};
  cinfo.err = jpeg_std_error(&failure.base);
  failure.base.error_exit = jpegError;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  std::vector<unsigned char> row(static_cast<std::size_t>(pixmap.width) * 3);
  if (setjmp(failure.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    throw Error(std::string("Could not encode the JPEG: ") + failure.message);
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(pixmap.width);
  cinfo.image_height = static_cast<JDIMENSION>(pixmap.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100)), TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    unpremultiplyRow(pixmap.pixels.data() + static_cast<std::size_t>(cinfo.next_scanline) * pixmap.width,
                     pixmap.width, false, row.data());
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

std::string encodeWebp(const Pixmap& pixmap, double quality) {
  if (pixmap.width > kMaxWebpSide || pixmap.height > kMaxWebpSide)
    throw Error("WebP pictures are at most 16383 pixels on a side.");
  std::vector<unsigned char> rgba(pixmap.pixels.size() * 4);
  for (int y = 0; y < pixmap.height; ++y)
    unpremultiplyRow(pixmap.pixels.data() + static_cast<std::size_t>(y) * pixmap.width, pixmap.width, true,
                     rgba.data() + static_cast<std::size_t>(y) * pixmap.width * 4);
  uint8_t* output = nullptr;
  const std::size_t size = WebPEncodeRGBA(rgba.data(), pixmap.width, pixmap.height, pixmap.width * 4,
                                          static_cast<float>(std::clamp(quality, 0.0, 1.0) * 100), &output);
  if (size == 0 || !output) {
    WebPFree(output);
    throw Error("The WebP encoder refused the picture.");
  }
  std::string out(reinterpret_cast<const char*>(output), size);
  WebPFree(output);
  return out;
}

std::string rgbBytes(const Pixmap& pixmap) {
  std::string out(pixmap.pixels.size() * 3, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  for (std::uint32_t p : pixmap.pixels) {
    // Alpha dropped: the colour as drawn (pages are always drawn over a background).
    *dst++ = static_cast<unsigned char>((p >> 16) & 0xff);
    *dst++ = static_cast<unsigned char>((p >> 8) & 0xff);
    *dst++ = static_cast<unsigned char>(p & 0xff);
  }
  return out;
}

std::string setJpegDensity(std::string_view jpeg, int dpi) {
  std::string out(jpeg);
  if (out.size() < 2 || static_cast<unsigned char>(out[0]) != 0xFF ||
      static_cast<unsigned char>(out[1]) != 0xD8)
    return out;
  const int d = std::clamp(dpi, 1, 65535);
  const char hi = static_cast<char>((d >> 8) & 0xff), lo = static_cast<char>(d & 0xff);
  const bool jfif = out.size() >= 18 && static_cast<unsigned char>(out[2]) == 0xFF &&
                    static_cast<unsigned char>(out[3]) == 0xE0 && out.compare(6, 4, "JFIF") == 0;
  if (jfif) {
    out[13] = 1;
    out[14] = hi;
    out[15] = lo;
    out[16] = hi;
    out[17] = lo;
    return out;
  }
  const std::string segment{'\xFF', '\xE0', '\x00', '\x10', 'J', 'F', 'I', 'F',    '\x00',
                            '\x01', '\x01', '\x01', hi,     lo,  hi,  lo,  '\x00', '\x00'};
  out.insert(2, segment);
  return out;
}

} // namespace lumbra
