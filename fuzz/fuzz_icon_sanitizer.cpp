// Feeds arbitrary markup to the icon sanitiser. Whatever comes out must be UTF-8 text without
// anything active, and cleaning it again must change nothing (what was kept is allowed).
#include "model/svg_sanitizer.hpp"
#include "model/utf8.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool containsIgnoringCase(std::string_view text, std::string_view word) {
  return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         }) != text.end();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumbra;
  const std::string_view markup(reinterpret_cast<const char*>(data), size);
  const std::string once = sanitizeSvg(markup);
  if (!isValidUtf8(once)) std::abort();
  for (std::string_view active : {"<script", "javascript:", "<foreignobject"})
    if (containsIgnoringCase(once, active)) std::abort();
  if (sanitizeSvg(once) != once) std::abort();
  return 0;
}
