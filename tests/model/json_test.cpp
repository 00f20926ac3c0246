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
