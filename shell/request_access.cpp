/*
 * Judges one request from its facts. The Host must be exact, and the run's token must arrive as a
 * single well-formed query parameter or a single session cookie. An upgrade, or anything at or
 * under the socket path, must be an exact body-less GET from the page's own origin. The lookups
 * pass a Lookup to decideAccess, which tells "never mentioned" apart from "mentioned but
 * unusable", so a malformed or repeated token refuses the request rather than being ignored.
 */
#include "shell/request_access.hpp"

#include "model/ascii_text.hpp"

namespace lumbra::shell {

namespace {

// A parameter or cookie that may be absent, present once or sent in a way we refuse to guess at.
struct Lookup {
  bool mentioned = false;
  std::optional<std::string> value; // only when mentioned once and well formed
};

// Returns nothing when "%" has fewer than two characters after it or a non-hex digit; decoded
// bytes, NUL included, are kept.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = asciiHexValue(text[i + 1]), low = asciiHexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

Lookup findParameter(std::string_view query, std::string_view name) {
  Lookup found;
  while (true) {
    const auto end = query.find('&');
    const std::string_view part = query.substr(0, end);
    const auto eq = part.find('=');
    // The key is decoded before it is compared, so "%74oken" counts as "token".
    const std::optional<std::string> key = percentDecoded(part.substr(0, eq));
    // A key we cannot decode might be the token in disguise: count it as a mention.
    if (!key || *key == name) {
      // A second mention, or a bare "token" with no "=", ends the search with no value:
      // "token=a&token=a" gives nothing.
      if (found.mentioned || !key || eq == std::string_view::npos) {
        found.mentioned = true;
        found.value.reset();
        return found;
      }
      found.mentioned = true;
      found.value = percentDecoded(part.substr(eq + 1));
      // A badly escaped value stops the search with mentioned still true, so decideAccess refuses.
      if (!found.value) return found;
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return found;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

Lookup findCookie(std::span<const std::string_view> headers, std::string_view name) {
  Lookup found;
  for (std::string_view rest : headers) {
    while (!rest.empty()) {
      const auto end = rest.find(';');
      const std::string_view part = trimmed(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      const auto eq = part.find('=');
      // Parts without "=" are skipped. Names are compared exactly after trimming, with case
      // sensitivity.
      if (eq == std::string_view::npos || trimmed(part.substr(0, eq)) != name) continue;
      if (found.mentioned) {
        found.value.reset(); // two session cookies: refuse rather than guess
        return found;
      }
      found.mentioned = true;
      found.value = std::string(trimmed(part.substr(eq + 1)));
    }
  }
  return found;
}

} // namespace

bool constantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The volatile accumulator makes every byte pair be read and combined, so the loop does not stop
  // early at the first difference.
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

bool hostAllowed(std::string_view host, std::uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

bool originAllowed(std::string_view origin, std::string_view host, std::uint16_t port) {
  return hostAllowed(host, port) && origin == "http://" + std::string(host);
}

std::optional<std::string> queryParameter(std::string_view query, std::string_view name) {
  return findParameter(query, name).value;
}

std::optional<std::string> cookieValue(std::span<const std::string_view> headers, std::string_view name) {
  return findCookie(headers, name).value;
}

Verdict decideAccess(const RequestFacts& request, const ServerIdentity& server) {
  // Zero Host headers, or more than one, are refused before any token is looked at.
  if (request.hosts.size() != 1 || !hostAllowed(request.hosts.front(), server.port)) return Verdict::refuse;
  if (server.token.empty()) return Verdict::refuse; // no session, nobody gets in

  const Lookup token = request.hasQuery ? findParameter(request.query, "token") : Lookup{};
  const Lookup cookie = findCookie(request.cookies, server.cookieName);
  const bool tokenValid = token.value && constantTimeEqual(*token.value, server.token);
  const bool cookieValid = cookie.value && constantTimeEqual(*cookie.value, server.token);
  // A token that is mentioned but wrong, repeated or badly escaped refuses the request even when
  // the cookie is valid.
  if (token.mentioned && !tokenValid) return Verdict::refuse;
  if (!tokenValid && !cookieValid) return Verdict::refuse;

  // Whatever touches the socket path, or asks to switch protocols anywhere, passes the socket's
  // checks: only the exact path, only GET, only from our own page's origin.
  const bool belowSocket =
      request.path.starts_with(engineSocketPath) &&
      (request.path.size() == engineSocketPath.size() || request.path[engineSocketPath.size()] == '/');
  // "/engine" and "/engine/x" count as below the socket, "/engines" does not. So "/engine/x", a
  // POST to "/engine", or an upgrade on any other path is refused.
  if (belowSocket || request.wantsUpgrade) {
    if (request.path != engineSocketPath || request.method != "GET" || request.hasBody)
      return Verdict::refuse;
    if (request.origins.size() != 1 ||
        !originAllowed(request.origins.front(), request.hosts.front(), server.port))
      return Verdict::refuse;
    return Verdict::upgrade;
  }
  // The body check comes after the socket checks, so a socket request with a body gets refuse, not
  // refuseBody.
  if (request.hasBody) return Verdict::refuseBody;
  // A valid token in the query redirects even when the cookie is valid too.
  if (tokenValid) return Verdict::redirectHome;
  return Verdict::serve;
}

} // namespace lumbra::shell
