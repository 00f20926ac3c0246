// `lumbra import FILE.mmd -o OUT.lumbra`: Mermaid flowchart text as a new one-tab workspace.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace lumbra::cli {

int runImport(std::span<const std::string_view> args);

/// The whole of standard input ("-") or of the named file; throws `Error`.
[[nodiscard]] std::string readInput(std::string_view file);

} // namespace lumbra::cli
