// Feeds arbitrary markup to the icon sanitiser. Whatever comes out must be UTF-8 text without
// anything active in its tags, and cleaning it again must change nothing (what was kept is allowed).
#include "model/svg_sanitizer.hpp"
#include "model/utf8.hpp"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Lower-case text without spaces and control characters: how a browser reads a URL scheme.
std::string squeezed(std::string_view text) {
  std::string out;
  for (char c : text)
    if (static_cast<unsigned char>(c) > 0x20 && c != 0x7F)
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Whether the tags of the markup are inert: no script or foreign content, no link whose scheme
// runs code, no other attribute mentioning a script scheme (style values with one are dropped
// whole). Text between tags is inert whatever it says, and so is a fragment link such as
// "#javascript:x".
bool tagsAreInert(std::string_view markup) {
  std::size_t i = 0;
  while ((i = markup.find('<', i)) != std::string_view::npos) {
    ++i;
    std::size_t nameEnd = i;
    while (nameEnd < markup.size() && markup[nameEnd] != '>' &&
           !std::isspace(static_cast<unsigned char>(markup[nameEnd])))
      ++nameEnd;
    const std::string tag = squeezed(markup.substr(i, nameEnd - i));
    if (tag.starts_with("script") || tag.starts_with("foreignobject")) return false;
    i = nameEnd;
    // Attributes: name="value" or name='value' until the closing '>'.
    while (i < markup.size() && markup[i] != '>') {
      const std::size_t eq = markup.find_first_of("=>", i);
      if (eq == std::string_view::npos || markup[eq] == '>') {
        i = eq;
        break;
      }
      const std::string name = squeezed(markup.substr(i, eq - i));
      std::size_t valueStart = eq + 1;
      if (valueStart >= markup.size()) return true;
      const char quote = markup[valueStart];
      if (quote != '"' && quote != '\'') {
        i = valueStart;
        continue;
      }
      const std::size_t valueEnd = markup.find(quote, valueStart + 1);
      if (valueEnd == std::string_view::npos) return true;
      const std::string value = squeezed(markup.substr(valueStart + 1, valueEnd - valueStart - 1));
      const bool isLink = name == "href" || name == "xlink:href";
      for (std::string_view scheme : {"javascript:", "vbscript:"}) {
        if (isLink ? value.starts_with(scheme) : value.find(scheme) != std::string::npos) return false;
      }
      i = valueEnd + 1;
    }
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumbra;
  const std::string_view markup(reinterpret_cast<const char*>(data), size);
  const std::string once = sanitizeSvg(markup);
  if (!isValidUtf8(once)) std::abort();
  if (!tagsAreInert(once)) std::abort();
  if (sanitizeSvg(once) != once) std::abort();
  return 0;
}
