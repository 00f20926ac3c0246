/*
 * Turns a diagram's animation into GIF data in three stages: gifTiming picks the loop length and
 * frame count, quantizeFrame reduces each rendered pixmap to a palette of at most 256 colours plus
 * one index per pixel, and GifWriter streams those frames through giflib into an in-memory string.
 * The quantiser uses the frame's exact colours and falls back to a median cut over a
 * 5-bit-per-channel histogram only when there are more than 256. GifWriter needs every frame at
 * the size given to its constructor, writes the screen descriptor and looping extension along with
 * the first frame, and finish must be called to obtain the bytes.
 */
#include "io/export_gif.hpp"

#include "connectors/drawing.hpp"
#include "model/error.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace lumbra {

// Only animated connectors count; each is classed as dotted or other by its effective style, so
// the two flags record which kinds are present.
GifTiming gifTiming(const Diagram& diagram) {
  bool dotted = false, other = false;
  for (const auto& c : diagram.connectors) {
    if (!isAnimated(*c)) continue;
    (effectiveStyle(*c) == StrokeStyle::Dotted ? dotted : other) = true;
  }
  GifTiming t;
  // Chosen from the flags: both kinds give 3 s, only other styles 0.6 s, only dotted 0.5 s, and no
  // animated connector at all 2.4 s.
  t.loopSeconds = dotted && other ? 3 : other ? 0.6 : dotted ? 0.5 : 2.4;
  // Twenty frames per second, matching the default delayMs of 50: 3 s gives 60 frames, 0.6 s gives
  // 12, 0.5 s gives 10 and 2.4 s gives 48; the floor keeps at least one frame.
  t.frames = std::max(1, static_cast<int>(std::lround(t.loopSeconds * 20)));
  return t;
}

// ---- quantiser -------------------------------------------------------------------------------

namespace {

using Color = std::array<std::uint8_t, 3>;

// Unpacks the low 24 bits as 0xRRGGBB; anything above them, such as alpha, is ignored.
Color colorOf(std::uint32_t p) {
  return {static_cast<std::uint8_t>((p >> 16) & 0xff), static_cast<std::uint8_t>((p >> 8) & 0xff),
          static_cast<std::uint8_t>(p & 0xff)};
}

constexpr int kBits = 5;
constexpr int kLevels = 1 << kBits;
// Keeps the top kBits of each channel and packs them as r<<10 | g<<5 | b, a cell in 0..32767; for
// 0xFF8000 that is r 31, g 16, b 0, so cell 31*1024 + 16*32 = 32256. cellIndex must keep the same
// layout.
int binOf(std::uint32_t p) {
  return static_cast<int>(((p >> (16 + 8 - kBits)) & (kLevels - 1)) << (2 * kBits) |
                          ((p >> (8 + 8 - kBits)) & (kLevels - 1)) << kBits |
                          ((p >> (8 - kBits)) & (kLevels - 1)));
}

// Pixel count and channel sums of one histogram cell; the sums let a box's average colour be
// computed later without revisiting pixels.
struct Bin {
  std::uint64_t count = 0, r = 0, g = 0, b = 0;
};

// A box of histogram cells: [lo, hi] per channel, in 5-bit levels.
struct CellBox {
  std::array<int, 3> lo{}, hi{};
  std::uint64_t count = 0;
};

int cellIndex(int r, int g, int b) { return r << (2 * kBits) | g << kBits | b; }

// Recounts the box and tightens lo and hi to the smallest range that still holds every non-empty
// cell inside it, so afterwards the lowest and highest level on each axis hold pixels. A box with
// no pixels gets count 0 and keeps its old bounds.
void shrink(CellBox& box, const std::vector<Bin>& bins) {
  std::array<int, 3> lo{kLevels, kLevels, kLevels}, hi{-1, -1, -1};
  box.count = 0;
  for (int r = box.lo[0]; r <= box.hi[0]; ++r)
    for (int g = box.lo[1]; g <= box.hi[1]; ++g)
      for (int b = box.lo[2]; b <= box.hi[2]; ++b) {
        const Bin& bin = bins[static_cast<std::size_t>(cellIndex(r, g, b))];
        if (bin.count == 0) continue;
        box.count += bin.count;
        const std::array<int, 3> at{r, g, b};
        for (int c = 0; c < 3; ++c) {
          lo[c] = std::min(lo[c], at[c]);
          hi[c] = std::max(hi[c], at[c]);
        }
      }
  if (box.count > 0) box.lo = lo, box.hi = hi;
}

// Splits boxes until there are `colours` of them or none spans more than one level on any axis;
// for a frame without pixels the single box has count 0 and is returned as is.
std::vector<CellBox> medianCut(const std::vector<Bin>& bins, std::size_t colours) {
  CellBox all;
  all.hi = {kLevels - 1, kLevels - 1, kLevels - 1};
  shrink(all, bins);
  std::vector<CellBox> boxes{all};
  while (boxes.size() < colours) {
    // Split the box with the most pixels times its widest extent (ties: the first).
    std::size_t pick = boxes.size();
    double best = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      const auto& b = boxes[i];
      const int extent = std::max({b.hi[0] - b.lo[0], b.hi[1] - b.lo[1], b.hi[2] - b.lo[2]});
      // A box one level wide on every axis cannot be split.
      if (extent == 0) continue;
      // Weighting by extent favours wide boxes; a box with count 0 scores 0 and is never picked,
      // because best starts at 0 and only a larger score wins.
      const double score = static_cast<double>(b.count) * extent;
      if (score > best) best = score, pick = i;
    }
    if (pick == boxes.size()) break; // every box is one cell
    CellBox box = boxes[pick];
    // The widest axis, the lower channel on ties.
    int axis = 0;
    for (int c = 1; c < 3; ++c)
      if (box.hi[c] - box.lo[c] > box.hi[axis] - box.lo[axis]) axis = c;
    // The median level along the axis.
    std::vector<std::uint64_t> perLevel(kLevels, 0);
    for (int r = box.lo[0]; r <= box.hi[0]; ++r)
      for (int g = box.lo[1]; g <= box.hi[1]; ++g)
        for (int b = box.lo[2]; b <= box.hi[2]; ++b) {
          const std::array<int, 3> at{r, g, b};
          perLevel[static_cast<std::size_t>(at[axis])] +=
              bins[static_cast<std::size_t>(cellIndex(r, g, b))].count;
        }
    std::uint64_t seen = 0;
    int cut = box.lo[axis];
    // The scan stops at hi - 1, so high always starts inside the box: with levels 3..5 holding 10,
    // 1 and 1 pixels, level 3 already reaches half of 12, giving low [3,3] and high [4,5].
    for (int level = box.lo[axis]; level < box.hi[axis]; ++level) {
      seen += perLevel[static_cast<std::size_t>(level)];
      cut = level;
      if (seen * 2 >= box.count) break;
    }
    CellBox low = box, high = box;
    low.hi[axis] = cut;
    high.lo[axis] = cut + 1;
    // The shrunk parent has pixels at both its lowest and highest level on the axis, so low keeps
    // pixels; the count check below still guards the high half.
    shrink(low, bins);
    shrink(high, bins);
    boxes[pick] = low;
    if (high.count > 0) boxes.push_back(high);
  }
  return boxes;
}

} // namespace

QuantizedFrame quantizeFrame(const Pixmap& pixmap) {
  QuantizedFrame out;
  out.width = pixmap.width;
  out.height = pixmap.height;
  out.indices.resize(pixmap.pixels.size());

  // Exact colours while there are at most 256 of them.
  std::unordered_map<std::uint32_t, std::uint8_t> exact;
  bool fits = true;
  for (std::uint32_t p : pixmap.pixels) {
    const std::uint32_t rgb = p & 0xffffff;
    if (exact.contains(rgb)) continue;
    if (exact.size() == 256) {
      fits = false;
      break;
    }
    exact.emplace(rgb, static_cast<std::uint8_t>(exact.size()));
  }
  if (fits) {
    // At least one entry, so even an empty frame has a palette to write.
    out.palette.resize(std::max<std::size_t>(1, exact.size()));
    for (const auto& [rgb, index] : exact) out.palette[index] = colorOf(rgb);
    for (std::size_t i = 0; i < pixmap.pixels.size(); ++i)
      out.indices[i] = exact.at(pixmap.pixels[i] & 0xffffff);
    return out;
  }

  // One cell per 5-bit colour, 32768 in all.
  std::vector<Bin> bins(static_cast<std::size_t>(kLevels * kLevels * kLevels));
  for (std::uint32_t p : pixmap.pixels) {
    Bin& bin = bins[static_cast<std::size_t>(binOf(p))];
    ++bin.count;
    bin.r += (p >> 16) & 0xff;
    bin.g += (p >> 8) & 0xff;
    bin.b += p & 0xff;
  }
  for (const CellBox& box : medianCut(bins, 256)) {
    std::uint64_t r = 0, g = 0, b = 0, n = 0;
    for (int rr = box.lo[0]; rr <= box.hi[0]; ++rr)
      for (int gg = box.lo[1]; gg <= box.hi[1]; ++gg)
        for (int bb = box.lo[2]; bb <= box.hi[2]; ++bb) {
          const Bin& bin = bins[static_cast<std::size_t>(cellIndex(rr, gg, bb))];
          r += bin.r, g += bin.g, b += bin.b, n += bin.count;
        }
    // Boxes without pixels add no colour, so the palette can hold fewer entries than there are
    // boxes.
    if (n == 0) continue;
    // Rounded average of every pixel in the box: a red sum of 32 over 3 pixels gives (32 + 1) / 3
    // = 11.
    out.palette.push_back({static_cast<std::uint8_t>((r + n / 2) / n),
                           static_cast<std::uint8_t>((g + n / 2) / n),
                           static_cast<std::uint8_t>((b + n / 2) / n)});
  }
  // Each used cell maps to the palette colour nearest to its own average.
  std::vector<std::int16_t> nearest(bins.size(), -1);
  // Caches the palette index per cell (-1 means not yet found), so each used cell is matched once;
  // every pixel in a cell gets the index chosen from the cell's average, not from its own exact
  // colour. It is only called for cells that hold pixels, so bin.count is never zero here.
  const auto lookup = [&](int cell) {
    std::int16_t& slot = nearest[static_cast<std::size_t>(cell)];
    if (slot >= 0) return static_cast<std::uint8_t>(slot);
    const Bin& bin = bins[static_cast<std::size_t>(cell)];
    const double r = static_cast<double>(bin.r) / bin.count, g = static_cast<double>(bin.g) / bin.count,
                 b = static_cast<double>(bin.b) / bin.count;
    double best = std::numeric_limits<double>::max();
    for (std::size_t i = 0; i < out.palette.size(); ++i) {
      const double dr = out.palette[i][0] - r, dg = out.palette[i][1] - g, db = out.palette[i][2] - b;
      // Squared distance weighted 2, 4 and 3 for red, green and blue; the strict comparison keeps
      // the first of equally near colours.
      const double d = 2 * dr * dr + 4 * dg * dg + 3 * db * db;
      if (d < best) best = d, slot = static_cast<std::int16_t>(i);
    }
    return static_cast<std::uint8_t>(slot);
  };
  for (std::size_t i = 0; i < pixmap.pixels.size(); ++i) out.indices[i] = lookup(binOf(pixmap.pixels[i]));
  return out;
}

// ---- writer ----------------------------------------------------------------------------------

namespace {

// giflib's output callback: UserData is the string handed to EGifOpen, and returning length
// reports every byte as written.
int appendOutput(GifFileType* gif, const GifByteType* data, int length) {
  static_cast<std::string*>(gif->UserData)
      ->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  return length;
}

// A colour map of 2, 4, ... 256 entries (unused entries black).
ColorMapObject* colorMap(const std::vector<std::array<std::uint8_t, 3>>& palette) {
  // Smallest power of two that holds the palette, at least 2: 5 colours give 8 entries, 256 stay
  // 256.
  int size = 2;
  while (size < static_cast<int>(palette.size())) size *= 2;
  ColorMapObject* map = GifMakeMapObject(size, nullptr);
  if (!map) throw Error("Could not allocate canvas for GIF capture.");
  for (std::size_t i = 0; i < palette.size(); ++i)
    map->Colors[i] = {palette[i][0], palette[i][1], palette[i][2]};
  return map;
}

} // namespace

// State behind GifWriter: the fixed frame size, the output collected by appendOutput, the giflib
// handle (null once finished) and the count of frames written, which decides whether a frame is
// the first.
struct GifWriter::Impl {
  int width, height;
  std::string bytes;
  GifFileType* gif = nullptr;
  int frames = 0;

  // Turns a giflib error code into an Error, with a generic message when giflib has no text for
  // the code.
  [[noreturn]] void fail(int code) const {
    const char* message = GifErrorString(code);
    throw Error(std::string("GIF capture failed: ") + (message ? message : "encoder error"));
  }
};

GifWriter::GifWriter(int width, int height) : impl_(std::make_unique<Impl>()) {
  impl_->width = width;
  impl_->height = height;
  int error = 0;
  // The output string is the callback's user data, so it must outlive the handle; both live in the
  // same Impl.
  impl_->gif = EGifOpen(&impl_->bytes, appendOutput, &error);
  if (!impl_->gif) impl_->fail(error);
  // Selects GIF89a, which the graphics control and application extensions written per frame
  // require.
  EGifSetGifVersion(impl_->gif, true);
}

GifWriter::~GifWriter() {
  // Closes a writer that was never finished, discarding its output; finish nulls the handle so it
  // is not closed twice.
  if (impl_->gif) EGifCloseFile(impl_->gif, nullptr);
}

void GifWriter::addFrame(const QuantizedFrame& frame, int delayMs) {
  GifFileType* gif = impl_->gif;
  if (!gif) throw Error("GIF capture failed: the file is already finished");
  if (frame.width != impl_->width || frame.height != impl_->height)
    throw Error("GIF capture failed: frames differ in size");
  // The map is freed when addFrame returns or throws.
  std::unique_ptr<ColorMapObject, decltype(&GifFreeMapObject)> map(colorMap(frame.palette), GifFreeMapObject);
  // The first frame sets up the logical screen, with its palette as the global colour table and
  // background index 0, and the looping extension, which has to come before the first image.
  if (impl_->frames == 0) {
    if (EGifPutScreenDesc(gif, impl_->width, impl_->height, 8, 0, map.get()) == GIF_ERROR)
      impl_->fail(gif->Error);
    // Loop forever: NETSCAPE2.0, sub-block 1, repeat count 0.
    const GifByteType app[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    const GifByteType loop[] = {1, 0, 0};
    if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(gif, sizeof app, app) == GIF_ERROR ||
        EGifPutExtensionBlock(gif, sizeof loop, loop) == GIF_ERROR ||
        EGifPutExtensionTrailer(gif) == GIF_ERROR)
      impl_->fail(gif->Error);
  }
  // Each frame is left in place under the next (no disposal) and has no transparent index.
  GraphicsControlBlock control{};
  control.DisposalMode = DISPOSE_DO_NOT;
  // GIF delays are in hundredths of a second, rounded to nearest: 50 ms gives 5, 44 ms gives 4,
  // and negative delays clamp to 0.
  control.DelayTime = std::max(0, (delayMs + 5) / 10);
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType extension[4];
  EGifGCBToExtension(&control, extension);
  if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_ERROR) impl_->fail(gif->Error);
  // Only later frames carry a local colour table; the first uses the global one written with the
  // screen descriptor.
  if (EGifPutImageDesc(gif, 0, 0, impl_->width, impl_->height, false,
                       impl_->frames == 0 ? nullptr : map.get()) == GIF_ERROR)
    impl_->fail(gif->Error);
  // Rows come from the row-major indices, which must hold width × height entries; copying into a
  // mutable buffer gives EGifPutLine the non-const pointer it takes.
  std::vector<GifByteType> row(static_cast<std::size_t>(impl_->width));
  for (int y = 0; y < impl_->height; ++y) {
    std::memcpy(row.data(), frame.indices.data() + static_cast<std::size_t>(y) * impl_->width, row.size());
    if (EGifPutLine(gif, row.data(), impl_->width) == GIF_ERROR) impl_->fail(gif->Error);
  }
  ++impl_->frames;
}

// Closing writes the GIF trailer; the handle is nulled even when closing fails, so neither
// addFrame nor the destructor uses it again, and later calls go straight to returning the bytes.
std::string GifWriter::finish() {
  if (impl_->gif) {
    int error = 0;
    if (EGifCloseFile(impl_->gif, &error) == GIF_ERROR) {
      impl_->gif = nullptr;
      impl_->fail(error);
    }
    impl_->gif = nullptr;
  }
  return std::move(impl_->bytes);
}

} // namespace lumbra
