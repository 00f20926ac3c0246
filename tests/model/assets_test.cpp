/*
 * Tests for the image-asset helpers: SHA-256 and Base64 encoding, data-URL decoding, moving long
 * data URLs out of shapes into a diagram's asset map, and resolving, pruning, conflict-checking
 * and merging that map. The `image` and `diagramOf` helpers build minimal diagrams of image
 * shapes, with or without an asset map, so the tests can check both the results and whether
 * unchanged records or diagrams come back as the very same pointers.
 */
#include "model/assets.hpp"

#include "model/error.hpp"

#include <gtest/gtest.h>

namespace lumbra {
namespace {

// Builds a 10 by 10 image shape whose source is `src`; the size only has to be valid.
ShapePtr image(std::string id, std::string src) {
  auto s = std::make_shared<Shape>();
  s->id = std::move(id);
  s->kind = ShapeKind::Image;
  s->w = 10;
  s->h = 10;
  s->src = std::move(src);
  return s;
}

// Starts from a copy of the empty diagram and replaces its shapes.
DiagramPtr diagramOf(std::vector<ShapePtr> shapes, std::optional<AssetMap> assets = std::nullopt) {
  auto d = std::make_shared<Diagram>(*emptyDiagram());
  d->shapes = std::move(shapes);
  // The asset map is set only when one is passed, so tests can tell "no map at all" apart from "an
  // empty map".
  if (assets) d->assets = std::make_shared<const AssetMap>(std::move(*assets));
  return d;
}

/// A decodable Base64 data URL of exactly `length` characters (unpadded Base64 is accepted; the
/// media type is chosen so that the payload length is valid).
std::string dataUrlOfLength(std::size_t length, char fill = 'A') {
  // A Base64 payload whose length leaves remainder 1 modulo 4 cannot be decoded, so a media type
  // with a different header length is tried. For 31999 the "image/png" header (22 characters)
  // leaves 31977, remainder 1, so "image/webp" (23) is used and leaves 31976. For 32000 the png
  // header leaves 31978, which is accepted.
  for (std::string mime : {"image/png", "image/webp", "image/x-png"}) {
    const std::string head = "data:" + mime + ";base64,";
    if ((length - head.size()) % 4 != 1) return head + std::string(length - head.size(), fill);
  }
  // Three consecutive header lengths give three different remainders, so at most one of them can
  // be 1 and a media type is always found.
  return "";
}

TEST(Sha256, KnownDigests) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // The 56-byte input needs a second padding block; the million bytes span many blocks.
  for (const auto& [input, digest] : cases) EXPECT_EQ(sha256Hex(input), digest) << input.size();
}

// Each input length from 0 to 3 exercises a different padding case; the last input holds a zero
// byte and bytes with the high bit set.
TEST(Base64, RoundTripsAndRejectsForeignCharacters) {
  for (std::string bytes : {std::string(""), std::string("f"), std::string("fo"), std::string("foo"),
                            std::string("\x00\xff\x10\x80", 4)}) {
    const std::string text = encodeBase64(bytes);
    EXPECT_EQ(decodeBase64(text), bytes);
  }
  EXPECT_EQ(encodeBase64("foob"), "Zm9vYg==");
  EXPECT_EQ(decodeBase64("Zm9v\nYg"), "foob"); // white space and missing padding are accepted
  EXPECT_FALSE(decodeBase64("Zm9v!"));
  // A single character cannot encode even one byte, so it is rejected.
  EXPECT_FALSE(decodeBase64("Z"));
  // Padding followed by more data is rejected.
  EXPECT_FALSE(decodeBase64("Zm=v"));
}

TEST(DataUrl, Decoding) {
  struct Case {
    std::string url;
    std::optional<std::pair<std::string, std::string>> expected; // mime, bytes
  };
  // The cases show that the "base64" token is matched in any case, an empty media type falls back
  // to "image/png", and non-Base64 payloads are percent-decoded and must then be valid UTF-8.
  const std::vector<Case> cases = {
      {"data:image/png;base64,aGk=", std::pair{"image/png", "hi"}},
      {"data:image/gif;BASE64,aGk=", std::pair{"image/gif", "hi"}},
      {"data:;base64,aGk=", std::pair{"image/png", "hi"}},
      {"data:image/svg+xml;charset=utf-8,%3Csvg%3E%C3%A9", std::pair{"image/svg+xml", "<svg>\xC3\xA9"}},
      {"data:image/svg+xml,<svg/>", std::pair{"image/svg+xml", "<svg/>"}},
      {"data:image/png;base64", std::nullopt},      // no comma
      {"http://x/y.png", std::nullopt},             // not a data URL
      {"data:image/png;base64,a$b=", std::nullopt}, // bad Base64
      {"data:text/plain,%E0%A4", std::nullopt},     // bad UTF-8 after percent-decoding
      {"data:text/plain,%zz", std::nullopt},
  };
  for (const auto& c : cases) {
    auto decoded = decodeDataUrl(c.url);
    // An ASSERT, so `c.expected` is only dereferenced below when both sides hold a value.
    ASSERT_EQ(decoded.has_value(), c.expected.has_value()) << c.url;
    if (decoded) {
      EXPECT_EQ(decoded->mime, c.expected->first) << c.url;
      EXPECT_EQ(decoded->bytes, c.expected->second) << c.url;
    }
  }
}

TEST(ExternalizeImage, ThresholdIs32000Characters) {
  // Both URLs decode, so any difference in handling comes from their length alone.
  const std::string below = dataUrlOfLength(31999);
  const std::string at = dataUrlOfLength(32000);
  ASSERT_EQ(below.size(), 31999u);
  ASSERT_EQ(at.size(), 32000u);
  ASSERT_TRUE(decodeDataUrl(below));  // it stays inline for its length alone
  const auto kept = externalizeImage(below);
  EXPECT_EQ(kept.src, below);
  EXPECT_TRUE(kept.entries.empty());
  const auto moved = externalizeImage(at);
  ASSERT_EQ(moved.entries.size(), 1u);
  const auto& [key, asset] = *moved.entries.begin();
  EXPECT_EQ(moved.src, "asset:" + key);
  // The asset key is the SHA-256 of the decoded bytes, not of the URL text, so the same picture
  // under another encoding maps to the same key.
  EXPECT_EQ(key, sha256Hex(decodeDataUrl(at)->bytes));
  EXPECT_EQ(asset.mime, decodeDataUrl(at)->mime);
  // Resolving the reference rebuilds a Base64 data URL from the stored media type and data.
  EXPECT_EQ(resolveImageSource(moved.src, &moved.entries), "data:" + asset.mime + ";base64," + asset.data);
  // Other sources stay inline whatever their length.
  const std::string longLink = "https://example.invalid/" + std::string(40000, 'a');
  EXPECT_EQ(externalizeImage(longLink).src, longLink);
}

TEST(ExternalizeImage, PercentEncodedTextIsStoredAsBase64OfItsUtf8Bytes) {
  // The raw SVG markup is not percent-encoded at all, and the spaces push the URL past the
  // 32000-character threshold.
  std::string svg = "<svg xmlns='http://www.w3.org/2000/svg'>" + std::string(32000, ' ') + "</svg>";
  const std::string url = "data:image/svg+xml," + svg;
  const auto moved = externalizeImage(url);
  ASSERT_EQ(moved.entries.size(), 1u);
  EXPECT_EQ(moved.entries.begin()->second.mime, "image/svg+xml");
  EXPECT_EQ(moved.entries.begin()->second.data, encodeBase64(svg));
}

TEST(ExternalizeDiagramImages, SamePictureTwiceGivesOneAsset) {
  // 40000 characters is above the threshold, so both shapes using this picture are externalized.
  const std::string picture = dataUrlOfLength(40000, 'Q');
  const auto d =
      diagramOf({image("i1", picture), image("i2", picture), image("small", "data:image/png;base64,aGk=")});
  // Two identical pictures give one content-hash key, so the map holds a single entry.
  const auto out = externalizeDiagramImages(d);
  ASSERT_TRUE(out->assets);
  EXPECT_EQ((*out->assets)->size(), 1u);
  EXPECT_EQ(*out->shapes[0]->src, *out->shapes[1]->src);
  EXPECT_EQ(out->shapes[2], d->shapes[2]);       // untouched records are shared
  EXPECT_EQ(externalizeDiagramImages(out), out); // nothing left to do: the same diagram
}

TEST(ResolveImageSource, ReferencesAndOtherSources) {
  const std::string key(64, 'c');
  // The key is only shaped like a SHA-256 hex digest; lookups compare the text after "asset:" with
  // the map's keys.
  const AssetMap map{{key, Asset{"image/jpeg", "/9j/"}}};
  EXPECT_EQ(resolveImageSource("https://x/y.png", &map), "https://x/y.png");
  EXPECT_EQ(resolveImageSource("asset:" + key, &map), "data:image/jpeg;base64,/9j/");
  EXPECT_EQ(resolveImageSource("asset:" + std::string(64, 'd'), &map), std::nullopt);
  EXPECT_EQ(resolveImageSource("asset:" + key, nullptr), std::nullopt);
}

TEST(PruneAssets, KeepsExactlyTheReferencedEntries) {
  // `missing` is referenced by a shape but never stored in any map.
  const std::string used(64, 'a'), unused(64, 'b'), missing(64, 'e');
  const Asset png{"image/png", "AAAA"};
  const auto noMap = diagramOf({image("i", "asset:" + used)});
  // A diagram without a map comes back as the same pointer even though it holds a reference.
  EXPECT_EQ(pruneAssets(noMap), noMap);
  // An empty map is dropped instead of being kept empty.
  EXPECT_FALSE(pruneAssets(diagramOf({}, AssetMap{}))->assets);
  const auto exact = diagramOf({image("i", "asset:" + used)}, AssetMap{{used, png}});
  // When every entry is referenced, the diagram is returned unchanged.
  EXPECT_EQ(pruneAssets(exact), exact);
  const auto extra =
      pruneAssets(diagramOf({image("i", "asset:" + used)}, AssetMap{{used, png}, {unused, png}}));
  ASSERT_TRUE(extra->assets);
  EXPECT_EQ((*extra->assets)->size(), 1u);
  EXPECT_EQ((*extra->assets)->count(used), 1u);
  // Deleting the last user of an entry leaves no assets key; a dangling reference invents nothing.
  const auto none = pruneAssets(diagramOf({image("i", "asset:" + missing)}, AssetMap{{unused, png}}));
  EXPECT_FALSE(none->assets);
  EXPECT_EQ(*none->shapes[0]->src, "asset:" + missing);
}

TEST(AssetConflicts, SameKeyWithOtherDataFails) {
  const std::string key(64, 'f');
  const AssetMap existing{{key, Asset{"image/png", "AAAA"}}};
  // An identical entry under the same key is not a conflict.
  EXPECT_NO_THROW(checkAssetConflicts(&existing, AssetMap{{key, Asset{"image/png", "AAAA"}}}));
  EXPECT_NO_THROW(checkAssetConflicts(nullptr, existing));
  // A different media type and different data each count as a conflict on their own.
  for (const Asset& other : {Asset{"image/gif", "AAAA"}, Asset{"image/png", "BBBB"}}) {
    try {
      checkAssetConflicts(&existing, AssetMap{{key, other}});
      ADD_FAILURE() << "expected a conflict";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "Imported asset " + key + " conflicts with existing image data.");
    }
  }
  const auto shared = std::make_shared<const AssetMap>(existing);
  // Merging entries that are already present returns the existing shared map rather than a new
  // one.
  EXPECT_EQ(mergeAssets(shared, existing), shared);
  EXPECT_EQ(mergeAssets(shared, AssetMap{{std::string(64, '0'), Asset{"image/png", "CCCC"}}})->size(), 2u);
}

} // namespace
} // namespace lumbra
