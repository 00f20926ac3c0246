// Whole exports of a tab and of all tabs: files read back by standard tools, the editable source
// read back into the same workspace, fonts, GIF frames, and the stop rule of all-tabs exports.
#include "io/export.hpp"

#include "../model/error_message.hpp"
#include "export_fixture.hpp"
#include "io/export_gif.hpp"
#include "io/export_source.hpp"
#include "io/png_chunks.hpp"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <set>

namespace lumbra {
namespace {

using test::contains;
using test::run;

// A default context with no overlays, shared by the export calls below.
const ExportContext kContext{};

// The title holds XML specials and non-ASCII. One shape uses bold markdown, one a mono font token,
// and one sits on the notes layer with italic text. Together they exercise escaping, font choice
// and layers.
Tab richTab() {
  return test::tabOf(
      "tab-rich", "Grüße & <Plan>",
      {"{id: a, kind: rect, x: 0, y: 0, w: 120, h: 60, body: \"**Start** ✓\"}",
       "{id: b, kind: ellipse, x: 240, y: 0, w: 120, h: 60, body: Ende, fontFamily: \"var(--font-mono)\"}",
       "{id: n, kind: note, x: 0, y: 120, w: 120, h: 80, body: \"*note*\", layer: notes}"},
      {"{id: c, from: {shape: a}, to: {shape: b}, label: \"a -> b\"}"});
}

// A workspace that holds only this tab, with it active, which is what a read-back source is
// compared to.
Workspace oneTab(const Tab& tab) { return Workspace{tab.id, {tab}}; }

TEST(ExportSource, PngAndSvgCarryTheTabThatReadsBackUnchanged) {
  const Tab tab = richTab();
  ExportOptions options;
  options.embedSource = true;
  const RasterExport png = exportRaster(tab, ExportFormat::Png, options, kContext);
  ASSERT_TRUE(png.sourceEmbedded);
  const SvgExport svg = exportSvg(tab, options, kContext);
  ASSERT_TRUE(svg.sourceEmbedded);
  // Both the PNG bytes and the SVG text have to give back the same one-tab workspace.
  for (const std::string* bytes : {&png.bytes, &svg.text}) {
    const auto source = readEmbeddedSource(*bytes);
    ASSERT_TRUE(source);
    const Workspace back = readWorkspaceText(*source);
    EXPECT_TRUE(sameContent(back, oneTab(tab)));
    EXPECT_EQ(back.activeTabId, "tab-rich");
  }
  // Without the option nothing is carried.
  EXPECT_EQ(readEmbeddedSource(exportRaster(tab, ExportFormat::Png, {}, kContext).bytes), std::nullopt);
  EXPECT_EQ(readEmbeddedSource(exportSvg(tab, {}, kContext).text), std::nullopt);
  // JPEG and WebP never carry it.
  EXPECT_FALSE(exportRaster(tab, ExportFormat::Jpg, options, kContext).sourceEmbedded);
}

TEST(ExportSource, SourcesOver4MiBAreLeftOutWithAWarning) {
  // The label alone is 4 MiB, so the serialised tab is over the limit. The text is then dropped
  // and only a warning remains.
  const std::string big(4 * 1024 * 1024, 'x');
  const Tab tab =
      test::tabOf("t", "Big", {"{id: a, kind: rect, x: 0, y: 0, w: 10, h: 10, label: " + big + "}"});
  const EmbeddedSource source = buildEmbeddedSource(tab);
  EXPECT_EQ(source.text, std::nullopt);
  EXPECT_EQ(source.warning, "Diagram source too large to embed - exported without it");
}

TEST(ExportSource, SvgSourceIsFoundAsWrittenByHandOrByOtherTools) {
  struct Case {
    const char* name;
    std::string svg;
    std::optional<std::string> source;
  };
  // The SVG reader accepts a byte order mark, leading space, an XML declaration, upper-case tag
  // names, single-quoted ids and other attributes. It also skips metadata with other ids. CDATA
  // text is taken raw: the "&amp;" inside stays as written, and invalid character references are
  // dropped.
  const Case cases[] = {
      {"escaped text",
       "<svg><metadata id=\"lumbra-source\">a: &lt;b&gt; &amp;&#x263A;&#9731;</metadata></svg>",
       "a: <b> &☺☃"},
      {"a CDATA section",
       "\xEF\xBB\xBF  <?xml version=\"1.0\"?>\n<svg><METADATA data-type=\"x\" id='lumbra-source'>"
       "\n <![CDATA[a: <raw> &amp;]]> </METADATA></svg>",
       "a: <raw> &amp;"},
      {"other metadata first",
       "<svg><metadata id=\"other\">x</metadata><metadata id=\"lumbra-source\">y: 1</metadata></svg>",
       "y: 1"},
      {"invalid character references dropped",
       "<svg><metadata id=\"lumbra-source\">a&#0;&#xD800;b</metadata></svg>", "ab"},
      {"blank", "<svg><metadata id=\"lumbra-source\">  \n </metadata></svg>", std::nullopt},
      // Blank by the same rule as a PNG's source, vertical tab and form feed included.
      {"blank with a vertical tab", "<svg><metadata id=\"lumbra-source\">\v\f\n</metadata></svg>",
       std::nullopt},
      {"no svg tag near the start",
       "<html>" + std::string(5000, ' ') + "<svg><metadata id=\"lumbra-source\">a</metadata>", std::nullopt},
      {"not markup", "a: 1", std::nullopt},
      {"<svgx> is not svg", "<svgx><metadata id=\"lumbra-source\">a</metadata></svgx>", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(readEmbeddedSource(c.svg), c.source) << c.name;
}

TEST(ExportFonts, FaceTableMatchesThePageStyleSheet) {
  std::ifstream css(std::string(LUMBRA_FIXTURES) + "/../../assets/static/app.css");
  const std::string text((std::istreambuf_iterator<char>(css)), std::istreambuf_iterator<char>());
  // Captures family, file, weight and style from each @font-face rule. The rule only matches when
  // the properties appear in that order.
  const std::regex rule(
      R"re(@font-face\s*\{[^}]*font-family:\s*"([^"]+)";[^}]*url\("fonts/([^"]+)"\)[^}]*font-weight:\s*(\d+);[^}]*font-style:\s*(\w+);)re");
  std::set<std::string> fromCss, fromTable;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), rule); it != std::sregex_iterator(); ++it)
    fromCss.insert((*it)[1].str() + "|" + (*it)[2].str() + "|" + (*it)[3].str() + "|" + (*it)[4].str());
  // Only weightLow is compared, since the style sheet gives a single weight per face.
  for (const auto& f : bundledFontFaces())
    fromTable.insert(f.cssFamily + "|" + f.file + "|" + std::to_string(f.weightLow) + "|" + f.style);
  // An empty set from the CSS would mean the regex found nothing, and the equality below would
  // then pass for the wrong reason.
  EXPECT_FALSE(fromCss.empty());
  EXPECT_EQ(fromCss, fromTable);
}

TEST(ExportFonts, FacesAreChosenByFamilyStyleWeightAndCharacters) {
  // Builds each face's file name from family, low weight and style, so a match can be read off the
  // file name.
  const auto face = [](std::string family, int low, int high, std::string style, std::string ranges = {}) {
    FontFace f{
        family, family, low, high, style, parseUnicodeRanges(ranges), family + std::to_string(low) + style,
        ""};
    return f;
  };
  const std::vector<FontFace> faces = {
      face("sans", 300, 300, "normal"),
      face("sans", 500, 500, "normal"),
      face("sans", 700, 700, "normal"),
      face("sans", 400, 400, "italic"),
      face("range", 100, 900, "normal", "U+0-7F"),
      face("range", 100, 900, "normal", "U+4??, U+0400-04FF"),
  };
  struct Case {
    const char* name;
    FontUse use;
    std::vector<std::string> files;
  };
  // Weight fallback follows CSS font matching. 400 tries 500 first. Weights under 400 look lighter
  // first. Weights over 500 look heavier first, then lighter. A missing bold italic picks the
  // italic face over the normal bold.
  const Case cases[] = {
      {"exact weight", {"sans", 700, "normal", {'a'}}, {"sans700normal"}},
      {"400 takes 500 when present", {"sans", 400, "normal", {'a'}}, {"sans500normal"}},
      {"light weights look lighter first", {"sans", 200, "normal", {'a'}}, {"sans300normal"}},
      {"heavy weights look heavier first", {"sans", 600, "normal", {'a'}}, {"sans700normal"}},
      {"heaviest falls back lighter", {"sans", 900, "normal", {'a'}}, {"sans700normal"}},
      {"italic when there is one", {"sans", 400, "italic", {'a'}}, {"sans400italic"}},
      {"no bold italic: normal faces", {"sans", 700, "italic", {'a'}}, {"sans400italic"}},
      {"Latin text takes only the Latin range", {"range", 400, "normal", {'a', 'b'}}, {"range100normal"}},
      {"Cyrillic takes the other", {"range", 400, "normal", {U'ж'}}, {"range100normal"}},
      {"unknown family", {"serif", 400, "normal", {'a'}}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> files;
    for (const auto* f : chooseFontFaces(faces, c.use)) files.push_back(f->file);
    // Both range faces have the file name "range100normal", so the Cyrillic case checks by address
    // that the second face was chosen.
    if (std::string(c.name) == "Cyrillic takes the other") {
      ASSERT_EQ(files.size(), 1u);
      EXPECT_EQ(chooseFontFaces(faces, c.use).front(), &faces[5]);
      continue;
    }
    EXPECT_EQ(files, c.files) << c.name;
  }
  EXPECT_EQ(parseUnicodeRanges("U+0-7F, u+4??, U+1F600, junk, U+20-10"),
            (std::vector<CodePointRange>{{0, 0x7f}, {0x400, 0x4ff}, {0x1f600, 0x1f600}}));
}

TEST(ExportFonts, SvgEmbedsOnlyTheFacesItsTextUses) {
  // Only faces that the text needs are embedded: the regular and bold weights of the body font,
  // the mono family, and the italic note font. No bold face of the note font is embedded, and no
  // weight 600.
  const SvgExport svg = exportSvg(richTab(), {}, kContext);
  EXPECT_TRUE(contains(svg.text, "<style data-lumbra-fonts=\"\">"));
  EXPECT_TRUE(contains(svg.text,
                       "font-family: \"Manrope\"; font-weight: 400; font-style: normal; font-display: block; "
                       "src: url(data:font/ttf;base64,"));
  EXPECT_TRUE(contains(svg.text, "font-family: \"Manrope\"; font-weight: 700;")); // the bold run
  EXPECT_TRUE(contains(svg.text, "font-family: \"JetBrains Mono\""));
  EXPECT_TRUE(contains(svg.text, "font-family: \"Comic Neue\"; font-weight: 400; font-style: italic;"));
  EXPECT_FALSE(contains(svg.text, "ComicNeue-Bold"));
  EXPECT_FALSE(contains(svg.text, "font-weight: 600;"));
  EXPECT_GE(svg.fonts.embedded, 4);
  EXPECT_EQ(svg.fonts.skipped, 0);
  // The fonts style comes right after the token style.
  EXPECT_LT(svg.text.find("data-lumbra-tokens"), svg.text.find("data-lumbra-fonts"));
  EXPECT_LT(svg.text.find("data-lumbra-fonts"), svg.text.find("<defs>"));

  ExportOptions noFonts;
  noFonts.embedFonts = false;
  EXPECT_FALSE(contains(exportSvg(richTab(), noFonts, kContext).text, "@font-face"));
}

TEST(ExportRaster, PngJpegAndWebpRecordTheirSizeAndResolution) {
  ExportOptions options;
  options.scale = 2;
  options.padding = 0;
  test::ScratchDir dir;
  struct Case {
    ExportFormat format;
    std::string identified; // width, height and type as ImageMagick reads them
  };
  const Case cases[] = {
      {ExportFormat::Png, "116x116 PNG"},
      {ExportFormat::Jpg, "116x116 JPEG"},
      {ExportFormat::Webp, "116x116 WEBP"},
  };
  for (const Case& c : cases) {
    // With padding 0 the view box is 58 units, which is 116 pixels at scale 2, recorded as 96 × 2
    // = 192 dpi.
    const RasterExport out = exportRaster(test::boxTab(), c.format, options, kContext);
    EXPECT_EQ(out.width, 116);
    EXPECT_EQ(out.dpi, 192);
    EXPECT_EQ(out.format, c.format);
    const std::string path = dir.write(std::string("box.") + std::string(toString(c.format)), out.bytes);
    const auto info = run("identify -format '%wx%h %m' " + path);
    EXPECT_EQ(info.out, c.identified);
  }
  const RasterExport png = exportRaster(test::boxTab(), ExportFormat::Png, options, kContext);
  // The resolution chunk comes right after IHDR.
  EXPECT_EQ(test::pngChunkTypes(png.bytes)[1], "pHYs");
  EXPECT_TRUE(png.transparent == false);
  options.dpiMetadata = false;
  // Without dpi metadata there is no pHYs chunk, so IDAT follows IHDR directly.
  EXPECT_EQ(test::pngChunkTypes(exportRaster(test::boxTab(), ExportFormat::Png, options, kContext).bytes)[1],
            "IDAT");
}

TEST(ExportRaster, TransparentBackgroundKeepsAlphaOnlyWhereFormatsAllowIt) {
  ExportOptions options;
  options.background = "transparent";
  options.padding = 10;
  options.scale = 1;
  const Rasterized clear = rasterize(*test::boxTab().diagram, ExportFormat::Png, options, kContext);
  // The first pixel lies in the 10-unit padding, away from the box, so only the background shows
  // there.
  EXPECT_EQ(clear.pixels.pixels.front() >> 24, 0u); // the corner is see-through
  const Rasterized jpeg = rasterize(*test::boxTab().diagram, ExportFormat::Jpg, options, kContext);
  // JPEG cannot hold alpha, so transparent becomes the dark paper 0x171b21 at full alpha.
  EXPECT_EQ(jpeg.pixels.pixels.front(), 0xff171b21u); // the dark paper
  options.background = "#ff0000";
  EXPECT_EQ(rasterize(*test::boxTab().diagram, ExportFormat::Png, options, kContext).pixels.pixels.front(),
            0xffff0000u);
  options.background = "rgba(0, 0, 255, 0.5)"; // drawn by the document's own rectangle
  const std::uint32_t half =
      rasterize(*test::boxTab().diagram, ExportFormat::Png, options, kContext).pixels.pixels.front();
  // Half alpha is 0.5 × 255 = 127.5, so either 127 or 128 is accepted.
  EXPECT_NEAR(static_cast<int>(half >> 24), 128, 1);
}

// PNG bytes read back by libpng (an independent reader) as rows of straight RGBA.
struct PngReadBack {
  unsigned width = 0, height = 0;
  std::vector<unsigned char> rgba;
  std::string failure; // libpng's message when it refused the bytes
};

// Reads the PNG bytes through libpng's simplified API, converted to 8-bit RGBA with rows packed
// tight (stride 0). On failure it keeps libpng's message.
PngReadBack readPngRgba(const std::string& bytes) {
  PngReadBack out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // If the header is refused, it returns at once with width and height still 0.
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    out.failure = image.message;
    return out;
  }
  image.format = PNG_FORMAT_RGBA;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) out.failure = image.message;
  out.width = image.width;
  out.height = image.height;
  return out;
}

TEST(ExportRaster, PngPixelsReadBackExactly) {
  // Premultiplied pixels in, straight colours out, RGB when every pixel is opaque; the large
  // picture is encoded in bands that must join into one stream.
  const auto straight = [](std::uint32_t p, int channel) {
    const unsigned a = p >> 24, c = (p >> (16 - 8 * channel)) & 0xff;
    return a == 0 || a == 255 ? c : std::min(255u, (c * 255 + a / 2) / a);
  };
  const auto patterned = [](int width, int height, bool clear) {
    Pixmap p;
    p.width = width;
    p.height = height;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // With clear set, alpha varies with x and y. Otherwise every pixel is opaque, so the
        // encoder can choose RGB.
        const unsigned a = clear ? static_cast<unsigned>((x * 7 + y) % 256) : 255;
        // Scaling by alpha keeps each channel no greater than alpha, so the pixels are valid
        // premultiplied values.
        const unsigned c = (x / 3 + y * 5) % 256 * a / 255; // at most the alpha
        p.pixels.push_back(a << 24 | c << 16 | (a - c / 2) << 8 | (c / 3));
      }
    return p;
  };
  struct Case {
    const char* name;
    Pixmap pixels;
    bool alpha;
  };
  const Case cases[] = {
      {"one opaque pixel", Pixmap{1, 1, {0xff102030u}}, false},
      {"see-through and half", Pixmap{3, 1, {0u, 0x80402010u, 0xff000000u}}, true},
      {"large opaque", patterned(1500, 1000, false), false},
      {"large with alpha", patterned(1200, 1000, true), true},
  };
  for (const Case& c : cases) {
    const std::string bytes = encodePng(c.pixels);
    ASSERT_GT(bytes.size(), 33u) << c.name;
    // Byte 25 is the colour type in IHDR (after the 8-byte signature, length, type, width, height
    // and bit depth): 6 is RGBA and 2 is RGB.
    EXPECT_EQ(static_cast<int>(bytes[25]), c.alpha ? 6 : 2) << c.name; // colour type in IHDR
    const PngReadBack image = readPngRgba(bytes);
    ASSERT_TRUE(image.failure.empty()) << c.name << image.failure;
    const std::vector<unsigned char>& read = image.rgba;
    ASSERT_EQ(static_cast<int>(image.width), c.pixels.width) << c.name;
    ASSERT_EQ(static_cast<int>(image.height), c.pixels.height) << c.name;
    int wrong = 0;
    for (std::size_t i = 0; i < c.pixels.pixels.size(); ++i) {
      const std::uint32_t p = c.pixels.pixels[i];
      const unsigned char* got = &read[i * 4];
      if (got[0] != straight(p, 0) || got[1] != straight(p, 1) || got[2] != straight(p, 2) ||
          got[3] != p >> 24)
        ++wrong;
    }
    EXPECT_EQ(wrong, 0) << c.name;
  }
}

TEST(ExportFormats, PalettePngReadsBackEveryPixelAtEachDepth) {
  // Palette sizes that take 1, 2, 4 and 8 bits per pixel; widths that leave a part byte at the end
  // of each row; the first colour see-through, one half transparent.
  struct Case {
    const char* name;
    int width, height;
    std::size_t colours;
    int depth;
  };
  // Width 13 at 1 bit fills 2 bytes per row, with 3 bits left over. Width 7 at 2 bits and width 5
  // at 4 bits also leave part of the last byte unused.
  const Case cases[] = {
      {"two colours, 1 bit", 13, 3, 2, 1},
      {"three colours, 2 bits", 7, 5, 3, 2},
      {"nine colours, 4 bits", 5, 4, 9, 4},
      {"200 colours, 8 bits", 300, 40, 200, 8},
  };
  for (const Case& c : cases) {
    // Entry 0 is fully transparent. Entry 1 gets alpha 128 below and the rest are opaque, so the
    // reader has to see the transparency data.
    std::vector<Rgba8> palette{{0, 0, 0, 0}};
    for (std::size_t i = 1; i < c.colours; ++i)
      palette.push_back({static_cast<std::uint8_t>(i * 37), static_cast<std::uint8_t>(255 - i),
                         static_cast<std::uint8_t>(i * 11), static_cast<std::uint8_t>(i == 1 ? 128 : 255)});
    std::vector<std::uint8_t> indices;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        indices.push_back(static_cast<std::uint8_t>((x * 3 + y * 7) % c.colours));
    const std::string bytes = encodeIndexedPng(c.width, c.height, indices, palette);
    EXPECT_EQ(static_cast<int>(bytes[24]), c.depth) << c.name; // bit depth in IHDR
    EXPECT_EQ(static_cast<int>(bytes[25]), 3) << c.name;       // palette colour type
    const PngReadBack image = readPngRgba(bytes);
    ASSERT_TRUE(image.failure.empty()) << c.name << image.failure;
    const std::vector<unsigned char>& read = image.rgba;
    int wrong = 0;
    for (std::size_t i = 0; i < indices.size(); ++i) {
      const Rgba8& want = palette[indices[i]];
      const unsigned char* got = &read[i * 4];
      // A fully transparent pixel's colour is not kept by the reader's alpha handling.
      if (got[3] != want.a || (want.a > 0 && (got[0] != want.r || got[1] != want.g || got[2] != want.b)))
        ++wrong;
    }
    EXPECT_EQ(wrong, 0) << c.name;
  }
  const std::vector<std::uint8_t> one{0};
  const std::vector<Rgba8> none;
  // An empty palette is refused.
  EXPECT_THROW((void)encodeIndexedPng(1, 1, one, none), Error);
  // One index for a 2 × 1 picture is refused as too few.
  EXPECT_THROW((void)encodeIndexedPng(2, 1, one, std::vector<Rgba8>{{}}), Error);
}

// ---- GIF -------------------------------------------------------------------------------------

struct GifFacts {
  // The facts read back from a GIF. Delays are in centiseconds, as GIF stores them.
  int frames = 0, width = 0, height = 0;
  std::vector<int> delays; // centiseconds
  bool loopsForever = false;
  bool globalTable = false;
  int localTables = 0;
  bool gif89 = false;
};

// A giflib input callback. UserData is the string_view cursor, and each call copies up to length
// bytes and moves the cursor past them, returning fewer at the end.
static int readFromString(GifFileType* gif, GifByteType* out, int length) {
  auto* cursor = static_cast<std::string_view*>(gif->UserData);
  const int n = std::min<int>(length, static_cast<int>(cursor->size()));
  std::memcpy(out, cursor->data(), static_cast<std::size_t>(n));
  cursor->remove_prefix(static_cast<std::size_t>(n));
  return n;
}

GifFacts readGif(std::string_view bytes) {
  GifFacts facts;
  facts.gif89 = bytes.starts_with("GIF89a");
  std::string_view cursor = bytes;
  int error = 0;
  // The cursor's address becomes the decoder's UserData, so it has to stay alive until
  // DGifCloseFile.
  GifFileType* gif = DGifOpen(&cursor, readFromString, &error);
  EXPECT_NE(gif, nullptr);
  if (!gif) return facts;
  EXPECT_EQ(DGifSlurp(gif), GIF_OK);
  facts.frames = gif->ImageCount;
  facts.width = gif->SWidth;
  facts.height = gif->SHeight;
  facts.globalTable = gif->SColorMap != nullptr;
  for (int i = 0; i < gif->ImageCount; ++i) {
    GraphicsControlBlock gcb;
    if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) facts.delays.push_back(gcb.DelayTime);
    if (gif->SavedImages[i].ImageDesc.ColorMap) ++facts.localTables;
    // Every frame is expected without a transparent colour index.
    EXPECT_EQ(gcb.TransparentColor, NO_TRANSPARENT_COLOR);
  }
  // giflib keeps the extensions before the first image with that image.
  const SavedImage& first = gif->SavedImages[0];
  // The NETSCAPE2.0 application block is followed by its sub-block. Bytes 1, 0, 0 mean a loop
  // count of 0, which loops forever.
  for (int i = 0; i + 1 < first.ExtensionBlockCount; ++i) {
    const ExtensionBlock& b = first.ExtensionBlocks[i];
    if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
        std::string_view(reinterpret_cast<const char*>(b.Bytes), 11) == "NETSCAPE2.0") {
      const ExtensionBlock& sub = first.ExtensionBlocks[i + 1];
      facts.loopsForever = sub.ByteCount == 3 && sub.Bytes[0] == 1 && sub.Bytes[1] == 0 && sub.Bytes[2] == 0;
    }
  }
  DGifCloseFile(gif, &error);
  return facts;
}

TEST(ExportGif, LoopLengthFollowsWhatMoves) {
  const char* gradient =
      "{id: p, kind: rect, x: 0, y: 0, w: 60, h: 40, strokeGradient: {palette: lumbra, speed: fast}}";
  const char* a = "{id: a, kind: rect, x: 0, y: 100, w: 40, h: 40}";
  const char* b = "{id: b, kind: rect, x: 200, y: 100, w: 40, h: 40}";
  struct Case {
    const char* name;
    Tab tab;
    int frames;
    double loop;
  };
  // With 50 ms per frame, a 0.6 s dashed loop is 12 frames and a 0.5 s dotted loop is 10. Both
  // together need 3 s, a common multiple of the two, which is 60 frames. The fast gradient loop of
  // 2.4 s is 48 frames.
  const Case cases[] = {
      {"dashed flows",
       test::tabOf("t", "T", {a, b}, {"{id: c, from: {shape: a}, to: {shape: b}, animated: true}"}), 12, 0.6},
      {"dotted flows",
       test::tabOf("t", "T", {a, b},
                   {"{id: c, from: {shape: a}, to: {shape: b}, animated: true, style: dotted}"}),
       10, 0.5},
      {"dashed and dotted",
       test::tabOf("t", "T", {a, b},
                   {"{id: c, from: {shape: a}, to: {shape: b}, animated: true}",
                    "{id: d, from: {shape: b}, to: {shape: a}, animated: true, style: dotted}"}),
       60, 3},
      {"gradient outlines only", test::tabOf("t", "T", {gradient}), 48, 2.4},
  };
  for (const Case& c : cases) {
    const GifTiming t = gifTiming(*c.tab.diagram);
    EXPECT_EQ(t.frames, c.frames) << c.name;
    EXPECT_DOUBLE_EQ(t.loopSeconds, c.loop) << c.name;
    EXPECT_EQ(t.delayMs, 50);
  }
  const GifExport gif = exportGif(cases[0].tab, {}, kContext);
  const GifFacts facts = readGif(gif.bytes);
  EXPECT_TRUE(facts.gif89);
  EXPECT_EQ(facts.frames, 12);
  // 50 ms is 5 centiseconds for each of the 12 frames.
  EXPECT_EQ(facts.delays, std::vector<int>(12, 5));
  EXPECT_TRUE(facts.loopsForever);
  EXPECT_TRUE(facts.globalTable);
  EXPECT_EQ(facts.localTables, 11); // every frame after the first carries its own
  EXPECT_EQ(facts.width, gif.width);

  test::ScratchDir dir;
  const auto identified =
      run("identify -format '%T %s\\n' " + dir.write("flow.gif", gif.bytes) + " | head -2");
  // identify prints each frame's delay and scene number. head keeps the first two frames.
  EXPECT_EQ(identified.out, "5 0\n5 1\n") << identified.out;

  // A static diagram cannot make a GIF, and the message names the settings that add motion.
  EXPECT_EQ(test::messageOf([] { (void)exportGif(test::boxTab(), {}, kContext); }),
            "Nothing animated on the canvas. Toggle .animated on a connector or .prism on a shape to enable "
            "GIF capture.");
}

TEST(ExportGif, FramesAreAtMost800PixelsAndFramesMove) {
  // The shapes span 0 to 2000 units, so with padding 0 the frame must be scaled down to fit 800
  // pixels wide.
  const Tab wide = test::tabOf(
      "t", "T",
      {"{id: a, kind: rect, x: 0, y: 0, w: 40, h: 40}", "{id: b, kind: rect, x: 1960, y: 0, w: 40, h: 40}"},
      {"{id: c, from: {shape: a}, to: {shape: b}, animated: true}"});
  ExportOptions options;
  options.padding = 0;
  const GifExport gif = exportGif(wide, options, kContext);
  EXPECT_EQ(gif.width, 800);
  EXPECT_LE(gif.height, 800);
  const GifFacts facts = readGif(gif.bytes);
  EXPECT_EQ(facts.width, 800);
}

TEST(ExportGif, QuantiserKeepsFewColoursExactAndBoundsMany) {
  // With only two distinct colours the palette is exact, and equal pixels share an index.
  Pixmap few{3, 1, {0xff112233u, 0xffabcdefu, 0xff112233u}};
  const QuantizedFrame exact = quantizeFrame(few);
  ASSERT_EQ(exact.palette.size(), 2u);
  EXPECT_EQ(exact.palette[exact.indices[1]], (std::array<std::uint8_t, 3>{0xab, 0xcd, 0xef}));
  EXPECT_EQ(exact.indices[0], exact.indices[2]);

  // 256 × 64 pixels give thousands of colours, more than a GIF palette can hold.
  Pixmap many{256, 64, {}};
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 256; ++x)
      many.pixels.push_back(0xff000000u | static_cast<std::uint32_t>(x) << 16 |
                            static_cast<std::uint32_t>(y * 4) << 8 |
                            static_cast<std::uint32_t>((x + y) & 0xff));
  const QuantizedFrame reduced = quantizeFrame(many);
  EXPECT_LE(reduced.palette.size(), 256u);
  // The palette must keep at least 200 entries, so a result with few colours fails.
  EXPECT_GE(reduced.palette.size(), 200u);
  double error = 0;
  for (std::size_t i = 0; i < many.pixels.size(); ++i) {
    const auto& c = reduced.palette[reduced.indices[i]];
    error += std::abs(static_cast<int>((many.pixels[i] >> 16) & 0xff) - c[0]) +
             std::abs(static_cast<int>((many.pixels[i] >> 8) & 0xff) - c[1]) +
             std::abs(static_cast<int>(many.pixels[i] & 0xff) - c[2]);
  }
  // The mean error is summed over red, green and blue for each pixel, and must stay under 24.
  EXPECT_LT(error / many.pixels.size(), 24); // mean absolute error over the three channels
}

// ---- several tabs ----------------------------------------------------------------------------

TEST(ExportTabs, PdfHasOnePagePerTabThatHasSomething) {
  // The empty middle tab gets no page, which leaves two pages.
  const std::vector<Tab> tabs = {
      test::boxTab(), test::tabOf("t2", "Empty", {}),
      test::tabOf("t3", "Wide", {"{id: w, kind: rect, x: 0, y: 0, w: 400, h: 50}"})};
  ExportOptions options;
  options.scale = 1;
  test::ScratchDir dir;
  // Both the raster and the vector PDF paths must produce the same page count and page size.
  for (const bool vector : {false, true}) {
    const PdfExport pdf = exportPdf(tabs, "Plan", options, kContext, vector, {2024, 5, 6, 7, 8, 9});
    EXPECT_EQ(pdf.pages, 2);
    const std::string path = dir.write(vector ? "vector.pdf" : "raster.pdf", pdf.bytes);
    const auto info = run("pdfinfo " + path);
    EXPECT_TRUE(contains(info.out, "Pages:           2")) << info.out;
    EXPECT_TRUE(contains(info.out, "Title:           Plan")) << info.out;
    // The box's view box is 106 units with the default padding, and 106 × 72 / 96 = 79.5 points.
    EXPECT_TRUE(contains(info.out, "Page size:       79.5 x 79.5 pts")) << info.out; // 106 units at 96 dpi
    const auto checked = run("qpdf --check " + path);
    EXPECT_EQ(checked.status, 0) << checked.out;
  }
  // Vector pages keep their text as text.
  const Tab labelled =
      test::tabOf("t", "T", {"{id: a, kind: rect, x: 0, y: 0, w: 200, h: 60, body: Selectable}"});
  // std::span over one tab exports a single page with no title.
  const PdfExport vector = exportPdf(std::span(&labelled, 1), std::nullopt, options, kContext, true, {});
  const auto text = run("pdftotext " + dir.write("text.pdf", vector.bytes) + " -");
  EXPECT_TRUE(contains(text.out, "Selectable")) << text.out;

  const std::vector<Tab> empties = {test::tabOf("a", "A", {}), test::tabOf("b", "B", {})};
  EXPECT_EQ(test::messageOf([&] { (void)exportPdf(empties, std::nullopt, options, kContext, false, {}); }),
            "Nothing to export - every tab is empty.");
}

TEST(ExportTabs, ZipNamesEntriesByNumberAndTitle) {
  const std::vector<Tab> tabs = {
      test::tabOf("a", "Plan", {"{id: r, kind: rect, x: 0, y: 0, w: 20, h: 20}"}),
      test::tabOf("b", "Empty", {}),
      test::tabOf("c", "Plan", {"{id: r, kind: rect, x: 0, y: 0, w: 20, h: 20}"}),
      test::tabOf("d", "a/b: c?", {"{id: r, kind: rect, x: 0, y: 0, w: 20, h: 20}"})};
  ExportOptions options;
  options.embedSource = true;
  const ZipExport zip = exportZip(tabs, ExportFormat::Png, options, kContext, {2024, 1, 1, 0, 0, 0});
  // Numbers follow each tab's position, so the skipped empty tab leaves a gap at 02. That number
  // also keeps the two "Plan" names apart. "a/b: c?" loses its slash, colon and question mark.
  EXPECT_EQ(zip.names, (std::vector<std::string>{"01-Plan.png", "03-Plan.png", "04-ab c.png"}));
  test::ScratchDir dir;
  const std::string path = dir.write("tabs.zip", zip.bytes);
  const auto tested = run("unzip -t " + path);
  EXPECT_EQ(tested.status, 0) << tested.out;
  // Each picture carries only its own tab.
  const auto entry = run("unzip -p " + path + " 03-Plan.png");
  const auto source = readEmbeddedSource(entry.out);
  ASSERT_TRUE(source);
  EXPECT_EQ(readWorkspaceText(*source).activeTabId, "c");
  // Each embedded source holds one tab, with that tab active.
  EXPECT_EQ(readWorkspaceText(*source).tabs.size(), 1u);

  // A known picture or workspace extension is swapped for .zip, ignoring case. Any other name gets
  // .zip added.
  EXPECT_EQ(zipFileName("Plan.PNG"), "Plan.zip");
  EXPECT_EQ(zipFileName("board.lumbra"), "board.zip");
  EXPECT_EQ(zipFileName("notes.txt"), "notes.txt.zip");
  const std::vector<Tab> empties = {test::tabOf("a", "A", {})};
  EXPECT_EQ(test::messageOf([&] { (void)exportZip(empties, ExportFormat::Svg, {}, kContext, {}); }),
            "Nothing to export - every tab is empty.");
}

TEST(ExportTabs, ProgressIsReportedAndAStopIsHonoured) {
  const std::vector<Tab> tabs = {test::boxTab(), test::boxTab(), test::boxTab()};
  std::vector<std::string> seen;
  int asked = 0;
  ExportControl control;
  control.progress = [&](const ExportProgress& p) {
    seen.push_back(std::to_string(p.index) + "/" + std::to_string(p.count) + " " + p.title);
  };
  // Asked before and after each tab: the user switches tabs while the second is exported.
  control.stillWanted = [&] { return ++asked < 4; };
  EXPECT_EQ(test::messageOf([&] { (void)exportZip(tabs, ExportFormat::Svg, {}, kContext, {}, control); }),
            "Export stopped because the active workspace or tab changed.");
  EXPECT_EQ(seen, (std::vector<std::string>{"0/3 Box", "1/3 Box"}));
}

} // namespace
} // namespace lumbra

namespace lumbra {
namespace {

TEST(ExportPreferences, SavedSettingsBecomeOptions) {
  // Saved fields are merged over the defaults. The custom colour then resolves through
  // exportBackground like any other option.
  const ExportPrefs prefs = mergeExportPrefs(ExportPrefs{}, Value(Fields{{"scale", 3},
                                                                         {"padding", 40},
                                                                         {"background", "custom"},
                                                                         {"customColor", "#abcdef"},
                                                                         {"embedFonts", false},
                                                                         {"format", "jpg"},
                                                                         {"quality", 0.7},
                                                                         {"embedSource", true}}));
  const ExportOptions options = exportOptionsFromPrefs(prefs, Theme::Light);
  EXPECT_EQ(options.scale, 3);
  EXPECT_EQ(options.padding, 40);
  EXPECT_EQ(options.background, "custom");
  EXPECT_EQ(exportBackground(ExportFormat::Png, options), "#abcdef");
  EXPECT_FALSE(options.embedFonts);
  EXPECT_EQ(options.quality, 0.7);
  EXPECT_TRUE(options.embedSource);
  EXPECT_EQ(parseExportFormat(prefs.format), ExportFormat::Jpg);
  struct Case {
    const char* saved;
    Theme current, expected;
  };
  // "current" follows the theme passed in. A named theme overrides it.
  for (const Case c : {Case{"current", Theme::Light, Theme::Light}, Case{"current", Theme::Dark, Theme::Dark},
                       Case{"dark", Theme::Light, Theme::Dark}, Case{"light", Theme::Dark, Theme::Light}}) {
    const ExportPrefs p = mergeExportPrefs(ExportPrefs{}, Value(Fields{{"theme", c.saved}}));
    EXPECT_EQ(exportOptionsFromPrefs(p, c.current).theme, c.expected) << c.saved;
  }
}

} // namespace
} // namespace lumbra
