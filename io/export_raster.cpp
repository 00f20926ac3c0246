/*
 * Turns SVG export documents into pixels and encodes pixels as PNG, palette PNG, JPEG, WebP or raw
 * RGB bytes. scaleUnderLimits picks a scale and pixel size, and sizeWarning words what it did.
 * SvgPicture parses once through librsvg, after the bundled fonts join fontconfig, and draws
 * either into a new premultiplied ARGB Pixmap or onto a caller's cairo context. encodePng,
 * encodeJpeg and encodeWebp read that Pixmap row by row through unpremultiplyRow, while rgbBytes
 * copies colour as stored. setJpegDensity patches the resolution into finished JPEG bytes.
 */
#include "io/export_raster.hpp"

#include "geometry/text_engine.hpp"
#include "io/png_chunks.hpp"
#include "model/error.hpp"
#include "model/number_format.hpp"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <jpeglib.h>
#include <librsvg/rsvg.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace lumbra {

namespace {

// librsvg finds fonts through the process's fontconfig setup; the bundled files join it once per
// folder so that exports draw with the fonts the text engine measured, whatever the machine has.
void registerBundledFonts() {
  // Shared by every call and guarded by the mutex below; keyed by folder, so a different
  // fontDirectory() result registers its files too.
  static std::mutex lock;
  static std::set<std::filesystem::path> registered;
  const std::filesystem::path dir = fontDirectory();
  std::lock_guard guard(lock);
  // The lock is held through the whole loop, so a second thread asking for the same folder returns
  // here instead of adding the files again.
  if (!registered.insert(dir).second) return;
  // With an error code, a missing or unreadable folder yields no entries instead of throwing.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const auto ext = entry.path().extension().string();
    // The extension test is case-sensitive, so ".TTF" files are skipped.
    if (ext == ".ttf" || ext == ".otf")
      FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(entry.path().c_str()));
  }
}

// Frees the GError in every case, so callers can build the message and then throw. The fallback is
// used when there is no error or it carries no text.
std::string takeMessage(GError* error, std::string_view fallback) {
  std::string message = error && error->message ? error->message : std::string(fallback);
  if (error) g_error_free(error);
  return message;
}

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

// Rounds to two decimals before the shortest form, e.g. 1.6384 gives "1.64".
std::string fixed2(double v) {
  std::string s;
  appendShortestNumber(s, std::round(v * 100) / 100);
  return s;
}

} // namespace

// Worked case: 20000 × 10000 units at preferred 1 gives s = min(1, 16384/20000) = 0.8192. The area
// limit sqrt(1e8 / 2e8) ≈ 0.7071 then lowers it, so the result is 14142 × 7071 pixels and reduced
// is true.
ScaledSize scaleUnderLimits(double w, double h, double preferred, double maxSide) {
  // A non-finite or non-positive preference falls back to 1.
  double s = std::isfinite(preferred) && preferred > 0 ? preferred : 1;
  const double longest = std::max(w, h);
  // A zero-sized document skips the side limit.
  if (longest > 0) s = std::min(s, maxSide / longest);
  // The 0.1 floor is applied after both limits, so it wins over them.
  if (w * h > 0) s = std::max(kMinExportScale, std::min(s, std::sqrt(kMaxBitmapPixels / (w * h))));
  ScaledSize out;
  out.scale = s;
  // Clamped to [1, 2e9] before the cast, so the conversion to int stays in range.
  out.width = static_cast<int>(std::max(1.0, std::min(std::round(w * s), 2e9)));
  out.height = static_cast<int>(std::max(1.0, std::min(std::round(h * s), 2e9)));
  // Compared with the preference as passed, not with the fallback of 1.
  out.reduced = s < preferred;
  return out;
}

// Scale 1.5 gives 144 dpi.
int dpiForScale(double scale) { return static_cast<int>(std::lround(96 * scale)); }

// A reduced scale is reported in preference to a large side.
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
  // Owned: released in the destructor.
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
    // The viewport matches the view box size 1:1, which the constructor sets up.
    if (!rsvg_handle_render_document(handle, cr, &viewport, &error))
      throw Error("Could not draw the picture: " + takeMessage(error, "rendering failed"));
  }
};

SvgPicture::SvgPicture(std::string_view svg) : impl_(std::make_unique<Impl>()) {
  // Fonts must be registered before parsing and drawing, or text could fall back to machine fonts.
  registerBundledFonts();
  GError* error = nullptr;
  impl_->handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
  if (!impl_->handle) throw Error("Could not read the drawing: " + takeMessage(error, "unreadable SVG"));
  gboolean hasViewBox = FALSE, hasWidth = FALSE, hasHeight = FALSE;
  RsvgLength width{}, height{};
  RsvgRectangle viewBox{};
  // Only the view box origin and its presence flag are used from this call.
  rsvg_handle_get_intrinsic_dimensions(impl_->handle, &hasWidth, &width, &hasHeight, &height, &hasViewBox,
                                       &viewBox);
  double w = 0, h = 0;
  // The negated comparisons also reject NaN sizes.
  if (!rsvg_handle_get_intrinsic_size_in_pixels(impl_->handle, &w, &h) || !(w > 0) || !(h > 0))
    throw Error("The drawing has no size.");
  // Documents made here have width and height equal to their view box size (1 unit = 1 pixel).
  impl_->viewBox = hasViewBox ? Box{viewBox.x, viewBox.y, w, h} : Box{0, 0, w, h};
}

SvgPicture::~SvgPicture() = default;

Box SvgPicture::viewBox() const { return impl_->viewBox; }

Pixmap SvgPicture::draw(const Box& area, double scale, int width, int height,
                        const std::optional<Rgb>& background) const {
  // The product is taken in double so it cannot overflow int. The cap is four times the area limit
  // that scaleUnderLimits keeps to.
  if (width <= 0 || height <= 0 || static_cast<double>(width) * height > 4 * kMaxBitmapPixels)
    throw Error("Could not allocate a " + std::to_string(width) + " × " + std::to_string(height) +
                " bitmap.");
  Pixmap out;
  out.width = width;
  out.height = height;
  try {
    // Zero-filled, so without a background every pixel starts fully transparent.
    out.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0u);
  } catch (const std::bad_alloc&) {
    // An allocation failure is turned into the same Error as an oversized request.
    throw Error("Could not allocate a " + std::to_string(width) + " × " + std::to_string(height) +
                " bitmap.");
  }
  // Cairo draws straight into out.pixels (stride width × 4 bytes), so the vector must not be
  // resized while the surface lives.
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
  // Makes sure cairo has finished writing the buffer before it is returned.
  cairo_surface_flush(surface.get());
  return out;
}

void SvgPicture::drawOnto(void* cairoContext, const Box& area, double scale) const {
  auto* cr = static_cast<cairo_t*>(cairoContext);
  // The save and restore keep render's scale and translation from staying on the caller's context.
  cairo_save(cr);
  impl_->render(cr, area, scale);
  cairo_restore(cr);
}

// ---- encoders --------------------------------------------------------------------------------

namespace {

// Straight (not premultiplied) RGBA or RGB of one row; one loop per layout, so that the common
// case (opaque pixels, copied) runs without a decision per byte.
template <bool Alpha> void unpremultiplyRowAs(const std::uint32_t* in, int width, unsigned char* out) {
  // Each word is read as A in the top byte, then R, G, B, matching the Pixmap layout.
  for (int x = 0; x < width; ++x) {
    const std::uint32_t p = in[x];
    const unsigned a = p >> 24;
    unsigned r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
    // Fully transparent and fully opaque pixels are copied as stored; only partial alpha is
    // divided.
    if (a != 0 && a != 255) [[unlikely]] {
      // Rounded division: a = 128, r = 64 gives (16320 + 64) / 128 = 128. The min guards a channel
      // stored above its alpha.
      r = std::min((r * 255 + a / 2) / a, 255u);
      g = std::min((g * 255 + a / 2) / a, 255u);
      b = std::min((b * 255 + a / 2) / a, 255u);
    }
    *out++ = static_cast<unsigned char>(r);
    *out++ = static_cast<unsigned char>(g);
    *out++ = static_cast<unsigned char>(b);
    if constexpr (Alpha) *out++ = static_cast<unsigned char>(a);
  }
}

void unpremultiplyRow(const std::uint32_t* in, int width, bool alpha, unsigned char* out) {
  if (alpha)
    unpremultiplyRowAs<true>(in, width, out);
  else
    unpremultiplyRowAs<false>(in, width, out);
}

// True for an empty pixel vector as well.
bool opaque(const Pixmap& p) {
  return std::all_of(p.pixels.begin(), p.pixels.end(), [](std::uint32_t v) { return (v >> 24) == 0xff; });
}

// PNG rows are filtered and deflated in bands, each on its own thread for large pictures: every
// band but the last ends its raw deflate stream on a byte boundary (a sync flush), so the bands
// join into one zlib stream whose checksum is combined from theirs.
struct DeflatedBand {
  std::string bytes;
  // 1 is the Adler-32 value of no data.
  uLong adler = 1;
  // Needed by adler32_combine to join this band's checksum after the previous ones.
  uLong length = 0; // bytes of filtered rows fed in
};

// Diagrams are large flat areas: a fast level with the "sub" and "up" filters compresses them
// nearly as well as the slow default, in a fraction of the time.
constexpr int kPngLevel = 3;

// Window bits of −15 make a raw deflate stream with no zlib header or checksum; encodePng adds
// both once around all bands.
DeflatedBand deflateRows(const Pixmap& p, bool alpha, int top, int bottom, bool last) {
  const std::size_t rowBytes = static_cast<std::size_t>(p.width) * (alpha ? 4 : 3);
  std::vector<unsigned char> previous(rowBytes, 0), current(rowBytes), sub(rowBytes + 1), up(rowBytes + 1);
  const std::size_t bpp = alpha ? 4 : 3;
  const auto row = [&](int y) { return p.pixels.data() + static_cast<std::size_t>(y) * p.width; };
  // A band that starts mid-picture needs the unfiltered row above for its first "up" filter. The
  // first band keeps the zero row, as the format assumes above the top.
  if (top > 0) unpremultiplyRow(row(top - 1), p.width, alpha, previous.data());

  z_stream z{};
  if (deflateInit2(&z, kPngLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw Error("Could not start the PNG encoder.");
  DeflatedBand out;
  std::vector<unsigned char> buffer(1 << 16);
  const auto feed = [&](const unsigned char* data, std::size_t size, int flush) {
    z.next_in = const_cast<unsigned char*>(data);
    z.avail_in = static_cast<uInt>(size);
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      const int status = deflate(&z, flush);
      if (status == Z_STREAM_ERROR) {
        deflateEnd(&z);
        throw Error("Could not encode the PNG.");
      }
      out.bytes.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0 || z.avail_in > 0);
  };
  for (int y = top; y < bottom; ++y) {
    unpremultiplyRow(row(y), p.width, alpha, current.data());
    // The filter with the smaller sum of differences (as signed bytes), as encoders choose it.
    sub[0] = 1; // "sub": minus the pixel to the left
    up[0] = 2;  // "up": minus the pixel above
    // Costs as sums of |difference| read as signed bytes; the first pixel has no left neighbour.
    const auto cost = [](unsigned char d) {
      return static_cast<unsigned>(std::abs(static_cast<signed char>(d)));
    };
    unsigned long subCost = 0, upCost = 0;
    // The first pixel has no left neighbour, so its "sub" bytes are the raw bytes.
    for (std::size_t i = 0; i < bpp; ++i) {
      sub[i + 1] = current[i];
      up[i + 1] = static_cast<unsigned char>(current[i] - previous[i]);
      subCost += cost(sub[i + 1]);
      upCost += cost(up[i + 1]);
    }
    const unsigned char* c = current.data();
    const unsigned char* above = previous.data();
    unsigned char* s = sub.data() + 1;
    unsigned char* u = up.data() + 1;
    for (std::size_t i = bpp; i < rowBytes; ++i) {
      s[i] = static_cast<unsigned char>(c[i] - c[i - bpp]);
      u[i] = static_cast<unsigned char>(c[i] - above[i]);
      subCost += cost(s[i]);
      upCost += cost(u[i]);
    }
    // Ties go to "sub".
    const std::vector<unsigned char>& chosen = upCost < subCost ? up : sub;
    // The checksum covers the filtered bytes with their type byte, the uncompressed data the zlib
    // stream carries.
    out.adler = adler32(out.adler, chosen.data(), static_cast<uInt>(chosen.size()));
    out.length += chosen.size();
    feed(chosen.data(), chosen.size(), Z_NO_FLUSH);
    // This row, still unfiltered, becomes the row above for the next one.
    std::swap(previous, current);
  }
  // The last band finishes the stream with a final block. The others sync-flush to a byte
  // boundary, so the next band's raw data can be appended directly.
  feed(nullptr, 0, last ? Z_FINISH : Z_SYNC_FLUSH);
  deflateEnd(&z);
  return out;
}

} // namespace

std::string encodePng(const Pixmap& pixmap) {
  if (pixmap.width <= 0 || pixmap.height <= 0 ||
      pixmap.pixels.size() !=
          static_cast<std::size_t>(pixmap.width) * static_cast<std::size_t>(pixmap.height))
    throw Error("Could not encode the PNG: the picture has no pixels.");
  // RGBA is chosen as soon as any pixel is not fully opaque.
  const bool alpha = !opaque(pixmap);
  // Two bands on two threads once a picture is large enough for a thread to pay off.
  constexpr double kBandedPixels = 1 << 20;
  // For example, 1024 × 1024 pixels qualifies. A height of at least 2 gives each band at least one
  // row.
  const bool banded = static_cast<double>(pixmap.width) * pixmap.height >= kBandedPixels &&
                      pixmap.height >= 2 && std::thread::hardware_concurrency() > 1;
  std::vector<DeflatedBand> bands;
  if (banded) {
    const int middle = pixmap.height / 2;
    // The top half runs on another thread and the bottom half here. get() rethrows a failure from
    // that thread, and if the bottom half throws, the future's destructor waits for the top half.
    auto first = std::async(std::launch::async, [&] { return deflateRows(pixmap, alpha, 0, middle, false); });
    DeflatedBand second = deflateRows(pixmap, alpha, middle, pixmap.height, true);
    bands.push_back(first.get());
    bands.push_back(std::move(second));
  } else {
    bands.push_back(deflateRows(pixmap, alpha, 0, pixmap.height, true));
  }

  std::string header;
  appendBigEndian32(header, static_cast<std::uint32_t>(pixmap.width));
  appendBigEndian32(header, static_cast<std::uint32_t>(pixmap.height));
  header += '\x08';                  // bit depth
  header += alpha ? '\x06' : '\x02'; // RGBA or RGB
  header.append(3, '\0');            // deflate, adaptive filtering, no interlace
  std::string stream = "\x78\x5e";   // zlib header: deflate, 32 KiB window, a fast level
  uLong adler = 1;
  for (const DeflatedBand& band : bands) {
    stream += band.bytes;
    // Band checksums are joined in row order, each weighted by its uncompressed length.
    adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.length));
  }
  // The zlib trailer: the Adler-32 of all filtered rows, big-endian.
  appendBigEndian32(stream, static_cast<std::uint32_t>(adler));

  std::string out(kPngSignature);
  out += pngChunk("IHDR", header);
  // The stream is split into IDAT chunks of at most 16 MiB. Decoders join consecutive IDAT data,
  // so the split does not change the picture.
  constexpr std::size_t kMaxIdat = 1 << 24;
  for (std::size_t at = 0; at < stream.size(); at += kMaxIdat)
    out += pngChunk("IDAT", std::string_view(stream).substr(at, kMaxIdat));
  out += pngChunk("IEND", "");
  return out;
}

namespace {

// A row of palette indices packed `Depth` bits each from the most significant bits of a byte, as
// the format lays them out.
template <int Depth> void packIndices(const std::uint8_t* in, int width, unsigned char* out) {
  constexpr int perByte = 8 / Depth;
  constexpr unsigned mask = (1u << Depth) - 1;
  const int whole = width / perByte;
  for (int i = 0; i < whole; ++i) {
    unsigned byte = 0;
    for (int k = 0; k < perByte; ++k) byte = (byte << Depth) | (in[i * perByte + k] & mask);
    out[i] = static_cast<unsigned char>(byte);
  }
  if (const int rest = width - whole * perByte; rest > 0) {
    unsigned byte = 0;
    for (int k = 0; k < rest; ++k) byte = (byte << Depth) | (in[whole * perByte + k] & mask);
    out[whole] = static_cast<unsigned char>(byte << (Depth * (perByte - rest)));
  }
}

} // namespace

std::string encodeIndexedPng(int width, int height, std::span<const std::uint8_t> indices,
                             std::span<const Rgba8> palette) {
  if (width <= 0 || height <= 0 ||
      indices.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
    throw Error("Could not encode the PNG: the picture has no pixels.");
  if (palette.empty() || palette.size() > 256)
    throw Error("Could not encode the PNG: the palette needs 1 to 256 colours.");
  std::string header;
  appendBigEndian32(header, static_cast<std::uint32_t>(width));
  appendBigEndian32(header, static_cast<std::uint32_t>(height));
  // The fewest bits per pixel that hold every index: 1, 2, 4 or 8.
  const int depth = palette.size() <= 2 ? 1 : palette.size() <= 4 ? 2 : palette.size() <= 16 ? 4 : 8;
  header += static_cast<char>(depth);
  header += '\x03'; // palette
  header.append(3, '\0');
  std::string colours, alphas;
  std::size_t lastTranslucent = 0;
  for (std::size_t i = 0; i < palette.size(); ++i) {
    colours += static_cast<char>(palette[i].r);
    colours += static_cast<char>(palette[i].g);
    colours += static_cast<char>(palette[i].b);
    alphas += static_cast<char>(palette[i].a);
    // One past the last entry with alpha below 255, so an all-opaque palette leaves no tRNS chunk.
    if (palette[i].a != 255) lastTranslucent = i + 1;
  }
  alphas.resize(lastTranslucent); // entries past the last translucent one are opaque

  // Rows unfiltered (the usual choice for palette pictures), run-length matched: flat colours
  // compress well at a small fraction of the general search's time.
  const int perByte = 8 / depth;
  // Packed bytes rounded up, plus the filter byte. Width 5 at depth 2 gives 2 + 1 = 3.
  const std::size_t rowBytes = (static_cast<std::size_t>(width) + perByte - 1) / perByte + 1;
  // Zero-filled, so each row's filter byte is 0 (none) and the unused low bits of the last byte
  // are zero.
  std::vector<unsigned char> rows(rowBytes * height, 0);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* in = indices.data() + static_cast<std::size_t>(y) * width;
    unsigned char* out = rows.data() + y * rowBytes + 1;
    switch (depth) {
    case 1: packIndices<1>(in, width, out); break;
    case 2: packIndices<2>(in, width, out); break;
    case 4: packIndices<4>(in, width, out); break;
    default: std::copy_n(in, width, out); break;
    }
  }
  z_stream z{};
  // Level 1 with the zlib wrapper (window bits 15) and run-length-only matching.
  if (deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK) throw Error("Could not start the PNG encoder.");
  // Sized by deflateBound so that the single Z_FINISH call below can finish the stream; any other
  // outcome throws.
  std::string stream(deflateBound(&z, static_cast<uLong>(rows.size())), '\0');
  z.next_in = rows.data();
  z.avail_in = static_cast<uInt>(rows.size());
  z.next_out = reinterpret_cast<Bytef*>(stream.data());
  z.avail_out = static_cast<uInt>(stream.size());
  const int status = deflate(&z, Z_FINISH);
  deflateEnd(&z);
  if (status != Z_STREAM_END) throw Error("Could not encode the PNG.");
  stream.resize(z.total_out);

  std::string out(kPngSignature);
  out += pngChunk("IHDR", header);
  out += pngChunk("PLTE", colours);
  if (!alphas.empty()) out += pngChunk("tRNS", alphas);
  out += pngChunk("IDAT", stream);
  out += pngChunk("IEND", "");
  return out;
}

namespace {

// base comes first, so the pointer stored in cinfo.err can be cast back to the whole struct.
struct JpegFailure {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default exit. It formats the message into the struct, then jumps back to the
// setjmp in encodeJpeg, which frees and throws.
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
  // setjmp returns nonzero only when jpegError jumps back here.
  if (setjmp(failure.jump)) {
    jpeg_destroy_compress(&cinfo);
    // The memory destination's buffer is allocated by libjpeg and released with free.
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
  // Quality is clamped to 0–1 and mapped to 0–100, e.g. 0.85 gives 85. TRUE keeps the tables
  // baseline-compatible.
  jpeg_set_quality(&cinfo, static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100)), TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // The alpha byte is dropped and colour unpremultiplied.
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
  // Four straight-alpha bytes per pixel, rows packed with no padding.
  std::vector<unsigned char> rgba(pixmap.pixels.size() * 4);
  for (int y = 0; y < pixmap.height; ++y)
    unpremultiplyRow(pixmap.pixels.data() + static_cast<std::size_t>(y) * pixmap.width, pixmap.width, true,
                     rgba.data() + static_cast<std::size_t>(y) * pixmap.width * 4);
  uint8_t* output = nullptr;
  const std::size_t size = WebPEncodeRGBA(rgba.data(), pixmap.width, pixmap.height, pixmap.width * 4,
                                          static_cast<float>(std::clamp(quality, 0.0, 1.0) * 100), &output);
  // A zero size or no buffer is the encoder's failure signal.
  if (size == 0 || !output) {
    WebPFree(output);
    throw Error("The WebP encoder refused the picture.");
  }
  std::string out(reinterpret_cast<const char*>(output), size);
  WebPFree(output);
  return out;
}

std::string rgbBytes(const Pixmap& pixmap) {
  // Three bytes per pixel; colours are copied without unpremultiplying.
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
  // Anything without the FF D8 start-of-image marker is returned as it came.
  if (out.size() < 2 || static_cast<unsigned char>(out[0]) != 0xFF ||
      static_cast<unsigned char>(out[1]) != 0xD8)
    return out;
  // The density fields are 16 bits, hence the clamp. For example, 300 splits into 0x01 and 0x2C.
  const int d = std::clamp(dpi, 1, 65535);
  const char hi = static_cast<char>((d >> 8) & 0xff), lo = static_cast<char>(d & 0xff);
  // An APP0 marker right after the marker, with "JFIF" after its two length bytes.
  const bool jfif = out.size() >= 18 && static_cast<unsigned char>(out[2]) == 0xFF &&
                    static_cast<unsigned char>(out[3]) == 0xE0 && out.compare(6, 4, "JFIF") == 0;
  if (jfif) {
    // Offsets in the segment: 13 holds the unit, 14–15 the horizontal and 16–17 the vertical
    // density.
    out[13] = 1;
    out[14] = hi;
    out[15] = lo;
    out[16] = hi;
    out[17] = lo;
    return out;
  }
  // Marker, length 16, "JFIF" with its terminator, version 1.1, unit 1, both densities and a
  // zero-sized thumbnail: 18 bytes.
  const std::string segment{'\xFF', '\xE0', '\x00', '\x10', 'J', 'F', 'I', 'F',    '\x00',
                            '\x01', '\x01', '\x01', hi,     lo,  hi,  lo,  '\x00', '\x00'};
  out.insert(2, segment);
  return out;
}

} // namespace lumbra
