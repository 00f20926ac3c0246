// Who may do what on the loopback server, decided from the facts of one request. Pure and free of
// any network library, so that every path, Host, Origin, cookie and token the server can meet is
// judged by the same function, and a fuzzer can call it directly.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumbra::shell {

/// The one path that upgrades to the engine's WebSocket; nothing below it exists.
inline constexpr std::string_view engineSocketPath = "/engine";

/// What one request says about itself, as the server read it. Header lists hold every value the
/// request sent, in order (a header sent twice appears twice).
struct RequestFacts {
  std::string_view method;
  std::string_view path;  // decoded path, "/" for the root
  std::string_view query; // raw query without the "?", empty when there is none
  bool hasQuery = false;
  std::span<const std::string_view> hosts;
  std::span<const std::string_view> origins;
  std::span<const std::string_view> cookies; // raw Cookie header values
  bool wantsUpgrade = false;                 // an Upgrade header or "Connection: upgrade"
  bool hasBody = false;                      // a non-zero Content-Length or any Transfer-Encoding
};

/// What the server is: its port, this run's token and the session cookie's name.
struct ServerIdentity {
  std::uint16_t port = 0;
  std::string_view token;
  std::string_view cookieName;
};

enum class Verdict {
  refuse,       // 403, answered before any body is read
  refuseBody,   // 413: allowed, but no route takes a body
  redirectHome, // 303 to "/" with the session cookie (the token was in the address)
  serve,        // an ordinary request: the handlers answer it
  upgrade,      // the engine's WebSocket
};

[[nodiscard]] Verdict decideAccess(const RequestFacts& request, const ServerIdentity& server);

/// Compares in time that depends only on the lengths.
[[nodiscard]] bool constantTimeEqual(std::string_view a, std::string_view b);

/// "127.0.0.1:PORT" or "localhost:PORT", nothing else.
[[nodiscard]] bool hostAllowed(std::string_view host, std::uint16_t port);

/// "http://" followed by the request's own (allowed) Host.
[[nodiscard]] bool originAllowed(std::string_view origin, std::string_view host, std::uint16_t port);

/// The value of `name` in a raw query ("a=1&token=%41"), percent-decoded. Nothing when it is
/// absent, appears twice or is badly escaped: an ambiguous token is no token.
[[nodiscard]] std::optional<std::string> queryParameter(std::string_view query, std::string_view name);

/// The value of the cookie `name` over every Cookie header ("a=1; b=2"). Nothing when it is
/// absent or appears twice.
[[nodiscard]] std::optional<std::string> cookieValue(std::span<const std::string_view> headers,
                                                     std::string_view name);

} // namespace lumbra::shell
