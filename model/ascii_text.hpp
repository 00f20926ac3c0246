#pragma once
// ASCII character rules for keys, names, CSS and file text. They never depend on the process's
// locale (the desktop toolkit sets one), and bytes above 127 pass through unchanged, so UTF-8 text
// is never split or altered.
#include <string>
#include <string_view>

namespace lumbra {

/// Space, tab, line feed, carriage return, form feed and vertical tab.
constexpr bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// The text with A-Z lowered.
inline std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiLower(c);
  return out;
}

/// The value of a hexadecimal digit (0-9, a-f, A-F), or -1.
constexpr int asciiHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// The text without leading and trailing ASCII spaces.
constexpr std::string_view trimAsciiSpace(std::string_view text) {
  while (!text.empty() && isAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

} // namespace lumbra
