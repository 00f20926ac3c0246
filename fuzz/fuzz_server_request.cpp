// The loopback server's access decision over arbitrary requests: path, query (token), Host,
// Origin and Cookie headers, upgrade and body flags. Besides not crashing, nothing may pass
// without an exact Host, nothing but the exact socket path may upgrade, and nothing may pass
// without the session's token in the query or the cookie.
//
// Input: one field per line. "M <method>", "P <path>", "Q <query>", "H <host>", "O <origin>",
// "C <cookie header>", "U" (asks to upgrade), "B" (has a body).
#include "shell/request_access.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumbra::shell;
  constexpr std::string_view token = "5ec12e7";
  constexpr std::string_view cookieName = "lumbra_session_8080";
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view method = "GET", path = "/", query;
  bool hasQuery = false, upgrade = false, body = false;
  std::vector<std::string_view> hosts, origins, cookies;
  while (!input.empty()) {
    const auto end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    if (line.empty()) continue;
    const std::string_view value = line.size() > 2 ? line.substr(2) : std::string_view();
    switch (line[0]) {
    case 'M': method = value; break;
    case 'P': path = value; break;
    case 'Q': query = value, hasQuery = true; break;
    case 'H': hosts.push_back(value); break;
    case 'O': origins.push_back(value); break;
    case 'C': cookies.push_back(value); break;
    case 'U': upgrade = true; break;
    case 'B': body = true; break;
    default: break;
    }
  }
  const RequestFacts facts{method, path, query, hasQuery, hosts, origins, cookies, upgrade, body};
  const Verdict verdict = decideAccess(facts, {8080, token, cookieName});
  (void)queryParameter(query, "token");
  (void)cookieValue(cookies, cookieName);
  if (verdict == Verdict::refuse) return 0;

  if (hosts.size() != 1 || !hostAllowed(hosts.front(), 8080)) std::abort();
  const bool tokenGiven = hasQuery && queryParameter(query, "token") == token;
  const bool cookieGiven = cookieValue(cookies, cookieName) == token;
  if (!tokenGiven && !cookieGiven) std::abort();
  if (verdict == Verdict::redirectHome && !tokenGiven) std::abort();
  if (verdict == Verdict::upgrade) {
    if (path != engineSocketPath || method != "GET" || body) std::abort();
    if (origins.size() != 1 || origins.front() != "http://" + std::string(hosts.front())) std::abort();
  } else if (upgrade || path.starts_with("/engine/")) {
    std::abort();
  }
  if (body && verdict != Verdict::refuseBody) std::abort();
  return 0;
}
