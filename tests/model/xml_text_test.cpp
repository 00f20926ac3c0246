/*
 * Checks the XML escaping helpers against one table of inputs. Each input goes through xmlEscaped
 * for a double-quoted attribute and for character data, and through appendXmlEscaped. xmlChars is
 * checked on its own at the end.
 */
#include "model/xml_text.hpp"

#include <gtest/gtest.h>

namespace lumbra {
namespace {

TEST(XmlText, EscapesMarkupAndLeavesOutWhatXmlCannotCarry) {
  // In the control-character row, bytes 1 and 31 are dropped while 127 is kept. In the
  // lone-surrogate row, each of the three input bytes becomes its own copy of the sequence that
  // the real-replacement row keeps unchanged.
  struct Case {
    const char* name;
    std::string in;
    std::string attribute; // escaped for a double-quoted attribute
    std::string text;      // escaped for character data
  };
  // Octal escapes keep each byte apart from the letters after it.
  const std::vector<Case> cases = {
      {"plain", "Grüße, 東京", "Grüße, 東京", "Grüße, 東京"},
      {"markup", "a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c'", "a&lt;b&gt;&amp;\"c'"},
      {"control characters", "a\001b\037c\177", "abc\177", "abc\177"},
      {"tab, line feed and carriage return stay", "a\tb\nc\rd", "a\tb\nc\rd", "a\tb\nc\rd"},
      {"NUL", std::string("x\0y", 3), "xy", "xy"},
      {"non-characters U+FFFE and U+FFFF", "a\357\277\276b\357\277\277c", "abc", "abc"},
      {"bytes that are not UTF-8", "a\303(\377b", "a\357\277\275(\357\277\275b",
       "a\357\277\275(\357\277\275b"},
      {"a lone surrogate", "\355\240\200", "\357\277\275\357\277\275\357\277\275",
       "\357\277\275\357\277\275\357\277\275"},
      {"a real replacement character stays", "\357\277\275", "\357\277\275", "\357\277\275"},
      {"a character outside the basic plane", "\360\237\230\200", "\360\237\230\200", "\360\237\230\200"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(xmlEscaped(c.in), c.attribute) << c.name;
    // The Text place differs from the default only in leaving the double quote as is. The single
    // quote is left alone in both places.
    EXPECT_EQ(xmlEscaped(c.in, XmlPlace::Text), c.text) << c.name;
    // Starting from "<" shows that appendXmlEscaped adds to the existing content and does not
    // escape what was already there.
    std::string appended = "<";
    appendXmlEscaped(appended, c.in);
    EXPECT_EQ(appended, "<" + c.attribute) << c.name;
  }
  // xmlChars drops byte 2 but keeps "<" and "&" raw.
  EXPECT_EQ(xmlChars("a<\002&"), "a<&"); // nothing escaped, only left out
}

} // namespace
} // namespace lumbra
