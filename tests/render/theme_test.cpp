/*
 * Tests the theme tokens: lookup of named CSS custom properties for the dark and light themes,
 * substitution of var() references inside strings, and parsing of colour strings to RGB with
 * tokens resolved first. The table of tokens is fixed, so its count and values act as a snapshot
 * of the palette.
 */
#include "render/theme.hpp"

#include <gtest/gtest.h>

namespace lumbra {
namespace {

TEST(ThemeTokens, DarkAndLightValuesOfTheDrawingTokens) {
  struct Case {
    const char* name;
    const char* dark;
    const char* light;
  };
  // Some tokens, such as the note colours, share one value across both themes.
  const Case cases[] = {
      {"--ink", "#e6edf3", "#1c1a14"},       {"--ink-muted", "#8b949e", "#6b6655"},
      {"--paper", "#171b21", "#f7f9fa"},     {"--refined", "#58a6ff", "#1f6feb"},
      {"--notes-ink", "#facc15", "#ca8a04"}, {"--notes-glow", "250 204 21", "234 179 8"},
      {"--note-bg", "#fff3c4", "#fff3c4"},   {"--note-ink", "#a07b1a", "#a07b1a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tokenValue(Theme::Dark, c.name), c.dark) << c.name;
    EXPECT_EQ(tokenValue(Theme::Light, c.name), c.light) << c.name;
  }
  EXPECT_FALSE(tokenValue(Theme::Dark, "--nope"));
  // The total token count; adding or removing a token must update this number.
  EXPECT_EQ(themeTokens().size(), 26u);
}

TEST(ThemeTokens, ResolvesReferencesFallbacksAndGlowTriples) {
  EXPECT_EQ(resolveThemeTokens("fill=\"var(--ink)\" stroke=\"var( --paper )\"", Theme::Light),
            "fill=\"#1c1a14\" stroke=\"#f7f9fa\"");
  // An unknown token with a fallback resolves the fallback, which may itself be a var().
  EXPECT_EQ(resolveThemeTokens("var(--unknown, var(--ink))", Theme::Dark), "#e6edf3");
  // An unknown token with no fallback is left as written.
  EXPECT_EQ(resolveThemeTokens("var(--unknown)", Theme::Dark), "var(--unknown)");
  // The glow token is a space-separated triple; inside rgb() it comes out comma-separated.
  EXPECT_EQ(resolveThemeTokens("rgb(var(--notes-glow))", Theme::Dark), "rgb(250, 204, 21)");
  // A var( with no closing parenthesis is left unchanged.
  EXPECT_EQ(resolveThemeTokens("unterminated var(--ink", Theme::Dark), "unterminated var(--ink");
}

TEST(ThemeColours, ToRgbFromHexRgbAndTokens) {
  struct Case {
    const char* colour;
    bool ok;
    double r, g, b;
  };
  // Alpha from an 8-digit hex or rgba() is dropped; percentages scale so 100% gives 255; the
  // function name matches in any case; colour names, hex of the wrong length and non-hex digits
  // fail.
  const Case cases[] = {
      {"#f00", true, 255, 0, 0},
      {"#00ff00", true, 0, 255, 0},
      {"#0000ff80", true, 0, 0, 255},
      {"rgb(1, 2, 3)", true, 1, 2, 3},
      {"rgba(10,20,30,0.5)", true, 10, 20, 30},
      {"RGB(100% 0% 0%)", true, 255, 0, 0},
      {"var(--ink)", true, 230, 237, 243},
      {"red", false, 0, 0, 0},
      {"var(--nope)", false, 0, 0, 0},
      {"#12", false, 0, 0, 0},
      {"#gg0000", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.colour);
    const auto rgb = colorToRgb(c.colour, Theme::Dark);
    ASSERT_EQ(rgb.has_value(), c.ok);
    if (!rgb) continue;
    EXPECT_DOUBLE_EQ(rgb->r, c.r);
    EXPECT_DOUBLE_EQ(rgb->g, c.g);
    EXPECT_DOUBLE_EQ(rgb->b, c.b);
  }
}

} // namespace
} // namespace lumbra
