/*
 * Checks the page files built into the program: lookup by path, decompression back to the stored
 * original size, and the content type chosen for a name. findAsset returns a pointer into the
 * asset table or null, and decompressAsset turns one entry back into its text.
 */
#include "shell/embedded_assets.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumbra::shell {
namespace {

TEST(EmbeddedAssets, PageFilesAreCompressedAndRestored) {
  const EmbeddedAsset* index = findAsset("index.html");
  ASSERT_NE(index, nullptr);
  // "/", "" and "/index.html" resolve to the very same entry as "index.html", compared by pointer.
  EXPECT_EQ(findAsset("/"), index);
  EXPECT_EQ(findAsset(""), index);
  EXPECT_EQ(findAsset("/index.html"), index);
  const std::string html = decompressAsset(*index);
  EXPECT_EQ(html.size(), index->originalSize);
  EXPECT_NE(html.find("Restoring workspace\xE2\x80\xA6"), std::string::npos);
  for (const char* path : {"app.js", "bridge.js", "app.css"}) {
    const EmbeddedAsset* asset = findAsset(path);
    ASSERT_NE(asset, nullptr) << path;
    // size is the stored length and originalSize the length after decompressAsset, so a smaller
    // size shows each of these files is kept compressed.
    EXPECT_LT(asset->size, asset->originalSize) << path;
    EXPECT_FALSE(decompressAsset(*asset).empty());
  }
  // No normalisation: parent steps, a trailing slash and a change of case all miss.
  for (const char* missing : {"nothing.js", "../index.html", "index.html/", "INDEX.HTML"})
    EXPECT_EQ(findAsset(missing), nullptr) << missing;
}

TEST(EmbeddedAssets, ContentTypes) {
  EXPECT_EQ(mimeTypeFor("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(mimeTypeFor("app.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(mimeTypeFor("fonts/Manrope-Regular.ttf"), "font/ttf");
  EXPECT_EQ(mimeTypeFor("fonts/ComicNeue-Bold.otf"), "font/otf");
  // A name without a known extension falls back to application/octet-stream.
  EXPECT_EQ(mimeTypeFor("blob"), "application/octet-stream");
}

} // namespace
} // namespace lumbra::shell
