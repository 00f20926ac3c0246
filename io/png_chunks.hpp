// PNG chunks written and read by the exporters: the framing (length, type, data, CRC-32), the
// resolution chunk (pHYs), the editable-source chunk (iTXt "lumbra-source"), insertion right after
// the header chunk, and reading the source back for Open and image paste.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumbra {

/// The keyword of the chunk that carries a diagram's `.lumbra` text.
inline constexpr std::string_view kSourceKeyword = "lumbra-source";

/// The eight bytes every PNG file starts with.
inline constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};

/// Four bytes, most significant first, as PNG chunks and zlib streams write their numbers.
void appendBigEndian32(std::string& out, std::uint32_t v);

/// CRC-32 (polynomial 0xEDB88320, reflected, initial and final value 0xFFFFFFFF).
[[nodiscard]] std::uint32_t crc32Of(std::string_view bytes, std::uint32_t crc = 0);

/// One chunk: 4-byte big-endian data length, the 4-character type, the data, and the CRC-32 of
/// type and data.
[[nodiscard]] std::string pngChunk(std::string_view type, std::string_view data);

/// pHYs: pixels per metre, round(dpi / 0.0254), for x and y, unit byte 1 (metre).
[[nodiscard]] std::string pngResolutionChunk(int dpi);

/// iTXt "lumbra-source": keyword, NUL, compression flag 0, method 0, empty language tag and
/// translated keyword (each with its NUL), then the text in UTF-8, uncompressed.
[[nodiscard]] std::string pngSourceChunk(std::string_view text);

/// The PNG with `chunks` (already framed) inserted right after its IHDR chunk. Throws `Error`
/// when the bytes do not start with the signature and a whole IHDR chunk.
[[nodiscard]] std::string insertAfterHeader(std::string_view png, std::string_view chunks);

/// The "lumbra-source" text of a PNG: the first iTXt (uncompressed) or tEXt chunk with that
/// keyword, walking chunks until IEND. Nothing when the bytes are not a PNG, a chunk runs past the
/// end, no chunk matches, or the text is blank.
[[nodiscard]] std::optional<std::string> readPngSource(std::string_view bytes);

} // namespace lumbra
