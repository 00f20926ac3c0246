// The engine's side of the page protocol, shared by both doors (the desktop's message channel and
// the loopback server's WebSocket). Every message is one JSON object {type, id?, payload?};
// docs/protocol.md describes the types.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra::shell {

inline constexpr int protocolVersion = 1;

/// The canvas SVG with its layers and no shapes.
[[nodiscard]] std::string emptyCanvasSvg();

/// Answers to one page message, in the order they are sent. Never throws: a broken or unknown
/// message gives an "error" message.
[[nodiscard]] std::vector<nlohmann::json> respond(const nlohmann::json& message);

/// Routes text messages from connected pages to the engine and its answers back. Runs on the
/// thread of the loop that owns it.
class EngineChannel {
public:
  using ClientId = std::uint64_t;
  using Sink = std::function<void(const std::string& text)>;

  /// A page joined through one of the doors; `sink` delivers text to it.
  [[nodiscard]] ClientId connect(Sink sink);
  void disconnect(ClientId client);
  /// One text message from `client`; its answers go to that client's sink.
  void receive(ClientId client, std::string_view text);
  [[nodiscard]] std::size_t clientCount() const { return clients_.size(); }

private:
  std::map<ClientId, Sink> clients_;
  ClientId next_ = 1;
};

} // namespace lumbra::shell
