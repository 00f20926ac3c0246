/*
 * Tracks the views this channel attached to the editor, so only its own clients get messages and
 * are detached on disconnect or destruction.
 */
#include "shell/engine_channel.hpp"

namespace lumbra::shell {

EngineChannel::~EngineChannel() {
  for (ClientId client : clients_) editor_.detach(client);
}

EngineChannel::ClientId EngineChannel::connect(Sink sink) {
  const ClientId id = editor_.attach(std::move(sink));
  clients_.insert(id);
  return id;
}

void EngineChannel::disconnect(ClientId client) {
  // erase returns 0 for unknown or repeated ids, so detach runs once per client.
  if (clients_.erase(client)) editor_.detach(client);
}

void EngineChannel::receive(ClientId client, std::string_view text) {
  if (!clients_.contains(client)) return;
  editor_.receiveText(client, text);
}

} // namespace lumbra::shell
