/*
 * Checks the native file helpers against a fresh temporary folder for each test. writeFileAtomic
 * and readWholeFile must round-trip empty, text, binary and large contents, replace a file whole,
 * keep permissions through a symlink, and throw Error on failure. percentDecode is checked on
 * valid and malformed escapes. SetUp creates the folder, TearDown removes it, and entries() lists
 * its sorted names so a test can check that nothing extra is left.
 */
#include "model/error.hpp"
#include "shell/native_files.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace lumbra::shell {
namespace {

namespace fs = std::filesystem;

class NativeFiles : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so after the call pattern holds the created
    // folder's path.
    char pattern[] = "/tmp/lumbra-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // Sorting makes the comparisons independent of directory iteration order.
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }
  std::string dir;
};

TEST_F(NativeFiles, WriteThenReadRoundTrips) {
  const std::vector<std::vector<std::uint8_t>> contents = {
      {},
      bytesOf("tabs:\n  - name: \xC3\xA9t\xC3\xA9\n"),
      {0x89, 'P', 'N', 'G', 0, 0, 0xFF, 0x00, 0x0A},
      std::vector<std::uint8_t>(300000, 0xAB), // more than one read buffer
  };
  for (const auto& content : contents) {
    const std::string path = dir + "/a.lumbra";
    writeFileAtomic(path, content);
    EXPECT_EQ(readWholeFile(path), content);
    // Every pass writes the same path, so a single entry after each write shows the old file was
    // replaced and no temporary file stayed.
    EXPECT_EQ(entries(), std::vector<std::string>{"a.lumbra"}) << "no temporary file is left behind";
  }
}

TEST_F(NativeFiles, WriteReplacesTheWholeContent) {
  const std::string path = dir + "/a.svg";
  writeFileAtomic(path, bytesOf("a much longer first content"));
  // The second content is shorter, so any leftover tail of the first would show an in-place
  // overwrite instead of a whole replacement.
  writeFileAtomic(path, bytesOf("short"));
  EXPECT_EQ(readWholeFile(path), bytesOf("short"));
}

TEST_F(NativeFiles, WriteKeepsPermissionsAndFollowsLinks) {
  const std::string target = dir + "/real.yaml", link = dir + "/link.yaml";
  writeFileAtomic(target, bytesOf("one"));
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // Writing through the link must change real.yaml and leave link.yaml a symlink, with real.yaml's
  // 0640 mode kept.
  writeFileAtomic(link, bytesOf("two"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(readWholeFile(target), bytesOf("two"));
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(NativeFiles, FailuresCarryTheSystemText) {
  // A missing parent folder and an empty path must both throw.
  EXPECT_THROW(writeFileAtomic(dir + "/missing/a.lumbra", bytesOf("x")), Error);
  EXPECT_THROW(writeFileAtomic("", bytesOf("x")), Error);
  try {
    (void)readWholeFile(dir + "/nothing.lumbra");
    FAIL();
  } catch (const Error& error) {
    // The message must include the system's text for a missing file.
    EXPECT_NE(std::string(error.what()).find("No such file or directory"), std::string::npos) << error.what();
  }
  // Reading a directory also throws, and the failed writes above must leave the folder empty.
  EXPECT_THROW((void)readWholeFile(dir), Error);
  EXPECT_TRUE(entries().empty());
}

TEST(PercentDecode, Cases) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"%2Ftmp%2Fa%20b.lumbra", "/tmp/a b.lumbra"},
      {"C%3A%5Cdir%5Ca.lumbra", "C:\\dir\\a.lumbra"},
      {"%E2%80%A6%2f", "\xE2\x80\xA6/"},
      {"plain.txt", "plain.txt"},
      {"100%25", "100%"},
  };
  for (const Case& c : cases) EXPECT_EQ(percentDecode(c.in), c.out) << c.in;
  // Malformed inputs are a lone %, a cut-off escape, a non-hex digit, an encoded NUL, and %%
  // followed by a valid escape.
  for (const char* bad : {"%", "%2", "%G0", "a%00b", "%%41"})
    EXPECT_THROW((void)percentDecode(bad), Error) << bad;
}

} // namespace
} // namespace lumbra::shell
