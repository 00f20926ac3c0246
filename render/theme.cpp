/*
 * Keeps a fixed table of theme tokens, each with a dark and a light value, and turns text that
 * refers to them through var() into text with plain values. resolveThemeTokens runs resolvePass
 * repeatedly, because a substituted fallback may itself contain var(). It then rewrites
 * space-separated rgb() triples with commas. tokenValue is the single lookup used by resolution,
 * and colorToRgb resolves a var() colour through the same path before it parses hex or rgb()
 * syntax into three channels.
 */
#include "render/theme.hpp"
#include "model/ascii_text.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace lumbra {

namespace {

// Values the drawing rules fix are used as given; the interface colours (buttons, overlays) and
// the font stacks are this program's own choice.
const std::vector<ThemeToken> kTokens = {
    {"--paper", "#171b21", "#f7f9fa"},
    {"--paper-grid", "#232831", "#e3e7ea"},
    {"--slate", "#30363d", "#d0d7de"},
    {"--ink", "#e6edf3", "#1c1a14"},
    {"--ink-muted", "#8b949e", "#6b6655"},
    {"--accent", "#58a6ff", "#1f6feb"},
    {"--accent-rgb", "88 166 255", "31 111 235"},
    {"--accent-deep", "#1f6feb", "#0b4fc4"},
    {"--accent-emphasis", "#79c0ff", "#0550ae"},
    {"--sketch", "#facc15", "#ca8a04"},
    {"--refined", "#58a6ff", "#1f6feb"},
    {"--bg", "#0d1117", "#ffffff"},
    {"--bg-subtle", "#161b22", "#f6f8fa"},
    {"--bg-overlay", "#1c2128", "#ffffff"},
    {"--bg-emphasis", "#30363d", "#eaeef2"},
    {"--border", "#30363d", "#d0d7de"},
    {"--fg", "#e6edf3", "#1f2328"},
    {"--fg-muted", "#8b949e", "#656d76"},
    {"--note-bg", "#fff3c4", "#fff3c4"},
    {"--note-ink", "#a07b1a", "#a07b1a"},
    {"--notes-ink", "#facc15", "#ca8a04"},
    {"--notes-glow", "250 204 21", "234 179 8"},
    {"--mono", "#c9d1d9", "#57606a"},
    {"--font-body", "Manrope, sans-serif", "Manrope, sans-serif"},
    {"--font-mono", "'JetBrains Mono', monospace", "'JetBrains Mono', monospace"},
    {"--font-sketch", "'Comic Neue', cursive", "'Comic Neue', cursive"},
};

// One pass of var() replacement; returns whether anything changed.
bool resolvePass(std::string& text, Theme theme) {
  // The result is built in `out`, with the text between references copied unchanged; the caller's
  // string is replaced only at the end.
  std::string out;
  out.reserve(text.size());
  bool changed = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = text.find("var(", i);
    if (at == std::string::npos) {
      out.append(text, i, std::string::npos);
      break;
    }
    out.append(text, i, at - i);
    // Find the matching parenthesis (fallbacks may nest).
    std::size_t depth = 1, j = at + 4;
    // When the loop ends, j is one past the closing parenthesis, so the whole reference is
    // text[at, j). Example: "var(--a, var(--b))" closes at its final ')'.
    for (; j < text.size() && depth > 0; ++j) {
      if (text[j] == '(')
        ++depth;
      else if (text[j] == ')')
        --depth;
    }
    // An unclosed "var(" is copied unchanged along with everything after it, and the pass ends.
    if (depth != 0) {
      out.append(text, at, std::string::npos);
      break;
    }
    // The text between the parentheses. The name is cut at the first comma, so the fallback is
    // everything after that comma, including any nested var().
    const std::string_view inner = std::string_view(text).substr(at + 4, j - 1 - (at + 4));
    const std::size_t comma = inner.find(',');
    const std::string_view name = trimAsciiSpace(inner.substr(0, comma));
    const auto value = tokenValue(theme, name);
    // An empty token value counts as missing, so the fallback is used instead.
    if (value && !value->empty()) {
      out += *value;
      changed = true;
    } else if (comma != std::string_view::npos) {
      out += trimAsciiSpace(inner.substr(comma + 1));
      changed = true;
    } else {
      // An unknown name with no fallback is kept as written and does not count as a change, which
      // lets the passes stop early.
      out.append(text, at, j - at);
    }
    i = j;
  }
  text = std::move(out);
  return changed;
}

// "rgb(250 204 21)" → "rgb(250, 204, 21)" for rasterisers that only read the comma form.
void commaRgbTriples(std::string& text) {
  // Only triples with no comma and no slash are rewritten. The inner text is trimmed and each run
  // of whitespace becomes ", "; for example "rgb( 88 166 255 )" becomes "rgb(88, 166, 255)".
  std::size_t i = 0;
  while ((i = text.find("rgb(", i)) != std::string::npos) {
    const std::size_t end = text.find(')', i);
    if (end == std::string::npos) break;
    std::string_view inner(text.data() + i + 4, end - i - 4);
    if (inner.find(',') == std::string_view::npos && inner.find('/') == std::string_view::npos) {
      std::string joined;
      bool space = false;
      for (char c : trimAsciiSpace(inner)) {
        if (std::isspace(static_cast<unsigned char>(c))) {
          space = true;
          continue;
        }
        if (space) joined += ", ";
        space = false;
        joined += c;
      }
      text.replace(i + 4, end - i - 4, joined);
    }
    // Steps only past "rgb(", so the search resumes inside the rewritten text and then reaches the
    // next occurrence.
    i += 4;
  }
}

// The whole string must parse as hexadecimal; a leftover character or no digits at all gives
// nothing.
std::optional<double> hexByte(std::string_view s) {
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

} // namespace

const std::vector<ThemeToken>& themeTokens() { return kTokens; }

std::optional<std::string_view> tokenValue(Theme theme, std::string_view name) {
  // A name without the leading "--" is compared with the stored names minus their "--", so "ink"
  // and "--ink" find the same token.
  if (!name.starts_with("--")) {
    for (const auto& t : kTokens)
      if (t.name.substr(2) == name) return theme == Theme::Dark ? t.dark : t.light;
    return std::nullopt;
  }
  for (const auto& t : kTokens)
    if (t.name == name) return theme == Theme::Dark ? t.dark : t.light;
  return std::nullopt;
}

std::string resolveThemeTokens(std::string_view text, Theme theme) {
  std::string out(text);
  // At most four passes, which bounds the work when values keep producing references; the loop
  // stops at the first pass that changes nothing.
  for (int pass = 0; pass < 4; ++pass)
    if (!resolvePass(out, theme)) break;
  commaRgbTriples(out);
  return out;
}

std::string themeTokenCss(Theme theme) {
  std::string css = ":root, svg {";
  for (const auto& t : kTokens) {
    css += ' ';
    css += t.name;
    css += ": ";
    css += theme == Theme::Dark ? t.dark : t.light;
    css += ';';
  }
  css += " }";
  return css;
}

std::optional<Rgb> colorToRgb(std::string_view color, Theme theme) {
  std::string resolved;
  std::string_view c = trimAsciiSpace(color);
  if (c.starts_with("var(")) {
    resolved = resolveThemeTokens(c, theme);
    // A reference still unresolved after the passes makes the colour unknown.
    if (resolved.find("var(") != std::string::npos) return std::nullopt;
    c = trimAsciiSpace(resolved);
  }
  if (c.starts_with('#')) {
    const std::string_view h = c.substr(1);
    if (h.size() == 3) {
      auto r = hexByte(h.substr(0, 1)), g = hexByte(h.substr(1, 1)), b = hexByte(h.substr(2, 1));
      if (!r || !g || !b) return std::nullopt;
      // A single hex digit is doubled by multiplying by 17: "#f80" gives 255, 136, 0.
      return Rgb{*r * 17, *g * 17, *b * 17};
    }
    if (h.size() == 6 || h.size() == 8) {
      auto r = hexByte(h.substr(0, 2)), g = hexByte(h.substr(2, 2)), b = hexByte(h.substr(4, 2));
      // The alpha pair of the eight-digit form must be valid hex but is otherwise ignored.
      if (!r || !g || !b || (h.size() == 8 && !hexByte(h.substr(6, 2)))) return std::nullopt;
      return Rgb{*r, *g, *b};
    }
    return std::nullopt;
  }
  // Lowercased so that function names match in any letter case.
  std::string lower(c);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char ch) { return std::tolower(ch); });
  std::string_view l = lower;
  std::size_t open = 0;
  if (l.starts_with("rgba("))
    open = 5;
  else if (l.starts_with("rgb("))
    open = 4;
  else
    return std::nullopt;
  if (!l.ends_with(')')) return std::nullopt;
  std::string_view inner = l.substr(open, l.size() - open - 1);
  double parts[3];
  // Reads three numbers in order. A percentage is scaled to 0..255 (50% gives 127.5), one comma or
  // slash after each number is skipped, and each value is clamped to 0..255. Anything after the
  // third number, such as an alpha, is never read.
  for (double& part : parts) {
    inner = trimAsciiSpace(inner);
    const char* begin = inner.data();
    auto [p, ec] = std::from_chars(begin, begin + inner.size(), part);
    // A missing or non-numeric part fails the whole colour.
    if (ec != std::errc() || !std::isfinite(part)) return std::nullopt;
    inner.remove_prefix(static_cast<std::size_t>(p - begin));
    if (!inner.empty() && inner.front() == '%') {
      part = part * 255 / 100;
      inner.remove_prefix(1);
    }
    inner = trimAsciiSpace(inner);
    if (!inner.empty() && (inner.front() == ',' || inner.front() == '/')) inner.remove_prefix(1);
    part = std::clamp(part, 0.0, 255.0);
  }
  return Rgb{parts[0], parts[1], parts[2]};
}

} // namespace lumbra
