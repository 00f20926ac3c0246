#include "shell/engine_channel.hpp"

#include "shell/config.hpp"

namespace lumbra::shell {

namespace {

using nlohmann::json;

json errorMessage(const json* id, std::string message) {
  json out = {{"type", "error"}, {"payload", {{"message", std::move(message)}}}};
  if (id) out["id"] = *id;
  return out;
}

json readyState() {
  const AppConfig& config = appConfig();
  return {{"status", "ready"},
          {"protocol", protocolVersion},
          {"productName", config.productName},
          {"version", config.version}};
}

json emptyCanvasPatch() {
  return {{"type", "canvas"},
          {"payload",
           {{"upsert", json::array({{{"key", "canvas"}, {"svg", emptyCanvasSvg()}}})},
            {"remove", json::array()},
            {"order", json::array({"canvas"})}}}};
}

} // namespace

std::string emptyCanvasSvg() {
  return R"(<svg xmlns="http://www.w3.org/2000/svg" class="lumbra-canvas" data-canvas="main" )"
         R"(width="100%" height="100%">)"
         R"(<g data-layer="blueprint" data-key="layer:blueprint"></g>)"
         R"(<g data-layer="notes" data-key="layer:notes"></g>)"
         R"(<g data-layer="overlay" data-key="layer:overlay" data-export-exclude="true"></g>)"
         R"(</svg>)";
}

std::vector<json> respond(const json& message) {
  if (!message.is_object() || !message.contains("type") || !message["type"].is_string())
    return {errorMessage(nullptr, "A message must be an object with a text field \"type\".")};
  const json* id = nullptr;
  if (auto found = message.find("id"); found != message.end()) {
    if (!found->is_number_integer() && !found->is_string())
      return {errorMessage(nullptr, "A message id must be an integer or a text.")};
    id = &*found;
  }
  const std::string& type = message["type"].get_ref<const std::string&>();
  const json payload = message.value("payload", json::object());

  if (type == "hello") {
    if (payload.contains("protocol") && payload["protocol"] != protocolVersion)
      return {errorMessage(id, "The page speaks protocol " + payload["protocol"].dump() +
                                   " but the engine speaks " + std::to_string(protocolVersion) + ".")};
    json state = {{"type", "state"}, {"payload", readyState()}};
    if (id) state["id"] = *id;
    return {state, emptyCanvasPatch()};
  }
  if (type == "ping") {
    json pong = {{"type", "pong"}, {"payload", payload}};
    if (id) pong["id"] = *id;
    return {pong};
  }
  if (type == "input") return {}; // No document yet: input changes nothing.
  if (type == "action") {
    const std::string name = payload.is_object() && payload.contains("name") && payload["name"].is_string()
                                 ? payload["name"].get<std::string>()
                                 : std::string();
    return {errorMessage(id, "Unknown action \"" + name + "\".")};
  }
  return {errorMessage(id, "Unknown message type \"" + type + "\".")};
}

EngineChannel::ClientId EngineChannel::connect(Sink sink) {
  const ClientId id = next_++;
  clients_.emplace(id, std::move(sink));
  return id;
}

void EngineChannel::disconnect(ClientId client) { clients_.erase(client); }

void EngineChannel::receive(ClientId client, std::string_view text) {
  const auto found = clients_.find(client);
  if (found == clients_.end()) return;
  std::vector<json> answers;
  json message = json::parse(text, nullptr, false);
  if (message.is_discarded())
    answers.push_back(errorMessage(nullptr, "The message is not valid JSON."));
  else
    answers = respond(message);
  // Copy the sink: delivering may disconnect the client.
  const Sink sink = found->second;
  for (const json& answer : answers) sink(answer.dump(-1, ' ', false, json::error_handler_t::replace));
}

} // namespace lumbra::shell
