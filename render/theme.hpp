// Theme tokens: the named colours and fonts that drawings refer to as `var(--name)`, with their
// dark (default) and light values, and the resolution of those references for self-contained
// output (exports, previews, rasterising).
#pragma once

#include "model/document.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumbra {

struct ThemeToken {
  std::string_view name; // "--ink"
  std::string_view dark;
  std::string_view light;
};

/// Every token a drawing or an export document may refer to, in a fixed order.
[[nodiscard]] const std::vector<ThemeToken>& themeTokens();

/// The value of a token ("--ink" or "ink") in a theme, or nothing for an unknown token.
[[nodiscard]] std::optional<std::string_view> tokenValue(Theme theme, std::string_view name);

/// `var(--name)` and `var(--name, fallback)` replaced by their theme values (an unknown name takes
/// its fallback, else stays), up to 4 passes; "rgb(r g b)" triples produced by the glow token are
/// written with commas so every rasteriser reads them.
[[nodiscard]] std::string resolveThemeTokens(std::string_view text, Theme theme);

/// The CSS text ":root, svg { --name: value; ... }" of every token in a theme.
[[nodiscard]] std::string themeTokenCss(Theme theme);

/// A colour as red, green and blue in 0..255 from "#rgb", "#rrggbb", "#rrggbbaa", "rgb(...)" or
/// "rgba(...)"; a `var(--token)` is looked up in the theme first. Nothing for other syntax.
struct Rgb {
  double r = 0, g = 0, b = 0;
};
[[nodiscard]] std::optional<Rgb> colorToRgb(std::string_view color, Theme theme);

} // namespace lumbra
