// Builders and tools for export tests: workspaces from YAML, a scratch folder, and running the
// standard programs (pngcheck, pdfinfo, qpdf, unzip ...) that read what the exporters write.
#pragma once

#include "io/export.hpp"
#include "model/file_io.hpp"
#include "model/lumbra_file.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

namespace lumbra::test {

/// A tab from YAML shape and connector maps (one-line maps; layer defaults to blueprint).
inline Tab tabOf(std::string_view id, std::string_view title, std::initializer_list<std::string_view> shapes,
                 std::initializer_list<std::string_view> connectors = {}) {
  std::string text = "version: \"1.0\"\nmeta: {title: \"" + std::string(title) + "\"}\nshapes:\n";
  if (shapes.size() == 0)
    text = "version: \"1.0\"\nmeta: {title: \"" + std::string(title) + "\"}\nshapes: []\n";
  for (auto s : shapes) {
    std::string map(s);
    if (map.find("layer:") == std::string::npos) map.insert(map.size() - 1, ", layer: blueprint");
    text += "  - " + map + "\n";
  }
  if (connectors.size() > 0) text += "connectors:\n";
  for (auto c : connectors) text += "  - " + std::string(c) + "\n";
  return Tab{std::string(id), readDiagramText(text)};
}

/// A box with a known ink: a 50 × 50 rectangle at (100, 100) with a 2-unit stroke.
inline Tab boxTab() {
  return tabOf("tab-box", "Box", {"{id: r, kind: rect, x: 100, y: 100, w: 50, h: 50, strokeWidth: 2}"});
}

struct Run {
  int status = -1;
  std::string out;
};

/// Runs a shell command, capturing standard output and standard error together.
inline Run run(const std::string& command) {
  Run r;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
  const int raw = pclose(pipe);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

/// A scratch folder per test, removed afterwards.
class ScratchDir {
public:
  ScratchDir() {
    dir_ = std::filesystem::temp_directory_path() /
           ("lumbra-io-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  ~ScratchDir() { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, std::string_view bytes) const {
    const std::string path = dir_ / name;
    writeFileAtomically(path, bytes);
    return path;
  }
  [[nodiscard]] std::string path(const std::string& name) const { return dir_ / name; }

private:
  std::filesystem::path dir_;
};

inline std::uint32_t bigEndian32(std::string_view s, std::size_t at) {
  const auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i]));
  };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

/// The chunk types of a PNG in file order.
inline std::vector<std::string> pngChunkTypes(std::string_view png) {
  std::vector<std::string> out;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = bigEndian32(png, at);
    out.emplace_back(png.substr(at + 4, 4));
    at += 12 + length;
  }
  return out;
}

inline bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

} // namespace lumbra::test
