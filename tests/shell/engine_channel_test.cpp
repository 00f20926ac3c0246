// The doors' channel: each page's messages reach the running editor, answers go to the sender,
// pushes to every page, and a page that left gets nothing.
#include "shell/engine_channel.hpp"
#include "test_engine.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumbra::shell {
namespace {

using nlohmann::json;

TEST(EngineChannelRouting, AnswersGoToTheSenderAndPushesToEveryPage) {
  TestEngine engine;
  EngineChannel& channel = engine.channel;
  std::vector<json> first, second;
  // connect takes the function that receives each outgoing text and returns the id that receive
  // and disconnect use for that page.
  const auto a = channel.connect([&](const std::string& text) { first.push_back(json::parse(text)); });
  const auto b = channel.connect([&](const std::string& text) { second.push_back(json::parse(text)); });
  // The hello is answered with a state message that carries the same id 1, then a canvas message
  // whose first upsert holds the root SVG.
  channel.receive(a, R"({"type":"hello","id":1,"payload":{"protocol":1}})");
  ASSERT_GE(first.size(), 2u);
  EXPECT_EQ(first[0]["type"], "state");
  EXPECT_EQ(first[0]["id"], 1);
  EXPECT_EQ(first[0]["payload"]["status"], "ready");
  EXPECT_EQ(first[0]["payload"]["productName"], "Lumbra Core");
  EXPECT_EQ(first[1]["type"], "canvas");
  const std::string root = first[1]["payload"]["upsert"][0]["svg"];
  for (const char* part : {"data-layer=\"blueprint\" data-key=\"layer:blueprint\"",
                           "data-layer=\"notes\" data-key=\"layer:notes\"", "data-export-exclude"})
    EXPECT_NE(root.find(part), std::string::npos) << part;
  // b is connected but silent until its own hello, so nothing reaches it, not even the pushes
  // caused by a.
  EXPECT_TRUE(second.empty()) << "a page that has not said hello is sent nothing";

  channel.receive(b, R"({"type":"hello","id":1})");
  // Once b has said hello it receives answers: invalid JSON is answered to b with an error message
  // rather than dropped.
  channel.receive(b, "{not json");
  EXPECT_EQ(second.back()["payload"]["message"], "The message is not valid JSON.");
  const std::size_t seen = first.size();
  // An action from b changes shared editor state, and the resulting push reaches a as well.
  channel.receive(b, R"({"type":"action","payload":{"name":"toggleTheme"}})");
  ASSERT_GT(first.size(), seen) << "a change from one page reaches the other";
  EXPECT_EQ(first.back()["payload"]["theme"], "light");

  channel.disconnect(a);
  // Text from a disconnected id is ignored and does not reconnect it, so one client remains.
  channel.receive(a, R"({"type":"ping","id":2})");
  EXPECT_EQ(channel.clientCount(), 1u);
  const std::size_t after = first.size();
  // This push goes to b only; a's callback must not run after disconnect.
  channel.receive(b, R"({"type":"action","payload":{"name":"toggleTheme"}})");
  EXPECT_EQ(first.size(), after);
}

} // namespace
} // namespace lumbra::shell
