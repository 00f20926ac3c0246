/*
 * Embeds the shipped fonts that an export document's text needs into its SVG. `collectFontUses`
 * walks the markup with a stack of inherited font-family, weight and style, and records the
 * characters written in `text` and `tspan` elements for each family, weight and style.
 * `chooseFontFaces` maps each use to faces by family, style and weight, then drops faces whose
 * ranges miss every character. `embedDocumentFonts` merges the chosen faces, reads each file as a
 * base64 data URL within `kFontBudget`, and inserts one style element at the document's
 * `tokenStyleEnd`.
 */
#include "io/export_fonts.hpp"

#include "geometry/text_engine.hpp"
#include "io/export_markup.hpp"
#include "model/ascii_text.hpp"
#include "model/assets.hpp"
#include "model/diagnostics.hpp"
#include "model/error.hpp"
#include "model/file_io.hpp"
#include "model/utf8.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <set>

namespace lumbra {

namespace {

// Lower-cases the family for matching and keeps the written name for the rule; the face has a
// single weight and no ranges, so it covers every character.
FontFace face(std::string_view cssFamily, int weight, std::string_view style, std::string_view file,
              std::string_view format) {
  return {asciiLower(cssFamily), std::string(cssFamily), weight, weight, std::string(style), {},
          std::string(file),     std::string(format)};
}

// The family names of a CSS font-family list, quotes removed, lower case.
std::vector<std::string> familyList(std::string_view list) {
  std::vector<std::string> out;
  // Splits at each comma and strips matching outer quotes, so "'Comic Neue', sans-serif" gives
  // "comic neue" and "sans-serif"; empty items are dropped.
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view name = trimAsciiSpace(list.substr(0, comma));
    if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
      name = trimAsciiSpace(name.substr(1, name.size() - 2));
    if (!name.empty()) out.push_back(asciiLower(name));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

// Relative keywords depend on the inherited weight: "bolder" turns 500 into 700 and 600 into 900,
// and "lighter" turns 700 into 400 and 500 into 100. A number must fill the whole value and lie in
// 1–1000, so "1200" or "12px" keeps the inherited weight.
int weightOf(std::string_view value, int inherited) {
  const std::string v = asciiLower(trimAsciiSpace(value));
  if (v == "normal") return 400;
  if (v == "bold") return 700;
  if (v == "bolder") return inherited < 600 ? 700 : 900;
  if (v == "lighter") return inherited > 500 ? 400 : 100;
  int w = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), w);
  if (ec == std::errc() && end == v.data() + v.size() && w >= 1 && w <= 1000) return w;
  return inherited;
}

// The declared format decides first; otherwise the file extension decides, and
// "application/octet-stream" is used when neither matches.
std::string mimeOf(const FontFace& f) {
  const std::string format = asciiLower(f.format);
  if (format == "woff2") return "font/woff2";
  if (format == "woff") return "font/woff";
  if (format == "truetype") return "font/ttf";
  if (format == "opentype") return "font/otf";
  const std::string file = asciiLower(f.file);
  for (const auto& [ext, mime] : {std::pair{".woff2", "font/woff2"}, std::pair{".woff", "font/woff"},
                                  std::pair{".ttf", "font/ttf"}, std::pair{".otf", "font/otf"}})
    if (file.ends_with(ext)) return mime;
  return "application/octet-stream";
}

// Prints the code point in upper-case hexadecimal without leading zeros, for example 0xA0 as "A0",
// for the unicode-range descriptor.
std::string hexUpper(char32_t v) {
  char buf[16];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(v), 16);
  std::string s(buf, end);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

} // namespace

// Built once on the first call; the returned span views a static vector, so it stays valid for the
// rest of the program.
std::span<const FontFace> bundledFontFaces() {
  // The faces of the page's style sheet (assets/static/app.css), file for file.
  static const std::vector<FontFace> faces = {
      face("Manrope", 400, "normal", "Manrope-Regular.ttf", "truetype"),
      face("Manrope", 500, "normal", "Manrope-Medium.ttf", "truetype"),
      face("Manrope", 600, "normal", "Manrope-SemiBold.ttf", "truetype"),
      face("Manrope", 700, "normal", "Manrope-Bold.ttf", "truetype"),
      face("Comic Neue", 400, "normal", "ComicNeue-Regular.otf", "opentype"),
      face("Comic Neue", 400, "italic", "ComicNeue-Italic.otf", "opentype"),
      face("Comic Neue", 700, "normal", "ComicNeue-Bold.otf", "opentype"),
      face("Comic Neue", 700, "italic", "ComicNeue-BoldItalic.otf", "opentype"),
      face("JetBrains Mono", 400, "normal", "JetBrainsMono-Regular.ttf", "truetype"),
      face("JetBrains Mono", 500, "normal", "JetBrainsMono-Medium.ttf", "truetype"),
      face("JetBrains Mono", 700, "normal", "JetBrainsMono-Bold.ttf", "truetype"),
      face("JetBrains Mono", 400, "italic", "JetBrainsMono-Italic.ttf", "truetype"),
      face("JetBrains Mono", 700, "italic", "JetBrainsMono-BoldItalic.ttf", "truetype"),
  };
  return faces;
}

std::vector<CodePointRange> parseUnicodeRanges(std::string_view list) {
  std::vector<CodePointRange> out;
  // Accepts only one to six hexadecimal digits with nothing left over, so "" or "1g" is rejected.
  const auto hex = [](std::string_view s) -> std::optional<std::uint32_t> {
    std::uint32_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty() || s.size() > 6) return std::nullopt;
    return v;
  };
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string item = asciiLower(trimAsciiSpace(list.substr(0, comma)));
    // The rest of the list is taken before any `continue`, so an item without "u+" is skipped
    // instead of being read again.
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (!item.starts_with("u+")) continue;
    item.erase(0, 2);
    if (item.find('?') != std::string::npos) {
      std::string low = item, high = item;
      std::replace(low.begin(), low.end(), '?', '0');
      std::replace(high.begin(), high.end(), '?', 'f');
      if (auto a = hex(low), b = hex(high); a && b) out.push_back({*a, *b});
      continue;
    }
    const std::size_t dash = item.find('-');
    if (dash == std::string::npos) {
      if (auto a = hex(item)) out.push_back({*a, *a});
    } else if (auto a = hex(item.substr(0, dash)), b = hex(item.substr(dash + 1)); a && b && *a <= *b) {
      out.push_back({*a, *b});
    }
  }
  return out;
}

std::vector<FontUse> collectFontUses(std::string_view svg, std::span<const FontFace> faces) {
  std::set<std::string> known;
  for (const auto& f : faces) known.insert(f.family);
  struct Inherited {
    std::string family; // the first known family of the list, or "" when none
    int weight = 400;
    std::string style = "normal";
    bool text = false; // a text or tspan element
  };
  // The root entry holds the defaults and is never popped, so `stack.back()` always exists, even
  // for unbalanced closing tags.
  std::vector<Inherited> stack{Inherited{}};
  std::map<std::tuple<std::string, int, std::string>, std::set<char32_t>> uses;

  MarkupVisitor visitor;
  visitor.open = [&](const MarkupTag& tag) {
    Inherited next = stack.back();
    // The text flag is not inherited: character data counts only while the innermost open element
    // is `text` or `tspan`.
    next.text = tag.name == "text" || tag.name == "tspan";
    std::optional<std::string> family, weight, style;
    if (const auto* v = tag.find("font-family")) family = *v;
    if (const auto* v = tag.find("font-weight")) weight = *v;
    if (const auto* v = tag.find("font-style")) style = *v;
    // Declarations in the style attribute are applied after the presentation attributes, so they
    // override them.
    if (const auto* css = tag.find("style"))
      for (const auto& [name, value] : styleDeclarations(*css)) {
        if (name == "font-family") family = value;
        if (name == "font-weight") weight = value;
        if (name == "font-style") style = value;
      }
    // A font-family list that names no known family clears the family, so text in that subtree is
    // not recorded even when an ancestor had one.
    if (family) {
      next.family.clear();
      for (const auto& name : familyList(*family))
        if (known.contains(name)) {
          next.family = name;
          break;
        }
    }
    // The weight is resolved against the parent's weight, so "bolder" under 700 gives 900.
    if (weight) next.weight = weightOf(*weight, next.weight);
    if (style) {
      const std::string s = asciiLower(trimAsciiSpace(*style));
      // "oblique" is matched as "italic" and an empty value as "normal".
      next.style = s == "oblique" ? "italic" : (s.empty() ? "normal" : s);
    }
    stack.push_back(std::move(next));
  };
  visitor.close = [&](std::string_view) {
    if (stack.size() > 1) stack.pop_back();
  };
  visitor.text = [&](std::string_view text) {
    const Inherited& at = stack.back();
    if (!at.text || at.family.empty()) return;
    // `operator[]` creates the entry even when the text is only white space; such entries are
    // skipped when building the output.
    auto& points = uses[{at.family, at.weight, at.style}];
    for (std::size_t i = 0; i < text.size();) {
      const char32_t cp = decodeUtf8(text, i);
      // Spaces, tabs, line breaks and no-break spaces need no glyph here, so they are not
      // recorded.
      if (cp != ' ' && cp != '\t' && cp != '\n' && cp != '\r' && cp != 0xA0) points.insert(cp);
    }
  };
  walkMarkup(svg, visitor);

  std::vector<FontUse> out;
  // Map and set order make the output sorted by family, weight and style, with sorted, unique code
  // points.
  for (auto& [key, points] : uses) {
    if (points.empty()) continue;
    out.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key), {points.begin(), points.end()}});
  }
  return out;
}

std::vector<const FontFace*> chooseFontFaces(std::span<const FontFace> faces, const FontUse& use) {
  std::vector<const FontFace*> family;
  for (const auto& f : faces)
    if (f.family == use.family) family.push_back(&f);
  std::vector<const FontFace*> styled;
  for (const auto* f : family)
    if (f->style == use.style) styled.push_back(f);
  // When the family has no face in the requested style, its normal faces stand in.
  if (styled.empty())
    for (const auto* f : family)
      if (f->style == "normal") styled.push_back(f);

  std::vector<const FontFace*> chosen;
  const int w = use.weight;
  for (const auto* f : styled)
    if (f->weightLow <= w && w <= f->weightHigh) chosen.push_back(f);
  if (chosen.empty() && !styled.empty()) {
    const auto withLow = [&](int low) {
      std::vector<const FontFace*> out;
      for (const auto* f : styled)
        if (f->weightLow == low) out.push_back(f);
      return out;
    };
    const auto lighter = [&]() -> std::optional<int> {
      std::optional<int> best;
      for (const auto* f : styled)
        if (f->weightLow < w && (!best || f->weightLow > *best)) best = f->weightLow;
      return best;
    };
    const auto heavier = [&]() -> std::optional<int> {
      std::optional<int> best;
      for (const auto* f : styled)
        if (f->weightLow > w && (!best || f->weightLow < *best)) best = f->weightLow;
      return best;
    };
    std::optional<int> pick;
    // With the bundled faces, Manrope at 300 has nothing lighter and picks 400. JetBrains Mono at
    // 600 picks the heavier 700. Comic Neue at 500 picks 400, and Manrope at 800 picks the lighter
    // 700.
    if (w == 400 && !withLow(500).empty())
      pick = 500;
    else if (w == 500 && !withLow(400).empty())
      pick = 400;
    else if (w <= 400)
      pick = lighter() ? lighter() : heavier();
    else
      pick = heavier() ? heavier() : lighter();
    // All faces whose low weight equals the pick are kept, so several files can be chosen.
    if (pick) chosen = withLow(*pick);
  }
  // A face without ranges is always kept; a face with ranges stays only if at least one used
  // character falls inside them.
  std::erase_if(chosen, [&](const FontFace* f) {
    if (f->ranges.empty()) return false;
    for (char32_t cp : use.codePoints)
      for (const auto& r : f->ranges)
        if (r.first <= cp && cp <= r.last) return false;
    return true;
  });
  return chosen;
}

FontReport embedDocumentFonts(ExportDocument& document, std::span<const FontFace> faces) {
  FontReport report;
  std::vector<const FontFace*> chosen;
  for (const auto& use : collectFontUses(document.svg, faces))
    for (const auto* f : chooseFontFaces(faces, use)) {
      // Several uses can resolve to the same face, for example Manrope at 300 and at 400, so faces
      // are merged by file, weights and style.
      const bool seen = std::any_of(chosen.begin(), chosen.end(), [&](const FontFace* c) {
        return c->file == f->file && c->weightLow == f->weightLow && c->weightHigh == f->weightHigh &&
               c->style == f->style;
      });
      if (!seen) chosen.push_back(f);
    }
  // Returns early when nothing is chosen, which leaves the document unchanged.
  if (chosen.empty()) return report;

  const std::filesystem::path folder = fontDirectory();
  std::string rules;
  for (const auto* f : chosen) {
    std::string url;
    try {
      url = "data:" + mimeOf(*f) + ";base64," + encodeBase64(readWholeFile((folder / f->file).string()));
    } catch (const Error& e) {
      // An unreadable file is reported and counted as skipped, and the remaining faces are still
      // tried.
      writeDiagnostic("[lumbra export] could not embed font " + f->file + ": " + e.what());
      ++report.skipped;
      continue;
    }
    // The budget is checked face by face in chosen order, so a large face can be skipped while a
    // smaller face after it still fits.
    if (report.bytes + url.size() > kFontBudget) {
      ++report.skipped;
      continue;
    }
    report.bytes += url.size();
    ++report.embedded;
    rules +=
        "@font-face { font-family: \"" + f->cssFamily + "\"; font-weight: " + std::to_string(f->weightLow);
    // A face with a weight range is written as "font-weight: 400 700".
    if (f->weightHigh != f->weightLow) rules += " " + std::to_string(f->weightHigh);
    rules += "; font-style: " + f->style + "; font-display: block;";
    if (!f->ranges.empty()) {
      rules += " unicode-range: ";
      for (std::size_t i = 0; i < f->ranges.size(); ++i) {
        if (i > 0) rules += ", ";
        rules += "U+" + hexUpper(f->ranges[i].first);
        if (f->ranges[i].last != f->ranges[i].first) rules += "-" + hexUpper(f->ranges[i].last);
      }
      rules += ";";
    }
    rules += " src: url(" + url + ")";
    if (!f->format.empty()) rules += " format(\"" + f->format + "\")";
    rules += "; }\n";
  }
  // If every face was skipped, no element is inserted.
  if (rules.empty()) return report;
  const std::string element = "<style data-lumbra-fonts=\"\">\n" + rules + "</style>";
  // `tokenStyleEnd` stays where it is because the rules go at that point. `headEnd` lies after it,
  // so it moves by the element's length and source metadata still lands after the head.
  document.svg.insert(document.tokenStyleEnd, element);
  document.headEnd += element.size();
  return report;
}

} // namespace lumbra
