// Text cut, checked and repaired by characters, and JSON that is always readable text.
#include "model/utf8.hpp"
#include "model/value.hpp"

#include <gtest/gtest.h>

namespace lumbra {
namespace {

// Octal escapes keep each byte apart from the letters after it.
const std::string kReplacement = "\357\277\275";

TEST(Utf8, UpperCasePrefixCutsByCharacters) {
  struct Case {
    std::string text;
    std::size_t count;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"network", 3, "NET"},
      {"Grüße", 3, "GRÜ"},
      {"straße", 6, "STRAßE"}, // ß has no one-character upper case and stays
      {"élan", 2, "ÉL"},
      {"ÿx", 1, "Ÿ"},
      {"łódź", 4, "ŁÓDŹ"},
      {"αβς", 3, "ΑΒΣ"},
      {"москва", 3, "МОС"},
      {"ёж", 2, "ЁЖ"},
      {"東京都", 2, "東京"},
      {"\360\237\230\200ab", 2, "\360\237\230\200A"}, // a character outside the basic plane
      {"ab", 5, "AB"},
      {"a\303", 3, "A" + kReplacement},              // a sequence cut short in the source
      {"\377\376x", 2, kReplacement + kReplacement}, // bytes that are not UTF-8
      {"÷×", 2, "÷×"},
  };
  for (const auto& c : cases) {
    const std::string got = upperCasePrefix(c.text, c.count);
    EXPECT_EQ(got, c.expected) << c.text;
    EXPECT_TRUE(isValidUtf8(got)) << c.text;
  }
}

TEST(Utf8, ValidityAndRepair) {
  struct Case {
    std::string text;
    bool valid;
    std::string repaired;
  };
  const std::vector<Case> cases = {
      {"", true, ""},
      {"Grüße, 東京 \360\237\230\200", true, "Grüße, 東京 \360\237\230\200"},
      {kReplacement, true, kReplacement}, // a real replacement character
      {"Gr\303", false, "Gr" + kReplacement},
      {"\303(", false, kReplacement + "("},
      {"\300\200", false, kReplacement + kReplacement},                    // overlong
      {"\355\240\200", false, kReplacement + kReplacement + kReplacement}, // a surrogate
      {"\364\220\200\200", false, kReplacement + kReplacement + kReplacement + kReplacement},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidUtf8(c.text), c.valid) << c.text;
    EXPECT_EQ(toValidUtf8(c.text), c.repaired) << c.text;
  }
}

TEST(Utf8, JsonTextIsAlwaysReadable) {
  // A string holding bytes that are not UTF-8 is written with U+FFFD in their place, so the text
  // reads back instead of failing as a whole.
  const Value v(Fields{{"glyph", Value(std::string("GR\303"))}, {"label", Value(std::string("Grüße"))}});
  const std::string json = toJson(v);
  EXPECT_EQ(json, "{\"glyph\":\"GR" + kReplacement + "\",\"label\":\"Grüße\"}");
  const Value back = fromJsonText(json);
  EXPECT_EQ(back.find("glyph")->asString(), "GR" + kReplacement);
  EXPECT_EQ(back.find("label")->asString(), "Grüße");
}

} // namespace
} // namespace lumbra
