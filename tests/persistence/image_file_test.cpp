/*
 * Checks how prepareImageFile turns raw image bytes into a data URL with pixel dimensions. Large
 * or over-wide opaque pictures are expected to come back as JPEG, transparent ones as WebP, and
 * small raster files unchanged. SVG, GIF and undecodable bytes are expected to pass through
 * untouched, with a parsed or default size, and oversized inputs must fail with exact messages.
 * The helpers build synthetic bitmaps in memory, encode them, and decode the result back so the
 * output's real size and pixels can be compared.
 */
#include "persistence/image_file.hpp"

#include "model/assets.hpp"
#include "model/error.hpp"

#include <gtest/gtest.h>

#include <random>

namespace lumbra {
namespace {

// A photograph-like opaque picture: smooth gradients with fine grain.
Bitmap photo(int width, int height, int grain) {
  // Pixels are stored as 4 bytes each (RGBA), row-major, and the buffer length is computed in
  // size_t.
  Bitmap b{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
  // A fixed seed gives the same noise on every run, so the encoded byte sizes the tests assert on
  // stay stable.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> noise(-grain, grain);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &b.rgba[(std::size_t(y) * width + x) * 4];
      // Red ramps with x and green with y, while blue stays around 128. Each gets independent
      // noise in [-grain, grain], clamped to 0..255, so a higher grain makes the picture harder to
      // compress.
      p[0] = static_cast<std::uint8_t>(std::clamp(x * 255 / width + noise(random), 0, 255));
      p[1] = static_cast<std::uint8_t>(std::clamp(y * 255 / height + noise(random), 0, 255));
      p[2] = static_cast<std::uint8_t>(std::clamp(128 + noise(random), 0, 255));
      // Alpha is 255 for every pixel, so the picture counts as opaque until withHole clears part
      // of it.
      p[3] = 255;
    }
  return b;
}

// Sets alpha to 0 in the top-left quarter, that is every pixel with x < width/2 and y < height/2.
// This quarter includes pixel (0,0), which TransparentPictureBecomesWebp reads back.
Bitmap withHole(Bitmap b) {
  for (int y = 0; y < b.height / 2; ++y)
    for (int x = 0; x < b.width / 2; ++x) b.rgba[(std::size_t(y) * b.width + x) * 4 + 3] = 0;
  return b;
}

// Returns the message of an Error thrown by prepareImageFile, or an empty string when it succeeds.
// Other exception types are not caught here.
std::string errorOf(const ImageFile& file) {
  try {
    (void)prepareImageFile(file);
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

// Uses EXPECT rather than ASSERT so the calling test goes on, and falls back to an empty Bitmap
// when the bytes do not decode, so the size comparisons fail instead of the test stopping.
Bitmap decodeUrl(const std::string& url) {
  auto decoded = decodeDataUrl(url);
  EXPECT_TRUE(decoded);
  auto bitmap = decodeBitmap(decoded->bytes);
  EXPECT_TRUE(bitmap);
  return bitmap.value_or(Bitmap{});
}

TEST(PrepareImageFile, LargePhotoBecomesAJpegWithinTheBudget) {
  const std::string bytes = encodeJpeg(photo(5000, 3000, 24), 0.9);
  ASSERT_GT(bytes.size(), 5'000'000u); // about 6 MB: too large to keep as it is
  ASSERT_LT(bytes.size(), 7'000'000u);
  // The height bound 2458 follows from one scale for both sides: 3000 × 4096 / 5000 = 2457.6,
  // rounded up.
  const PreparedImage out = prepareImageFile(ImageFile{"photo.jpg", "image/jpeg", bytes});
  EXPECT_EQ(out.dataUrl.rfind("data:image/jpeg;base64,", 0), 0u);
  EXPECT_LE(out.dataUrl.size(), 8'000'000u);
  EXPECT_LE(out.width, 4096);
  EXPECT_LE(out.height, 2458);
  EXPECT_NEAR(out.height, out.width * 3000.0 / 5000.0, 1); // both sides from one scale
  const Bitmap decoded = decodeUrl(out.dataUrl);
  EXPECT_EQ(decoded.width, out.width);
  EXPECT_EQ(decoded.height, out.height);
}

// A 4200 × 300 source scaled to a 4096 long side gives 300 × 4096 / 4200 ≈ 292.57, which the test
// expects as 293.
TEST(PrepareImageFile, OpaquePictureWithALongSideBecomesAJpegAt4096) {
  // Small in bytes but wider than 4096 pixels; it fits at the first scale and quality.
  const std::string bytes = encodePng(photo(4200, 300, 1));
  const PreparedImage out = prepareImageFile(ImageFile{"wide.png", "image/png", bytes});
  EXPECT_EQ(out.dataUrl.rfind("data:image/jpeg;base64,", 0), 0u);
  EXPECT_EQ(out.width, 4096);
  EXPECT_EQ(out.height, 293);
}

TEST(PrepareImageFile, TransparentPictureBecomesWebp) {
  // A 4200 × 400 source scaled to 4096 gives 400 × 4096 / 4200 ≈ 390.1, which the test expects as
  // 390.
  const std::string bytes = encodePng(withHole(photo(4200, 400, 2)));
  const PreparedImage out = prepareImageFile(ImageFile{"cutout.png", "image/png", bytes});
  EXPECT_EQ(out.dataUrl.rfind("data:image/webp;base64,", 0), 0u);
  EXPECT_EQ(out.width, 4096);
  EXPECT_EQ(out.height, 390);
  const Bitmap decoded = decodeUrl(out.dataUrl);
  // Index 3 is the alpha byte of pixel (0,0), which lies inside the cleared quarter.
  EXPECT_LT(decoded.rgba[3], 250); // the hole survived
}

TEST(PrepareImageFile, SmallBitmapsAreKeptAsTheyAre) {
  const std::string bytes = encodePng(withHole(photo(300, 200, 3)));
  // The MIME type is empty, yet the expected URL names image/png, and the bytes are expected to be
  // kept exactly as given.
  const PreparedImage out = prepareImageFile(ImageFile{"small.png", "", bytes});
  EXPECT_EQ(out.dataUrl, "data:image/png;base64," + encodeBase64(bytes));
  EXPECT_EQ(out.width, 300);
  EXPECT_EQ(out.height, 200);
  const std::string webp = encodeWebp(photo(64, 32, 3), 0.8);
  EXPECT_EQ(prepareImageFile(ImageFile{"a.webp", "image/webp", webp}).width, 64);
}

// In each case the output bytes must equal the input bytes. The size comes from the SVG
// width/height attributes (in either quote style, with or without px), from the viewBox, or from
// the GIF header. A percentage width or unrecognised bytes fall back to 320 × 240.
TEST(PrepareImageFile, SvgGifAndUndecodableFilesAreNeverReencoded) {
  struct Case {
    ImageFile file;
    int width;
    int height;
  };
  std::string gif = "GIF89a";
  gif += std::string("\x20\x01\x10\x00\x00\x00\x00", 7); // 288 x 16, no colour table
  gif += ";";
  const std::vector<Case> cases = {
      {{"a.svg", "image/svg+xml", "<svg xmlns='http://www.w3.org/2000/svg' width=\"120\" height='80px'/>"},
       120,
       80},
      {{"b.svg", "", "<?xml version='1.0'?>\n<svg viewBox=\"0 0 300 150\"></svg>"}, 300, 150},
      {{"c.svg", "image/svg+xml", "<svg width='50%'/>"}, 320, 240},
      {{"d.gif", "image/gif", gif}, 288, 16},
      {{"e.bin", "", "not a picture"}, 320, 240},
  };
  for (const auto& c : cases) {
    const PreparedImage out = prepareImageFile(c.file);
    EXPECT_EQ(out.width, c.width) << c.file.name;
    EXPECT_EQ(out.height, c.height) << c.file.name;
    EXPECT_EQ(decodeDataUrl(out.dataUrl)->bytes, c.file.bytes) << c.file.name;
  }
  // With over 6 MB of padding, neither input is expected to fit as is. The message names the MIME
  // type only when the file gives one.
  const std::string big(6'000'001, ' ');
  EXPECT_EQ(errorOf(ImageFile{"big.svg", "image/svg+xml", "<svg>" + big}),
            "image/svg+xml cannot be embedded within the size budget without re-encoding");
  EXPECT_EQ(errorOf(ImageFile{"big.bin", "", big}),
            "image cannot be embedded within the size budget without re-encoding");
}

TEST(PrepareImageFile, FilesOver20MiBAreRefused) {
  // 25,000,000 / 1,048,576 ≈ 23.84, which is shown as 23.8 MiB. A single byte over 20 MiB is
  // already refused and shown as 20.0, so the limit is checked in bytes and not on the rounded
  // figure.
  EXPECT_EQ(errorOf(ImageFile{"huge.png", "image/png", std::string(25'000'000, '\0')}),
            "image too large (23.8 MiB > 20 MiB)");
  EXPECT_EQ(errorOf(ImageFile{"edge.bin", "", std::string(20 * 1024 * 1024 + 1, '\0')}),
            "image too large (20.0 MiB > 20 MiB)");
}

} // namespace
} // namespace lumbra
