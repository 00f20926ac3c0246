// `lumbra import FILE.mmd -o OUT.lumbra`: Mermaid flowchart text as a new one-tab workspace.
#pragma once

#include "model/document.hpp"

#include <span>
#include <string>
#include <string_view>

namespace lumbra::cli {

int runImport(std::span<const std::string_view> args);

/// The whole of standard input ("-") or of the named file; throws `Error`.
[[nodiscard]] std::string readInput(std::string_view file);

/// Mermaid text as a new workspace with one tab; throws `Error` with the importer's message.
[[nodiscard]] Workspace mermaidWorkspace(std::string_view text);

/// Whether a file name says Mermaid text (".mmd", ".mermaid").
[[nodiscard]] bool isMermaidName(std::string_view file);

} // namespace lumbra::cli
