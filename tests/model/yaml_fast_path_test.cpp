/*
 * Checks that detail::readCanonicalYaml, a reader for a narrow subset of YAML, either declines an
 * input or returns the same Value as detail::readYamlGeneral. The inputs are a table of accepted
 * and declined texts, fixture files re-written by writeYaml, and a nesting depth past the limit of
 * 256.
 */
#include "model/error.hpp"
#include "model/file_io.hpp"
#include "model/yaml.hpp"
#include "model/yaml_p.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumbra {
namespace {

// Wraps the general reader so that an Error becomes nullopt. A text the general reader rejects
// then fails the ASSERT in expectAgreement instead of escaping the test as an exception.
std::optional<Value> general(std::string_view text) {
  try {
    return detail::readYamlGeneral(text, 256, 1'000'000);
  } catch (const Error&) {
    return std::nullopt;
  }
}

/// The fast path either declines or agrees with the general reader.
void expectAgreement(std::string_view text, bool fastExpected) {
  // Attaches the input text to every failure reported below.
  SCOPED_TRACE(std::string(text));
  auto fast = detail::readCanonicalYaml(text, 256);
  EXPECT_EQ(fast.has_value(), fastExpected);
  if (fast) {
    auto slow = general(text);
    // Once the fast path has accepted, the general reader must accept too. The ASSERT returns
    // before the empty optional is dereferenced.
    ASSERT_TRUE(slow.has_value());
    EXPECT_EQ(*fast, *slow);
  }
}

// The fast path takes plain block maps and lists, empty flow collections, double-quoted scalars
// and "|" or "|-" blocks. It declines flow content, single quotes, anchors, tags, CRLF, a missing
// final newline, document markers, duplicate keys and trailing comments. A single leading space
// before "[]" is enough to decline.
TEST(YamlFastPath, AgreesWithTheGeneralReader) {
  struct Case {
    const char* text;
    bool fast;
  } cases[] = {
      {"a: 1\nb: text\nc: \"quoted\\n\\u00e9\"\n", true},
      {"list:\n  - 1\n  - - x\n    - y\n  - k: v\n    k2: v2\n  - []\n  - {}\n", true},
      {"# comment\na: 1\n\nb:\n    deeper: 4\n", true},
      {"t: |\n  one\n\n  two\nu: |-\n  x\n    y\n", true},
      {"t: |\n\n  lead\n", true},
      {"n: -2.5\nm: .5\nneg: -x\nz: ~\ninf: -.inf\n", true},
      {"\"quoted key\": 1\n\"a: b\": \"c\"\n", true},
      {"[]\n", true},
      {"{}\n", true},
      {" []\n", false},
      // Everything below takes the general path.
      {"a: [1, 2]\n", false},
      {"a: 'single'\n", false},
      {"a: &x 1\nb: *x\n", false},
      {"a: !!str 1\n", false},
      {"a: b\n  continued\n", false},
      {"a:\n- x\n", false},
      {"a:\n", false},
      {"a: 1 # trailing comment\n", false},
      {"a: 1\na: 2\n", false},
      {"a:\tb\n", false},
      {"a: 1\r\n", false},
      {"---\na: 1\n", false},
      {"a: >\n  folded\n", false},
      {"a: |+\n  keep\n\n", false},
      {"? a\n: 1\n", false},
      {"a: 1", false},
      {"- a\n-\n", false},
      {"a: \"open\n  close\"\n", false},
      {"  a: 1\n", false},
      {"a: b: c\n", false},
  };
  for (const auto& c : cases) expectAgreement(c.text, c.fast);
}

// The fast path must accept every text writeYaml produces, so the writer's output stays inside the
// subset the fast reader takes.
TEST(YamlFastPath, ReadsEveryWrittenFile) {
  for (const char* name : {"two_rectangles.lumbra", "every_kind.lumbra"}) {
    std::string text = readWholeFile(std::string(LUMBRA_FIXTURES) + "/lumbra/" + name);
    // Dereferences without a check, so a fixture the general reader rejects stops the test here.
    Value slow = *general(text);
    std::string written = writeYaml(slow);
    auto fast = detail::readCanonicalYaml(written, 256);
    ASSERT_TRUE(fast.has_value()) << written;
    EXPECT_EQ(*fast, slow);
  }
}

TEST(YamlFastPath, DepthLimitFallsBackToTheGeneralError) {
  std::string deep;
  // Line i is indented 2*i spaces, giving 300 nested keys. The last key sits at 598 spaces, so "v:
  // 1" at 600 spaces is one level deeper, past the 256 limit.
  for (int i = 0; i < 300; ++i) deep += std::string(static_cast<std::size_t>(i) * 2, ' ') + "k:\n";
  deep += std::string(600, ' ') + "v: 1\n";
  // The fast path declines instead of raising an error. readYaml must then report the general
  // reader's depth message.
  EXPECT_FALSE(detail::readCanonicalYaml(deep, 256).has_value());
  try {
    (void)readYaml(deep);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("nesting deeper than 256 levels"), std::string::npos);
  }
}

} // namespace
} // namespace lumbra
