/*
 * Builds and reads PNG chunks. pngChunk frames any payload with its big-endian length and a CRC-32
 * over type and data, and the resolution and source helpers build their payloads and pass them to
 * it. insertAfterHeader splices already framed chunks in right after IHDR, using IHDR's length
 * field to find its end. readPngSource walks the chunk list after the signature, checking each
 * length against the end before reading data, and hands each tEXt or iTXt payload to sourceText,
 * which accepts only the source keyword.
 */
#include "io/png_chunks.hpp"

#include "model/ascii_text.hpp"
#include "model/error.hpp"
#include "model/utf8.hpp"

#include <zlib.h>

#include <cmath>

namespace lumbra {

void appendBigEndian32(std::string& out, std::uint32_t v) {
  out += static_cast<char>((v >> 24) & 0xff);
  out += static_cast<char>((v >> 16) & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
  out += static_cast<char>(v & 0xff);
}

namespace {

// The caller keeps at + 4 within the view, since the indexing is unchecked; each byte goes through
// unsigned char so values above 0x7f are not sign-extended before shifting.
std::uint32_t readBigEndian32(std::string_view s, std::size_t at) {
  const auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i]));
  };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// The text of a matching chunk, or nothing when the chunk is not the source or cannot be read.
std::optional<std::string> sourceText(std::string_view type, std::string_view data) {
  // The keyword must equal kSourceKeyword exactly up to the first NUL; a longer keyword that
  // merely starts with it does not match.
  const std::size_t nul = data.find('\0');
  if (nul == std::string_view::npos || data.substr(0, nul) != kSourceKeyword) return std::nullopt;
  std::string_view rest = data.substr(nul + 1);
  if (type == "tEXt") {
    // One character per byte (Latin-1).
    std::string text;
    // Each byte value is passed to appendUtf8 as a code point, so a byte 0xE9 becomes two UTF-8
    // bytes.
    for (char c : rest) appendUtf8(text, static_cast<unsigned char>(c));
    return text;
  }
  // iTXt: compression flag, method, language tag NUL, translated keyword NUL, text.
  if (rest.size() < 2 || rest[0] != '\0') return std::nullopt;
  rest.remove_prefix(2);
  // The two passes skip the language tag and the translated keyword; whatever follows the second
  // NUL is the text.
  for (int field = 0; field < 2; ++field) {
    const std::size_t end = rest.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end + 1);
  }
  return std::string(rest);
}

} // namespace

std::uint32_t crc32Of(std::string_view bytes, std::uint32_t crc) {
  // zlib's CRC-32 is the PNG one; it takes at most 4 GiB per call.
  uLong c = crc;
  while (!bytes.empty()) {
    // Feeding at most 2^30 bytes per call keeps the count within uInt, and c carries the running
    // value across pieces, so the result equals a single call over all the bytes.
    const std::size_t n = std::min<std::size_t>(bytes.size(), 1u << 30);
    c = crc32(c, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(n));
    bytes.remove_prefix(n);
  }
  return static_cast<std::uint32_t>(c);
}

std::string pngChunk(std::string_view type, std::string_view data) {
  if (type.size() != 4) throw Error("A PNG chunk type has four letters.");
  // PNG chunk lengths may not exceed 2^31 - 1.
  if (data.size() > 0x7fffffffu) throw Error("The PNG chunk is too large.");
  std::string out;
  out.reserve(12 + data.size());
  appendBigEndian32(out, static_cast<std::uint32_t>(data.size()));
  out += type;
  out += data;
  // The CRC of the type seeds the CRC of the data, giving one CRC over type followed by data
  // without joining them.
  appendBigEndian32(out, crc32Of(data, crc32Of(type)));
  return out;
}

std::string pngResolutionChunk(int dpi) {
  // For example, 96 dpi gives 96 / 0.0254 = 3779.53, rounded to 3780 pixels per metre.
  const auto perMetre = static_cast<std::uint32_t>(std::lround(dpi / 0.0254));
  std::string data;
  appendBigEndian32(data, perMetre);
  appendBigEndian32(data, perMetre);
  data += '\x01';
  return pngChunk("pHYs", data);
}

std::string pngSourceChunk(std::string_view text) {
  std::string data(kSourceKeyword);
  data += '\0'; // end of keyword
  data += '\0'; // compression flag: uncompressed
  data += '\0'; // compression method
  data += '\0'; // empty language tag
  data += '\0'; // empty translated keyword
  data += text;
  return pngChunk("iTXt", data);
}

std::string insertAfterHeader(std::string_view png, std::string_view chunks) {
  if (png.size() < 16 || png.substr(0, 8) != kPngSignature || png.substr(12, 4) != "IHDR")
    throw Error("Not a PNG image.");
  // IHDR ends after the 8 signature bytes, its 8 length and type bytes, its data and 4 CRC bytes;
  // a 13-byte IHDR ends at 33. The sum is 64-bit so a huge length field cannot wrap.
  const std::uint64_t end = 8 + 8 + static_cast<std::uint64_t>(readBigEndian32(png, 8)) + 4;
  if (end > png.size()) throw Error("The PNG image is cut short.");
  std::string out;
  out.reserve(png.size() + chunks.size());
  out.append(png.substr(0, end));
  out.append(chunks);
  out.append(png.substr(end));
  return out;
}

std::optional<std::string> readPngSource(std::string_view bytes) {
  if (bytes.size() < 8 || bytes.substr(0, 8) != kPngSignature) return std::nullopt;
  std::size_t at = 8;
  while (at + 8 <= bytes.size()) {
    // Held as 64 bits so at + 12 + length cannot overflow.
    const std::uint64_t length = readBigEndian32(bytes, at);
    const std::string_view type = bytes.substr(at + 4, 4);
    if (at + 12 + length > bytes.size()) return std::nullopt; // runs past the end
    // Chunks after IEND are never examined.
    if (type == "IEND") break;
    if (type == "iTXt" || type == "tEXt") {
      // The first chunk with the source keyword decides: a blank text ends the search with nothing
      // instead of trying later chunks.
      if (auto text = sourceText(type, bytes.substr(at + 8, length)))
        return trimAsciiSpace(*text).empty() ? std::nullopt : std::move(text);
    }
    // Skips the 12 framing bytes (length, type, CRC) plus the data.
    at += 12 + length;
  }
  return std::nullopt;
}

} // namespace lumbra
