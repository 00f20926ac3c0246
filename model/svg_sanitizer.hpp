// Cleans foreign SVG markup (icons, imported libraries) so that nothing active survives.
#pragma once

#include <string>
#include <string_view>

namespace lumbra {

/// The markup with only allowed SVG and SVG-filter elements and attributes left; empty text for
/// empty input or markup with nothing drawable left.
/// Kept links point inside the markup ("#id"), or to raster picture data on image elements; style
/// and paints follow `isSelfContainedCss`.
[[nodiscard]] std::string sanitizeSvg(std::string_view markup);

/// A data: URL of a raster picture (PNG, JPEG, GIF, WebP, BMP), which carries no script and refers
/// to nothing else. Spaces and case do not hide the type.
[[nodiscard]] bool isRasterPictureData(std::string_view url);

/// CSS text (a style sheet, a style attribute or one paint value such as a fill) that runs nothing
/// and refers to nothing outside the drawing: url() only to "#id" or to raster picture data.
[[nodiscard]] bool isSelfContainedCss(std::string_view css);

} // namespace lumbra
