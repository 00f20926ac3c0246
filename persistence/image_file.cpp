/*
 * Turns an incoming picture file into a data URL that fits the embedding budget, together with its
 * pixel size. prepareImageFile sorts the file into SVG, GIF or a raster it can decode (PNG, WebP,
 * JPEG). SVG, GIF and undecodable files are embedded unchanged if small enough, with a size read
 * from their headers. Decoded bitmaps that are already small are embedded unchanged; larger ones
 * are scaled and re-encoded as JPEG or WebP until one attempt fits. The libjpeg, libpng, giflib
 * and libwebp calls are wrapped here so callers only see Bitmap values and strings.
 */
#include "persistence/image_file.hpp"

#include "model/ascii_text.hpp"
#include "model/assets.hpp"
#include "model/error.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/encode.h>

namespace lumbra {

namespace {

// Decoding stops above this many pixels: such a file is treated as one that cannot be decoded
// (kept as it is when it is small enough) instead of allocating gigabytes.
constexpr std::uint64_t maxDecodedPixels = 64ull * 1024 * 1024;

// Both sides must be non-zero. The product is taken in 64 bits so it cannot wrap: 8192 x 8192 is
// exactly the limit and passes, while 8193 x 8192 is refused.
bool acceptableSize(std::uint64_t w, std::uint64_t h) { return w > 0 && h > 0 && w * h <= maxDecodedPixels; }

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool isPng(std::string_view b) { return startsWith(b, "\x89PNG\r\n\x1a\n"); }
bool isJpegBytes(std::string_view b) { return startsWith(b, "\xff\xd8\xff"); }
bool isGifBytes(std::string_view b) { return startsWith(b, "GIF87a") || startsWith(b, "GIF89a"); }
// A RIFF container whose form type at bytes 8 to 11 is WEBP; the length check keeps the substr in
// range.
bool isWebpBytes(std::string_view b) {
  return b.size() >= 12 && startsWith(b, "RIFF") && b.substr(8, 4) == "WEBP";
}

// Any one of three signs is enough: the declared MIME type, a .svg name (case-insensitive), or
// "<svg" within the first 1024 bytes after lowercasing.
bool isSvg(const ImageFile& f) {
  if (asciiLower(f.type) == "image/svg+xml") return true;
  const std::string name = asciiLower(f.name);
  if (name.size() >= 4 && name.substr(name.size() - 4) == ".svg") return true;
  const std::string head = asciiLower(std::string(f.bytes.substr(0, 1024)));
  return head.find("<svg") != std::string::npos;
}

// libjpeg reports errors through a callback that must not return; the decoding and encoding
// frames below hold only plain C data so that the jump back skips no destructor.
struct JpegError {
  // Must stay the first member: jpegFail casts the libjpeg error pointer back to the whole
  // JpegError to reach the jump buffer.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// Installed as error_exit, so any libjpeg error unwinds to the setjmp in the function that started
// the decode or encode.
[[noreturn]] void jpegFail(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}
// Installed as output_message so libjpeg prints no warnings.
void jpegQuiet(j_common_ptr) {}

// Returns a malloc'd, tightly packed RGBA buffer that the caller frees, or nullptr when the header
// is refused or any libjpeg error occurs.
unsigned char* decodeJpegPixels(const unsigned char* data, unsigned long size, int* width, int* height) {
  jpeg_decompress_struct info;
  JpegError error;
  // volatile so the value stored after the malloc is still seen in the setjmp branch after a
  // longjmp.
  unsigned char* volatile pixels = nullptr;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpegFail;
  error.manager.output_message = jpegQuiet;
  // Reached a second time only through jpegFail; it releases the decoder and any pixel buffer that
  // was already allocated.
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&info);
    std::free(pixels);
    return nullptr;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, size);
  jpeg_read_header(&info, TRUE);
  // The size is checked from the header alone, before decompression starts or memory is allocated.
  if (!acceptableSize(info.image_width, info.image_height)) {
    jpeg_destroy_decompress(&info);
    return nullptr;
  }
  // Asks for four bytes per pixel directly, which matches the stride below and the Bitmap layout.
  info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  const std::size_t stride = std::size_t(info.output_width) * 4;
  pixels = static_cast<unsigned char*>(std::malloc(stride * info.output_height));
  if (pixels == nullptr) {
    jpeg_destroy_decompress(&info);
    return nullptr;
  }
  // One scanline per call, each written at its row offset in the packed buffer.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = pixels + stride * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  *width = static_cast<int>(info.output_width);
  *height = static_cast<int>(info.output_height);
  jpeg_destroy_decompress(&info);
  return pixels;
}

// Compresses packed 8-bit RGB rows. Returns a malloc'd buffer that the caller frees and sets
// *size; returns nullptr on a libjpeg error.
unsigned char* encodeJpegBytes(const unsigned char* rgb, int width, int height, int quality,
                               unsigned long* size) {
  jpeg_compress_struct info;
  JpegError error;
  unsigned char* volatile out = nullptr;
  unsigned long outSize = 0;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpegFail;
  error.manager.output_message = jpegQuiet;
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_compress(&info);
    std::free(out);
    return nullptr;
  }
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  // libjpeg allocates and grows buffer itself; outSize holds the final length only after
  // jpeg_finish_compress.
  jpeg_mem_dest(&info, &buffer, &outSize);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  const std::size_t stride = std::size_t(width) * 3;
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<unsigned char*>(rgb) + stride * info.next_scanline;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  // Assigned only after finishing, so the setjmp branch frees nothing unless this point was
  // reached.
  out = buffer;
  jpeg_destroy_compress(&info);
  *size = outSize;
  return out;
}

// Uses libpng's simplified API. The struct must be zeroed and carry PNG_IMAGE_VERSION before
// begin_read.
std::optional<Bitmap> decodePng(std::string_view bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return std::nullopt;
  if (!acceptableSize(image.width, image.height)) {
    png_image_free(&image);
    return std::nullopt;
  }
  // Setting the format before PNG_IMAGE_SIZE makes the buffer width x height x 4 bytes; a row
  // stride of 0 in finish_read means packed rows.
  image.format = PNG_FORMAT_RGBA;
  Bitmap b{static_cast<int>(image.width), static_cast<int>(image.height), {}};
  b.rgba.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, b.rgba.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return std::nullopt;
  }
  return b;
}

// The header is read first, so an oversized or broken file is rejected before any pixels are
// allocated. The decoded buffer is copied into the Bitmap and then handed back to libwebp.
std::optional<Bitmap> decodeWebp(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  int w = 0, h = 0;
  if (WebPGetInfo(data, bytes.size(), &w, &h) == 0 || !acceptableSize(w, h)) return std::nullopt;
  std::uint8_t* pixels = WebPDecodeRGBA(data, bytes.size(), &w, &h);
  if (pixels == nullptr) return std::nullopt;
  Bitmap b{w, h, std::vector<std::uint8_t>(pixels, pixels + std::size_t(w) * h * 4)};
  WebPFree(pixels);
  return b;
}

// A read cursor over in-memory bytes for giflib's input callback, which receives it through
// UserData.
struct MemoryReader {
  std::string_view bytes;
  std::size_t offset = 0;
};

int readGifBytes(GifFileType* gif, GifByteType* out, int count) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  // Clamped to what remains, so reads at the end return fewer bytes (0 at the very end) instead of
  // going past the buffer.
  const std::size_t n =
      std::min<std::size_t>(static_cast<std::size_t>(count), reader->bytes.size() - reader->offset);
  std::memcpy(out, reader->bytes.data() + reader->offset, n);
  reader->offset += n;
  return static_cast<int>(n);
}

// Only the logical screen size is read from the header; no frame is decoded. A zero or negative
// size is treated as unknown.
std::optional<std::pair<int, int>> gifSize(std::string_view bytes) {
  MemoryReader reader{bytes, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, readGifBytes, &error);
  if (gif == nullptr) return std::nullopt;
  std::pair<int, int> size{gif->SWidth, gif->SHeight};
  DGifCloseFile(gif, &error);
  if (size.first <= 0 || size.second <= 0) return std::nullopt;
  return size;
}

std::optional<double> svgLength(const std::string& tag, const std::string& name) {
  // name="123.4" or name="123px"; other units and percentages are not natural sizes.
  const std::string key = " " + name + "=";
  // The key begins with a space, so "stroke-width=" does not match " width=". Example:
  // width="123px" gives 123, while "50%" or "2em" leave characters after the number and give
  // nullopt.
  auto at = tag.find(key);
  if (at == std::string::npos) return std::nullopt;
  at += key.size();
  if (at >= tag.size() || (tag[at] != '"' && tag[at] != '\'')) return std::nullopt;
  const char quote = tag[at];
  const auto end = tag.find(quote, at + 1);
  if (end == std::string::npos) return std::nullopt;
  std::string text = tag.substr(at + 1, end - at - 1);
  // The size > 2 test keeps a bare "px" unchanged, so it then fails the number parse.
  if (text.size() > 2 && text.substr(text.size() - 2) == "px") text.resize(text.size() - 2);
  char* rest = nullptr;
  const double v = std::strtod(text.c_str(), &rest);
  if (rest == text.c_str() || *rest != '\0' || !std::isfinite(v) || v <= 0) return std::nullopt;
  return v;
}

std::optional<std::pair<int, int>> svgSize(std::string_view bytes) {
  // Only the first 64 KiB are searched, and only the first <svg tag up to its first '>' is used.
  std::string text(bytes.substr(0, 64 * 1024));
  const auto start = text.find("<svg");
  if (start == std::string::npos) return std::nullopt;
  const auto close = text.find('>', start);
  std::string tag = text.substr(start, close == std::string::npos ? std::string::npos : close - start);
  // Newlines, tabs and carriage returns become spaces so that attributes starting on a new line
  // still match the space-led keys.
  for (auto& c : tag)
    if (c == '\n' || c == '\t' || c == '\r') c = ' ';
  const auto width = svgLength(tag, "width");
  const auto height = svgLength(tag, "height");
  std::optional<std::pair<double, double>> box;
  if (auto at = tag.find(" viewBox="); at != std::string::npos && at + 10 < tag.size()) {
    // " viewBox=" is nine characters, so this is the opening quote. The same character must close
    // the value. The four numbers may be separated by spaces or commas, and only the width and
    // height are kept.
    const char quote = tag[at + 9];
    const auto end = tag.find(quote, at + 10);
    double x = 0, y = 0, w = 0, h = 0;
    if (end != std::string::npos &&
        std::sscanf(tag.substr(at + 10, end - at - 10).c_str(), "%lf%*[ ,]%lf%*[ ,]%lf%*[ ,]%lf", &x, &y, &w,
                    &h) == 4 &&
        w > 0 && h > 0)
      box = std::pair{w, h};
  }
  double w = 0, h = 0;
  // Explicit width and height win. With just one of them, the other follows from the viewBox
  // ratio: width 200 and viewBox "0 0 100 50" give 200 x 100. With neither, the viewBox size
  // itself is used.
  if (width && height) {
    w = *width;
    h = *height;
  } else if (width && box) {
    w = *width;
    h = *width * box->second / box->first;
  } else if (height && box) {
    h = *height;
    w = *height * box->first / box->second;
  } else if (box) {
    w = box->first;
    h = box->second;
  } else {
    return std::nullopt;
  }
  // The sizes come from the file: kept within what an int holds before they are converted.
  if (!std::isfinite(w) || !std::isfinite(h)) return std::nullopt;
  // Each side is clamped to 1 to 1e9 before rounding, so the int conversion cannot overflow.
  const auto side = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 1.0, 1e9))); };
  return std::pair{side(w), side(h)};
}

std::string dataUrl(std::string_view mime, std::string_view bytes) {
  return "data:" + std::string(mime) + ";base64," + encodeBase64(bytes);
}

// Predicts dataUrl's length without building it: 5 for "data:", 8 for ";base64,", and 4 characters
// per started group of 3 bytes. For "image/jpeg" and 1000 bytes this is 5 + 10 + 8 + 1336 = 1359.
std::size_t dataUrlLength(std::string_view mime, std::size_t bytes) {
  return 5 + mime.size() + 8 + (bytes + 2) / 3 * 4;
}

// Checks a 64 x 64 scaled copy, so transparency is judged after averaging: a few transparent
// pixels in a large image can average above 249 and go unnoticed.
bool hasTransparency(const Bitmap& b) {
  const Bitmap thumb = scaleBitmap(b, 64, 64);
  for (std::size_t i = 3; i < thumb.rgba.size(); i += 4)
    if (thumb.rgba[i] < 250) return true;
  return false;
}

// For example, 21,000,000 bytes gives "20.0".
std::string formatMiB(std::size_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", double(bytes) / (1024.0 * 1024.0));
  return text;
}

} // namespace

// GIF and SVG are never decoded here and give nullopt like any other unknown format.
std::optional<Bitmap> decodeBitmap(std::string_view bytes) {
  if (isPng(bytes)) return decodePng(bytes);
  if (isWebpBytes(bytes)) return decodeWebp(bytes);
  if (isJpegBytes(bytes)) {
    int w = 0, h = 0;
    unsigned char* pixels = decodeJpegPixels(reinterpret_cast<const unsigned char*>(bytes.data()),
                                             static_cast<unsigned long>(bytes.size()), &w, &h);
    if (pixels == nullptr) return std::nullopt;
    Bitmap b{w, h, std::vector<std::uint8_t>(pixels, pixels + std::size_t(w) * h * 4)};
    std::free(pixels);
    return b;
  }
  return std::nullopt;
}

// Returns a copy when the size is unchanged. It averages boxes only when neither side grows; if
// either side grows, both sides are sampled bilinearly.
Bitmap scaleBitmap(const Bitmap& src, int width, int height) {
  width = std::max(1, width);
  height = std::max(1, height);
  if (width == src.width && height == src.height) return src;
  Bitmap out{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
  if (width <= src.width && height <= src.height) {
    // Shrinking: each target pixel averages the source pixels it covers.
    std::vector<int> x0(width), x1(width);
    // Source column ranges are split by integer division, and each range is at least one column.
    // For 10 columns shrunk to 4, the ranges start at 0, 2, 5, 7 and end at 2, 5, 7, 10.
    for (int x = 0; x < width; ++x) {
      x0[x] = static_cast<int>(std::int64_t(x) * src.width / width);
      x1[x] = std::max(x0[x] + 1, static_cast<int>(std::int64_t(x + 1) * src.width / width));
    }
    for (int y = 0; y < height; ++y) {
      const int y0 = static_cast<int>(std::int64_t(y) * src.height / height);
      const int y1 = std::max(y0 + 1, static_cast<int>(std::int64_t(y + 1) * src.height / height));
      for (int x = 0; x < width; ++x) {
        std::uint32_t sum[4] = {0, 0, 0, 0};
        for (int sy = y0; sy < y1; ++sy) {
          const std::uint8_t* p = &src.rgba[(std::size_t(sy) * src.width + x0[x]) * 4];
          for (int sx = x0[x]; sx < x1[x]; ++sx, p += 4) {
            sum[0] += p[0];
            sum[1] += p[1];
            sum[2] += p[2];
            sum[3] += p[3];
          }
        }
        const std::uint32_t n = std::uint32_t(y1 - y0) * std::uint32_t(x1[x] - x0[x]);
        std::uint8_t* q = &out.rgba[(std::size_t(y) * width + x) * 4];
        // Adding n / 2 before dividing rounds the average to the nearest value instead of
        // truncating it.
        for (int c = 0; c < 4; ++c) q[c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
      }
    }
    return out;
  }
  // Growing (either side): bilinear sampling at pixel centres.
  for (int y = 0; y < height; ++y) {
    // Maps the target pixel centre to source coordinates and clamps them to the edge. Doubling 2
    // rows to 4 gives -0.25 (clamped to 0), then 0.25, 0.75 and 1.25 (clamped to 1).
    const double sy = std::clamp((y + 0.5) * src.height / height - 0.5, 0.0, double(src.height - 1));
    const int ya = static_cast<int>(sy), yb = std::min(ya + 1, src.height - 1);
    const double fy = sy - ya;
    for (int x = 0; x < width; ++x) {
      const double sx = std::clamp((x + 0.5) * src.width / width - 0.5, 0.0, double(src.width - 1));
      const int xa = static_cast<int>(sx), xb = std::min(xa + 1, src.width - 1);
      const double fx = sx - xa;
      const auto at = [&](int px, int py, int c) {
        return double(src.rgba[(std::size_t(py) * src.width + px) * 4 + c]);
      };
      for (int c = 0; c < 4; ++c) {
        const double top = at(xa, ya, c) * (1 - fx) + at(xb, ya, c) * fx;
        const double bottom = at(xa, yb, c) * (1 - fx) + at(xb, yb, c) * fx;
        out.rgba[(std::size_t(y) * width + x) * 4 + c] =
            static_cast<std::uint8_t>(std::lround(top * (1 - fy) + bottom * fy));
      }
    }
  }
  return out;
}

std::string encodeJpeg(const Bitmap& b, double quality) {
  // Transparent parts are composited onto black, as a canvas does for JPEG.
  std::vector<unsigned char> rgb(std::size_t(b.width) * b.height * 3);
  // Each colour channel becomes channel x alpha / 255, rounded to nearest; alpha itself is
  // dropped.
  for (std::size_t i = 0, j = 0; i < b.rgba.size(); i += 4, j += 3) {
    const unsigned a = b.rgba[i + 3];
    rgb[j] = static_cast<unsigned char>((b.rgba[i] * a + 127) / 255);
    rgb[j + 1] = static_cast<unsigned char>((b.rgba[i + 1] * a + 127) / 255);
    rgb[j + 2] = static_cast<unsigned char>((b.rgba[i + 2] * a + 127) / 255);
  }
  unsigned long size = 0;
  // Quality 0.82 becomes libjpeg quality 82; values outside 0 to 1 are clamped to 1 to 100.
  const int q = std::clamp(static_cast<int>(std::lround(quality * 100)), 1, 100);
  unsigned char* bytes = encodeJpegBytes(rgb.data(), b.width, b.height, q, &size);
  if (bytes == nullptr) throw Error("JPEG encoding failed");
  std::string out(reinterpret_cast<const char*>(bytes), size);
  std::free(bytes);
  return out;
}

// Rows are packed, so the stride is width x 4. Encoding failure throws Error instead of returning
// empty bytes.
std::string encodeWebp(const Bitmap& b, double quality) {
  std::uint8_t* bytes = nullptr;
  const std::size_t size = WebPEncodeRGBA(b.rgba.data(), b.width, b.height, b.width * 4,
                                          static_cast<float>(quality * 100), &bytes);
  if (size == 0 || bytes == nullptr) throw Error("WebP encoding failed");
  std::string out(reinterpret_cast<const char*>(bytes), size);
  WebPFree(bytes);
  return out;
}

std::string encodePng(const Bitmap& b) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(b.width);
  image.height = static_cast<png_uint_32>(b.height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // Two passes: the first call with a null buffer only reports the needed size, and the second
  // writes into a string of that size.
  if (png_image_write_to_memory(&image, nullptr, &size, 0, b.rgba.data(), 0, nullptr) == 0)
    throw Error("PNG encoding failed");
  std::string out(size, '\0');
  if (png_image_write_to_memory(&image, out.data(), &size, 0, b.rgba.data(), 0, nullptr) == 0)
    throw Error("PNG encoding failed");
  out.resize(size);
  return out;
}

// Throws before doing any work when the file exceeds maxImageFileBytes.
PreparedImage prepareImageFile(const ImageFile& file) {
  const std::size_t size = file.bytes.size();
  if (size > maxImageFileBytes) throw Error("image too large (" + formatMiB(size) + " MiB > 20 MiB)");

  const bool svg = isSvg(file);
  // SVG detection comes first, so an SVG declared as image/gif is still treated as SVG.
  const bool gif = !svg && (asciiLower(file.type) == "image/gif" || isGifBytes(file.bytes));
  std::optional<Bitmap> bitmap = svg || gif ? std::nullopt : decodeBitmap(file.bytes);
  std::string type = file.type;
  // A declared type is kept as given; it is inferred from the content only when empty, and stays
  // empty if nothing matches.
  if (type.empty()) {
    if (svg)
      type = "image/svg+xml";
    else if (gif)
      type = "image/gif";
    else if (isPng(file.bytes))
      type = "image/png";
    else if (isJpegBytes(file.bytes))
      type = "image/jpeg";
    else if (isWebpBytes(file.bytes))
      type = "image/webp";
  }

  // size x 4 / 3 approximates the base64 length, without the prefix.
  if (!bitmap) {
    // Never re-encoded: embedded as it is when it fits.
    if (size * 4 / 3 > embedBudgetChars)
      throw Error((type.empty() ? std::string("image") : type) +
                  " cannot be embedded within the size budget without re-encoding");
    // A file with no readable natural size is given 320 x 240.
    auto natural = svg ? svgSize(file.bytes) : gif ? gifSize(file.bytes) : std::nullopt;
    const auto [w, h] = natural.value_or(std::pair{320, 240});
    return PreparedImage{dataUrl(type.empty() ? "application/octet-stream" : type, file.bytes), w, h};
  }
  const int width = bitmap->width, height = bitmap->height;
  // Small files within the side limit keep their original bytes and declared type.
  if (size <= maxUnchangedBytes && width <= maxUnchangedSide && height <= maxUnchangedSide)
    return PreparedImage{dataUrl(type, file.bytes), width, height};

  // JPEG sources stay JPEG. Other sources switch to WebP only when hasTransparency finds alpha,
  // because JPEG would turn transparent parts black.
  const bool jpegSource = asciiLower(type) == "image/jpeg" || isJpegBytes(file.bytes);
  const bool webp = !jpegSource && hasTransparency(*bitmap);
  const std::string mime = webp ? "image/webp" : "image/jpeg";
  // The first attempt fits the longer side into maxUnchangedSide, and each later one shrinks it by
  // a further 0.7. For 8000 x 6000 that gives 4096 x 3072, then 2867 x 2150. With four sizes and
  // three qualities, at most 12 encodes are tried before giving up.
  double scale = std::min(1.0, double(maxUnchangedSide) / std::max(width, height));
  for (int attempt = 0; attempt < 4; ++attempt, scale *= 0.7) {
    const int w = std::max(1, static_cast<int>(std::lround(width * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(height * scale)));
    const Bitmap scaled = scaleBitmap(*bitmap, w, h);
    for (double quality : {0.82, 0.7, 0.58}) {
      const std::string bytes = webp ? encodeWebp(scaled, quality) : encodeJpeg(scaled, quality);
      if (dataUrlLength(mime, bytes.size()) <= embedBudgetChars)
        return PreparedImage{dataUrl(mime, bytes), w, h};
    }
  }
  throw Error("image could not be compressed under the embed budget");
}

} // namespace lumbra
