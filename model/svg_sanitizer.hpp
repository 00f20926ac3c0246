// Cleans foreign SVG markup (icons, imported libraries) so that nothing active survives.
#pragma once

#include <string>
#include <string_view>

namespace lumbra {

/// The markup with only allowed SVG and SVG-filter elements and attributes left; empty text for
/// empty input or markup with nothing drawable left.
[[nodiscard]] std::string sanitizeSvg(std::string_view markup);

} // namespace lumbra
