// The editable source inside exported PNG and SVG files: the `.lumbra` text of a one-tab
// workspace holding the exported tab, written into the file, and read back for Open and image
// paste.
#pragma once

#include "io/export_document.hpp"
#include "model/document.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumbra {

/// Sources above 4 MiB of UTF-8 are not embedded.
inline constexpr std::size_t kMaxEmbeddedSource = 4 * 1024 * 1024;
inline constexpr std::string_view kSourceTooLarge = "Diagram source too large to embed - exported without it";

struct EmbeddedSource {
  std::optional<std::string> text;
  std::optional<std::string> warning; // `kSourceTooLarge` when it was dropped
};

/// The `.lumbra` text of a workspace holding only `tab` (its id as the active tab); nothing with
/// the warning when it is larger than 4 MiB. Throws `Error` when the diagram cannot be written.
[[nodiscard]] EmbeddedSource buildEmbeddedSource(const Tab& tab);

/// Adds the `metadata` element "lumbra-source" (type application/x-lumbra+yaml) holding the text
/// as escaped character data, before the document's first element that is neither `style` nor
/// `defs`.
void insertSvgSource(ExportDocument& document, std::string_view text);

/// The source carried by a PNG (its "lumbra-source" chunk) or an SVG (its "lumbra-source"
/// metadata); nothing for other bytes, files without a source, and blank sources.
[[nodiscard]] std::optional<std::string> readEmbeddedSource(std::string_view bytes);

/// The SVG part of `readEmbeddedSource`: the bytes are SVG when, after an optional byte-order mark
/// and white space, they start with "<" and the first 4096 characters hold an opening svg tag.
[[nodiscard]] std::optional<std::string> readSvgSource(std::string_view bytes);

} // namespace lumbra
