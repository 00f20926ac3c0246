// Builders for render tests: shapes written as one-line YAML maps, read through validation.
#pragma once

#include "model/lumbra_file.hpp"
#include "render/shape_render.hpp"

#include <string>
#include <string_view>

namespace lumbra::test {

/// A diagram from YAML shape maps (each "{id: a, kind: rect, ...}"); `layer` defaults to blueprint.
inline DiagramPtr diagramOf(std::initializer_list<std::string_view> shapes, std::string_view extra = {}) {
  std::string text = "version: \"1.0\"\nshapes:\n";
  for (auto s : shapes) {
    std::string map(s);
    if (map.find("layer:") == std::string::npos) map.insert(map.size() - 1, ", layer: blueprint");
    text += "  - " + map + "\n";
  }
  text += extra;
  return readDiagramText(text);
}

inline ShapePtr shapeOf(std::string_view yamlMap) { return diagramOf({yamlMap})->shapes.front(); }

/// Number of non-overlapping occurrences of `needle`.
inline std::size_t count(std::string_view hay, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = hay.find(needle); at != std::string_view::npos;
       at = hay.find(needle, at + needle.size()))
    ++n;
  return n;
}

inline bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

} // namespace lumbra::test
