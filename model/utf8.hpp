// UTF-8 decoding and encoding shared by the readers, the writers and the sanitiser.
#pragma once

#include <string>
#include <string_view>

namespace lumbra {

/// Decodes the code point at byte `i` and moves `i` past it. A malformed or overlong sequence, a
/// surrogate or a truncated tail decodes as U+FFFD and moves one byte, so scanning never stalls.
[[nodiscard]] char32_t decodeUtf8(std::string_view s, std::size_t& i);

/// Appends the UTF-8 encoding of a code point.
void appendUtf8(std::string& out, char32_t cp);

/// True when every byte of `text` belongs to a well-formed UTF-8 sequence.
[[nodiscard]] bool isValidUtf8(std::string_view text);
/// `text` with every byte that is not part of a well-formed sequence replaced by U+FFFD.
[[nodiscard]] std::string toValidUtf8(std::string_view text);

/// The first `count` characters (code points, not bytes) of `text` in upper case, always valid
/// UTF-8: bytes that are not UTF-8 become U+FFFD. Letters of the Latin, Greek and Cyrillic
/// alphabets are upper-cased one to one; other characters stay as they are.
[[nodiscard]] std::string upperCasePrefix(std::string_view text, std::size_t count);

} // namespace lumbra
