/*
 * Runs the lumbra command-line program end to end as a child process through a shell, then checks
 * its exit status, standard output and standard error. The lumbra helper builds the shell command
 * from LUMBRA_PROGRAM. It reads standard output through a pipe and sends standard error to a
 * temporary file, which it reads once the child has exited. The Cli fixture gives each test its
 * own temporary folder, named by process id and test name, and removes it afterwards. Tests put
 * their input files in that folder with write. The tests cover validate, fmt, render, import,
 * usage errors, limits on file kind and size, alias expansion and memory, and warnings that still
 * let a file pass.
 */
#include "model/file_io.hpp"
#include "model/lumbra_file.hpp"
#include "model/product.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// status stays -1 when the child did not exit normally, for example when a signal killed it, so
// tests expecting 0, 1 or 2 fail in that case.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

/// Runs `lumbra` with the arguments, capturing standard output and standard error; `shellPrefix`
/// runs first in the same shell (a resource limit).
Outcome lumbra(const std::string& args, const std::string& shellPrefix = "") {
  // The name depends only on the process id, so every call in one process reuses and then removes
  // the same file; calls must not overlap.
  std::string errFile =
      std::filesystem::temp_directory_path() / ("lumbra-cli-err-" + std::to_string(getpid()));
  // args and shellPrefix are spliced into the shell command unquoted, so paths must not contain
  // spaces or shell characters. A prefix ending in "; " runs in the same shell, so a ulimit it
  // sets applies to the program. Only standard error is redirected; standard output goes to the
  // pipe.
  std::string command = shellPrefix + std::string(LUMBRA_PROGRAM) + " " + args + " 2>" + errFile;
  Outcome run;
  FILE* pipe = popen(command.c_str(), "r");
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) run.out.append(buf, n);
  int raw = pclose(pipe);
  // pclose returns a wait status, not the exit code; WEXITSTATUS extracts the 0 to 255 code the
  // program returned.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  // Standard error is read only after pclose, when the child has finished writing the file.
  run.err = lumbra::readWholeFile(errFile);
  std::filesystem::remove(errFile);
  return run;
}

class Cli : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id keeps separate test processes apart, and the test name keeps tests in one
    // process apart; TearDown removes the whole folder.
    dir = std::filesystem::temp_directory_path() /
          ("lumbra-cli-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Returns the full path as a string so tests can splice it straight into a command line.
  std::string write(const std::string& name, const std::string& text) {
    std::string path = dir / name;
    lumbra::writeFileAtomically(path, text);
    return path;
  }
  std::filesystem::path dir;
};

// LUMBRA_FIXTURES is a compile-time definition naming the fixture folder.
const std::string example = std::string(LUMBRA_FIXTURES) + "/lumbra/two_rectangles.lumbra";

TEST_F(Cli, Version) {
  Outcome r = lumbra("--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Lumbra Core 1.7.16\n");
}

TEST_F(Cli, WithoutItsShellProgramsTheWindowAndServerFailWithAMessage) {
  // A copy of `lumbra` alone in a folder: the commands still work, the window and server say why not.
  const std::filesystem::path alone = dir / "lumbra";
  std::filesystem::copy_file(LUMBRA_PROGRAM, alone);
  for (const auto& [args, program] :
       {std::pair{"serve --port 0", "lumbra-serve"}, {"plan.lumbra", "lumbra-desktop"}}) {
    const std::string errFile = dir / "err";
    // std::system is used directly because the lumbra helper always runs LUMBRA_PROGRAM, not this
    // lone copy. A missing serve or desktop program must give exit code 1 and a message naming it.
    const int raw = std::system((alone.string() + " " + args + " >/dev/null 2>" + errFile).c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << args;
    const std::string err = lumbra::readWholeFile(errFile);
    EXPECT_NE(err.find("lumbra: cannot start the program "), std::string::npos) << err;
    EXPECT_NE(err.find(std::string(program) + ": No such file or directory"), std::string::npos) << err;
  }
  // --version still succeeds from the lone copy, so the core commands do not depend on the sibling
  // programs.
  const int raw = std::system((alone.string() + " --version >/dev/null").c_str());
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
}

TEST_F(Cli, ValidateReportsEachFile) {
  std::string bad =
      write("bad.lumbra", "version: workspace-1.0\nactiveTabId: a\ntabs:\n  - id: a\n    id: b\n");
  std::string wrong = write("wrong.lumbra", "version: \"1.0\"\nshapes: [{id: s, kind: blob}]\n");
  Outcome ok = lumbra("validate " + example);
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, example + ": ok\n");
  EXPECT_EQ(ok.err, "");

  Outcome mixed =
      lumbra("validate " + example + " " + bad + " " + wrong + " " + dir.string() + "/missing.lumbra");
  EXPECT_EQ(mixed.status, 1);
  EXPECT_EQ(mixed.out, example + ": ok\n");
  EXPECT_NE(mixed.err.find(bad + ": YAML error at line 5, column 5: duplicate key \"id\""), std::string::npos)
      << mixed.err;
  EXPECT_NE(mixed.err.find(wrong + ": Invalid diagram: shapes.0.kind: expected one of"), std::string::npos)
      << mixed.err;
  EXPECT_NE(mixed.err.find("missing.lumbra: Could not read"), std::string::npos) << mixed.err;
}

TEST_F(Cli, FmtPrintsCanonicalText) {
  std::string messy =
      write("messy.lumbra", "version: \"1.0\"\nshapes: [{kind: rect, id: r, layer: blueprint, h: 2, w: 1, "
                            "y: 0, x: 0, label: hi}]\n");
  Outcome r = lumbra("fmt " + messy);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(
      r.out.find(
          "      shapes:\n        - id: r\n          kind: rect\n          label: hi\n          x: 0\n"),
      std::string::npos)
      << r.out;
  // Formatting canonical text changes nothing.
  std::string canonical = write("canonical.lumbra", r.out);
  // Formatting is idempotent: the canonical output formatted again is byte for byte the same.
  EXPECT_EQ(lumbra("fmt " + canonical).out, r.out);
}

TEST_F(Cli, FmtInPlaceIsAtomic) {
  std::string text = lumbra::readWholeFile(example);
  std::string path = write("plan.lumbra", text);
  // Setting 0600 before the in-place rewrite lets the test check that the replacement file keeps
  // the original permission bits.
  chmod(path.c_str(), 0600);
  Outcome r = lumbra("fmt -w " + path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // The fixture is already canonical, so an in-place format leaves its text unchanged.
  EXPECT_EQ(lumbra::readWholeFile(path), text);
  struct stat st {};
  stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()),
            1);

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
  // Both outputs must succeed; a PNG is drawn from the SVG, so invalid XML would break it too.
  for (const char* out : {"out.svg", "out.png"}) {
    Outcome r = lumbra("render " + file + " -o " + (dir / out).string());
    EXPECT_EQ(r.status, 0) << out << ": " << r.err;
  }
  const std::string svg = lumbra::readWholeFile((dir / "out.svg").string());
  // The label "go\x01on" appears as "goon": only the control character is dropped and the rest of
  // the text is kept.
  EXPECT_NE(svg.find(">goon<"), std::string::npos);
  EXPECT_EQ(svg.find('\x01'), std::string::npos);
  EXPECT_EQ(svg.find('\x1b'), std::string::npos);
}

// Counts a file controls are limited before anything is allocated for them: a table that claims
// a hundred million rows, a polygon of a billion sides and out-of-range smart anchor counts are
// drawn within their limits instead of exhausting memory.
TEST_F(Cli, RenderLimitsCountsTheFileControls) {
  // rows 100000000, cols 1e300, smartAnchorCount 1e300 and sides 1e9 must all be clamped before
  // any allocation; exit 0 shows none of them exhausted memory.
  std::string file =
      write("counts.lumbra",
            "version: \"1.0\"\n"
            "shapes:\n"
            "  - {id: t, kind: table, layer: blueprint, x: 0, y: 0, w: 100, h: 60, rows: 100000000,\n"
            "     cols: 1e300, smartAnchor: true, smartAnchorCount: 1e300}\n"
            "  - {id: p, kind: polygon, layer: blueprint, x: 300, y: 0, w: 100, h: 60, sides: 1e9}\n"
            "connectors:\n"
            "  - {id: c, from: {shape: t}, to: {shape: p}}\n");
  Outcome r = lumbra("render " + file + " -o " + (dir / "out.svg").string());
  EXPECT_EQ(r.status, 0) << r.err;
  // The closing tag shows the SVG was written out completely.
  EXPECT_NE(lumbra::readWholeFile((dir / "out.svg").string()).find("</svg>"), std::string::npos);
}

TEST_F(Cli, ImportMakesAOneTabWorkspaceFromMermaidText) {
  const std::string mmd =
      write("flow.mmd", "```mermaid\nflowchart LR\n  A[Start] --> B{Valid?}\n"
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
  // The whole message is compared, so it is exactly one line, prefixed by the input's path.
  EXPECT_EQ(failed.err,
            bad + ": Mermaid 'sequenceDiagram' diagrams aren't supported in the basic importer - the AI "
                  "importer in Kestrune handles those.\n");
  // A failed import creates no output file at all.
  EXPECT_FALSE(std::filesystem::exists(dir / "seq.lumbra"));
  Outcome missing = lumbra("import " + (dir / "none.mmd").string() + " -o " + out);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("none.mmd"), std::string::npos) << missing.err;

  // Render draws Mermaid text in one run; its errors name the file as import does.
  const std::string svgOut = (dir / "flow.svg").string();
  Outcome drawn = lumbra("render " + mmd + " -o " + svgOut);
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  const std::string svg = lumbra::readWholeFile(svgOut);
  for (const char* text : {"Start", "Valid?", "Done", "yes", "Checks"})
    EXPECT_NE(svg.find(text), std::string::npos) << text;
  Outcome notDrawn = lumbra("render " + bad + " -o " + (dir / "seq.svg").string());
  EXPECT_EQ(notDrawn.status, 1);
  // render of Mermaid text reports the same error text as import, and it too leaves no output.
  EXPECT_EQ(notDrawn.err, failed.err);
  EXPECT_FALSE(std::filesystem::exists(dir / "seq.svg"));
}

// Every usage error exits with status 2, unlike the status 1 of file errors, and prints the usage
// text; --help alone exits 0.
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

namespace {

TEST_F(Cli, OnlyRegularFilesWithinTheSizeLimitAreRead) {
  const std::string fifo = dir / "pipe.lumbra";
  // Opening a FIFO for reading blocks until a writer appears, so the program must reject it before
  // reading; a test that hangs here means it did not.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A sparse file: larger than the limit on paper, no space on the disk.
  const std::string huge = dir / "huge.lumbra";
  write("huge.lumbra", "");
  // (512 << 20) + 1 is 536870913 bytes, one byte over the 512 MB limit; truncate extends the file
  // without writing data.
  ASSERT_EQ(::truncate(huge.c_str(), (std::int64_t{512} << 20) + 1), 0);
  struct Case {
    std::string path, message;
  };
  const Case cases[] = {
      {fifo, fifo + ": Could not read " + fifo + ": it is a pipe (FIFO), not a regular file"},
      {"/dev/zero", "/dev/zero: Could not read /dev/zero: it is a device, not a regular file"},
      {"/dev/null", "/dev/null: Could not read /dev/null: it is a device, not a regular file"},
      {dir.string(), dir.string() + ": Could not read " + dir.string() + ": it is a folder, not a file"},
      {huge,
       huge + ": Could not read " + huge + ": it is larger than 512 MB, the largest file this program reads"},
  };
  for (const Case& c : cases) {
    for (const char* command : {"validate ", "fmt ", "render "}) {
      const std::string args =
          command + c.path + (std::string(command) == "render " ? " -o " + (dir / "out.svg").string() : "");
      Outcome r = lumbra(args);
      EXPECT_EQ(r.status, 1) << args;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << args << "\n" << r.err;
    }
  }
  // No failing render may create its output file.
  EXPECT_FALSE(std::filesystem::exists(dir / "out.svg"));
}

TEST_F(Cli, LongStringsRepeatedByAliasesAreRefused) {
  // 140 KB of text whose aliases would expand to 1 GB.
  std::string text = "version: \"1.0\"\nmeta:\n  s: &s " + std::string(100'000, 'x') + "\n  l: [";
  for (int i = 0; i < 10'000; ++i) text += i ? ",*s" : "*s";
  text += "]\nshapes: []\n";
  const std::string path = write("aliases.lumbra", text);
  for (const char* command : {"validate ", "fmt ", "fmt -w "}) {
    Outcome r = lumbra(command + path);
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_EQ(r.out, "") << command;
    EXPECT_NE(r.err.find("aliases expand to more than 33554432 bytes of text"), std::string::npos) << r.err;
  }
  // fmt -w refused the file before writing, so the file on disk is untouched.
  EXPECT_EQ(lumbra::readWholeFile(path), text);
}

/// The smallest address-space limit (in KiB, to 1 MiB) under which `lumbra --version` runs: what the
/// program and its libraries take before a command does any work.
long startupAddressSpaceKb() {
  // Bounds are in KiB: 1 << 10 is 1 MiB and 4 << 20 is 4 GiB. The search halves the gap until it
  // is at most 1 MiB, keeping the rule that the program runs under high but not under low.
  long low = 1 << 10, high = 4 << 20; // runs under `high`, not under `low`
  while (high - low > 1 << 10) {
    const long mid = (low + high) / 2;
    (lumbra("--version", "ulimit -v " + std::to_string(mid) + "; ").status == 0 ? high : low) = mid;
  }
  return high;
}

TEST_F(Cli, RunningOutOfMemoryIsAnErrorNotAnAbort) {
  // 256 MB of text under an address-space limit that holds the program and the file with room to
  // spare (384 MB beyond the program's start-up), but not the copies that reading it makes.
  const std::string path = write(
      "large.lumbra", "version: \"1.0\"\nmeta:\n  note: " + std::string(256 << 20, 'y') + "\nshapes: []\n");
  // 384 << 10 KiB is 384 MiB above the measured start-up need. That is enough for the 256 MiB file
  // but not for the copies that parsing makes.
  const long addressSpaceKb = startupAddressSpaceKb() + (384 << 10);
  for (const char* command : {"validate", "fmt", "fmt -w", "render"}) {
    std::string args = std::string(command) + " " + path;
    if (std::string(command) == "render") args += " -o " + (dir / "out.svg").string();
    Outcome r = lumbra(args, "ulimit -v " + std::to_string(addressSpaceKb) + "; ");
    // Status 1 with a message, rather than a crash from an allocation failure, is the behaviour
    // under test for every command.
    EXPECT_EQ(r.status, 1) << command << "\n" << r.err;
    EXPECT_NE(r.err.find("not enough memory to finish; nothing was written"), std::string::npos)
        << command << "\n"
        << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "out.svg"));
  // 41 is the length of the text around the note: `version: "1.0"` and newline (15), "meta:" and
  // newline (6), "  note: " (8), then a newline and "shapes: []" and a newline (12).
  EXPECT_EQ(std::filesystem::file_size(path), (256u << 20) + 41) << "fmt -w left the file as it was";
}

} // namespace

namespace {

// Repeated ids and a parent cycle only produce warnings on standard error; validate still exits 0
// and prints ok.
TEST_F(Cli, ValidateWarnsOfRepeatedIdsAndParentCyclesButAccepts) {
  const std::string path =
      write("odd.lumbra", "version: \"1.0\"\nshapes:\n"
                          "  - {id: a, kind: rect, layer: blueprint, x: 0, y: 0, w: 1, h: 1, parent: b}\n"
                          "  - {id: b, kind: rect, layer: blueprint, x: 0, y: 0, w: 1, h: 1, parent: a}\n"
                          "  - {id: b, kind: rect, layer: blueprint, x: 5, y: 0, w: 1, h: 1}\n");
  Outcome r = lumbra("validate " + path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, path + ": ok\n");
  EXPECT_NE(r.err.find("2 shapes share the id \"b\": the first is kept, the others are left out"),
            std::string::npos)
      << r.err;
  EXPECT_NE(
      r.err.find("shapes form a parent cycle (a \xE2\x86\x92 b \xE2\x86\x92 a): a, the first of them in the "
                 "file, loses its parent"),
      std::string::npos)
      << r.err;

  // Far-away coordinates are refused, naming the field, instead of rendering "inf".
  const std::string far =
      write("far.lumbra", "version: \"1.0\"\nshapes:\n"
                          "  - {id: a, kind: rect, layer: blueprint, x: 1e308, y: 0, w: 1e308, h: 1}\n");
  // x of 1e308 lies outside the accepted range of plus or minus 1e9, so render fails and names the
  // field instead of computing infinite coordinates.
  Outcome refused = lumbra("render " + far + " -o " + (dir / "far.svg").string());
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("shapes.0.x: expected a position from -1e+09 to 1e+09 (got 1e+308)"),
            std::string::npos)
      << refused.err;
  // The refused render writes no SVG.
  EXPECT_FALSE(std::filesystem::exists(dir / "far.svg"));
}

} // namespace
