#include "model/file_io.hpp"
#include "model/lumbra_file.hpp"
#include "model/product.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

/// Runs `lumbra` with the arguments, capturing standard output and standard error.
Outcome lumbra(const std::string& args) {
  std::string errFile = std::filesystem::temp_directory_path() / ("lumbra-cli-err-" + std::to_string(getpid()));
  std::string command = std::string(LUMBRA_PROGRAM) + " " + args + " 2>" + errFile;
  Outcome run;
  FILE* pipe = popen(command.c_str(), "r");
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) run.out.append(buf, n);
  int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.err = lumbra::readWholeFile(errFile);
  std::filesystem::remove(errFile);
  return run;
}

class Cli : public ::testing::Test {
protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("lumbra-cli-" + std::to_string(getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string write(const std::string& name, const std::string& text) {
    std::string path = dir / name;
    lumbra::writeFileAtomically(path, text);
    return path;
  }
  std::filesystem::path dir;
};

const std::string example = std::string(LUMBRA_FIXTURES) + "/lumbra/two_rectangles.lumbra";

TEST_F(Cli, Version) {
  Outcome r = lumbra("--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Lumbra Core 1.7.16\n");
}

TEST_F(Cli, ValidateReportsEachFile) {
  std::string bad = write("bad.lumbra", "version: workspace-1.0\nactiveTabId: a\ntabs:\n  - id: a\n    id: b\n");
  std::string wrong = write("wrong.lumbra", "version: \"1.0\"\nshapes: [{id: s, kind: blob}]\n");
  Outcome ok = lumbra("validate " + example);
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, example + ": ok\n");
  EXPECT_EQ(ok.err, "");

  Outcome mixed = lumbra("validate " + example + " " + bad + " " + wrong + " " + dir.string() + "/missing.lumbra");
  EXPECT_EQ(mixed.status, 1);
  EXPECT_EQ(mixed.out, example + ": ok\n");
  EXPECT_NE(mixed.err.find(bad + ": YAML error at line 5, column 5: duplicate key \"id\""), std::string::npos) << mixed.err;
  EXPECT_NE(mixed.err.find(wrong + ": Invalid diagram: shapes.0.kind: expected one of"), std::string::npos) << mixed.err;
  EXPECT_NE(mixed.err.find("missing.lumbra: Could not read"), std::string::npos) << mixed.err;
}

TEST_F(Cli, FmtPrintsCanonicalText) {
  std::string messy = write("messy.lumbra", "version: \"1.0\"\nshapes: [{kind: rect, id: r, layer: blueprint, h: 2, w: 1, "
                                            "y: 0, x: 0, label: hi}]\n");
  Outcome r = lumbra("fmt " + messy);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("      shapes:\n        - id: r\n          kind: rect\n          label: hi\n          x: 0\n"),
            std::string::npos)
      << r.out;
  // Formatting canonical text changes nothing.
  std::string canonical = write("canonical.lumbra", r.out);
  EXPECT_EQ(lumbra("fmt " + canonical).out, r.out);
}

TEST_F(Cli, FmtInPlaceIsAtomic) {
  std::string text = lumbra::readWholeFile(example);
  std::string path = write("plan.lumbra", text);
  chmod(path.c_str(), 0600);
  Outcome r = lumbra("fmt -w " + path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(lumbra::readWholeFile(path), text);
  struct stat st {};
  stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);

  // A bad file is reported and left exactly as it was.
  std::string bad = write("bad.lumbra", "version: [\n");
  Outcome failed = lumbra("fmt -w " + bad);
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find(bad + ": YAML error at line 2, column 1"), std::string::npos) << failed.err;
  EXPECT_EQ(lumbra::readWholeFile(bad), "version: [\n");
}

// Text the file format carries but XML cannot (control characters in labels) is left out of the
// drawing, so both the SVG and the picture drawn from it come out.
TEST_F(Cli, RenderLeavesOutTextXmlCannotCarry) {
  std::string file =
      write("control.lumbra",
            "version: \"1.0\"\n"
            "shapes:\n"
            "  - {id: a, kind: rect, layer: blueprint, x: 0, y: 0, w: 100, h: 60, label: \"A\\x01\"}\n"
            "  - {id: b, kind: rect, layer: blueprint, x: 300, y: 0, w: 100, h: 60}\n"
            "connectors:\n"
            "  - {id: c, from: {shape: a}, to: {shape: b}, label: \"go\\x01on\",\n"
            "     fromLabel: \"1\\x1b\"}\n");
  for (const char* out : {"out.svg", "out.png"}) {
    Outcome r = lumbra("render " + file + " -o " + (dir / out).string());
    EXPECT_EQ(r.status, 0) << out << ": " << r.err;
  }
  const std::string svg = lumbra::readWholeFile((dir / "out.svg").string());
  EXPECT_NE(svg.find(">goon<"), std::string::npos);
  EXPECT_EQ(svg.find('\x01'), std::string::npos);
  EXPECT_EQ(svg.find('\x1b'), std::string::npos);
}

TEST_F(Cli, ImportMakesAOneTabWorkspaceFromMermaidText) {
  const std::string mmd = write("flow.mmd", "```mermaid\nflowchart LR\n  A[Start] --> B{Valid?}\n"
                                            "  B -->|yes| C((Done))\n  subgraph S [Checks]\n    B\n  end\n```\n");
  const std::string out = (dir / "flow.lumbra").string();
  Outcome r = lumbra("import " + mmd + " -o " + out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const lumbra::Workspace ws = lumbra::readWorkspaceText(lumbra::readWholeFile(out));
  ASSERT_EQ(ws.tabs.size(), 1u);
  EXPECT_EQ(ws.activeTabId, ws.tabs[0].id);
  EXPECT_TRUE(ws.tabs[0].id.starts_with("tab-"));
  const auto& d = *ws.tabs[0].diagram;
  EXPECT_EQ(d.meta.title, "Imported from Mermaid");
  EXPECT_EQ(d.shapes.size(), 4u); // the container and three nodes
  EXPECT_EQ(d.connectors.size(), 2u);

  // Standard input in, standard output out.
  Outcome piped = lumbra("import - -o - < " + mmd);
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(lumbra::readWorkspaceText(piped.out).tabs[0].diagram->shapes.size(), 4u);

  // Text that is not a flowchart is reported with its name; nothing is written.
  const std::string bad = write("seq.mmd", "sequenceDiagram\n  A->>B: hi\n");
  Outcome failed = lumbra("import " + bad + " -o " + (dir / "seq.lumbra").string());
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, bad + ": Mermaid 'sequenceDiagram' diagrams aren't supported in the basic importer - the AI "
                              "importer in Kestrune handles those.\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "seq.lumbra"));
  Outcome missing = lumbra("import " + (dir / "none.mmd").string() + " -o " + out);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("none.mmd"), std::string::npos) << missing.err;
}

TEST_F(Cli, UsageErrors) {
  struct Case {
    const char* args;
    const char* message;
  } cases[] = {
      {"validate", "validate needs at least one FILE"},
      {"fmt", "fmt needs a FILE"},
      {"fmt a b", "fmt takes one FILE"},
      {"fmt --check x", "unknown option --check"},
      {"frobnicate", "unknown command frobnicate"},
      {"import", "import needs a FILE (or - for standard input)"},
      {"import a.mmd", "import needs -o OUT.lumbra"},
      {"import a.mmd b.mmd -o c", "import takes one FILE"},
  };
  for (const auto& c : cases) {
    Outcome r = lumbra(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Usage:"), std::string::npos) << c.args;
  }
  EXPECT_EQ(lumbra("--help").status, 0);
}

} // namespace
