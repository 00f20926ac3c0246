// The clipboard text of the editor: "lumbra:clipboard:" followed by a fragment's JSON. The page
// and the desktop put it on the system clipboard after a copy or cut and hand it back on paste;
// what comes back is outside input and becomes records only through fragment validation.
#pragma once

#include "model/validation.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace lumbra {

inline constexpr std::string_view kClipboardPrefix = "lumbra:clipboard:";

/// The prefix and the fragment as JSON: {"shapes": [...], "connectors": [...], "assets": {...}}
/// ("assets" only when the fragment has some).
[[nodiscard]] std::string clipboardText(const Fragment& fragment);

/// The fragment in clipboard text, or nothing when the text does not start with the prefix.
/// Throws `Error` for text that is not JSON and `ValidationError` for a fragment that breaks the
/// record rules (each issue names the field).
[[nodiscard]] std::optional<Fragment> readClipboardText(std::string_view text);

} // namespace lumbra
