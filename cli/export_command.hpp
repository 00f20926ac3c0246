// `lumbra export FILE -o OUT [options]`: one tab, or every tab, of a file as PNG, JPEG, WebP, SVG,
// PDF, GIF or a ZIP of images, through the same export code as the editor.
#pragma once

#include "model/document.hpp"

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra::cli {

/// Turns the bytes of an input file into a workspace (throws `Error` with the reason).
struct InputReader {
  std::vector<std::string> extensions; // lower case, with the dot: ".lumbra"
  std::function<Workspace(std::string_view bytes)> read;
};

/// The inputs `lumbra export` reads besides .lumbra files: PNG and SVG images that carry their
/// diagram, and Mermaid flowcharts (.mmd, .mermaid). Importers of other formats add theirs here.
[[nodiscard]] std::vector<InputReader> inputReaders();

/// The workspace of a file: the reader for its extension (any case), else the .lumbra reader.
[[nodiscard]] Workspace readInputWorkspace(const std::string& path, std::span<const InputReader> readers);

/// The tab named by `--tab`: its position (1 = first) or its id; the active tab when empty.
/// Nothing when no tab matches.
[[nodiscard]] const Tab* findTab(const Workspace& workspace, std::string_view which);

int runExport(std::span<const std::string_view> args);
int runExport(std::span<const std::string_view> args, std::span<const InputReader> readers);

} // namespace lumbra::cli
