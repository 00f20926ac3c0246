/*
 * Serves the page's built-in files: a request path is matched against the generated table, the
 * matching entry's Brotli bytes are expanded into a string of exactly the recorded size, and a
 * Content-Type is chosen from the path's ending.
 */
#include "shell/embedded_assets.hpp"

#include "model/error.hpp"

#include <brotli/decode.h>

namespace lumbra::shell {

const EmbeddedAsset* findAsset(std::string_view requestPath) {
  while (!requestPath.empty() && requestPath.front() == '/') requestPath.remove_prefix(1);
  if (requestPath.empty()) requestPath = "index.html";
  // A linear scan where the first equal path wins; an unknown path returns nullptr.
  for (const EmbeddedAsset& asset : embeddedAssets())
    if (asset.path == requestPath) return &asset;
  return nullptr;
}

std::string decompressAsset(const EmbeddedAsset& asset) {
  // The buffer is sized to originalSize up front, so output that would exceed it makes the decoder
  // fail.
  std::string out(asset.originalSize, '\0');
  std::size_t decodedSize = out.size();
  const BrotliDecoderResult result = BrotliDecoderDecompress(asset.size, asset.data, &decodedSize,
                                                             reinterpret_cast<std::uint8_t*>(out.data()));
  // Short output is rejected as well, so any size mismatch counts as damage.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decodedSize != asset.originalSize)
    throw Error("The built-in page file " + std::string(asset.path) + " is damaged.");
  return out;
}

std::string_view mimeTypeFor(std::string_view path) {
  struct Entry {
    std::string_view extension, type;
  };
  static constexpr Entry table[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".txt", "text/plain; charset=utf-8"},
      {".copyright", "text/plain; charset=utf-8"},
  };
  // The first extension the path ends with wins, and the match is case-sensitive, so "A.PNG" gets
  // application/octet-stream.
  for (const Entry& entry : table)
    if (path.size() >= entry.extension.size() && path.ends_with(entry.extension)) return entry.type;
  return "application/octet-stream";
}

} // namespace lumbra::shell
