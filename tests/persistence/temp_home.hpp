// A temporary home for the persistence tests: XDG_DATA_HOME and XDG_CONFIG_HOME point into a
// fresh folder that is removed afterwards.
#pragma once

#include "editor/store.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace lumbra::test {

// Both XDG variables point under one fresh folder while the object lives. They are set but never
// restored, and the data and config subfolders are not created here.
class TempHome {
public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumbra-home-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX of the buffer in place, so the pattern is a mutable
    // std::string passed through data().
    root_ = ::mkdtemp(pattern.data());
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  // The error_code overload keeps the destructor from throwing when removal fails.
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // Copying is deleted so that only one destructor removes the folder.
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  [[nodiscard]] std::filesystem::path dataDir() const { return root_ / "data" / "lumbra-core"; }
  [[nodiscard]] std::filesystem::path configDir() const { return root_ / "config" / "lumbra-core"; }

private:
  std::filesystem::path root_;
};

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
  // Parent folders are created first, so a file can be written into dataDir() or configDir()
  // before anything else has made them.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline ShapePtr box(std::string id, double x, double y = 0) {
  auto s = std::make_shared<Shape>();
  s->id = std::move(id);
  s->kind = ShapeKind::Rect;
  s->x = x;
  s->y = y;
  s->w = 40;
  s->h = 20;
  return s;
}

inline DiagramPtr diagramOf(std::vector<ShapePtr> shapes, std::string title) {
  auto d = std::make_shared<Diagram>(*emptyDiagram());
  d->meta.title = std::move(title);
  d->shapes = std::move(shapes);
  return d;
}

/// The active diagram with shape `id` moved to `x` (every other record shared).
inline DiagramPtr movedShape(const DiagramPtr& diagram, const std::string& id, double x) {
  auto d = std::make_shared<Diagram>(*diagram);
  // Every shape with a matching id is replaced, not only the first.
  for (std::size_t i = 0; i < d->shapes.size(); ++i)
    if (d->shapes[i]->id == id) {
      auto copy = std::make_shared<Shape>(*d->shapes[i]);
      copy->x = x;
      d->shapes.set(i, std::move(copy));
    }
  return d;
}

} // namespace lumbra::test
