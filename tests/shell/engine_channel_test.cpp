#include "shell/engine_channel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumbra::shell {
namespace {

using nlohmann::json;

TEST(EngineProtocol, HelloAnswersReadyStateAndEmptyCanvas) {
  const std::vector<json> answers = respond({{"type", "hello"}, {"id", 1}, {"payload", {{"protocol", 1}}}});
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0]["type"], "state");
  EXPECT_EQ(answers[0]["id"], 1);
  EXPECT_EQ(answers[0]["payload"]["status"], "ready");
  EXPECT_EQ(answers[0]["payload"]["productName"], "Lumbra Core");
  EXPECT_EQ(answers[1]["type"], "canvas");
  EXPECT_FALSE(answers[1].contains("id"));
  const json& upsert = answers[1]["payload"]["upsert"];
  ASSERT_EQ(upsert.size(), 1u);
  EXPECT_EQ(upsert[0]["key"], "canvas");
  const std::string svg = upsert[0]["svg"];
  EXPECT_TRUE(svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\""));
  for (const char* layer : {"data-layer=\"blueprint\" data-key=\"layer:blueprint\"",
                            "data-layer=\"notes\" data-key=\"layer:notes\"", "data-export-exclude"})
    EXPECT_NE(svg.find(layer), std::string::npos) << layer;
  EXPECT_EQ(svg.find("data-shape-id"), std::string::npos);
}

TEST(EngineProtocol, PingEchoesIdAndPayload) {
  const json payload = {{"sent", 12.5}, {"text", "\xC3\xA9"}};
  for (const json& id : {json(7), json("a-1")}) {
    const auto answers = respond({{"type", "ping"}, {"id", id}, {"payload", payload}});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], (json{{"type", "pong"}, {"id", id}, {"payload", payload}}));
  }
}

TEST(EngineProtocol, BrokenAndUnknownMessagesAreErrors) {
  struct Case {
    json message;
    std::string error;
    bool hasId;
  };
  const Case cases[] = {
      {{{"type", "paint"}, {"id", 3}}, "Unknown message type \"paint\".", true},
      {{{"type", "action"}, {"id", 4}, {"payload", {{"name", "undo"}}}}, "Unknown action \"undo\".", true},
      {{{"type", "hello"}, {"id", 5}, {"payload", {{"protocol", 2}}}},
       "The page speaks protocol 2 but the engine speaks 1.",
       true},
      {json::array(), "A message must be an object with a text field \"type\".", false},
      {{{"type", 3}}, "A message must be an object with a text field \"type\".", false},
      {{{"type", "ping"}, {"id", json::array()}}, "A message id must be an integer or a text.", false},
  };
  for (const Case& c : cases) {
    const auto answers = respond(c.message);
    ASSERT_EQ(answers.size(), 1u) << c.message;
    EXPECT_EQ(answers[0]["type"], "error");
    EXPECT_EQ(answers[0]["payload"]["message"], c.error);
    EXPECT_EQ(answers[0].contains("id"), c.hasId);
  }
  EXPECT_TRUE(respond({{"type", "input"}, {"payload", {{"event", "pointermove"}}}}).empty());
}

TEST(EngineChannelRouting, AnswersGoToTheSenderOnly) {
  EngineChannel channel;
  std::vector<std::string> first, second;
  const auto a = channel.connect([&](const std::string& text) { first.push_back(text); });
  const auto b = channel.connect([&](const std::string& text) { second.push_back(text); });
  channel.receive(a, R"({"type":"ping","id":1})");
  channel.receive(b, "{not json");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(json::parse(first[0])["type"], "pong");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(json::parse(second[0])["payload"]["message"], "The message is not valid JSON.");
  channel.disconnect(a);
  channel.receive(a, R"({"type":"ping","id":2})");
  EXPECT_EQ(first.size(), 1u);
  EXPECT_EQ(channel.clientCount(), 1u);
}

} // namespace
} // namespace lumbra::shell
