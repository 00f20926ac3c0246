// `lumbra serve`: the page and the engine over loopback HTTP + WebSocket (libsoup 3).
//
// Bound to 127.0.0.1 only. Each run has a random 256-bit token; the printed URL carries it and the
// first request exchanges it for an HttpOnly, SameSite=Strict cookie and a redirect to "/". Every
// request needs the cookie or the token and an exact Host (shell/request_access.hpp decides); the
// WebSocket upgrade, only at exactly /engine, also needs an exact Origin. Refusals are plain 403s,
// sent before any request body is read. Every HTTP answer closes its connection, and a request
// that is not complete within the time limit loses its connection, so idle or stalled clients hold
// no descriptors.
#pragma once

#include "shell/engine_channel.hpp"
#include "shell/request_access.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace lumbra::shell {

/// 64 lower-case hexadecimal characters from the kernel's random source.
[[nodiscard]] std::string newToken();

/// Bounds on what one client may hold.
struct ServerLimits {
  /// From the connection's first byte (or the end of the previous answer) to the end of the
  /// request; a client that has not finished by then is disconnected.
  std::chrono::milliseconds requestTimeLimit{15'000};
};

/// Serves on the thread-default main context of the thread that creates it; the caller runs
/// that context's loop.
class LoopbackServer {
public:
  /// Listens on 127.0.0.1:`port` (0 picks a free port); throws lumbra::Error when it cannot.
  LoopbackServer(EngineChannel& engine, std::uint16_t port, ServerLimits limits = {});
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  [[nodiscard]] const std::string& token() const;
  /// "http://127.0.0.1:PORT/?token=…", the address to open.
  [[nodiscard]] std::string url() const;
  /// The session cookie's name (one per port, so two servers do not displace each other's).
  [[nodiscard]] std::string cookieName() const;

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

} // namespace lumbra::shell
