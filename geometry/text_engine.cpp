/*
 * Measures text with Pango over font files registered in a private fontconfig configuration,
 * through one process-wide engine guarded by one mutex. Each public function takes the lock and
 * forwards to the engine. The engine builds its font map, context and shared layout lazily in
 * ensure() and throws when the font folder registers no file. measure() serves sizes from a hash
 * cache keyed by every input that changes the result. lines() and lineTexts() always lay out
 * horizontally, and lineTexts() skips Pango entirely when each paragraph surely fits its line.
 */
#include "geometry/text_engine.hpp"

#include "geometry/markup.hpp"
#include "model/ascii_text.hpp"
#include "model/error.hpp"
#include "model/utf8.hpp"

#include <fontconfig/fontconfig.h>
#include <pango/pangofc-fontmap.h>
#include <pango/pangoft2.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>

namespace lumbra {

namespace {

// Message of the Error thrown by ensure() when no font file registers; textEngineMeasurer turns
// that error into an empty result.
constexpr const char* kNoEngine = "measureText: no DOM (called from a non-browser context)";
// measure() empties the whole cache once it reaches this many entries (262144) before inserting,
// which bounds memory without per-entry eviction.
constexpr std::size_t kCacheLimit = 1 << 18; // entries; the cache starts over beyond this

/// Whole pixels without turning 15.600000000000001 into 17.
double wholeUp(double v) { return std::ceil(v - 1e-7); }

// Cache key for measure(). `family` views one of the bundled family constants returned by
// resolveFontFamily, so the view outlives every cache entry.
struct Key {
  std::string text;
  std::string_view family;
  double size;
  int weight;
  // A zero, negative or absent wrapWidth all become 0 and share one entry.
  double wrap; // 0 when not wrapping
  std::string direction;
  bool operator==(const Key&) const = default;
};

struct KeyHash {
  // Folds each field's hash into the text's hash with a golden-ratio constant and shifts, so equal
  // values in different fields do not cancel out.
  std::size_t operator()(const Key& k) const {
    std::size_t h = std::hash<std::string>{}(k.text);
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string_view>{}(k.family));
    mix(std::hash<double>{}(k.size));
    mix(std::hash<int>{}(k.weight));
    mix(std::hash<double>{}(k.wrap));
    mix(std::hash<std::string>{}(k.direction));
    return h;
  }
};

// Owns every Pango and fontconfig object plus both caches; it is reached only through engine()
// under engineLock(), so it does no locking of its own.
class Engine {
public:
  ~Engine() { reset(); }

  // Dropping the loaded objects makes the next call run ensure() against the new folder; cached
  // sizes came from the old fonts and are discarded.
  void setDirectory(const std::filesystem::path& dir) {
    reset();
    dir_ = dir;
    cache_.clear();
  }

  // `cached` false skips both the lookup and the insertion, which is how measureTextUncached gets
  // a fresh layout every time.
  TextSize measure(const TextMeasureRequest& r, bool cached) {
    Key key{r.text,
            resolveFontFamily(r.fontFamily),
            r.fontSize,
            r.fontWeight,
            r.wrapWidth && *r.wrapWidth > 0 ? *r.wrapWidth : 0,
            r.direction};
    if (cached) {
      if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    }
    // The key is built before any layout, so a cache hit skips markup parsing and ensure() and
    // needs no font loaded.
    const TextSize size = layout(r, parseMarkup(r.text), key.family, nullptr);
    if (cached) {
      if (cache_.size() >= kCacheLimit) cache_.clear();
      cache_.emplace(std::move(key), size);
    }
    return size;
  }

  TextLayout lines(const TextMeasureRequest& r) {
    TextLayout out;
    TextMeasureRequest horizontal = r;
    // Lines are always broken horizontally: a vertical direction in the request is overridden, and
    // the returned size is the horizontal one.
    horizontal.direction = "horizontal";
    out.size = layout(horizontal, parseMarkup(r.text), resolveFontFamily(r.fontFamily), &out.lines);
    return out;
  }

  // Weight is clamped to 100–1000 like the layout's, and a zero, negative or non-finite size
  // becomes 13 px. Worked: advances summing 5.5 em at size 12 give width 66.
  TextRunMetrics run(std::string_view text, std::string_view family, double size, int weight, bool italic) {
    ensure();
    Face& face = faceFor(family, std::clamp(weight, 100, 1000), italic);
    const double em = size > 0 && std::isfinite(size) ? size : 13;
    bool complete = true;
    return {advances(face, text, complete) * em, face.ascent * em, face.descent * em};
  }

  std::vector<std::string> lineTexts(const TextMeasureRequest& r) {
    const StyledText styled = parseMarkup(r.text);
    // The layout-free path goes first; only when it declines is a horizontal layout made, keeping
    // the line texts and dropping their widths.
    if (auto quick = unwrappedLines(r, styled)) return std::move(*quick);
    TextMeasureRequest horizontal = r;
    horizontal.direction = "horizontal";
    std::vector<TextLine> lines;
    (void)layout(horizontal, styled, resolveFontFamily(r.fontFamily), &lines);
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (auto& line : lines) out.push_back(std::move(line.text));
    return out;
  }

  std::size_t cacheSize() const { return cache_.size(); }
  const std::filesystem::path& directory() const { return dir_; }
  void clearCache() { cache_.clear(); }

private:
  /// A face loaded once at a large size; advances and metrics are kept per em.
  struct Face {
    // Loaded through the private font map at 1000 px and unreferenced in reset().
    PangoFont* font = nullptr;
    hb_font_t* hb = nullptr; // owned by `font`
    // Stays 0 when there is no HarfBuzz font, and then advances() counts every character as
    // missing.
    double scale = 0;        // hb units per em
    // Per em; these defaults stay when the font fails to load or reports no metrics.
    double ascent = 0.8, descent = 0.2;
    // Advance per em by code point, -1 when the face has no glyph; filled lazily by advances().
    std::unordered_map<char32_t, double> advances;
  };

  // A font that fails to load is still stored, with no font and scale 0, so the load is not
  // retried for that family, weight and slant.
  Face& faceFor(std::string_view family, int weight, bool italic) {
    const auto key = std::make_tuple(family, weight, italic);
    if (auto it = faces_.find(key); it != faces_.end()) return it->second;
    constexpr double kLoadSize = 1000;
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, std::string(family).c_str());
    pango_font_description_set_weight(desc, static_cast<PangoWeight>(weight));
    pango_font_description_set_style(desc, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    // Absolute size is in Pango units of 1/1024 px, so the 1000 px load is 1024000 units.
    pango_font_description_set_absolute_size(desc, kLoadSize * PANGO_SCALE);
    Face face;
    face.font = pango_font_map_load_font(fontMap_, context_, desc);
    pango_font_description_free(desc);
    if (face.font) {
      face.hb = pango_font_get_hb_font(face.font);
      int xScale = 0, yScale = 0;
      if (face.hb) hb_font_get_scale(face.hb, &xScale, &yScale);
      face.scale = xScale;
      if (PangoFontMetrics* m = pango_font_get_metrics(face.font, nullptr)) {
        // Pango metrics come in Pango units at the load size; dividing by 1000·PANGO_SCALE turns
        // them into fractions of an em.
        face.ascent = pango_font_metrics_get_ascent(m) / (kLoadSize * PANGO_SCALE);
        face.descent = pango_font_metrics_get_descent(m) / (kLoadSize * PANGO_SCALE);
        pango_font_metrics_unref(m);
      }
    }
    return faces_.emplace(key, std::move(face)).first->second;
  }

  /// The sum of the characters' advances, in em; `complete` turns false when the face lacks one.
  static double advances(Face& face, std::string_view text, bool& complete) {
    double width = 0;
    for (std::size_t i = 0; i < text.size();) {
      const char32_t c = decodeUtf8(text, i);
      // try_emplace stores -1 first, so each code point is asked of HarfBuzz once and later calls
      // reuse the answer, found or not.
      auto [it, added] = face.advances.try_emplace(c, -1.0);
      if (added) {
        hb_codepoint_t glyph = 0;
        if (face.scale > 0 && hb_font_get_nominal_glyph(face.hb, c, &glyph))
          it->second = static_cast<double>(hb_font_get_glyph_h_advance(face.hb, glyph)) / face.scale;
      }
      if (it->second < 0) complete = false;
      // A missing character counts as one em. Worked: "ab" at 0.55 and 0.6 em gives 1.15 em; with
      // "b" missing it gives 1.55 em and `complete` turns false.
      width += it->second < 0 ? 1.0 : it->second;
    }
    return width;
  }

  /// The lines of a text that cannot wrap: its paragraphs, trailing blanks dropped as a layout
  /// drops them. Nothing when a character could break a line by itself or lay out differently
  /// (tabs, carriage returns, other separators, characters no bundled face has), or when a
  /// paragraph could come near the wrap width.
  std::optional<std::vector<std::string>> unwrappedLines(const TextMeasureRequest& r,
                                                         const StyledText& styled) {
    const std::string& text = styled.plain;
    // Any control character other than a line feed, and DEL, could break or shape differently in
    // Pango, so the fast path declines.
    for (const char c : text)
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == '\x7f') return std::nullopt;
    for (const std::string_view separator : {"\u0085", "\u2028", "\u2029"})
      if (text.find(separator) != std::string::npos) return std::nullopt;
    // Without a usable wrap width no face is loaded, and each paragraph is taken as one line with
    // no width check.
    const bool wrap = r.wrapWidth && *r.wrapWidth > 0 && std::isfinite(*r.wrapWidth);
    const double size = r.fontSize > 0 && std::isfinite(r.fontSize) ? r.fontSize : 13;
    ensure();
    std::vector<Face*> faces;
    if (wrap) {
      const std::string_view family = resolveFontFamily(r.fontFamily);
      const int weight = std::clamp(r.fontWeight, 100, 1000);
      const bool bold =
          std::any_of(styled.spans.begin(), styled.spans.end(), [](const StyledSpan& s) { return s.bold; });
      const bool italic =
          std::any_of(styled.spans.begin(), styled.spans.end(), [](const StyledSpan& s) { return s.italic; });
      // Up to four faces, base and bolder weight each upright and italic, matching the weights
      // layout() gives bold spans; when no span is bold or italic the repeats are the same face.
      for (const int w : {weight, bold ? std::max(weight, r.fontWeight < 600 ? 700 : 900) : weight})
        for (const bool slanted : {false, italic}) faces.push_back(&faceFor(family, w, slanted));
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      std::string_view paragraph = std::string_view(text).substr(start, end - start);
      for (Face* face : faces) {
        bool complete = true;
        const double width = advances(*face, paragraph, complete) * size;
        // Margin for kerning: 5% of the width plus a quarter em. Worked: size 10, wrap 100: a 92
        // px paragraph gives 99.1 and passes, 93 px gives 100.15 and declines.
        if (!complete || width * 1.05 + 0.25 * size >= *r.wrapWidth) return std::nullopt;
      }
      while (!paragraph.empty() && paragraph.back() == ' ') paragraph.remove_suffix(1);
      lines.emplace_back(paragraph);
      // A text ending in a line feed adds a final empty line.
      if (end == text.size()) break;
      start = end + 1;
    }
    return lines;
  }

  // Unreferences in reverse order of creation and nulls every pointer so ensure() can rebuild from
  // scratch.
  void reset() {
    for (auto& [key, face] : faces_)
      if (face.font) g_object_unref(face.font);
    faces_.clear();
    if (layout_) g_object_unref(layout_);
    if (context_) g_object_unref(context_);
    if (fontMap_) g_object_unref(fontMap_);
    if (config_) FcConfigDestroy(config_);
    layout_ = nullptr;
    context_ = nullptr;
    fontMap_ = nullptr;
    config_ = nullptr;
    ready_ = false;
  }

  void ensure() {
    if (ready_) return;
    // A private configuration that knows only the bundled files: no system fonts, no rules.
    config_ = FcConfigCreate();
    // Only files fontconfig accepts are counted; a missing or unreadable folder sets `ec`, leaves
    // the loop empty and ends in the throw below.
    int loaded = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
      const auto ext = entry.path().extension().string();
      // The extension test is case-sensitive, so ".TTF" files are skipped.
      if (ext != ".ttf" && ext != ".otf") continue;
      if (FcConfigAppFontAddFile(config_, reinterpret_cast<const FcChar8*>(entry.path().c_str()))) ++loaded;
    }
    // Nothing stays built, so each later call retries the folder and throws again.
    if (loaded == 0) {
      reset();
      throw Error(kNoEngine);
    }
    fontMap_ = pango_ft2_font_map_new();
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(fontMap_), config_);
    context_ = pango_font_map_create_context(fontMap_);
    // Fractional advances, as the page lays text out; whole pixels come from rounding the result.
    pango_context_set_round_glyph_positions(context_, FALSE);
    // One layout is reused by every layout() call, which resets its text, attributes and width
    // each time.
    layout_ = pango_layout_new(context_);
    ready_ = true;
  }

  /// `styled` is the request's text with its markup read (labels show as rich text: the plain text
  /// is measured with the bold and italic runs styled).
  TextSize layout(const TextMeasureRequest& r, const StyledText& styled, std::string_view family,
                  std::vector<TextLine>* lines) {
    ensure();
    const double size = r.fontSize > 0 && std::isfinite(r.fontSize) ? r.fontSize : 13;
    const bool vertical = r.direction == "vertical" || r.direction == "vertical-upright";
    const bool upright = r.direction == "vertical-upright";
    // An empty text lays out as a zero-width space so Pango gives one full-height line;
    // collectLines turns that line back into an empty string.
    const std::string text = styled.plain.empty() ? std::string("\u200B") : styled.plain;

    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, std::string(family).c_str());
    pango_font_description_set_weight(desc, static_cast<PangoWeight>(std::clamp(r.fontWeight, 100, 1000)));
    // The size is capped at 1e6 px so size·PANGO_SCALE fits Pango's int units.
    pango_font_description_set_absolute_size(desc, std::min(size, 1e6) * PANGO_SCALE);
    pango_layout_set_font_description(layout_, desc);
    pango_layout_set_text(layout_, text.c_str(), static_cast<int>(text.size()));
    PangoAttrList* attrs = pango_attr_list_new();
    const int bolder = r.fontWeight < 600 ? 700 : 900; // what <strong> ("bolder") gives
    for (const StyledSpan& span : styled.spans) {
      auto add = [&](PangoAttribute* a) {
        // Span offsets are byte indices into the plain text, which is what Pango attributes take.
        a->start_index = static_cast<guint>(span.start);
        a->end_index = static_cast<guint>(span.end);
        pango_attr_list_insert(attrs, a);
      };
      // Bold is added only when it raises the weight: from a base of 900 or more no attribute is
      // added.
      if (span.bold && bolder > r.fontWeight) add(pango_attr_weight_new(static_cast<PangoWeight>(bolder)));
      if (span.italic) add(pango_attr_style_new(PANGO_STYLE_ITALIC));
    }
    pango_layout_set_attributes(layout_, attrs);
    // The layout holds its own reference to the list, so this one is released.
    pango_attr_list_unref(attrs);
    const bool wrap = !vertical && r.wrapWidth && *r.wrapWidth > 0 && std::isfinite(*r.wrapWidth);
    // Pango widths are ints of 1/1024 px: a wider wrap would overflow (and wraps nothing anyway).
    pango_layout_set_width(layout_, wrap ? static_cast<int>(std::min(*r.wrapWidth, 1e6) * PANGO_SCALE) : -1);
    pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);

    TextSize out;
    // Counts lines from line feeds and from wrapping; vertical text never wraps, so there it
    // counts paragraphs.
    const int lineCount = pango_layout_get_line_count(layout_);
    if (!vertical) {
      PangoRectangle logical;
      pango_layout_get_extents(layout_, nullptr, &logical);
      const double measuredW = wholeUp(static_cast<double>(logical.width) / PANGO_SCALE);
      // Height comes from the line count at line height 1.2, not from Pango's extents. Worked: 3
      // lines at 13 px give ceil(46.8) = 47; an empty text still gets ceil(15.6) = 16.
      const double measuredH = wholeUp(lineCount * size * 1.2);
      out = {std::max(1.0, measuredW), std::max(wholeUp(size * 1.2), measuredH)};
      if (lines) collectLines(text, *lines);
    } else {
      // One column per line, read right to left; line height 1 makes each column one em wide.
      double longest = 0;
      if (upright) {
        // Upright glyphs stack at the font's line height, pulled together by −0.15em.
        PangoFontMetrics* m = pango_context_get_metrics(context_, desc, nullptr);
        // Each upright glyph steps down by the font's ascent plus descent, less 0.15 em.
        const double advance =
            static_cast<double>(pango_font_metrics_get_ascent(m) + pango_font_metrics_get_descent(m)) /
                PANGO_SCALE -
            0.15 * size;
        pango_font_metrics_unref(m);
        for (int i = 0; i < lineCount; ++i) {
          PangoLayoutLine* line = pango_layout_get_line_readonly(layout_, i);
          // Characters are counted rather than bytes, and every upright glyph takes the same step
          // whatever its width.
          const glong chars = g_utf8_strlen(text.c_str() + line->start_index, line->length);
          longest = std::max(longest, static_cast<double>(chars) * advance);
        }
      } else {
        // Latin glyphs lie sideways, so a column is as long as the line is wide.
        PangoRectangle logical;
        pango_layout_get_extents(layout_, nullptr, &logical);
        longest = static_cast<double>(logical.width) / PANGO_SCALE;
      }
      // Width and height swap roles: each column is one em, so width is lines·size (at least
      // ceil(1.2·size)). Worked: 2 lines at 20 px give max(24, 40) = 40 wide.
      out = {std::max(wholeUp(size * 1.2), wholeUp(lineCount * size)), std::max(1.0, wholeUp(longest))};
    }
    pango_font_description_free(desc);
    return out;
  }

  // Reads the lines of the layout that layout() has just built, so it must run before the next
  // layout() call changes layout_.
  void collectLines(const std::string& text, std::vector<TextLine>& lines) {
    const int count = pango_layout_get_line_count(layout_);
    for (int i = 0; i < count; ++i) {
      PangoLayoutLine* line = pango_layout_get_line_readonly(layout_, i);
      // start_index and length are bytes into the exact string given to pango_layout_set_text, so
      // substr lines up with them.
      std::string part = text.substr(line->start_index, line->length);
      while (!part.empty() && (part.back() == ' ' || part.back() == '\n' || part.back() == '\r'))
        part.pop_back();
      if (part == "\u200B") part.clear();
      PangoRectangle logical;
      pango_layout_line_get_extents(line, nullptr, &logical);
      lines.push_back({std::move(part), wholeUp(static_cast<double>(logical.width) / PANGO_SCALE)});
    }
  }

  // The build-time folder until setFontDirectory changes it.
  std::filesystem::path dir_ = LUMBRA_FONT_DIR;
  FcConfig* config_ = nullptr;
  PangoFontMap* fontMap_ = nullptr;
  PangoContext* context_ = nullptr;
  PangoLayout* layout_ = nullptr;
  bool ready_ = false;
  std::unordered_map<Key, TextSize, KeyHash> cache_;
  std::map<std::tuple<std::string_view, int, bool>, Face> faces_;
};

// Function-local statics are built on first use, and that first use is thread-safe in C++.
std::mutex& engineLock() {
  static std::mutex m;
  return m;
}

Engine& engine() {
  static Engine e;
  return e;
}

} // namespace

// Matches by lower-case substring, CSS variables first, then monospace names before handwriting
// names. Worked: "Menlo, monospace" → mono; "Comic Sans MS" → sketch; "Marker Mono" → mono.
std::string_view resolveFontFamily(std::string_view css) {
  const std::string s = asciiLower(css);
  if (s.find("--font-sketch") != std::string::npos) return kSketchFamily;
  if (s.find("--font-mono") != std::string::npos) return kMonoFamily;
  if (s.find("--font-body") != std::string::npos) return kBodyFamily;
  for (const char* mono : {"mono", "courier", "consolas", "menlo"})
    if (s.find(mono) != std::string::npos) return kMonoFamily;
  for (const char* hand : {"comic", "cursive", "hand", "sketch", "marker"})
    if (s.find(hand) != std::string::npos) return kSketchFamily;
  return kBodyFamily;
}

// Holding the lock keeps a worker that is measuring from seeing the Pango objects half torn down.
void setFontDirectory(const std::filesystem::path& dir) {
  std::lock_guard lock(engineLock());
  engine().setDirectory(dir);
}

std::filesystem::path fontDirectory() {
  std::lock_guard lock(engineLock());
  return engine().directory();
}

TextSize measureText(const TextMeasureRequest& request) {
  std::lock_guard lock(engineLock());
  return engine().measure(request, true);
}

TextSize measureTextUncached(const TextMeasureRequest& request) {
  std::lock_guard lock(engineLock());
  return engine().measure(request, false);
}

TextLayout breakLines(const TextMeasureRequest& request) {
  std::lock_guard lock(engineLock());
  return engine().lines(request);
}

std::vector<std::string> lineTexts(const TextMeasureRequest& request) {
  std::lock_guard lock(engineLock());
  return engine().lineTexts(request);
}

TextRunMetrics measureTextRun(std::string_view text, std::string_view cssFamily, double fontSize,
                              int fontWeight, bool italic) {
  std::lock_guard lock(engineLock());
  return engine().run(text, resolveFontFamily(cssFamily), fontSize, fontWeight, italic);
}

TextMeasurer textEngineMeasurer() {
  // Measures through the cached path; only the no-font Error becomes an empty optional, and any
  // other exception propagates.
  return [](const TextMeasureRequest& request) -> std::optional<TextSize> {
    try {
      return measureText(request);
    } catch (const Error&) {
      return std::nullopt;
    }
  };
}

void clearTextMeasureCache() {
  std::lock_guard lock(engineLock());
  engine().clearCache();
}

std::size_t textMeasureCacheSize() {
  std::lock_guard lock(engineLock());
  return engine().cacheSize();
}

} // namespace lumbra
