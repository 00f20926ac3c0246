#include "shell/loopback_server.hpp"
#include "test_engine.hpp"

#include "model/error.hpp"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <arpa/inet.h>
#include <future>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace lumbra::shell {
namespace {

// A server on its own thread and main context, as `lumbra serve` runs it on the main thread.
class ServerThread {
public:
  ServerThread() {
    std::promise<void> ready;
    thread_ = std::thread([this, &ready] {
      context_ = g_main_context_new();
      g_main_context_push_thread_default(context_);
      loop_ = g_main_loop_new(context_, FALSE);
      server_ = std::make_unique<LoopbackServer>(engine_.channel, 0);
      ready.set_value();
      g_main_loop_run(loop_);
      server_.reset();
      g_main_loop_unref(loop_);
      g_main_context_pop_thread_default(context_);
      g_main_context_unref(context_);
    });
    ready.get_future().wait();
  }
  ~ServerThread() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  LoopbackServer& server() { return *server_; }

private:
  TestEngine engine_;
  std::unique_ptr<LoopbackServer> server_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

struct Response {
  int status = 0;
  std::string head, body;
};

// Sends one raw request and reads the answer's head (and the body until the server closes).
Response rawRequest(std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return {};
  }
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string data;
  char buffer[4096];
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
    // Stop once the head and the announced body are in: the connection may stay open.
    const auto end = data.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    if (data.starts_with("HTTP/1.1 101")) break;
    const auto length = data.find("\r\nContent-Length: ");
    if (length != std::string::npos && length < end &&
        data.size() >= end + 4 + std::stoul(data.substr(length + 18)))
      break;
  }
  ::close(fd);
  Response response;
  const auto end = data.find("\r\n\r\n");
  response.head = data.substr(0, end);
  if (end != std::string::npos) response.body = data.substr(end + 4);
  if (data.size() > 12) response.status = std::stoi(data.substr(9, 3));
  return response;
}

std::string header(const Response& response, const std::string& name) {
  const auto at = response.head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  const auto start = at + name.size() + 4;
  return response.head.substr(start, response.head.find("\r\n", start) - start);
}

class LoopbackServerTest : public ::testing::Test {
protected:
  std::uint16_t port() { return server.server().port(); }
  std::string host() { return "127.0.0.1:" + std::to_string(port()); }
  std::string cookie() { return server.server().cookieName() + "=" + server.server().token(); }
  Response get(const std::string& target, const std::string& headers) {
    return rawRequest(port(), "GET " + target + " HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n");
  }
  Response upgrade(const std::string& headers) {
    return rawRequest(port(), "GET /engine HTTP/1.1\r\n" + headers +
                                  "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  }
  ServerThread server;
};

TEST_F(LoopbackServerTest, TokenIsTradedForAStrictHttpOnlyCookie) {
  EXPECT_EQ(server.server().url(), "http://" + host() + "/?token=" + server.server().token());
  const Response exchange = get("/?token=" + server.server().token(), "Host: " + host() + "\r\n");
  EXPECT_EQ(exchange.status, 303);
  EXPECT_EQ(header(exchange, "Location"), "/");
  EXPECT_EQ(header(exchange, "Set-Cookie"), cookie() + "; Path=/; HttpOnly; SameSite=Strict");

  const Response page = get("/", "Host: " + host() + "\r\nCookie: other=1; " + cookie() + "\r\n");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(header(page, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(header(page, "Content-Security-Policy").find("connect-src 'self' ws://" + host()),
            std::string::npos);
  EXPECT_NE(page.body.find("Restoring workspace"), std::string::npos);

  const Response localhost =
      get("/app.js", "Host: localhost:" + std::to_string(port()) + "\r\nCookie: " + cookie() + "\r\n");
  EXPECT_EQ(localhost.status, 200);
  EXPECT_EQ(get("/missing.js", "Host: " + host() + "\r\nCookie: " + cookie() + "\r\n").status, 404);
}

TEST_F(LoopbackServerTest, RefusalsArePlain403s) {
  const std::string token = server.server().token();
  std::string wrongToken = token;
  wrongToken[0] = wrongToken[0] == 'a' ? 'b' : 'a';
  const std::string port = std::to_string(this->port());
  struct Case {
    const char* name;
    std::string target, headers;
  };
  const Case cases[] = {
      {"no token", "/", "Host: " + host() + "\r\n"},
      {"no token, other path", "/app.js", "Host: " + host() + "\r\n"},
      {"wrong token", "/?token=" + wrongToken, "Host: " + host() + "\r\n"},
      {"short token", "/?token=" + token.substr(1), "Host: " + host() + "\r\n"},
      {"wrong token beside a good cookie", "/?token=" + wrongToken,
       "Host: " + host() + "\r\nCookie: " + cookie() + "\r\n"},
      {"wrong cookie", "/",
       "Host: " + host() + "\r\nCookie: " + server.server().cookieName() + "=" + wrongToken + "\r\n"},
      {"cookie of another port", "/", "Host: " + host() + "\r\nCookie: lumbra_session_1=" + token + "\r\n"},
      {"wrong Host", "/?token=" + token, "Host: 127.0.0.2:" + port + "\r\n"},
      {"DNS-rebinding Host", "/", "Host: attacker.example:" + port + "\r\nCookie: " + cookie() + "\r\n"},
      {"Host without port", "/", "Host: 127.0.0.1\r\nCookie: " + cookie() + "\r\n"},
      {"Host with other port", "/", "Host: 127.0.0.1:1\r\nCookie: " + cookie() + "\r\n"},
      {"two Host headers", "/",
       "Host: " + host() + "\r\nHost: attacker.example\r\nCookie: " + cookie() + "\r\n"},
  };
  for (const Case& c : cases) {
    const Response response = get(c.target, c.headers);
    EXPECT_EQ(response.status, 403) << c.name;
    EXPECT_EQ(response.body, "Forbidden\n") << c.name;
    EXPECT_EQ(response.head.find(token), std::string::npos) << c.name;
    EXPECT_EQ(header(response, "Set-Cookie"), "") << c.name;
  }
}

TEST_F(LoopbackServerTest, WebSocketUpgradeChecksOriginHostAndCookie) {
  const std::string port = std::to_string(this->port());
  const std::string good = "Host: " + host() + "\r\nCookie: " + cookie() + "\r\n";
  struct Case {
    const char* name;
    std::string headers;
    int status;
  };
  const Case cases[] = {
      {"exact Origin", good + "Origin: http://" + host() + "\r\n", 101},
      {"localhost Host and Origin",
       "Host: localhost:" + port + "\r\nCookie: " + cookie() + "\r\nOrigin: http://localhost:" + port +
           "\r\n",
       101},
      {"no Origin", good, 403},
      {"wrong Origin", good + "Origin: http://attacker.example\r\n", 403},
      {"Origin of another port", good + "Origin: http://127.0.0.1:1\r\n", 403},
      {"Origin with https", good + "Origin: https://" + host() + "\r\n", 403},
      {"Origin not matching Host", good + "Origin: http://localhost:" + port + "\r\n", 403},
      {"null Origin", good + "Origin: null\r\n", 403},
      {"no cookie", "Host: " + host() + "\r\nOrigin: http://" + host() + "\r\n", 403},
      {"DNS-rebinding Host",
       "Host: attacker.example:" + port + "\r\nCookie: " + cookie() +
           "\r\nOrigin: http://attacker.example:" + port + "\r\n",
       403},
  };
  for (const Case& c : cases) EXPECT_EQ(upgrade(c.headers).status, c.status) << c.name;
}

TEST_F(LoopbackServerTest, WebSocketCarriesTheEngineProtocol) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  SoupSession* session = soup_session_new();
  SoupMessage* message = soup_message_new("GET", ("ws://" + host() + "/engine").c_str());
  soup_message_headers_append(soup_message_get_request_headers(message), "Cookie", cookie().c_str());
  struct State {
    SoupWebsocketConnection* connection = nullptr;
    std::vector<std::string> received;
    bool failed = false;
  } state;
  soup_session_websocket_connect_async(
      session, message, ("http://" + host()).c_str(), nullptr, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<State*>(data);
        s->connection = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, nullptr);
        s->failed = s->connection == nullptr;
      },
      &state);
  const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!state.connection && !state.failed && g_get_monotonic_time() < deadline)
    g_main_context_iteration(context, TRUE);
  ASSERT_NE(state.connection, nullptr);
  g_signal_connect(state.connection, "message",
                   G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes* bytes, gpointer data) {
                     gsize size = 0;
                     const char* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
                     static_cast<State*>(data)->received.emplace_back(text, size);
                   }),
                   &state);
  soup_websocket_connection_send_text(state.connection,
                                      R"({"type":"hello","id":1,"payload":{"protocol":1}})");
  soup_websocket_connection_send_text(state.connection, R"({"type":"ping","id":2,"payload":{"n":5}})");
  while (state.received.size() < 3 && g_get_monotonic_time() < deadline)
    g_main_context_iteration(context, TRUE);
  ASSERT_EQ(state.received.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(state.received[0])["payload"]["status"], "ready");
  EXPECT_EQ(nlohmann::json::parse(state.received[1])["type"], "canvas");
  EXPECT_EQ(nlohmann::json::parse(state.received[2]),
            (nlohmann::json{{"type", "pong"}, {"id", 2}, {"payload", {{"n", 5}}}}));
  soup_websocket_connection_close(state.connection, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
  while (soup_websocket_connection_get_state(state.connection) != SOUP_WEBSOCKET_STATE_CLOSED &&
         g_get_monotonic_time() < deadline)
    g_main_context_iteration(context, TRUE);
  g_object_unref(state.connection);
  g_object_unref(message);
  g_object_unref(session);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

TEST(LoopbackSecurity, TokensAndComparisons) {
  const std::string a = newToken(), b = newToken();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_TRUE(constantTimeEqual(a, a));
  EXPECT_FALSE(constantTimeEqual(a, b));
  EXPECT_FALSE(constantTimeEqual(a, a.substr(0, 63)));
  EXPECT_TRUE(constantTimeEqual("", ""));

  EXPECT_TRUE(hostAllowed("127.0.0.1:8080", 8080));
  EXPECT_TRUE(hostAllowed("localhost:8080", 8080));
  for (const char* host : {"127.0.0.1", "127.0.0.1:8081", "LOCALHOST:8080", "[::1]:8080", "evil.com:8080",
                           "127.0.0.1:8080.evil.com", "127.0.0.1:08080", " 127.0.0.1:8080"})
    EXPECT_FALSE(hostAllowed(host, 8080)) << host;
  EXPECT_TRUE(originAllowed("http://127.0.0.1:8080", "127.0.0.1:8080", 8080));
  EXPECT_FALSE(originAllowed("http://127.0.0.1:8080/", "127.0.0.1:8080", 8080));
  EXPECT_FALSE(originAllowed("http://evil.com:8080", "evil.com:8080", 8080));
}

TEST(LoopbackSecurity, PortInUseIsAnError) {
  TestEngine engine;
  LoopbackServer first(engine.channel, 0);
  EXPECT_THROW(LoopbackServer(engine.channel, first.port()), Error);
}

} // namespace
} // namespace lumbra::shell
