// JSON text to values: structure and key order kept, a repeated key keeps its first place and its
// last value (in small and large objects alike), numbers become doubles, and broken or too deeply
// nested text fails with a message that says so.
#include "model/error.hpp"
#include "model/value.hpp"

#include <gtest/gtest.h>

#include <optional>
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

// Strings written as JSON: runs that need no escape are copied whole, escapes and control bytes
// written as the reader takes them back, and a byte that is not UTF-8 written as U+FFFD.
TEST(JsonText, StringsAreWrittenToReadBack) {
  const std::string picture = "data:image/png;base64," + std::string(3000, 'A') + "+/=";
  struct Case {
    std::string text;
    std::string written;
    bool readsBack = true; // false: bytes that are not UTF-8 come back as U+FFFD
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\x01"
       "b\x1f\x7f",
       "\"a\\u0001b\\u001f\x7f\""},
      {"say \"hi\"\\ \n\t\r\b\f/", R"("say \"hi\"\\ \n\t\r\b\f/")"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"x\xc3", "\"x\xef\xbf\xbd\"", false},                   // a lead byte without its sequence
      {"\xff\xfeok", "\"\xef\xbf\xbd\xef\xbf\xbdok\"", false}, // bytes that start nothing
      {picture, "\"" + picture + "\""},
  };
  for (const auto& c : cases) {
    std::string out;
    appendJsonString(out, c.text);
    EXPECT_EQ(out, c.written) << c.text;
    const Value read = fromJsonText("[" + out + "]");
    if (c.readsBack) {
      EXPECT_EQ(read.asList().at(0).asString(), c.text) << c.text;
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

// A long list of records with everything the reader must step over whole: strings holding
// brackets, commas, quotes and escapes, non-ASCII text, nested lists and objects, numbers.
std::string longList(int records, const std::string& inner = "") {
  std::string text = "{\"tabs\": [{\"shapes\": [";
  for (int i = 0; i < records; ++i) {
    text += (i ? ",\n  " : "") + std::string("{\"id\": \"s") + std::to_string(i) +
            R"(", "body": "a, b] {c} \"q\" \\ é ✓ \u00e9", "at": [1.5, -0, 2e3, [[]]], "w": {"x": [)" +
            std::to_string(i) + "]}" + (i == records / 2 ? inner : "") + "}";
  }
  return text + "], \"after\": [1, 2]}]}";
}

TEST(JsonText, LongListsReadInPartsAsInOne) {
  // Past a megabyte a list is read in parts at once; what it reads is what one pass reads.
  const int records = 12000;
  const std::string text = longList(records);
  ASSERT_GT(text.size(), 1u << 20);
  const Value v = fromJsonText(text);
  const Value& tab = v.find("tabs")->asList().at(0);
  const ValueList& shapes = tab.find("shapes")->asList();
  ASSERT_EQ(shapes.size(), std::size_t(records));
  for (int i : {0, 1, records / 3, records / 2, records - 1}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(shapes[i].find("id")->asString(), "s" + std::to_string(i));
    EXPECT_EQ(shapes[i].find("body")->asString(), "a, b] {c} \"q\" \\ é ✓ é");
    EXPECT_EQ(toJson(*shapes[i].find("at")), "[1.5,0,2000,[[]]]");
    EXPECT_EQ(shapes[i].find("w")->find("x")->asList().at(0).asNumber(), i);
  }
  EXPECT_EQ(toJson(*tab.find("after")), "[1,2]");
  // Written and read again, it is the same value.
  EXPECT_EQ(fromJsonText(toJson(v)), v);
}

TEST(JsonText, LongListsAreReadItemByItemWhenAskedFor) {
  // A long list is only checked when the text is read; its items become values when asked for,
  // one by one or all at once, and the list is the same value either way.
  const int records = 12000;
  const Value v = fromJsonText(longList(records));
  const Value& shapes = *v.find("tabs")->asList().at(0).find("shapes");
  const DeferredList* deferred = shapes.deferredList();
  ASSERT_NE(deferred, nullptr);
  EXPECT_TRUE(shapes.isList());
  EXPECT_EQ(describeType(shapes), "a list");
  ASSERT_EQ(deferred->size(), std::size_t(records));
  for (int i : {0, records / 2, records - 1}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(deferred->item(i).find("id")->asString(), "s" + std::to_string(i));
    EXPECT_EQ(deferred->item(i), shapes.asList().at(i));
  }
  const Value plain(ValueList(shapes.asList()));
  EXPECT_EQ(plain.deferredList(), nullptr);
  EXPECT_EQ(plain, shapes);
  EXPECT_FALSE(identical(plain, shapes));
  const Value copy = shapes;
  EXPECT_TRUE(identical(copy, shapes));
  EXPECT_EQ(toJson(plain), toJson(shapes));
  // Its items are not held as values: there is nothing to release.
  Value owned = fromJsonText(toJson(plain));
  ASSERT_NE(owned.deferredList(), nullptr);
  EXPECT_FALSE(owned.releaseItem(0));
  // Short lists are read at once, as before.
  EXPECT_EQ(fromJsonText("[1, 2]").deferredList(), nullptr);
}

TEST(JsonText, ItemsOfALongListAreCheckedAsTheyAreRead) {
  // What checking a long list's items accepts is exactly what reading them accepts: numbers
  // near the ends of a double's range included.
  const std::string zeros300(300, '0'), zeros350(350, '0');
  const std::string cases[] = {
      ", \"x\": 1e999",
      ", \"x\": 1" + std::string(400, '0'),
      ", \"x\": 0." + zeros350 + "1",
      ", \"x\": 0." + std::string(200, '0') + "1",
      ", \"x\": 1" + zeros300,
      ", \"x\": -0.0e0",
      ", \"x\": 12345678901234567890123",
      ", \"x\": 1.5E+3",
  };
  for (const auto& inner : cases) {
    SCOPED_TRACE(inner.substr(0, 40));
    std::optional<Value> alone;
    try {
      alone = fromJsonText("{\"id\": 1" + inner + "}");
    } catch (const Error&) {
    }
    std::optional<Value> inList;
    try {
      const Value v = fromJsonText(longList(12000, inner));
      inList = v.find("tabs")->asList().at(0).find("shapes")->asList().at(6000);
    } catch (const Error&) {
    }
    ASSERT_EQ(alone.has_value(), inList.has_value());
    if (alone) {
      EXPECT_EQ(*alone->find("x"), *inList->find("x"));
    }
  }
}

TEST(JsonText, LongListsWithAFaultFailAsShortOnes) {
  // A fault anywhere in a long list is reported as the one-pass reader reports it.
  struct Case {
    const char* name;
    std::string inner;
    const char* message;
  } cases[] = {
      {"an empty item", ", , \"x\": 1", "Not valid JSON: [json.exception.parse_error.101]"},
      {"a bad escape", ", \"x\": \"\\q\"", "Not valid JSON: [json.exception.parse_error.101]"},
      {"too deep", ", \"x\": " + std::string(300, '[') + std::string(300, ']'),
       "Not valid JSON: nested deeper than 256 levels"},
  };
  for (const auto& c : cases) {
    try {
      (void)fromJsonText(longList(12000, c.inner));
      ADD_FAILURE() << "read: " << c.name;
    } catch (const Error& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(c.message)) << c.name << ": " << e.what();
    }
  }
  // A list cut short, and one closed by the wrong bracket.
  std::string cut = longList(12000);
  cut.resize(cut.size() / 2);
  EXPECT_THROW((void)fromJsonText(cut), Error);
  std::string misclosed = longList(12000);
  misclosed[misclosed.find("], \"after\"")] = '}';
  EXPECT_THROW((void)fromJsonText(misclosed), Error);
}

} // namespace
} // namespace lumbra
