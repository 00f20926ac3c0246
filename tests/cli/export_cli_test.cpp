// `lumbra export`, run as a program: formats from names and options, all tabs, exit statuses and
// messages, and files that reopen.
#include "io/export_source.hpp"
#include "model/file_io.hpp"
#include "model/lumbra_file.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Result of one program run: status holds the exit code when the process ended by exiting and
// stays -1 otherwise, out holds standard output, and err holds standard error read back from a
// file.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class ExportCli : public ::testing::Test {
protected:
  // Each test gets its own scratch folder named from the process id and the test name, so two test
  // processes, or two tests of one run, do not write into the same folder; gallery is the fixture
  // workspace whose four tabs most tests export.
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("lumbra-export-cli-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    gallery = std::string(LUMBRA_FIXTURES) + "/render/gallery.lumbra";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // The command goes through the shell with the arguments appended as they are, so a test can
  // chain another tool after a harmless run with "--version && tool"; standard error goes to
  // stderr.txt in the scratch folder, which each call overwrites.
  Outcome lumbra(const std::string& args) const {
    const std::string errFile = dir / "stderr.txt";
    Outcome run;
    FILE* pipe = popen((std::string(LUMBRA_PROGRAM) + " " + args + " 2>" + errFile).c_str(), "r");
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) run.out.append(buf, n);
    const int raw = pclose(pipe);
    // pclose gives a wait status, not an exit code: a run killed by a signal becomes -1, which no
    // expected status in these tests matches.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.err = lumbra::readWholeFile(errFile);
    return run;
  }
  std::string path(const std::string& name) const { return dir / name; }
  std::string write(const std::string& name, const std::string& text) const {
    lumbra::writeFileAtomically(path(name), text);
    return path(name);
  }
  std::string head(const std::string& name, std::size_t n) const {
    return lumbra::readWholeFile(path(name)).substr(0, n);
  }

  std::filesystem::path dir;
  std::string gallery;
};

// Each row gives extra options, the output name and the bytes that format starts with; the rows
// show that the extension is matched without regard to case, that jpeg equals jpg, and that
// --format wins over the extension in both directions.
TEST_F(ExportCli, FormatFollowsTheOutputNameOrTheOption) {
  struct Case {
    std::string args, out;
    std::string magic;
  };
  const Case cases[] = {
      {"", "a.png", "\x89PNG"},
      {"", "a.JPG", "\xFF\xD8\xFF\xE0"},
      {"", "a.jpeg", "\xFF\xD8\xFF\xE0"},
      {"", "a.webp", "RIFF"},
      {"", "a.svg", "<?xml"},
      {"", "a.pdf", "%PDF-1.4"},
      {"--tab 4", "a.gif", "GIF89a"},
      {"--format svg", "picture.out", "<?xml"},
      {"--format png", "picture.svg", "\x89PNG"},
      {"--vector", "v.pdf", "%PDF-1."},
  };
  for (const Case& c : cases) {
    const Outcome r = lumbra("export " + gallery + " " + c.args + " -o " + path(c.out));
    EXPECT_EQ(r.status, 0) << c.out << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.out;
    EXPECT_EQ(head(c.out, c.magic.size()), c.magic) << c.out;
  }
}

// An output ending in .zip holds one PNG per tab, named by two-digit position and tab title, and
// each tab prints a progress line with its position, the tab count and its title.
TEST_F(ExportCli, AllTabsMakeAZipOrAPdfWithProgress) {
  const Outcome zip = lumbra("export " + gallery + " --all-tabs -o " + path("tabs.zip"));
  EXPECT_EQ(zip.status, 0) << zip.err;
  EXPECT_EQ(zip.err,
            "[lumbra export] tab 1 of 4: Kinds and text\n[lumbra export] tab 2 of 4: Presets and polygons\n"
            "[lumbra export] tab 3 of 4: Notes layer\n[lumbra export] tab 4 of 4: Prism and media\n");
  // unzip -Z1 lists one entry name per line after the --version output, so the list is searched
  // rather than compared whole.
  const Outcome listed = lumbra("--version && unzip -Z1 " + path("tabs.zip"));
  EXPECT_NE(
      listed.out.find(
          "01-Kinds and text.png\n02-Presets and polygons.png\n03-Notes layer.png\n04-Prism and media.png\n"),
      std::string::npos)
      << listed.out;

  // A ZIP of SVG files by option; --format zip alone gives PNG files.
  EXPECT_EQ(lumbra("export " + gallery + " --all-tabs --format svg -o " + path("svg.zip")).status, 0);
  EXPECT_NE(lumbra("--version && unzip -Z1 " + path("svg.zip")).out.find("01-Kinds and text.svg"),
            std::string::npos);
  // Without --all-tabs, --format zip still writes an archive though the name ends in .bin; the
  // check reads the ZIP local-header signature.
  EXPECT_EQ(lumbra("export " + gallery + " --format zip -o " + path("zip.bin")).status, 0);
  EXPECT_EQ(head("zip.bin", 4), "PK\x03\x04");

  // A .pdf output with --all-tabs holds one page per tab; the expected text keeps pdfinfo's column
  // spacing, and the title is the first tab's name.
  const Outcome pdf = lumbra("export " + gallery + " --all-tabs --scale 1 -o " + path("tabs.pdf"));
  EXPECT_EQ(pdf.status, 0) << pdf.err;
  const Outcome info = lumbra("--version && pdfinfo " + path("tabs.pdf"));
  EXPECT_NE(info.out.find("Pages:           4"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Title:           Kinds and text"), std::string::npos) << info.out;
}

TEST_F(ExportCli, EmbeddedSourceReopensAsTheSameTab) {
  // The expected source is built from tab 2's id and tab 2 alone, so the embedded text must hold
  // just the exported tab.
  const lumbra::Workspace gallerySpace = lumbra::readWorkspaceText(lumbra::readWholeFile(gallery));
  const lumbra::Workspace tab2{gallerySpace.tabs[1].id, {gallerySpace.tabs[1]}};
  for (const std::string ext : {"png", "svg"}) {
    const std::string out = path("with-source." + ext);
    ASSERT_EQ(lumbra("export " + gallery + " --tab 2 --embed-source -o " + out).status, 0);
    const auto source = lumbra::readEmbeddedSource(lumbra::readWholeFile(out));
    ASSERT_TRUE(source) << ext;
    EXPECT_TRUE(lumbra::sameContent(lumbra::readWorkspaceText(*source), tab2)) << ext;
    // The image is an input of its own: exported again with its source, it carries the same tab.
    const std::string again = path("again-" + ext + ".svg");
    // With an image as input the program reads the workspace from its embedded source, so
    // re-exporting must embed the same single tab.
    const Outcome r = lumbra("export " + out + " --embed-source -o " + again);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto second = lumbra::readEmbeddedSource(lumbra::readWholeFile(again));
    ASSERT_TRUE(second);
    EXPECT_TRUE(lumbra::sameContent(lumbra::readWorkspaceText(*second), tab2)) << ext;
  }
  const Outcome plain = lumbra("export " + gallery + " -o " + path("plain.png"));
  ASSERT_EQ(plain.status, 0);
  // A PNG exported without --embed-source cannot serve as input: status 1 and a message prefixed
  // with the file name.
  const Outcome refused = lumbra("export " + path("plain.png") + " -o " + path("x.svg"));
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("plain.png: The image carries no diagram"), std::string::npos) << refused.err;
}

// Status 1 covers input that reads but cannot be exported and files that cannot be read or
// written; messages are matched as substrings because each begins with a path.
TEST_F(ExportCli, BadInputExitsWithOne) {
  // A valid workspace with no shapes, then one holding a single plain rectangle with nothing
  // animated, which GIF export refuses.
  const std::string empty = write("empty.lumbra", "version: \"1.0\"\nshapes: []\n");
  const std::string still =
      write("still.lumbra", "version: \"1.0\"\nshapes: [{id: a, kind: rect, x: 0, y: 0, w: 9, h: 9, "
                            "layer: blueprint}]\n");
  struct Case {
    std::string args;
    std::string message;
  };
  const Case cases[] = {
      {empty + " -o " + path("e.png"), ": Nothing to export - the canvas is empty."},
      {empty + " --all-tabs -o " + path("e.pdf"), ": Nothing to export - the canvas is empty."},
      {still + " -o " + path("s.gif"),
       ": Nothing animated on the canvas. Toggle .animated on a connector or .prism on a "
       "shape to enable GIF capture."},
      {gallery + " --tab 9 -o " + path("t.png"), ": no tab 9 (the workspace has 4)"},
      {path("missing.lumbra") + " -o " + path("m.png"), "missing.lumbra: Could not read"},
      {gallery + " -o " + path("no-such-folder/x.png"), ": Could not"},
  };
  for (const Case& c : cases) {
    const Outcome r = lumbra("export " + c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
  }
  // A refused export leaves no output file behind.
  EXPECT_FALSE(std::filesystem::exists(path("e.png")));
}

// Each usage error exits with status 2 and also prints the usage line; rows cover missing
// arguments, formats that cannot be told, conflicting options, options given for a format they do
// not apply to, and values out of range, such as quality 40, which fits neither 0.5 to 1 nor 50 to
// 100.
TEST_F(ExportCli, UsageErrorsExitWithTwo) {
  struct Case {
    std::string args;
    std::string message;
  };
  const std::string g = gallery;
  const Case cases[] = {
      {"", "export needs a FILE"},
      {g, "export needs -o OUT"},
      {g + " -o x.bmp", "cannot tell the format from x.bmp; use --format"},
      {g + " --format tiff -o x.png", "unknown format tiff"},
      {g + " --tab 1 --all-tabs -o x.zip", "--tab and --all-tabs exclude each other"},
      {g + " --all-tabs -o x.png", "every tab goes into a ZIP archive: name the output OUT.zip"},
      {g + " --all-tabs --format gif -o x.zip", "--all-tabs does not make animated GIFs"},
      {g + " --vector -o x.png", "--vector applies to PDF output"},
      {g + " --embed-source -o x.jpg", "--embed-source applies to PNG and SVG output"},
      {g + " --quality 80 -o x.png", "--quality applies to JPEG and WebP output"},
      {g + " --quality 40 -o x.jpg", "--quality is a number from 0.5 to 1 (or 50 to 100)"},
      {g + " --scale 0 -o x.png", "--scale is a number from 0.1 to 16"},
      {g + " --scale nan -o x.png", "--scale is a number from 0.1 to 16"},
      {g + " --padding 500 -o x.png", "--padding is a number from 0 to 400"},
      {g + " --theme sepia -o x.png", "--theme is light or dark"},
      {g + " --background chartreuse-ish -o x.png",
       "--background takes paper, transparent, white or a colour"},
      {g + " --frobnicate -o x.png", "unknown option --frobnicate"},
      {g + " " + g + " -o x.png", "export takes one FILE"},
  };
  for (const Case& c : cases) {
    const Outcome r = lumbra("export " + c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find("Usage: lumbra export FILE -o OUT"), std::string::npos) << c.args;
  }
}

TEST_F(ExportCli, OptionsReachTheFile) {
  ASSERT_EQ(lumbra("export " + gallery + " --scale 1 --padding 0 --theme light --background white -o " +
                   path("l.png"))
                .status,
            0);
  ASSERT_EQ(lumbra("export " + gallery + " --scale 2 --padding 0 -o " + path("d.png")).status, 0);
  // identify prints one width-height line per file after the --version line, so everything up to
  // the first newline is skipped before the two pairs are read.
  const Outcome sizes =
      lumbra("--version && identify -format '%w %h\\n' " + path("l.png") + " " + path("d.png"));
  // The same drawing at twice the scale; the resolution follows the scale.
  int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
  ASSERT_EQ(
      std::sscanf(sizes.out.substr(sizes.out.find('\n') + 1).c_str(), "%d %d %d %d", &w1, &h1, &w2, &h2),
      4)
      << sizes.out;
  // One pixel of slack absorbs rounding: if l.png is 301 wide, 601, 602 or 603 pass for d.png.
  EXPECT_NEAR(w2, 2 * w1, 1);
  EXPECT_NEAR(h2, 2 * h1, 1);
  const Outcome corner = lumbra("--version && convert " + path("l.png") + " -format '%[pixel:p{0,0}]' info:");
  // ImageMagick names the colour or gives its channels, depending on its version.
  EXPECT_TRUE(corner.out.find("white") != std::string::npos ||
              corner.out.find("(255,255,255)") != std::string::npos)
      << corner.out;
  // Both exports run in one shell command joined by &&, so status 0 means both succeeded; 1 is the
  // top of the 0.5 to 1 quality range and 60 lies on the 50 to 100 scale.
  const Outcome quality =
      lumbra("export " + gallery + " --quality 60 -o " + path("q60.jpg") + " && " + LUMBRA_PROGRAM +
             " export " + gallery + " --quality 1 -o " + path("q100.jpg"));
  ASSERT_EQ(quality.status, 0);
  EXPECT_LT(std::filesystem::file_size(path("q60.jpg")), std::filesystem::file_size(path("q100.jpg")));
}

} // namespace
