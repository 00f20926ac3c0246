// `lumbra serve`: the page and the engine over loopback HTTP + WebSocket (libsoup 3).
//
// Bound to 127.0.0.1 only. Each run has a random 256-bit token; the printed URL carries it and the
// first request exchanges it for an HttpOnly, SameSite=Strict cookie. Every request (and the
// WebSocket upgrade at /engine) needs the cookie or the token and an exact Host; the upgrade also
// needs an exact Origin. Refusals are plain 403s.
#pragma once

#include "shell/engine_channel.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace lumbra::shell {

/// 64 lower-case hexadecimal characters from the kernel's random source.
[[nodiscard]] std::string newToken();

/// Compares in time that depends only on the lengths.
[[nodiscard]] bool constantTimeEqual(std::string_view a, std::string_view b);

/// "127.0.0.1:PORT" or "localhost:PORT", nothing else.
[[nodiscard]] bool hostAllowed(std::string_view host, std::uint16_t port);

/// "http://" followed by the request's own (allowed) Host.
[[nodiscard]] bool originAllowed(std::string_view origin, std::string_view host, std::uint16_t port);

/// Serves on the thread-default main context of the thread that creates it; the caller runs
/// that context's loop.
class LoopbackServer {
public:
  /// Listens on 127.0.0.1:`port` (0 picks a free port); throws lumbra::Error when it cannot.
  LoopbackServer(EngineChannel& engine, std::uint16_t port);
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
