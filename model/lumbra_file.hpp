// The .lumbra workspace file: writing, reading (with the hand-editable graph section) and the
// rules for file names.
#pragma once

#include "model/document.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

/// The workspace as .lumbra text. Validates first; a failure is thrown and nothing is produced.
[[nodiscard]] std::string serializeWorkspace(const Workspace& workspace);

/// Reads .lumbra text (a workspace, or a single diagram as a one-tab workspace) and applies the
/// edits made to each diagram's graph section. Throws `Error` with a user-readable message.
[[nodiscard]] Workspace readWorkspaceText(std::string_view text);

/// Reads the text of one diagram (the single-diagram variant).
[[nodiscard]] DiagramPtr readDiagramText(std::string_view text);

/// The diagram as written to a file: assets pruned to those referenced, graph section and hash added.
[[nodiscard]] Value diagramAsWritten(const Diagram& diagram);

/// The save name proposed for the current file path ("untitled.lumbra" when there is none).
[[nodiscard]] std::string proposeSaveName(std::string_view currentPath);

/// The name an opened image (PNG or SVG carrying a diagram) gives to its workspace.
[[nodiscard]] std::string workspaceNameForImage(std::string_view imagePath);

/// A file stem safe on every file system: forbidden and control characters removed, white space
/// runs collapsed, trimmed, trailing dots removed; "untitled" when nothing is left.
[[nodiscard]] std::string sanitizeFileStem(std::string_view text);

/// The export file name for a diagram title and an extension ("png" or ".png").
[[nodiscard]] std::string exportFileName(std::string_view title, std::string_view extension);

/// One file type of an open or save dialog: a description and, per MIME type, its extensions
/// (with the leading dot, as browsers' pickers take them).
struct FileFilter {
  struct Accept {
    std::string mimeType;
    std::vector<std::string> extensions;
    bool operator==(const Accept&) const = default;
  };
  std::string name;
  std::vector<Accept> accept;
  /// Every extension of every MIME type, in order.
  [[nodiscard]] std::vector<std::string> extensions() const;
  bool operator==(const FileFilter&) const = default;
};
/// What Open accepts and what Save offers.
[[nodiscard]] std::vector<FileFilter> openFileFilters();
[[nodiscard]] std::vector<FileFilter> saveFileFilters();

/// The two kinds of picture that can carry an embedded workspace.
enum class DiagramImageKind : std::uint8_t { png, svg };
/// Whether Open treats a file as an image: its name ends in ".png" or ".svg" (any case) or its
/// MIME type is image/png or image/svg+xml; nothing for any other file (read as .lumbra text).
[[nodiscard]] std::optional<DiagramImageKind> diagramImageKind(std::string_view fileName, std::string_view mimeType);

} // namespace lumbra
