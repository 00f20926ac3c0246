// Feeds arbitrary markup to the icon sanitiser. Whatever comes out must be UTF-8 text without
// anything active in its tags, and cleaning it again must change nothing (what was kept is allowed).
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

// The markup of every tag (from '<' to its '>', quoted attribute values included), without the text
// between tags: "javascript:" in a text node is inert, in an attribute it is not.
std::string tagsOnly(std::string_view markup) {
  std::string out;
  bool inTag = false;
  char quote = 0;
  for (char c : markup) {
    if (!inTag) {
      if (c == '<') inTag = true;
    } else if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      inTag = false;
      out += ' ';
    }
    if (inTag) out += c;
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumbra;
  const std::string_view markup(reinterpret_cast<const char*>(data), size);
  const std::string once = sanitizeSvg(markup);
  if (!isValidUtf8(once)) std::abort();
  const std::string tags = tagsOnly(once);
  for (std::string_view active : {"<script", "javascript:", "<foreignobject"})
    if (containsIgnoringCase(tags, active)) std::abort();
  if (sanitizeSvg(once) != once) std::abort();
  return 0;
}
