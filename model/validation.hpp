// The only way outside values (files, recovery storage, the clipboard, embedded sources) become
// records: every rule is checked, every issue collected, and the documented transformations
// applied. Each entry point throws `ValidationError` (or `Error` for the workspace messages).
#pragma once

#include "model/document.hpp"
#include "model/error.hpp"

#include <functional>
#include <optional>
#include <string>

namespace lumbra {

/// Measures text for the text-shape rules: width and height of `text` in the given font, either
/// unwrapped (wrapWidth empty) or wrapped to a width. Empty when text cannot be measured.
struct TextMeasureRequest {
  std::string text;
  std::string fontFamily;
  double fontSize = 13;
  int fontWeight = 500;
  std::optional<double> wrapWidth;
  std::string direction = "horizontal"; // or "vertical", "vertical-upright"
};
struct TextSize {
  double width = 0;
  double height = 0;
};
using TextMeasurer = std::function<std::optional<TextSize>(const TextMeasureRequest&)>;

/// The services the model's rules call on, supplied by the program that runs them rather than
/// installed process-wide. A default context measures no text and leaves racks as they are.
struct ModelContext {
  /// Sizes text shapes (geometry's `textEngineMeasurer()` in the program).
  TextMeasurer measureText;
  /// Run over every validated diagram's shape list.
  std::function<ShapeList(ShapeList)> normalizeRacks;
};

/// A validated diagram; writes the dangling-connector warning when connectors name missing shapes.
[[nodiscard]] DiagramPtr parseDiagram(const Value& value, const ModelContext& context = {});

/// A workspace ("workspace-1.0") or a single diagram ("1.0") wrapped as a one-tab workspace.
[[nodiscard]] Workspace parseWorkspace(const Value& value, const ModelContext& context = {});

/// Validates a workspace held in memory, as `parseWorkspace` would validate its values: records
/// that validation produced and nobody changed since are kept as they are; every other record is
/// checked and transformed again. Throws like `parseWorkspace`.
[[nodiscard]] Workspace validateWorkspace(const Workspace& workspace, const ModelContext& context = {});

/// Shapes checked by the shape rules alone (no diagram-level steps).
[[nodiscard]] std::vector<ShapePtr> parseShapes(const Value& list);

struct Fragment {
  std::vector<ShapePtr> shapes;
  std::vector<ConnectorPtr> connectors;
  std::optional<std::shared_ptr<const AssetMap>> assets;
};
/// Clipboard content, library items and inserted diagrams: {shapes, connectors, assets}.
[[nodiscard]] Fragment parseFragment(const Value& value);

struct DanglingConnector {
  std::string connectorId;
  std::vector<std::string> missing;
  bool operator==(const DanglingConnector&) const = default;
};
[[nodiscard]] std::vector<DanglingConnector> findDanglingConnectors(const Diagram& diagram);

/// Records back to generic values, with every present field (the file writer orders the keys).
[[nodiscard]] Value toValue(const Shape& shape);
[[nodiscard]] Value toValue(const Connector& connector);
[[nodiscard]] Value toValue(const Annotation& annotation);
[[nodiscard]] Value toValue(const Diagram& diagram);

/// A record with a patch (a map of fields) merged in, by the same rules that read records: a
/// known key is checked as a file's value would be (null removes an optional field), any other
/// key replaces or joins the record's other keys (null removes it). The very same pointer when
/// nothing changed; throws `ValidationError` naming every key whose value breaks its rule.
[[nodiscard]] ShapePtr patchShape(const ShapePtr& shape, const Fields& patch);
[[nodiscard]] ConnectorPtr patchConnector(const ConnectorPtr& connector, const Fields& patch);

/// Folds a text shape's body into its label and sizes it to its text when `autoSize` is set (with
/// no measurer, only the fold).
[[nodiscard]] ShapePtr normalizeTextShape(const ShapePtr& shape, const TextMeasurer& measure);

/// For an auto-fit text shape whose update `patch` (a map of fields) sets `fontSize` without `w` or
/// `h`: the patch with `w` and `h` of the re-measured label added. Otherwise the patch unchanged.
[[nodiscard]] Value refitTextOnFontChange(const Shape& shape, const Value& patch,
                                          const TextMeasurer& measure);

} // namespace lumbra
