/*
 * Tests the PNG chunk helpers: framing one chunk as length, type, data and CRC, building the pHYs
 * resolution chunk from a dots-per-inch value, inserting chunks after the header of an encoded
 * image, and reading the embedded source text back. tinyPng supplies a real encoded file that the
 * later tests build on. The reading test also assembles files by hand from that file's first 33
 * bytes plus handmade chunks. One test writes a file and runs pngcheck on it, to show that another
 * reader accepts the result.
 */
#include "io/png_chunks.hpp"

#include "export_fixture.hpp"
#include "io/export_raster.hpp"
#include "model/error.hpp"

#include <gtest/gtest.h>

namespace lumbra {
namespace {

using test::pngChunkTypes;

// A two-pixel image keeps the encoded file small while still being complete, with IHDR first and
// IEND last.
std::string tinyPng() {
  Pixmap p{2, 1, {0xff102030u, 0x80000000u}};
  return encodePng(p);
}

TEST(PngChunks, FramingCarriesLengthTypeDataAndCrc) {
  // The IEND chunk of every PNG file: empty data, CRC AE 42 60 82.
  EXPECT_EQ(pngChunk("IEND", ""), std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12));
  const std::string chunk = pngChunk("tEXt", std::string("a\0b", 3));
  // The length field is 4 big-endian bytes holding the data size (3 here), followed by the 4-byte
  // type.
  EXPECT_EQ(chunk.substr(0, 8), std::string("\0\0\0\x03tEXt", 8));
  // The CRC starts at offset 8 + 3 = 11 and covers the type and the data but not the length.
  EXPECT_EQ(test::bigEndian32(chunk, 11), crc32Of(std::string("tEXta\0b", 7)));
  // A type that is not four characters long is rejected with Error.
  EXPECT_THROW((void)pngChunk("tEX", ""), Error);
}

TEST(PngChunks, ResolutionChunkHoldsPixelsPerMetre) {
  struct Case {
    int dpi;
    std::uint32_t perMetre;
  };
  // Pixels per metre is dpi / 0.0254 rounded to nearest: 96 gives 3779.53, so 3780; 10 gives
  // 393.7, so 394; truncating would give 3779 and 393.
  for (const Case c : {Case{96, 3780}, Case{192, 7559}, Case{288, 11339}, Case{10, 394}}) {
    const std::string chunk = pngResolutionChunk(c.dpi);
    // 21 bytes = 4 length + 4 type + 9 data (two 4-byte values and one unit byte) + 4 CRC.
    ASSERT_EQ(chunk.size(), 21u);
    EXPECT_EQ(chunk.substr(4, 4), "pHYs");
    EXPECT_EQ(test::bigEndian32(chunk, 8), c.perMetre) << c.dpi;
    EXPECT_EQ(test::bigEndian32(chunk, 12), c.perMetre) << c.dpi;
    // Unit byte 1 marks the two values as per metre.
    EXPECT_EQ(chunk[16], '\x01');
  }
}

TEST(PngChunks, AddedChunksFollowTheHeaderAndPngcheckAcceptsThem) {
  const std::string text = "version: workspace-1.0\ntitle: \"Grüße ✓\"\n";
  // The non-ASCII title checks that the source text round-trips unchanged through the iTXt chunk.
  const std::string png = insertAfterHeader(tinyPng(), pngResolutionChunk(192) + pngSourceChunk(text));
  const auto types = pngChunkTypes(png);
  // At least IHDR, pHYs, iTXt, the image data and IEND.
  ASSERT_GE(types.size(), 5u);
  EXPECT_EQ(types[0], "IHDR");
  EXPECT_EQ(types[1], "pHYs");
  EXPECT_EQ(types[2], "iTXt");
  EXPECT_EQ(types.back(), "IEND");
  EXPECT_EQ(readPngSource(png), text);

  test::ScratchDir dir;
  const auto check = test::run("pngcheck -v " + dir.write("source.png", png));
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_TRUE(test::contains(check.out, "7559x7559 pixels/meter (192 dpi)")) << check.out;
  EXPECT_TRUE(test::contains(check.out, "keyword: lumbra-source")) << check.out;
  // Bytes without a PNG signature are rejected instead of having chunks spliced in.
  EXPECT_THROW((void)insertAfterHeader("GIF89a", ""), Error);
}

TEST(PngChunks, SourceIsReadFromTheFirstMatchingTextChunk) {
  // 8-byte signature plus the 25-byte IHDR chunk (13 data bytes and 12 bytes of framing).
  const std::string ihdr = tinyPng().substr(0, 8 + 25);
  const std::string iend = pngChunk("IEND", "");
  // iTXt data: keyword, NUL, compression flag, compression method, language tag, NUL, translated
  // keyword, NUL, text; passing flag 1 marks the text as compressed.
  const auto itxt = [](std::string_view keyword, char flag, std::string_view text) {
    std::string data(keyword);
    data += '\0';
    data += flag;
    data += '\0';
    data += "en";
    data += '\0';
    data += "Quelle";
    data += '\0';
    data += text;
    return pngChunk("iTXt", data);
  };
  const auto text = [](std::string_view keyword, std::string_view body) {
    // tEXt data is just keyword, NUL, text.
    return pngChunk("tEXt", std::string(keyword) + '\0' + std::string(body));
  };
  struct Case {
    const char* name;
    std::string chunks;
    std::optional<std::string> source;
  };
  const Case cases[] = {
      {"iTXt with language and translated keyword", itxt(kSourceKeyword, '\0', "a: 1"), "a: 1"},
      {"tEXt is Latin-1", text(kSourceKeyword, "caf\xE9"), "caf\xC3\xA9"},
      {"other keywords are passed over", text("Comment", "x") + itxt(kSourceKeyword, '\0', "b: 2"), "b: 2"},
      {"a compressed iTXt is passed over", itxt(kSourceKeyword, '\1', "zz") + text(kSourceKeyword, "c: 3"),
       "c: 3"},
      {"the first match wins", text(kSourceKeyword, "first") + text(kSourceKeyword, "second"), "first"},
      {"blank text means no source", text(kSourceKeyword, " \n\t"), std::nullopt},
      {"nothing after IEND counts", iend + text(kSourceKeyword, "late"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(readPngSource(ihdr + c.chunks + iend), c.source) << c.name;

  // A chunk that runs past the end, or bytes that are not a PNG.
  const std::string cut = ihdr + text(kSourceKeyword, "whole");
  // Dropping the last 3 bytes cuts into the CRC, so the chunk runs past the end; the reader gives
  // no source instead of throwing.
  EXPECT_EQ(readPngSource(cut.substr(0, cut.size() - 3)), std::nullopt);
  EXPECT_EQ(readPngSource("not a png at all"), std::nullopt);
}

} // namespace
} // namespace lumbra
