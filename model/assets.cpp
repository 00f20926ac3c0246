/*
 * Moves large inline images out of shapes into a diagram-wide asset map and back. A data URL is
 * decoded (base64 or percent-encoded), its bytes are hashed with SHA-256, and the shape's source
 * becomes "asset:" plus the 64-digit lowercase hex digest, while the map stores the MIME type and
 * the bytes re-encoded as base64. resolveImageSource rebuilds a base64 data URL from such a key;
 * pruneAssets drops entries no shape names, and checkAssetConflicts and mergeAssets combine an
 * incoming map with an existing one. Diagrams and maps are shared immutable values: each function
 * returns its input pointer when nothing changes, otherwise a fresh copy.
 */
#include "model/assets.hpp"

#include "model/ascii_text.hpp"
#include "model/error.hpp"
#include "model/utf8.hpp"

#include <array>
#include <cctype>
#include <cstdint>
#include <set>

namespace lumbra {

namespace {

constexpr std::string_view base64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of base64Alphabet, e.g. 'a' gives 26 and '/' gives 63; padding '=' and any other
// character give -1, which makes decodeBase64 fail.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Percent-decoding as a URI component: every "%" must start two hexadecimal digits and the result
// must be UTF-8 text.
std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // A '%' needs two more characters: in "ab%4" the '%' is at i = 2, and i + 2 = 4 is not below
    // the size 4, so the text is rejected.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = asciiHexValue(s[i + 1]), lo = asciiHexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Two hex digits make one byte, e.g. "%2F" gives 2 * 16 + 15 = 47.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  // Escapes can produce any bytes, so the UTF-8 check runs once on the whole result rather than
  // per escape.
  if (!isValidUtf8(out)) return std::nullopt;
  return out;
}

// SHA-256 (FIPS 180-4).
struct Sha256 {
  // Running hash state: block adds each 64-byte chunk into it, and sha256Hex reads the final eight
  // words.
  std::array<std::uint32_t, 8> h{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  static constexpr std::array<std::uint32_t, 64> k{
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

  static std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

  // Compresses one 64-byte block: its 16 big-endian words are expanded to 64, driven through 64
  // rounds on a working copy, and the copy is added back into h; the sums rely on unsigned 32-bit
  // wraparound.
  void block(const unsigned char* p) {
    std::array<std::uint32_t, 64> w{};
    for (int i = 0; i < 16; ++i)
      w[i] = (std::uint32_t(p[4 * i]) << 24) | (std::uint32_t(p[4 * i + 1]) << 16) |
             (std::uint32_t(p[4 * i + 2]) << 8) | std::uint32_t(p[4 * i + 3]);
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    auto [a, b, c, d, e, f, g, hh] = h;
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
      const std::uint32_t ch = (e & f) ^ (~e & g);
      const std::uint32_t t1 = hh + s1 + ch + k[i] + w[i];
      const std::uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
      const std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
      const std::uint32_t t2 = s0 + maj;
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
  }
};

// Accepts exactly the form sha256Hex produces: 64 characters of digits and lowercase a-f, so
// uppercase hex or any other length is rejected.
bool isAssetKey(std::string_view key) {
  if (key.size() != 64) return false;
  for (char c : key)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

} // namespace

std::string encodeBase64(std::string_view bytes) {
  std::string out;
  // Each started group of three bytes becomes four characters: 5 bytes reserve (5 + 2) / 3 * 4 =
  // 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16) |
                            (std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                            std::uint32_t(static_cast<unsigned char>(bytes[i + 2]));
    out.push_back(base64Alphabet[(n >> 18) & 63]);
    out.push_back(base64Alphabet[(n >> 12) & 63]);
    out.push_back(base64Alphabet[(n >> 6) & 63]);
    out.push_back(base64Alphabet[n & 63]);
  }
  // One or two leftover bytes: one gives two characters and "==", two give three characters and
  // "=". With 5 bytes the loop encodes bytes 0-2 and this branch bytes 3-4, 8 characters in all.
  if (i < bytes.size()) {
    std::uint32_t n = std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out.push_back(base64Alphabet[(n >> 18) & 63]);
    out.push_back(base64Alphabet[(n >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? base64Alphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<std::string> decodeBase64(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  // Whitespace is skipped anywhere in the text, but vertical tab is not in this set and so fails
  // as an invalid character.
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') clean.push_back(c);
  // At most two '=' are stripped, and only when the length is a multiple of four, so unpadded text
  // is accepted too; an '=' anywhere else fails in base64Value.
  if (clean.size() % 4 == 0 && !clean.empty()) {
    if (clean.back() == '=') clean.pop_back();
    if (clean.back() == '=') clean.pop_back();
  }
  // A lone trailing character carries only 6 bits, too few for a byte.
  if (clean.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(clean.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : clean) {
    const int v = base64Value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    // Each character adds 6 bits and a byte is emitted whenever 8 are held; "TWE" gives 18 bits,
    // two bytes, and its last 2 bits are dropped.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::string sha256Hex(std::string_view bytes) {
  Sha256 s;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  std::size_t off = 0;
  // Whole 64-byte blocks are hashed straight from the input; the remaining 0 to 63 bytes go to the
  // zeroed tail buffer.
  for (; off + 64 <= n; off += 64) s.block(p + off);
  std::array<unsigned char, 128> tail{};
  const std::size_t rest = n - off;
  for (std::size_t i = 0; i < rest; ++i) tail[i] = p[off + i];
  tail[rest] = 0x80;
  // Padding adds 0x80 after the data and the bit length in the last 8 bytes, big-endian. rest + 9
  // bytes must fit: rest 55 needs 64, one block; rest 56 needs 65, so two blocks.
  const std::size_t total = rest + 9 <= 64 ? 64 : 128;
  const std::uint64_t bitLength = static_cast<std::uint64_t>(n) * 8;
  for (int i = 0; i < 8; ++i) tail[total - 1 - i] = static_cast<unsigned char>(bitLength >> (8 * i));
  s.block(tail.data());
  if (total == 128) s.block(tail.data() + 64);
  static constexpr std::string_view digits = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  // Each word gives eight hex digits, highest nibble first, for 64 characters in all.
  for (std::uint32_t word : s.h)
    for (int shift = 28; shift >= 0; shift -= 4) out.push_back(digits[(word >> shift) & 0xF]);
  return out;
}

// Reads "data:" header "," payload. The MIME type is the header up to its first ';', image/png
// when empty; the payload is base64 only when the header ends in ";base64" in any letter case,
// otherwise it is percent-decoded and must be UTF-8.
std::optional<DataUrl> decodeDataUrl(std::string_view url) {
  if (url.substr(0, 5) != "data:") return std::nullopt;
  const auto comma = url.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view header = url.substr(5, comma - 5);
  const std::string_view payload = url.substr(comma + 1);
  std::string mime(header.substr(0, header.find(';')));
  if (mime.empty()) mime = "image/png";
  bool base64 = false;
  // A header shorter than 7 characters can't end in ";base64".
  if (header.size() >= 7) {
    std::string tail(header.substr(header.size() - 7));
    for (auto& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    base64 = tail == ";base64";
  }
  std::optional<std::string> bytes = base64 ? decodeBase64(payload) : percentDecode(payload);
  if (!bytes) return std::nullopt;
  return DataUrl{std::move(mime), std::move(*bytes)};
}

// Only a valid key after "asset:" counts; uppercase hex or a wrong length gives nullopt.
std::optional<std::string> assetKeyOf(std::string_view src) {
  if (src.substr(0, 6) != "asset:") return std::nullopt;
  const std::string_view key = src.substr(6);
  if (!isAssetKey(key)) return std::nullopt;
  return std::string(key);
}

// Returns source unchanged with no entries unless it is a data URL at least externalizeThreshold
// long that decodes. The key hashes the decoded bytes, so the same image under base64 or percent
// encoding gets one key, and the stored data is always base64.
ExternalizedImage externalizeImage(std::string_view source) {
  ExternalizedImage out{std::string(source), {}};
  if (source.size() < externalizeThreshold || source.substr(0, 5) != "data:") return out;
  auto decoded = decodeDataUrl(source);
  if (!decoded) return out;
  std::string key = sha256Hex(decoded->bytes);
  out.src = "asset:" + key;
  out.entries.emplace(std::move(key), Asset{std::move(decoded->mime), encodeBase64(decoded->bytes)});
  return out;
}

// Copy on write: the shape list is copied at the first externalized shape and only changed shapes
// are replaced by copies, so the result shares every other shape with the input; when nothing
// changes the input pointer itself is returned.
DiagramPtr externalizeDiagramImages(const DiagramPtr& diagram) {
  std::optional<ShapeList> shapes;
  AssetMap added;
  for (std::size_t i = 0; i < diagram->shapes.size(); ++i) {
    const ShapePtr& s = diagram->shapes[i];
    // Repeats externalizeImage's cheap checks so shapes that can't qualify are skipped before
    // their source string is copied.
    if (!s->src || s->src->size() < externalizeThreshold || s->src->substr(0, 5) != "data:") continue;
    auto ext = externalizeImage(*s->src);
    if (ext.entries.empty()) continue;
    if (!shapes) shapes = diagram->shapes;
    auto copy = std::make_shared<Shape>(*s);
    copy->src = std::move(ext.src);
    (*shapes)[i] = std::move(copy);
    for (auto& [key, asset] : ext.entries) added.emplace(key, std::move(asset));
  }
  if (!shapes) return diagram;
  auto next = std::make_shared<Diagram>(*diagram);
  next->shapes = std::move(*shapes);
  AssetMap merged = diagram->assets ? **diagram->assets : AssetMap{};
  // emplace keeps an entry already in the map under the same key, so existing assets win over
  // newly added ones.
  for (auto& [key, asset] : added) merged.emplace(key, std::move(asset));
  next->assets = std::make_shared<const AssetMap>(std::move(merged));
  return next;
}

// Sources without the "asset:" prefix pass through unchanged; a key is looked up as given, without
// isAssetKey, and a missing map or key gives nullopt.
std::optional<std::string> resolveImageSource(std::string_view source, const AssetMap* assets) {
  if (source.substr(0, 6) != "asset:") return std::string(source);
  const std::string key(source.substr(6));
  if (assets == nullptr) return std::nullopt;
  auto it = assets->find(key);
  if (it == assets->end()) return std::nullopt;
  return "data:" + it->second.mime + ";base64," + it->second.data;
}

// Keeps only assets named by some shape's "asset:" source. Returns the input when there is no map
// or the map holds exactly the referenced keys; an empty result drops the map altogether.
DiagramPtr pruneAssets(const DiagramPtr& diagram) {
  if (!diagram->assets) return diagram;
  const AssetMap& map = **diagram->assets;
  std::set<std::string> referenced;
  for (const auto& s : diagram->shapes)
    if (s->src && s->src->substr(0, 6) == "asset:") referenced.insert(s->src->substr(6));
  auto next = std::make_shared<Diagram>(*diagram);
  if (map.empty()) {
    next->assets.reset();
    return next;
  }
  // Equal sizes plus every map key being referenced means the two key sets are identical.
  bool exact = map.size() == referenced.size();
  for (auto it = map.begin(); exact && it != map.end(); ++it) exact = referenced.count(it->first) > 0;
  if (exact) return diagram;
  AssetMap kept;
  for (const auto& [key, asset] : map)
    if (referenced.count(key) > 0) kept.emplace(key, asset);
  if (kept.empty())
    next->assets.reset();
  else
    next->assets = std::make_shared<const AssetMap>(std::move(kept));
  return next;
}

// Throws only when a key present in both maps holds a different asset; identical duplicates and
// new keys pass, and a null existing map accepts everything. mergeAssets keeps the existing entry
// on a clash without reporting it.
void checkAssetConflicts(const AssetMap* existing, const AssetMap& incoming) {
  if (existing == nullptr) return;
  for (const auto& [key, asset] : incoming) {
    auto it = existing->find(key);
    if (it != existing->end() && !(it->second == asset))
      throw Error("Imported asset " + key + " conflicts with existing image data.");
  }
}

std::shared_ptr<const AssetMap> mergeAssets(const std::shared_ptr<const AssetMap>& existing,
                                            const AssetMap& incoming) {
  // When every incoming key already exists the existing pointer is returned, including for an
  // empty incoming map; a null existing map always yields a fresh map, possibly empty.
  bool allPresent = existing != nullptr;
  for (auto it = incoming.begin(); allPresent && it != incoming.end(); ++it)
    allPresent = existing->count(it->first) > 0;
  if (allPresent) return existing;
  AssetMap merged = existing ? *existing : AssetMap{};
  // emplace leaves entries already under the same key untouched.
  for (const auto& [key, asset] : incoming) merged.emplace(key, asset);
  return std::make_shared<const AssetMap>(std::move(merged));
}

} // namespace lumbra
