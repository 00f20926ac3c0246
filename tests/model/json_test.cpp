// JSON text to values: structure and key order kept, a repeated key keeps its first place and its
// last value (in small and large objects alike), numbers become doubles, and broken or too deeply
// nested text fails with a message that says so.
#include "model/error.hpp"
#include "model/value.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumbra {
namespace {

std::string object(int keys, const std::string& tail = "") {
  std::string text = "{";
  for (int i = 0; i < keys; ++i)
    text += (i ? "," : "") + std::string("\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return text + tail + "}";
}

TEST(JsonText, ReadsStructureInOrder) {
  struct Case {
    std::string text;
    std::string written; // toJson of what was read
  } cases[] = {
      {R"({"b":[true,null,"x"],"a":{"d":-2.5,"c":"é"}})", R"({"b":[true,null,"x"],"a":{"d":-2.5,"c":"é"}})"},
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {" [ ] ", "[]"},
      {R"("only text")", R"("only text")"},
      {object(3, R"(,"k1":"again")"), R"({"k0":0,"k1":"again","k2":2})"},
      // Past the size where keys are looked up through an index.
      {object(20, R"(,"k17":"again","k20":20)"),
       [] {
         std::string w = object(21);
         return w.replace(w.find("\"k17\":17"), 8, "\"k17\":\"again\"");
       }()},
  };
  for (const auto& c : cases) EXPECT_EQ(toJson(fromJsonText(c.text)), c.written) << c.text;
}

TEST(JsonText, NumbersBecomeDoubles) {
  const Value v = fromJsonText("[18446744073709551615, -9223372036854775808, 1e3, 0.5, -0]");
  ASSERT_EQ(v.asList().size(), 5u);
  EXPECT_EQ(v.asList()[0].asNumber(), 18446744073709551615.0);
  EXPECT_EQ(v.asList()[1].asNumber(), -9223372036854775808.0);
  EXPECT_EQ(v.asList()[2].asNumber(), 1000);
  EXPECT_EQ(v.asList()[3].asNumber(), 0.5);
  EXPECT_EQ(v.asList()[4].asNumber(), 0);
}

TEST(JsonText, StringsNumbersAndSpacing) {
  struct Case {
    std::string text;
    std::string written; // toJson of what was read
  } cases[] = {
      {R"(["\"\\\/\b\f\n\r\t", "\u00e9\u4e2d", "\ud83d\ude00"])", R"(["\"\\/\b\f\n\r\t","é中","😀"])"},
      {"[\"caf\xc3\xa9 \xf0\x9f\x98\x80\"]", "[\"café 😀\"]"},
      {" \t\r\n{ \"a\" : [ 1 , 2 ] } \n", R"({"a":[1,2]})"},
      {"[-0, -0.0, 0.5e1, 1E2, 123456789012]", "[0,0,5,100,123456789012]"},
      {"[1e-400]", "[0]"},        // below the smallest double: zero, as the parser reads it
      {"\xef\xbb\xbf[1]", "[1]"}, // a byte-order mark is skipped
  };
  for (const auto& c : cases) EXPECT_EQ(toJson(fromJsonText(c.text)), c.written) << c.text;
  // Malformed strings and numbers are refused, with the parser's own explanation.
  for (const std::string bad : {"[\"\\ud800\"]",
                                "[\"\\udc00\"]",
                                "[\"\\ud800\\u0041\"]",
                                "[\"\\x\"]",
                                "[\"tab\there\"]",
                                "[\"\xc3\"]",
                                "[\"\xc0\xaf\"]",
                                "[\"\xed\xa0\x80\"]",
                                "[\"\xf4\x90\x80\x80\"]",
                                "[01]",
                                "[1.]",
                                "[.5]",
                                "[1e]",
                                "[+1]",
                                "[1e400]",
                                "[tru]",
                                "{\"a\" 1}",
                                "{\"a\":1,}",
                                "[1,]",
                                "{a:1}"}) {
    try {
      (void)fromJsonText(bad);
      ADD_FAILURE() << "read: " << bad;
    } catch (const Error& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("Not valid JSON: [json.exception."))
          << bad << ": " << e.what();
    }
  }
}

TEST(JsonText, BrokenTextFailsWithItsReason) {
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {R"({"a":)", "Not valid JSON: [json.exception.parse_error.101] parse error at line 1, column 6"},
      {"[1] x", "Not valid JSON: [json.exception.parse_error.101]"},
      {"", "Not valid JSON: [json.exception.parse_error.101]"},
      {std::string(257, '[') + std::string(257, ']'), "Not valid JSON: nested deeper than 256 levels"},
  };
  for (const auto& c : cases) {
    try {
      (void)fromJsonText(c.text);
      ADD_FAILURE() << "read: " << c.text.substr(0, 40);
    } catch (const Error& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(c.message)) << e.what();
    }
  }
  // As deep as allowed still reads.
  EXPECT_EQ(toJson(fromJsonText(std::string(256, '[') + std::string(256, ']'))),
            std::string(256, '[') + std::string(256, ']'));
}

} // namespace
} // namespace lumbra
