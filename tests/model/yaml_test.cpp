/*
 * Tests readYaml and writeYaml end to end. The reader is checked for core-schema scalar
 * resolution, anchors and key order, exact error messages with positions, and limits on alias
 * expansion and nesting. The writer is checked for its choice of scalar styles, block layout and
 * the firstKeys option. Round trips of awkward strings and numbers confirm that writing and
 * reading back gives an equal Value.
 */
#include "model/error.hpp"
#include "model/yaml.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>
#include <cmath>
#include <string>

namespace lumbra {
namespace {

// Returns the message of an Error, or "(no error)" when reading succeeds, so each case is a plain
// string comparison. Exceptions other than Error propagate.
std::string errorOf(std::string_view text) {
  try {
    (void)readYaml(text);
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(YamlRead, CoreSchemaResolution) {
  // Each text is read as the value of key "k". "yes" and "on" stay strings, while "012" is decimal
  // 12. "1_000" and "1e" are strings, and an empty value is null. The 21-digit hex
  // "0x100000000000000000000" is 16^20 = 2^80 = 1208925819614629174706176, beyond any 64-bit
  // integer.
  struct Case {
    const char* text;
    Value expected;
  } cases[] = {
      {"1.0", 1.0},          {"'1.0'", "1.0"},     {"\"12\"", "12"},  {"~", nullptr},   {"null", nullptr},
      {"NULL", nullptr},     {"", nullptr},        {"true", true},    {"False", false}, {"yes", "yes"},
      {"on", "on"},          {"0x1F", 31.0},       {"0o17", 15.0},    {"012", 12.0},    {"+1", 1.0},
      {"-2.5e3", -2500.0},   {".5", 0.5},          {"1.", 1.0},       {"1e", "1e"},     {"0x", "0x"},
      {"0x100000000000000000000", 1208925819614629174706176.0}, {"-.inf", -HUGE_VAL},  {".Inf", HUGE_VAL},   {"1_000", "1_000"}, {"!!str 1", "1"}, {"hello world", "hello world"},
      {"'it''s'", "it's"},   {"\"tab\\there\"", "tab\there"}, {"|\n  a\n  b\n", "a\nb\n"}, {">-\n  a\n  b\n", "a b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Adds a newline only when the case has none, so the block-scalar cases, which already end in
    // one, are not given a second.
    Value v = readYaml(std::string("k: ") + c.text + (std::string_view(c.text).find('\n') == std::string_view::npos ? "\n" : ""));
    ASSERT_TRUE(v.isMap());
    EXPECT_EQ(*v.find("k"), c.expected);
  }
  // NaN is checked with std::isnan outside the table, since a NaN double never compares equal to
  // itself.
  Value nan = *readYaml("k: .nan\n").find("k");
  ASSERT_TRUE(nan.isNumber());
  EXPECT_TRUE(std::isnan(nan.asNumber()));
}

TEST(YamlRead, StructureAndAliases) {
  Value v = readYaml("base: &b {x: 1, y: [a, b]}\ncopy: *b\nlist:\n  - - 1\n    - 2\n  - {}\n");
  EXPECT_EQ(*v.find("copy"), *v.find("base"));
  // An alias shares the anchored node rather than copying it.
  EXPECT_TRUE(identical(*v.find("copy"), *v.find("base")));
  const auto& list = v.find("list")->asList();
  ASSERT_EQ(list.size(), 2u);
  // The "- - 1" form yields a list nested as the first entry of "list".
  EXPECT_EQ(list[0], Value(ValueList{1.0, 2.0}));
  EXPECT_EQ(list[1], Value(Fields{}));
  // Keys keep their order of appearance.
  EXPECT_EQ(readYaml("z: 1\na: 2\nm: 3\n").asMap()[1].first, "a");
}

TEST(YamlRead, Errors) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"a: 1\nb: 2\na: 3\n", "YAML error at line 3, column 1: duplicate key \"a\""},
      {"x:\n  - {k: 1, k: 2}\n", "YAML error at line 2, column 12: duplicate key \"k\""},
      {"a: 1\n---\na: 2\n", "YAML error at line 2, column 1: a .lumbra file holds one YAML document, found a second one"},
      {"a: *nope\n", "YAML error at line 1, column 4: unknown alias *nope"},
      {"? [a, b]\n: 1\n", "YAML error at line 1, column 3: a list or map cannot be a map key"},
      {"a: !!int abc\n", "YAML error at line 1, column 4: \"abc\" does not match its tag tag:yaml.org,2002:int"},
      {"a: 'unterminated\n", "YAML error at line 2, column 1: found unexpected end of stream while scanning a quoted "
                             "scalar (at line 1, column 4)"},
      {"a:\n\tb: 1\n", "YAML error at line 2, column 1: found character that cannot start any token while scanning "
                       "for the next token (at line 2, column 1)"},
      {"a: \xff\n", "YAML error at line 1, column 4: invalid leading UTF-8 octet"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.text), c.message) << c.text;
}

TEST(YamlRead, HostileInputsFailFast) {
  // An alias bomb: ten levels of ten aliases each would expand to 10^10 nodes.
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i <= 10; ++i) {
    std::string prev = "*a" + std::to_string(i - 1);
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int k = 0; k < 10; ++k) bomb += (k ? ", " : "") + prev;
    bomb += "]\n";
  }
  EXPECT_NE(errorOf(bomb).find("aliases expand to more than"), std::string::npos);

  // Few nodes, many bytes: a 100 KB string aliased 10,000 times would be 1 GB of text. The same
  // as a key, and nested in a map that is aliased.
  const std::string longText(100'000, 'x');
  struct Case {
    const char* name;
    std::string text;
  };
  // The first two texts share the same prefix and differ only in what the loop below appends to
  // the list.
  std::vector<Case> cases = {
      {"string", "s: &s " + longText + "\nl: ["},
      {"key", "s: &s " + longText + "\nl: ["},
      {"map holding the string", "s: &s {k: " + longText + "}\nl: ["},
  };
  // 10,000 aliases of a 100,000-byte string make 10^9 bytes, far above the 33554432-byte (32 ×
  // 1024 × 1024) limit checked below.
  for (int i = 0; i < 10'000; ++i) {
    cases[0].text += (i ? ", *s" : "*s");
    cases[1].text += (i ? ", {*s : 1}" : "{*s : 1}");
    cases[2].text += (i ? ", *s" : "*s");
  }
  for (Case& c : cases) {
    c.text += "]\n";
    EXPECT_EQ(errorOf(c.text).find("YAML error at line 2"), 0u) << c.name;
    EXPECT_NE(errorOf(c.text).find("aliases expand to more than 33554432 bytes of text"), std::string::npos)
        << c.name;
  }
  // A handful of aliases of the same long string stays well within the budget.
  EXPECT_EQ(readYaml("s: &s " + longText + "\nl: [*s, *s, *s]\n").find("l")->asList().size(), 3u);

  // No bracket is ever closed, yet the expected error is the depth limit rather than an early end
  // of input.
  std::string deepFlow(100'000, '[');
  EXPECT_NE(errorOf(deepFlow).find("nesting deeper than 256 levels"), std::string::npos);
  std::string deepMaps;
  for (int i = 0; i < 100'000; ++i) deepMaps += "{a: ";
  // Only the start of the message is checked here, without the level count.
  EXPECT_NE(errorOf(deepMaps).find("nesting deeper than"), std::string::npos);
}

// A string that would read back as a number, boolean or null is quoted ("1.0", "8e123456", "true",
// "null"), while "811c9dc5" and "yes" stay plain. ": " and " #" force quotes, but "a:b" and "x#y"
// do not. Leading or trailing spaces force quotes, and control characters are written as escapes.
// 1.0 is written "1" and 1e21 as "1e+21".
TEST(YamlWrite, ScalarStyles) {
  struct Case {
    Value value;
    const char* written;
  } cases[] = {
      {"plain text", "plain text"},
      {"1.0", "\"1.0\""},
      {"12345678", "\"12345678\""},
      {"8e123456", "\"8e123456\""},
      {"811c9dc5", "811c9dc5"},
      {"true", "\"true\""},
      {"yes", "yes"},
      {"null", "\"null\""},
      {"", "\"\""},
      {"a: b", "\"a: b\""},
      {"a:b", "a:b"},
      {"key:", "\"key:\""},
      {"x #y", "\"x #y\""},
      {"x#y", "x#y"},
      {"- item", "\"- item\""},
      {"#hash", "\"#hash\""},
      {" lead", "\" lead\""},
      {"trail ", "\"trail \""},
      {"...", "\"...\""},
      {"say \"hi\"", "say \"hi\""},
      {"'quoted'", "\"'quoted'\""},
      {"tab\there", "\"tab\\there\""},
      {"bell\a", "\"bell\\a\""},
      {"Start -> End", "Start -> End"},
      {"漢字 émoji 😀", "漢字 émoji 😀"},
      {"line\xE2\x80\xA8sep", "\"line\\Lsep\""},
      {1.0, "1"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e21, "1e+21"},
      {123456789.125, "123456789.125"},
      {HUGE_VAL, ".inf"},
      {true, "true"},
      {nullptr, "null"},
      {ValueList{}, "[]"},
      {Fields{}, "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    // Each value is written as the only entry of a map, so the output is "k: ", the expected form
    // and a newline.
    EXPECT_EQ(writeYaml(Fields{{"k", c.value}}), std::string("k: ") + c.written + "\n");
  }
}

// Keys come out sorted, and nested lists are indented two spaces. A list inside a list starts "- -
// ". A multi-line string becomes a "|" block when it ends in a newline and a "|-" block otherwise,
// with its own indentation kept inside the block.
TEST(YamlWrite, BlockLayout) {
  Value v = Fields{
      {"b", ValueList{Fields{{"id", "x"}, {"n", 1}}, ValueList{"a", nullptr}, ValueList{}, "s"}},
      {"a", Fields{{"inner", ValueList{1, 2}}}},
      {"text", "first\nsecond\n"},
      {"strip", "one\n\n  two"},
  };
  EXPECT_EQ(writeYaml(v), "a:\n"
                          "  inner:\n"
                          "    - 1\n"
                          "    - 2\n"
                          "b:\n"
                          "  - id: x\n"
                          "    n: 1\n"
                          "  - - a\n"
                          "    - null\n"
                          "  - []\n"
                          "  - s\n"
                          "strip: |-\n"
                          "  one\n"
                          "\n"
                          "    two\n"
                          "text: |\n"
                          "  first\n"
                          "  second\n");
  std::array<std::string_view, 2> first = {"z", "b"};
  // The firstKeys entries come first in the given order, and the rest follow in byte order, so "B"
  // precedes "a".
  EXPECT_EQ(writeYaml(Fields{{"a", 1}, {"b", 2}, {"z", 3}, {"B", 4}}, {.firstKeys = first}), "z: 3\nb: 2\nB: 4\na: 1\n");
}

TEST(YamlWrite, TrickyStringsReadBack) {
  std::string longKey(2000, 'k');
  // Each string must read back unchanged both as a value and as a key whose value nests the same
  // string in a list and a map.
  std::vector<std::string> strings = {
      "", " ", "  x  ", "a: b", "- x", "? x", ": x", "[x]", "{x}", "x,y", "&anchor", "*alias", "!tag", "|pipe",
      ">fold", "%dir", "@at", "`tick", "---", "--- x", "... x", "<<", "~", "null", "True", "0x10", "0o7", "1e5",
      ".inf", "-.INF", ".nan", "+12", "multi\nline", "multi\nline\n", "two\n\n", "\nleading", "x\n  indented",
      "trailing \nspace", "cr\r\nlf", "del\x7f", "c1\xC2\x85next", "bom\xEF\xBB\xBF", "\xEF\xBF\xBD",
      "quote\"back\\slash", "tab\tin", "a #b", "a# b", "é", "😀 emoji", "line\xE2\x80\xA9para", longKey,
  };
  // Uses an explicit length of 8, since the literal alone would end at the NUL.
  strings.emplace_back("nul\0byte", 8);
  for (const std::string& s : strings) {
    SCOPED_TRACE(s);
    Value asValue = Fields{{"k", s}};
    EXPECT_EQ(readYaml(writeYaml(asValue)), asValue) << writeYaml(asValue);
    Value asKey = Fields{{s, ValueList{s, Fields{{s, s}}}}};
    EXPECT_EQ(readYaml(writeYaml(asKey)), asKey) << writeYaml(asKey);
  }
}

TEST(YamlWrite, NumbersReadBackExactly) {
  // Includes the largest finite double, a subnormal and 0.1 + 0.2. The writer must print enough
  // digits for each to read back as the same double.
  const double numbers[] = {0, 1, -1, 0.1, 0.2 + 0.1, 1.0 / 3, 1e-7, 123456.789, 1e21, 1.7976931348623157e308,
                            5e-324, 9007199254740993.0, -0.000001, 42.5};
  for (double d : numbers) {
    Value v = Fields{{"n", d}};
    EXPECT_EQ(readYaml(writeYaml(v)), v) << writeYaml(v);
  }
}

} // namespace
} // namespace lumbra
