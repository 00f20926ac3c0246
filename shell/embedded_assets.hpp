// The page's files compiled into the program, each Brotli-compressed, decompressed on delivery.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumbra::shell {

struct EmbeddedAsset {
  std::string_view path; // "index.html", "app.js", "fonts/…"
  const unsigned char* data;
  std::size_t size;         // compressed
  std::size_t originalSize; // decompressed
};

/// The whole table (generated at build time from assets/).
[[nodiscard]] std::span<const EmbeddedAsset> embeddedAssets();

/// The asset for a request path: a leading "/" is ignored and "" means "index.html".
[[nodiscard]] const EmbeddedAsset* findAsset(std::string_view requestPath);

/// The asset's original bytes; throws lumbra::Error when the stored bytes do not decompress.
[[nodiscard]] std::string decompressAsset(const EmbeddedAsset& asset);

/// The Content-Type for an asset path, from its extension.
[[nodiscard]] std::string_view mimeTypeFor(std::string_view path);

} // namespace lumbra::shell
