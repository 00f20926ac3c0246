// The doors' side of the page protocol: both the desktop's message channel and the loopback
// server's WebSocket hand each page's text messages to the running editor and deliver its
// answers and pushes back. docs/protocol.md describes the messages.
#pragma once

#include "app/live_editor.hpp"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace lumbra::shell {

inline constexpr int protocolVersion = kProtocolVersion;

/// Routes text messages from connected pages to the editor and its answers back. Runs on the
/// thread of the loop that owns the editor.
class EngineChannel {
public:
  using ClientId = LiveEditor::ViewId;
  using Sink = LiveEditor::Sink;

  explicit EngineChannel(LiveEditor& editor) : editor_(editor) {}
  ~EngineChannel();
  EngineChannel(const EngineChannel&) = delete;
  EngineChannel& operator=(const EngineChannel&) = delete;

  /// A page joined through one of the doors; `sink` delivers text to it.
  [[nodiscard]] ClientId connect(Sink sink);
  void disconnect(ClientId client);
  /// One text message from `client`; its answers go to that client's sink, pushes to all.
  void receive(ClientId client, std::string_view text);
  [[nodiscard]] std::size_t clientCount() const { return clients_.size(); }
  [[nodiscard]] LiveEditor& editor() { return editor_; }

private:
  LiveEditor& editor_;
  std::set<ClientId> clients_;
};

} // namespace lumbra::shell
