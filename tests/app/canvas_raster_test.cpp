// The tile bitmaps of the zoomed-out canvas: which pixels a polygon and a line cover, clipping at
// the edges, and the palette.
#include "app/canvas_raster.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

namespace lumbra {
namespace {

// The bitmap as rows of characters: '.' for index 0, else the index as a digit.
std::vector<std::string> rows(const IndexedRaster& r) {
  // Each row string has width() characters, so the 5 by 4 bitmaps below give four strings of five
  // characters. A non-zero index is shown by adding it to '0', which reads as a single digit only
  // for indices up to 9.
  std::vector<std::string> out;
  for (int y = 0; y < r.height(); ++y) {
    std::string row;
    for (int x = 0; x < r.width(); ++x) row += r.at(x, y) == 0 ? '.' : static_cast<char>('0' + r.at(x, y));
    out.push_back(row);
  }
  return out;
}

// Each case fills a new bitmap with index 1 and compares whole rows, so a stray pixel anywhere
// fails the case. A pixel counts when its centre is inside. In the diamond, row 0 has its centres
// at y 0.5, where the edges run from x 1.875 to 3.125, so only the centre at 2.5 is covered. Row 1
// at y 1.5 spans 0.625 to 4.375, which covers the centres 1.5, 2.5 and 3.5.
TEST(IndexedRaster, FillsThePixelsWhoseCentresAreInside) {
  struct Case {
    const char* name;
    std::vector<Point> polygon;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"a rectangle on pixel edges", {{1, 1}, {4, 1}, {4, 3}, {1, 3}}, {".....", ".111.", ".111.", "....."}},
      {"edges through centres take the pixel on the inside's left and top",
       {{0.5, 0.5}, {3.5, 0.5}, {3.5, 2.5}, {0.5, 2.5}},
       {"111..", "111..", ".....", "....."}},
      {"smaller than a pixel covers nothing",
       {{1.6, 1.6}, {1.9, 1.6}, {1.9, 1.9}},
       {".....", ".....", ".....", "....."}},
      {"a diamond", {{2.5, 0}, {5, 2}, {2.5, 4}, {0, 2}}, {"..1..", ".111.", ".111.", "..1.."}},
      {"clipped at every edge", {{-3, -3}, {9, -3}, {9, 9}, {-3, 9}}, {"11111", "11111", "11111", "11111"}},
      {"not a number draws nothing",
       {{0, 0}, {std::nan(""), 2}, {4, 4}},
       {".....", ".....", ".....", "....."}},
      {"wholly to the right", {{6, 0}, {9, 0}, {9, 4}, {6, 4}}, {".....", ".....", ".....", "....."}},
      {"wholly to the left", {{-9, 0}, {-6, 0}, {-6, 4}, {-9, 4}}, {".....", ".....", ".....", "....."}},
      {"far past every edge",
       {{-1e15, -1e15}, {1e15, -1e15}, {1e15, 1e15}, {-1e15, 1e15}},
       {"11111", "11111", "11111", "11111"}},
  };
  for (const Case& c : cases) {
    // A new 5 by 4 bitmap for each case, so nothing carries over from the case before.
    IndexedRaster r(5, 4);
    r.fillPolygon(c.polygon, 1);
    EXPECT_EQ(rows(r), c.want) << c.name;
  }
}

// On row 1 (y 1.5), the level line from x 0.2 to 3.7 touches pixels 0 through 3, so the pixels
// under both ends are set.
TEST(IndexedRaster, DrawsOnePixelLinesClippedToTheBitmap) {
  struct Case {
    const char* name;
    std::vector<Point> points;
    bool closed;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"a level line, both ends drawn",
       {{0.2, 1.5}, {3.7, 1.5}},
       false,
       {".....", "1111.", ".....", "....."}},
      {"a diagonal", {{0.5, 0.5}, {3.5, 3.5}}, false, {"1....", ".1...", "..1..", "...1."}},
      {"from far outside, through the bitmap",
       {{-1e9, 2.5}, {1e9, 2.5}},
       false,
       {".....", ".....", "11111", "....."}},
      {"wholly outside", {{-5, -5}, {-1, 10}}, false, {".....", ".....", ".....", "....."}},
      {"a closed outline",
       {{0.5, 0.5}, {3.5, 0.5}, {3.5, 2.5}, {0.5, 2.5}},
       true,
       {"1111.", "1..1.", "1111.", "....."}},
      {"one point is a dot", {{2.5, 2.5}}, false, {".....", ".....", "..1..", "....."}},
  };
  for (const Case& c : cases) {
    IndexedRaster r(5, 4);
    r.polyline(c.points, c.closed, 1);
    EXPECT_EQ(rows(r), c.want) << c.name;
    // drawn() must be true exactly when some pixel was expected to be set, found by comparing the
    // expected rows with four empty rows. The wholly-outside case must leave it false.
    EXPECT_EQ(r.drawn(), c.want != std::vector<std::string>(4, ".....")) << c.name;
  }
}

// A fresh raster already holds one palette entry, the transparent index 0.
TEST(IndexedRaster, KeepsOneEntryPerColourAndFallsBackToTheNearestPast256) {
  IndexedRaster r(2, 2);
  EXPECT_EQ(r.palette().size(), 1u) << "index 0 is see-through";
  EXPECT_EQ(r.palette()[0].a, 0);
  const std::uint8_t red = r.colour({255, 0, 0, 255});
  // Asking again for a colour already present returns its index and adds no entry.
  EXPECT_EQ(r.colour({255, 0, 0, 255}), red);
  // Adds distinct (i, i, 200) colours until the palette holds 256 entries. The condition rereads
  // the size on each pass, so the loop stops exactly at the limit.
  for (int i = 0; r.palette().size() < 256; ++i)
    (void)r.colour({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), 200, 255});
  // With no room left, (250, 3, 2) gets the closest existing entry: red, not any of the bluish
  // fillers. The palette does not grow.
  EXPECT_EQ(r.colour({250, 3, 2, 255}), red) << "the nearest colour once the palette is full";
  EXPECT_EQ(r.palette().size(), 256u);
  // The picture reads back as PNG with the palette's colours.
  r.fillPolygon(std::vector<Point>{{0, 0}, {2, 0}, {2, 1}, {0, 1}}, red);
  const std::string png = r.png();
  // Bytes 1 to 3 of a PNG signature spell "PNG". The palette and transparency travel in the PLTE
  // and tRNS chunks, whose names are searched for below.
  EXPECT_EQ(png.substr(1, 3), "PNG");
  EXPECT_NE(png.find("PLTE"), std::string::npos);
  EXPECT_NE(png.find("tRNS"), std::string::npos);
}

} // namespace
} // namespace lumbra
