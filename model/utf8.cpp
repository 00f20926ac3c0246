#include "model/utf8.hpp"

namespace lumbra {

char32_t decodeUtf8(std::string_view s, std::size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    // U+FFFD itself takes three bytes; a malformed sequence decodes to it after one.
    if (decodeUtf8(text, i) == 0xFFFD && i - start == 1) return false;
  }
  return true;
}

std::string toValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t cp = decodeUtf8(text, i);
    if (cp == 0xFFFD && i - start == 1)
      appendUtf8(out, cp);
    else
      out.append(text.substr(start, i - start));
  }
  return out;
}

namespace {

// One-to-one upper case of the alphabets labels are mostly written in. Letters whose upper case
// is longer (ß) stay, so the prefix keeps its number of characters.
char32_t upperCase(char32_t cp) {
  if (cp >= 'a' && cp <= 'z') return cp - 0x20;
  if (cp < 0xE0) return cp;
  if (cp <= 0xFE) return cp == 0xF7 ? cp : cp - 0x20; // Latin-1, except the division sign
  if (cp == 0xFF) return 0x178;
  if (cp >= 0x100 && cp <= 0x17F) {
    // Latin Extended-A pairs upper and lower case as neighbours, the lower one odd in three runs
    // and even in two.
    const bool oddRun = (cp <= 0x137) || (cp >= 0x14A && cp <= 0x177);
    const bool evenRun = (cp >= 0x139 && cp <= 0x148) || (cp >= 0x17A && cp <= 0x17E);
    if ((oddRun && cp % 2 == 1) || (evenRun && cp % 2 == 0)) return cp - 1;
    return cp;
  }
  if (cp == 0x3C2) return 0x3A3; // final sigma
  if (cp >= 0x3B1 && cp <= 0x3C9) return cp - 0x20;
  if (cp >= 0x430 && cp <= 0x44F) return cp - 0x20;
  if (cp >= 0x450 && cp <= 0x45F) return cp - 0x50;
  return cp;
}

} // namespace

std::string upperCasePrefix(std::string_view text, std::size_t count) {
  std::string out;
  for (std::size_t i = 0, n = 0; i < text.size() && n < count; ++n)
    appendUtf8(out, upperCase(decodeUtf8(text, i)));
  return out;
}

} // namespace lumbra
