// The byte-level writers (ZIP, PDF, JPEG density) checked with the standard tools that read them.
#include "io/export_pdf.hpp"
#include "io/export_raster.hpp"
#include "io/export_zip.hpp"

#include "../model/error_message.hpp"
#include "export_fixture.hpp"

#include <gtest/gtest.h>

namespace lumbra {
namespace {

using test::contains;
using test::run;

// Reads a little-endian 16-bit field at the given offset, as ZIP headers store them.
std::uint16_t le16(std::string_view s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1])
                                                                            << 8);
}

TEST(ZipWriter, UnzipReadsStoredEntriesWithUtf8Names) {
  const std::vector<ZipEntry> entries = {
      {"01-Plan.png", std::string("\x89PNG\0\1\2", 7)},
      {"02-Grüße ✓.svg", "<svg/>"},
      {"03-empty.txt", ""},
  };
  // 59 seconds is odd, so it checks that DOS time keeps seconds halved (59 / 2 = 29).
  const LocalTime when{2024, 3, 9, 14, 25, 59};
  const std::string zip = writeZip(entries, when);
  test::ScratchDir dir;
  const std::string path = dir.write("tabs.zip", zip);
  // unzip -t checks each entry's CRC, so a wrong checksum or size fails here.
  const auto tested = run("unzip -t " + path);
  EXPECT_EQ(tested.status, 0) << tested.out;
  EXPECT_TRUE(contains(tested.out, "No errors detected")) << tested.out;
  const auto listed = run("unzip -Z -l " + path);
  EXPECT_TRUE(contains(listed.out, "02-Grüße ✓.svg")) << listed.out;
  EXPECT_TRUE(contains(listed.out, "-rw-r--r--")) << listed.out; // plain files, readable once unpacked
  EXPECT_TRUE(contains(listed.out, "stor")) << listed.out;       // stored, not deflated
  const auto shown = run("unzip -p " + path + " '02-Grüße ✓.svg'");
  EXPECT_EQ(shown.out, "<svg/>");
  // Unpacking to disk checks that the UTF-8 name arrives as the same file name.
  const auto unpacked = run("cd " + dir.path("") + " && unzip -q tabs.zip && cat '02-Grüße ✓.svg'");
  EXPECT_EQ(unpacked.out, "<svg/>");

  // Local header: version 20, UTF-8 flag, stored, DOS time and date.
  EXPECT_EQ(le16(zip, 4), 20);
  // Bit 11 of the general-purpose flags marks the names as UTF-8.
  EXPECT_EQ(le16(zip, 6), 0x0800);
  EXPECT_EQ(le16(zip, 8), 0);
  // DOS time packs hour << 11, minute << 5 and seconds / 2.
  EXPECT_EQ(le16(zip, 10), 14 << 11 | 25 << 5 | 59 / 2);
  // DOS date counts years from 1980: 44 << 9, month 3 << 5, day 9.
  EXPECT_EQ(le16(zip, 12), (2024 - 1980) << 9 | 3 << 5 | 9);
  // Central directory: made by version 20 on a Unix host, so that unzip takes the names as UTF-8.
  const std::size_t central = zip.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  // The high byte 3 marks a Unix host and the low byte 0x14 is version 20.
  EXPECT_EQ(le16(zip, central + 4), 0x0314);
  EXPECT_EQ(le16(zip, central + 6), 20);
}

TEST(ZipWriter, RefusesEntriesWithoutName) {
  const std::vector<ZipEntry> entries = {{"", "x"}};
  // An empty name is rejected rather than written as a nameless entry.
  EXPECT_EQ(test::messageOf([&] { (void)writeZip(entries, {}); }), "A ZIP entry needs a name.");
}

// Builds a page of w × h pixels, all the same colour: r, 0x40 (64), 0x80 (128), as RGB bytes.
PdfImagePage solidPage(int w, int h, int dpi, unsigned char r) {
  std::string rgb;
  for (int i = 0; i < w * h; ++i) rgb += {static_cast<char>(r), '\x40', '\x80'};
  return pdfImagePage(w, h, dpi, rgb);
}

TEST(PdfWriter, PdfinfoAndQpdfReadOneAndSeveralPages) {
  test::ScratchDir dir;
  struct Case {
    std::vector<PdfImagePage> pages;
    std::string expectPages, expectSize;
  };
  // 192 × 96 pixels at 192 dpi is 1 × 0.5 inch, which is 72 × 36 points. pdfinfo reports the first
  // page's size.
  const Case cases[] = {
      {{solidPage(192, 96, 192, 200)}, "Pages:           1", "Page size:       72 x 36 pts"},
      {{solidPage(192, 96, 192, 200), solidPage(30, 60, 96, 10), solidPage(8, 8, 96, 90)},
       "Pages:           3",
       "Page size:       72 x 36 pts"},
  };
  for (const Case& c : cases) {
    // The title mixes an en dash, umlauts and an emoji, so it has to go through the UTF-16 text
    // encoding to come out whole.
    const std::string pdf = writeImagePdf(c.pages, {std::string("Plan – Grüße 😀"), {2024, 1, 2, 3, 4, 5}});
    // The second header line holds four bytes above 127, so readers treat the file as binary.
    EXPECT_TRUE(pdf.starts_with("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"));
    EXPECT_TRUE(pdf.ends_with("%%EOF\n"));
    const std::string path = dir.write("pages.pdf", pdf);
    const auto info = run("pdfinfo " + path);
    EXPECT_EQ(info.status, 0) << info.out;
    EXPECT_TRUE(contains(info.out, c.expectPages)) << info.out;
    EXPECT_TRUE(contains(info.out, c.expectSize)) << info.out;
    EXPECT_TRUE(contains(info.out, "Title:           Plan – Grüße 😀")) << info.out;
    EXPECT_TRUE(contains(info.out, "Producer:        Lumbra")) << info.out;
    const auto checked = run("qpdf --check " + path);
    EXPECT_EQ(checked.status, 0) << checked.out;
    EXPECT_TRUE(contains(checked.out, "No syntax or stream encoding errors found")) << checked.out;
  }
  // The second page of three: 30 × 60 pixels at 96 dpi is 22.5 × 45 points.
  const auto sizes = run("pdfinfo -f 1 -l 3 " + dir.path("pages.pdf"));
  EXPECT_TRUE(contains(sizes.out, "Page    2 size:  22.5 x 45 pts")) << sizes.out;
  // An empty page list throws instead of writing a PDF with no pages.
  EXPECT_EQ(test::messageOf([] { (void)writeImagePdf({}, {}); }), "PDF needs at least one page");
}

TEST(PdfWriter, PagePixelsSurviveTheRoundTrip) {
  test::ScratchDir dir;
  const std::vector<PdfImagePage> pages = {solidPage(4, 2, 96, 200)};
  // At 96 dpi the 4 × 2 pixel page is 3 × 1.5 points, so rendering at 96 dpi gives back exactly 4
  // × 2 pixels.
  const std::string path = dir.write("one.pdf", writeImagePdf(pages, {std::nullopt, {}}));
  // pdftoppm at 72 dpi draws the 4 × 2 pixels at 3 × 1.5 points: a plain PPM of that colour.
  const auto ppm =
      run("pdftoppm -r 96 -singlefile " + path + " " + dir.path("page") + " && head -c 15 " +
          dir.path("page.ppm") + " | head -2 && tail -c 3 " + dir.path("page.ppm") + " | od -An -tu1");
  // The PPM header carries the width and height. The last three bytes are the last pixel's RGB:
  // 200, 64, 128.
  EXPECT_TRUE(contains(ppm.out, "4 2")) << ppm.out;
  EXPECT_TRUE(contains(ppm.out, "200  64 128")) << ppm.out;
}

TEST(PdfWriter, TextIsUtf16WithByteOrderMark) {
  // Text is written as UTF-16BE behind the FEFF byte order mark, as a hex string.
  EXPECT_EQ(pdfHexText("Lumbra"), "<FEFF004C0075006D006200720061>");
  EXPECT_EQ(pdfHexText("é"), "<FEFF00E9>");
  // U+1F600 lies above the BMP, so it takes the surrogate pair D83D DE00.
  EXPECT_EQ(pdfHexText("😀"), "<FEFFD83DDE00>"); // a surrogate pair
}

TEST(JpegDensity, SetsOrInsertsTheJfifSegment) {
  const Pixmap pixels{3, 2, std::vector<std::uint32_t>(6, 0xff336699u)};
  const std::string encoded = encodeJpeg(pixels, 0.92);
  // The encoder places the JFIF APP0 segment right after the start marker: FF D8, FF E0, a
  // two-byte length, then "JFIF" at offset 6.
  ASSERT_EQ(encoded.substr(6, 4), "JFIF");
  // Setting the density rewrites the existing segment in place, so the size stays the same.
  const std::string withDensity = setJpegDensity(encoded, 192);
  EXPECT_EQ(withDensity.size(), encoded.size());
  // The unit byte 1 (dots per inch) is at offset 13, then the X and Y densities as big-endian
  // 16-bit values, 0x00C0 = 192.
  EXPECT_EQ(withDensity.substr(13, 5), std::string("\x01\x00\xC0\x00\xC0", 5));

  // An encoder that wrote no JFIF segment: one is inserted after the start-of-image marker.
  const std::string bare = std::string("\xFF\xD8", 2) + encoded.substr(20);
  const std::string inserted = setJpegDensity(bare, 192);
  EXPECT_EQ(inserted.substr(0, 20),
            std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x01\x00\xC0\x00\xC0\x00\x00", 20));
  // The inserted segment is 18 bytes: the marker, the length 16 and 14 bytes of content.
  EXPECT_EQ(inserted.size(), bare.size() + 18);

  // The dpi is clamped to two bytes; bytes that are not a JPEG stay as they are.
  EXPECT_EQ(setJpegDensity(encoded, 100000).substr(14, 2), "\xFF\xFF");
  // A density of 0 is raised to 1.
  EXPECT_EQ(setJpegDensity(encoded, 0).substr(14, 2), std::string("\x00\x01", 2));
  // Bytes without the JPEG start marker are returned unchanged.
  EXPECT_EQ(setJpegDensity("GIF89a", 192), "GIF89a");

  test::ScratchDir dir;
  const auto identified = run("identify -format '%x %y %U' " + dir.write("d.jpg", withDensity));
  EXPECT_EQ(identified.out, "192 192 PixelsPerInch") << identified.out;
}

TEST(ScaleLimits, KeepBitmapsAllocatable) {
  struct Case {
    const char* name;
    double w, h, preferred;
    double scale;
    int width, height;
    bool reduced;
  };
  // For 10000 × 200 at scale 2, the long side 20000 is over 16384, so the scale becomes 16384 /
  // 10000 = 1.6384 and the height 327.68 rounds to 328. For 8000 × 8000 the sides fit, but 256
  // million pixels is too many, so the scale becomes sqrt(100e6 / 64e6) = 1.25. The scale floor of
  // 0.1 wins even where 40000 pixels breaks the side limit.
  const Case cases[] = {
      {"within limits", 800, 600, 2, 2, 1600, 1200, false},
      {"longest side capped at 16384", 10000, 200, 2, 1.6384, 16384, 328, true},
      {"area capped at 100 megapixels", 8000, 8000, 2, 1.25, 10000, 10000, true},
      {"never below 0.1", 400000, 400000, 2, 0.1, 40000, 40000, true},
      {"tiny documents keep one pixel", 1, 1, 0.1, 0.1, 1, 1, false},
      {"a scale of 16 for a small picture", 100, 50, 16, 16, 1600, 800, false},
  };
  for (const Case& c : cases) {
    const ScaledSize s = scaleUnderLimits(c.w, c.h, c.preferred);
    EXPECT_NEAR(s.scale, c.scale, 1e-9) << c.name;
    EXPECT_EQ(s.width, c.width) << c.name;
    EXPECT_EQ(s.height, c.height) << c.name;
    EXPECT_EQ(s.reduced, c.reduced) << c.name;
  }
  // The scale is shown with two decimals, so 1.6384 appears as 1.64.
  EXPECT_EQ(sizeWarning(scaleUnderLimits(10000, 200, 2)),
            "Scale reduced to 1.64× to stay under the 16384px / 100-megapixel bitmap limit.");
  // 5000 at scale 2 is 10000 pixels, under 16384 but over 8192, so the scale is kept and the
  // warning is milder.
  EXPECT_EQ(sizeWarning(scaleUnderLimits(5000, 100, 2)),
            "Large image - over 8192px on a side can fail on some devices.");
  EXPECT_EQ(sizeWarning(scaleUnderLimits(800, 600, 2)), std::nullopt);
  // dpi is 96 × scale, rounded: 96 × 1.6384 = 157.29 gives 157.
  EXPECT_EQ(dpiForScale(2), 192);
  EXPECT_EQ(dpiForScale(1.6384), 157);
}

} // namespace
} // namespace lumbra
