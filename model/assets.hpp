// Embedded image assets: large data URLs live once in a diagram's asset map under the SHA-256 of
// their bytes and shapes refer to them as "asset:<key>".
#pragma once

#include "model/document.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumbra {

/// Data URLs of at least this many characters move into the asset map.
inline constexpr std::size_t externalizeThreshold = 32000;

[[nodiscard]] std::string encodeBase64(std::string_view bytes);
/// Standard Base64 (padding optional, ASCII white space ignored); nullopt on any other character.
[[nodiscard]] std::optional<std::string> decodeBase64(std::string_view text);
/// Lower-case hexadecimal SHA-256.
[[nodiscard]] std::string sha256Hex(std::string_view bytes);

struct DataUrl {
  std::string mime;  // "image/png" when the header names none
  std::string bytes; // the decoded bytes
};
/// Decodes "data:<mime>[;...][;base64],<payload>" (Base64 or percent-encoded text); nullopt when
/// it is not a data URL or its payload does not decode.
[[nodiscard]] std::optional<DataUrl> decodeDataUrl(std::string_view url);

/// The key of an "asset:" reference with a well-formed key, else nullopt.
[[nodiscard]] std::optional<std::string> assetKeyOf(std::string_view src);

struct ExternalizedImage {
  std::string src; // the reference, or the source unchanged
  AssetMap entries;
};
/// Moves a data URL of at least `externalizeThreshold` characters into an asset entry.
[[nodiscard]] ExternalizedImage externalizeImage(std::string_view source);

/// Externalises every shape `src` that qualifies; the same pointer when nothing changed.
[[nodiscard]] DiagramPtr externalizeDiagramImages(const DiagramPtr& diagram);

/// A non-reference unchanged; a reference resolved to a data URL; nullopt for a missing key.
[[nodiscard]] std::optional<std::string> resolveImageSource(std::string_view source, const AssetMap* assets);

/// Keeps only the entries that shapes reference (no `assets` key when none is left); the same
/// pointer when the map already holds exactly those keys.
[[nodiscard]] DiagramPtr pruneAssets(const DiagramPtr& diagram);

/// Throws `Error` "Imported asset <key> conflicts with existing image data." for the first incoming
/// key that `existing` holds with another mime or data.
void checkAssetConflicts(const AssetMap* existing, const AssetMap& incoming);

/// `existing` with the incoming entries added; the same pointer when every key is already present.
[[nodiscard]] std::shared_ptr<const AssetMap> mergeAssets(const std::shared_ptr<const AssetMap>& existing,
                                                          const AssetMap& incoming);

} // namespace lumbra
