// Picture files brought within the embedding budget before they enter a diagram: decoding (PNG,
// JPEG, WebP; GIF and SVG sizes), scaling and re-encoding (JPEG, WebP).
//
// This lives beside the other file handling rather than in the model so that the model stays free
// of codec libraries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

/// Refused outright above this size (20 MiB).
inline constexpr std::size_t maxImageFileBytes = 20 * 1024 * 1024;
/// Longest data URL one picture may take.
inline constexpr std::size_t embedBudgetChars = 8'000'000;
/// Bitmaps up to this size and `maxUnchangedSide` pixels per side are embedded as they are.
inline constexpr std::size_t maxUnchangedBytes = 4'000'000;
inline constexpr int maxUnchangedSide = 4096;

/// 8-bit RGBA pixels, rows top to bottom without padding.
struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

/// Decodes PNG, JPEG or WebP bytes; nullopt for anything else or a broken file.
[[nodiscard]] std::optional<Bitmap> decodeBitmap(std::string_view bytes);
/// Bilinear scaling to the given size (each side at least 1).
[[nodiscard]] Bitmap scaleBitmap(const Bitmap& source, int width, int height);
/// Encoders; `quality` is 0 to 1. JPEG drops the alpha channel (transparent parts become black).
[[nodiscard]] std::string encodeJpeg(const Bitmap& bitmap, double quality);
[[nodiscard]] std::string encodeWebp(const Bitmap& bitmap, double quality);
[[nodiscard]] std::string encodePng(const Bitmap& bitmap);

struct ImageFile {
  std::string name;
  std::string type; // the MIME type the file came with ("" when unknown)
  std::string bytes;
};

struct PreparedImage {
  std::string dataUrl;
  int width = 0;
  int height = 0;
};

/// The picture as a data URL within the budget, with its pixel size. Throws `Error` with
/// "image too large (<MiB> MiB > 20 MiB)", "<type> cannot be embedded within the size budget
/// without re-encoding" or "image could not be compressed under the embed budget".
[[nodiscard]] PreparedImage prepareImageFile(const ImageFile& file);

} // namespace lumbra
