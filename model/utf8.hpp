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

} // namespace lumbra
