/*
 * Exercises the loopback HTTP and WebSocket server from outside, as any local process would reach
 * it. ServerThread runs a LoopbackServer on its own GLib main context and thread. The tests talk
 * to it over plain sockets (rawRequest, rawWebSocket, sendFrame, closeCode) or through a libsoup
 * client pumped on the test thread (SocketClient). They cover the token-for-cookie exchange, the
 * Host, Origin and cookie rules, the exact WebSocket path, refused bodies, oversized or stalled
 * requests and descriptor leaks. The last tests call the decision helpers such as decideAccess,
 * hostAllowed and cookieValue directly with hand-built facts.
 */
#include "shell/loopback_server.hpp"
#include "test_engine.hpp"

#include "model/error.hpp"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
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
  // The constructor blocks until the server exists on the worker thread, so server() and port()
  // can be used as soon as it returns.
  explicit ServerThread(ServerLimits limits = {}) {
    std::promise<void> ready;
    // ready lives on the constructor's stack; capturing it by reference holds because the
    // constructor waits for set_value and the thread does not touch it afterwards.
    thread_ = std::thread([this, &ready, limits] {
      context_ = g_main_context_new();
      // Pushed as this thread's default context so the server's sources are dispatched by loop_
      // below and not by the test thread.
      g_main_context_push_thread_default(context_);
      loop_ = g_main_loop_new(context_, FALSE);
      // Port 0 lets the system pick a free port; the tests read the chosen one through port().
      server_ = std::make_unique<LoopbackServer>(engine_.channel, 0, limits);
      ready.set_value();
      g_main_loop_run(loop_);
      // The server is destroyed on its own thread, before its loop and context are released.
      server_.reset();
      g_main_loop_unref(loop_);
      g_main_context_pop_thread_default(context_);
      g_main_context_unref(context_);
    });
    ready.get_future().wait();
  }
  // Quitting makes g_main_loop_run return on the worker thread, which then tears everything down;
  // join waits for that before any member is destroyed.
  ~ServerThread() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  LoopbackServer& server() { return *server_; }

private:
  // engine_ is declared before server_ and so outlives it; the server is built on engine_.channel.
  TestEngine engine_;
  std::unique_ptr<LoopbackServer> server_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

// status stays 0 when no answer arrived or the answer was too short to hold a status line.
struct Response {
  int status = 0;
  std::string head, body;
};

// A TCP connection to 127.0.0.1:`port` (or another loopback address); -1 when refused.
int connectTo(std::uint16_t port, const char* address = "127.0.0.1") {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &target.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends one raw request and reads the answer's head (and the body until the server closes).
Response rawRequest(std::uint16_t port, const std::string& request) {
  // An unreachable server gives an empty Response with status 0.
  const int fd = connectTo(port);
  if (fd < 0) return {};
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string data;
  char buffer[4096];
  // A 5 s receive timeout ends the loop if the server neither answers fully nor closes.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
    // Stop once the head and the announced body are in: the connection may stay open.
    const auto end = data.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    // A 101 answer has no body and the connection then carries WebSocket frames, so reading stops
    // at the head.
    if (data.starts_with("HTTP/1.1 101")) break;
    const auto length = data.find("\r\nContent-Length: ");
    // 18 is the length of "\r\nContent-Length: ". With the head ending at offset 100 and a length
    // of 10, reading stops once 114 bytes are in.
    if (length != std::string::npos && length < end &&
        data.size() >= end + 4 + std::stoul(data.substr(length + 18)))
      break;
  }
  ::close(fd);
  Response response;
  const auto end = data.find("\r\n\r\n");
  response.head = data.substr(0, end);
  if (end != std::string::npos) response.body = data.substr(end + 4);
  // Offsets 9 to 11 of "HTTP/1.1 403 Forbidden" are "403".
  if (data.size() > 12) response.status = std::stoi(data.substr(9, 3));
  return response;
}

std::string header(const Response& response, const std::string& name) {
  const auto at = response.head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  // Skips "\r\n", the name and ": ", so for "Location" found at offset 40 the value starts at 52.
  const auto start = at + name.size() + 4;
  // A missing header gives an empty string, which the tests compare with "".
  return response.head.substr(start, response.head.find("\r\n", start) - start);
}

// The descriptors this process holds; the server runs in it, so its sockets count.
std::size_t openDescriptors() {
  std::size_t count = 0;
  // The iterator holds a descriptor of its own while counting; every call counts it alike, so
  // counts stay comparable.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Waits until the process holds no more than `limit` descriptors; returns the last count.
std::size_t settleDescriptors(std::size_t limit) {
  std::size_t count = openDescriptors();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Sockets are closed on the server thread, so the count is polled every 20 ms for up to 10 s
  // instead of read once.
  while (count > limit && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    count = openDescriptors();
  }
  return count;
}

// A WebSocket client on its own main context, driven from the test's thread.
class SocketClient {
public:
  SocketClient(const std::string& host, const std::string& cookie) {
    context_ = g_main_context_new();
    // Pushed as the thread default so the session's async connect and the connection's signals are
    // dispatched only when waitFor iterates context_.
    g_main_context_push_thread_default(context_);
    session_ = soup_session_new();
    message_ = soup_message_new("GET", ("ws://" + host + "/engine").c_str());
    // The session cookie is added by hand so the upgrade passes the server's cookie check; the
    // Origin comes from the origin argument below.
    soup_message_headers_append(soup_message_get_request_headers(message_), "Cookie", cookie.c_str());
    soup_session_websocket_connect_async(
        session_, message_, ("http://" + host).c_str(), nullptr, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<SocketClient*>(data);
          self->connection = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, nullptr);
          // A failed handshake leaves connection null, and failed_ lets waitFor stop early instead
          // of running out its 10 s.
          self->failed_ = self->connection == nullptr;
          // The leading + on the handler turns the captureless lambda into the plain function
          // pointer G_CALLBACK needs.
          if (self->connection)
            g_signal_connect(self->connection, "message",
                             G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes* bytes, gpointer d) {
                               gsize size = 0;
                               const char* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
                               // Each text message is stored whole, using its byte count rather
                               // than a terminating NUL.
                               static_cast<SocketClient*>(d)->received.emplace_back(text, size);
                             }),
                             self);
        },
        this);
    waitFor([this] { return connection != nullptr || failed_; });
  }
  ~SocketClient() {
    if (connection) {
      // Only an open socket is closed; waiting for the CLOSED state lets the close handshake
      // finish before the connection is released.
      if (soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN)
        soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
      waitFor([this] { return closed(); });
      g_object_unref(connection);
    }
    g_object_unref(message_);
    g_object_unref(session_);
    // Popped on the thread that pushed it, which keeps the thread-default stack in order, so a
    // client must be destroyed on the thread that built it.
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  SocketClient(const SocketClient&) = delete;
  SocketClient& operator=(const SocketClient&) = delete;

  bool waitFor(const std::function<bool()>& done) {
    const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    // When no event was ready it sleeps 1 ms rather than spin; the final done() call reports
    // whether the condition was met or time ran out.
    while (!done() && g_get_monotonic_time() < deadline)
      g_main_context_iteration(context_, FALSE) || (g_usleep(1000), true);
    return done();
  }
  bool closed() const {
    return soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_CLOSED;
  }

  SoupWebsocketConnection* connection = nullptr;
  std::vector<std::string> received;

private:
  GMainContext* context_ = nullptr;
  SoupSession* session_ = nullptr;
  SoupMessage* message_ = nullptr;
  bool failed_ = false;
};

// Every test gets a fresh ServerThread, so tokens, ports and connections never carry over between
// tests.
class LoopbackServerTest : public ::testing::Test {
protected:
  std::uint16_t port() { return server.server().port(); }
  std::string host() { return "127.0.0.1:" + std::to_string(port()); }
  std::string cookie() { return server.server().cookieName() + "=" + server.server().token(); }
  Response get(const std::string& target, const std::string& headers) {
    // Connection: close makes the server end the connection after its answer, which also ends
    // rawRequest's loop for answers without a Content-Length.
    return rawRequest(port(), "GET " + target + " HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n");
  }
  Response upgrade(const std::string& headers, const std::string& target = "/engine") {
    // Upgrade headers with a fixed key; the tests look only at the status and at whether an accept
    // header appears.
    return rawRequest(port(), "GET " + target + " HTTP/1.1\r\n" + headers +
                                  "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  }
  ServerThread server;
};

TEST_F(LoopbackServerTest, TokenIsTradedForAStrictHttpOnlyCookie) {
  EXPECT_EQ(server.server().url(), "http://" + host() + "/?token=" + server.server().token());
  // The first visit carries only the token; the answer is a 303 to "/" that sets the cookie, so
  // the page itself is served on the following cookie request.
  const Response exchange = get("/?token=" + server.server().token(), "Host: " + host() + "\r\n");
  EXPECT_EQ(exchange.status, 303);
  EXPECT_EQ(header(exchange, "Location"), "/");
  EXPECT_EQ(header(exchange, "Set-Cookie"), cookie() + "; Path=/; HttpOnly; SameSite=Strict");

  // The session cookie is found even when another cookie comes before it in the same header.
  const Response page = get("/", "Host: " + host() + "\r\nCookie: other=1; " + cookie() + "\r\n");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(header(page, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(header(page, "Content-Security-Policy").find("connect-src 'self' ws://" + host()),
            std::string::npos);
  EXPECT_NE(page.body.find("Restoring workspace"), std::string::npos);

  // The Host may also name localhost with the same port.
  const Response localhost =
      get("/app.js", "Host: localhost:" + std::to_string(port()) + "\r\nCookie: " + cookie() + "\r\n");
  EXPECT_EQ(localhost.status, 200);
  EXPECT_EQ(get("/missing.js", "Host: " + host() + "\r\nCookie: " + cookie() + "\r\n").status, 404);
}

TEST_F(LoopbackServerTest, RefusalsArePlain403s) {
  const std::string token = server.server().token();
  std::string wrongToken = token;
  // Switching the first character between 'a' and 'b' gives a token of the same length that
  // differs in exactly one place.
  wrongToken[0] = wrongToken[0] == 'a' ? 'b' : 'a';
  const std::string port = std::to_string(this->port());
  struct Case {
    const char* name;
    std::string target, headers;
  };
  // These cases refuse a cookie under another name even with the right token, the token exchange
  // under another loopback Host, a Host with no port or another port, and two Host headers even
  // when the first one is correct.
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
    // No refusal may echo the token, and none sets a cookie.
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
  SocketClient client(host(), cookie());
  ASSERT_NE(client.connection, nullptr);
  // The hello produces the state and canvas messages, then the ping its pong: three messages, in
  // that order.
  soup_websocket_connection_send_text(client.connection,
                                      R"({"type":"hello","id":1,"payload":{"protocol":1}})");
  soup_websocket_connection_send_text(client.connection, R"({"type":"ping","id":2,"payload":{"n":5}})");
  ASSERT_TRUE(client.waitFor([&] { return client.received.size() >= 3; }));
  // Equality after waiting for at least three catches any extra message that arrived with them.
  ASSERT_EQ(client.received.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(client.received[0])["payload"]["status"], "ready");
  EXPECT_EQ(nlohmann::json::parse(client.received[1])["type"], "canvas");
  // The pong echoes the ping's id and payload unchanged.
  EXPECT_EQ(nlohmann::json::parse(client.received[2]),
            (nlohmann::json{{"type", "pong"}, {"id", 2}, {"payload", {{"n", 5}}}}));
}

// A WebSocket opened by hand over a raw connection, so that frames no well-behaved client would
// send can be sent. -1 when the upgrade is refused.
int rawWebSocket(std::uint16_t port, const std::string& headers) {
  const int fd = connectTo(port);
  if (fd < 0) return -1;
  const std::string request = "GET /engine HTTP/1.1\r\n" + headers +
                              "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string head;
  // Reads one byte at a time so nothing after the head, such as a first frame, is taken from the
  // socket here.
  char ch = 0;
  while (!head.ends_with("\r\n\r\n") && ::recv(fd, &ch, 1, 0) == 1) head += ch;
  // Any answer but 101 means the upgrade was refused.
  if (!head.starts_with("HTTP/1.1 101")) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One final, masked frame (a client's frames must be masked; a zero key leaves the bytes as they are).
void sendFrame(int fd, unsigned char opcode, const std::string& payload, bool headOnly = false) {
  // The first byte sets the FIN bit 0x80 plus the opcode, so each frame is a whole message; the
  // second byte sets the mask bit 0x80 plus the length or a length marker.
  std::string frame(1, static_cast<char>(0x80 | opcode));
  if (payload.size() < 126) {
    frame += static_cast<char>(0x80 | payload.size());
  } else if (payload.size() < 65536) {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(payload.size() >> 8);
    frame += static_cast<char>(payload.size() & 0xff);
  } else {
    // Larger lengths use marker 127 and eight big-endian bytes; the 1 MiB case below lands here.
    frame += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((payload.size() >> shift) & 0xff);
  }
  // Four key bytes follow the length bytes and come before any payload.
  frame += std::string(4, '\0');
  // headOnly announces the length but sends no payload, so the server must judge the frame by its
  // header alone.
  if (!headOnly) frame += payload;
  (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
}

// The status code of the server's close frame; -1 when the connection ends without one.
int closeCode(int fd) {
  std::string data;
  char buffer[4096];
  for (;;) {
    // Skip whole frames that are not a close frame (the server may have sent answers first).
    while (data.size() >= 2) {
      // The low four bits of the first byte are the opcode; 0x8 is close.
      const auto opcode = static_cast<unsigned char>(data[0]) & 0x0f;
      // Server frames carry no mask key, so the payload starts right after the length bytes.
      std::size_t length = static_cast<unsigned char>(data[1]) & 0x7f, offset = 2;
      if (length == 126) {
        // A 126 marker needs two more length bytes; until they arrive, more data is read.
        if (data.size() < 4) break;
        length = (static_cast<unsigned char>(data[2]) << 8) | static_cast<unsigned char>(data[3]);
        offset = 4;
      } else if (length == 127) {
        break; // the server sends nothing that large here
      }
      // An incomplete frame waits for more data rather than being parsed.
      if (data.size() < offset + length) break;
      // The close code is the first two payload bytes, big-endian; a close frame with no payload
      // gives 1005, the WebSocket standard's code for no status received.
      if (opcode == 0x8)
        return length >= 2 ? (static_cast<unsigned char>(data[offset]) << 8) |
                                 static_cast<unsigned char>(data[offset + 1])
                           : 1005;
      data.erase(0, offset + length);
    }
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // End of stream, an error or the receive timeout set by rawWebSocket ends the search with -1.
    if (n <= 0) return -1;
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

TEST_F(LoopbackServerTest, BadWebSocketMessagesCloseTheSocketCleanly) {
  const std::string headers =
      "Host: " + host() + "\r\nCookie: " + cookie() + "\r\nOrigin: http://" + host() + "\r\n";
  struct Case {
    const char* name;
    unsigned char opcode;
    std::string payload;
    int code;
    bool headOnly = false; // announce the payload, send none of it
  };
  // The first case announces 1 << 20 = 1,048,576 bytes through the eight-byte length and sends
  // only the header. Binary data, text that is not UTF-8 and the reserved opcode 0x3 each expect
  // their own close code.
  const Case cases[] = {
      {"oversized text", 0x1, std::string(1 << 20, 'x'), SOUP_WEBSOCKET_CLOSE_TOO_BIG, true},
      {"binary", 0x2, std::string("\x01\x02\x03", 3), SOUP_WEBSOCKET_CLOSE_UNSUPPORTED_DATA},
      {"text that is not UTF-8", 0x1, std::string("{\"type\":\"\xff\xfe\"}"), SOUP_WEBSOCKET_CLOSE_BAD_DATA},
      {"unknown opcode", 0x3, "x", SOUP_WEBSOCKET_CLOSE_PROTOCOL_ERROR},
  };
  for (const Case& c : cases) {
    const int fd = rawWebSocket(port(), headers);
    ASSERT_GE(fd, 0) << c.name;
    sendFrame(fd, c.opcode, c.payload, c.headOnly);
    const int code = closeCode(fd);
    ::close(fd);
    // libsoup drops a connection that announces too large a frame without a close frame.
    const bool droppedForSize = c.code == SOUP_WEBSOCKET_CLOSE_TOO_BIG && code == -1;
    if (!droppedForSize) {
      EXPECT_EQ(code, c.code) << c.name;
    }
  }
  // A well-formed socket and the server's pages go on working.
  SocketClient client(host(), cookie());
  ASSERT_NE(client.connection, nullptr);
  soup_websocket_connection_send_text(client.connection, R"({"type":"ping","id":1})");
  EXPECT_TRUE(client.waitFor([&] { return !client.received.empty(); }));
  EXPECT_EQ(get("/", "Host: " + host() + "\r\nCookie: " + cookie() + "\r\n").status, 200);
}

TEST_F(LoopbackServerTest, UpgradeOnlyAtTheExactEnginePath) {
  const std::string good = "Host: " + host() + "\r\nCookie: " + cookie() + "\r\n";
  const std::string ownOrigin = good + "Origin: http://" + host() + "\r\n";
  const std::string evilOrigin = good + "Origin: http://evil.example\r\n";
  struct Case {
    const char* name;
    std::string target, headers;
    int status;
  };
  // A query after /engine still upgrades, since only the path must match exactly. Paths below
  // /engine are refused even with the server's own Origin, so the Origin check is not what stops
  // them.
  const Case cases[] = {
      {"exact path", "/engine", ownOrigin, 101},
      {"exact path with a query", "/engine?x=1", ownOrigin, 101},
      {"trailing slash, foreign Origin", "/engine/", evilOrigin, 403},
      {"below the path, foreign Origin", "/engine/anything", evilOrigin, 403},
      {"trailing slash, own Origin", "/engine/", ownOrigin, 403},
      {"below the path, own Origin", "/engine/a/b", ownOrigin, 403},
      {"escaped slash below the path", "/engine%2Fx", evilOrigin, 403},
      {"below the path, no Origin", "/engine/x", good, 403},
      {"root", "/", ownOrigin, 403},
      {"a page file", "/app.js", ownOrigin, 403},
  };
  for (const Case& c : cases) {
    const Response response = upgrade(c.headers, c.target);
    EXPECT_EQ(response.status, c.status) << c.name;
    if (c.status != 101) {
      // A refused upgrade never includes Sec-WebSocket-Accept, so no handshake is completed.
      EXPECT_EQ(response.head.find("Sec-WebSocket-Accept"), std::string::npos) << c.name;
    }
  }
}

TEST_F(LoopbackServerTest, TokenRedirectGoesOnlyToTheRoot) {
  const std::string token = server.server().token();
  // Whatever path or other parameters surround a good token, including targets starting with "//"
  // or a backslash, the redirect always goes to "/" and never to something taken from the target.
  for (const std::string& target :
       {"//evil.com/?token=" + token, "///evil.com/?token=" + token, "/%2F%2Fevil.com/?token=" + token,
        "/\\evil.com/?token=" + token, "/app.js?token=" + token, "/?a=1&token=" + token}) {
    // No cookie is sent; the token alone earns the redirect.
    const Response response = get(target, "Host: " + host() + "\r\n");
    EXPECT_EQ(response.status, 303) << target;
    EXPECT_EQ(header(response, "Location"), "/") << target;
  }
}

TEST_F(LoopbackServerTest, BodiesAreRefusedBeforeBeingRead) {
  // Only the head is sent: a server that waited for the announced 200 MB would never answer.
  const std::string good = "Host: " + host() + "\r\nCookie: " + cookie() + "\r\n";
  // 200,000,000 bytes are announced, but rawRequest sends only the head, so a server that read the
  // body first would leave recv waiting 5 s and the status would be 0.
  const std::string length = "Content-Length: 200000000\r\n";
  struct Case {
    const char* name;
    std::string head;
    int status;
  };
  // Requests failing the Host or cookie check get 403. Those that pass get 413, including a GET
  // with a body and the desktop's file endpoint.
  const Case cases[] = {
      {"POST without cookie", "POST / HTTP/1.1\r\nHost: " + host() + "\r\n" + length, 403},
      {"POST with a foreign Host",
       "POST / HTTP/1.1\r\nHost: evil.example\r\nCookie: " + cookie() + "\r\n" + length, 403},
      {"chunked POST without cookie",
       "POST / HTTP/1.1\r\nHost: " + host() + "\r\nTransfer-Encoding: chunked\r\n", 403},
      {"POST with the cookie", "POST / HTTP/1.1\r\n" + good + length, 413},
      {"GET with a body", "GET /index.html HTTP/1.1\r\n" + good + length, 413},
      {"chunked PUT with the cookie", "PUT /app.js HTTP/1.1\r\n" + good + "Transfer-Encoding: chunked\r\n",
       413},
      {"the desktop's file endpoint", "POST /.native/file HTTP/1.1\r\n" + good + length, 413},
  };
  for (const Case& c : cases) {
    const Response response = rawRequest(port(), c.head + "\r\n");
    EXPECT_EQ(response.status, c.status) << c.name;
    // Every refusal here also carries Connection: close.
    EXPECT_EQ(header(response, "Connection"), "close") << c.name;
  }
  // The server still serves normal requests afterwards.
  EXPECT_EQ(get("/", good).status, 200);
}

TEST_F(LoopbackServerTest, ClientsThatHangUpLeaveNoDescriptors) {
  const std::size_t before = openDescriptors();
  // Without a cookie each request is answered with 403; with keep-alive the server holds the
  // connection after answering until the client hangs up.
  const std::string request = "GET / HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"; // keep-alive by default
  struct Case {
    const char* name;
    std::string sent;
    bool readAnswer;
    int clients;
  };
  // 1000 clients for the keep-alive case and 200 for the others, so a leak of one descriptor per
  // client shows as a large rise.
  const Case cases[] = {
      {"keep-alive request, answer read, then hang up", request, true, 1000},
      {"hang up before sending anything", "", false, 200},
      {"hang up in the middle of the head", "GET / HTTP/1.1\r\nHo", false, 200},
      {"hang up without reading the answer", request, false, 200},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < c.clients; ++i) {
      const int fd = connectTo(port());
      ASSERT_GE(fd, 0) << c.name << " #" << i;
      if (!c.sent.empty()) (void)::send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL);
      if (c.readAnswer) {
        char buffer[4096];
        timeval timeout{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::string answer;
        // Reads until the 403 body is in, because the connection stays open and gives no end of
        // stream.
        while (answer.find("Forbidden\n") == std::string::npos) {
          const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
          if (n <= 0) break;
          answer.append(buffer, static_cast<std::size_t>(n));
        }
        ASSERT_TRUE(answer.starts_with("HTTP/1.1 403")) << c.name << " #" << i;
      }
      ::close(fd);
    }
    // Checked after each case, so a leak is tied to the case that caused it.
    EXPECT_LE(settleDescriptors(before), before) << c.name;
  }
  EXPECT_EQ(get("/", "Host: " + host() + "\r\nCookie: " + cookie() + "\r\n").status, 200);
}

TEST(LoopbackLimits, StalledRequestsLoseTheirConnection) {
  // 200 ms is far below the 5 s receive timeout below, so a close by the server can be told apart
  // from the test's own timeout.
  ServerThread server(ServerLimits{.requestTimeLimit = std::chrono::milliseconds(200)});
  const std::string host = "127.0.0.1:" + std::to_string(server.server().port());
  const std::size_t before = openDescriptors();
  struct Case {
    const char* name;
    std::string sent;
  };
  // Nothing at all, an unfinished head and a single byte each stall until the limit.
  const Case cases[] = {
      {"nothing sent", ""},
      {"half a head", "GET / HTTP/1.1\r\nHost: " + host + "\r\n"},
      {"a byte at a time, never finished", "G"},
  };
  for (const Case& c : cases) {
    const int fd = connectTo(server.server().port());
    ASSERT_GE(fd, 0) << c.name;
    if (!c.sent.empty()) (void)::send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL);
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char buffer[256];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // errno is read at once, before the test macros can make calls that change it; n < 0 with any
    // other error, such as the 5 s timeout firing, means the server did not close.
    const int error = errno;
    // Closed by the server (end of stream or reset), not left waiting until our own timeout.
    EXPECT_TRUE(n == 0 || (n < 0 && error == ECONNRESET)) << c.name << ": " << n << " " << error;
    ::close(fd);
  }
  // Connections closed for time leave no descriptors behind.
  EXPECT_LE(settleDescriptors(before), before);
  // A request that arrives in time is answered as usual.
  const Response page = rawRequest(server.server().port(), "GET / HTTP/1.1\r\nHost: " + host +
                                                               "\r\nCookie: " + server.server().cookieName() +
                                                               "=" + server.server().token() + "\r\n\r\n");
  // The limit does not stop a full request sent in one go.
  EXPECT_EQ(page.status, 200);
}

TEST_F(LoopbackServerTest, OnlyLoopbackAndOnlyTheBuiltInFiles) {
  EXPECT_EQ(connectTo(port(), "127.0.0.2"), -1) << "bound to 127.0.0.1 only";
  const std::string good = "Host: " + host() + "\r\nCookie: " + cookie() + "\r\n";
  // Raw and percent-encoded path escapes and the desktop's native file routes all end in 404 or
  // 400, and no body may contain the "root:" text of /etc/passwd.
  for (const char* target :
       {"/../../../../etc/passwd", "/%2e%2e/%2e%2e/%2e%2e/etc/passwd", "/fonts/../../../CMakeLists.txt",
        "/..%2f..%2f..%2fetc%2fpasswd", "/%2fetc%2fpasswd", "/.native/file",
        "/.native/file?op=read&path=%2Fetc%2Fpasswd", "/lumbra://app/.native/file"}) {
    const Response response = get(target, good);
    EXPECT_TRUE(response.status == 404 || response.status == 400) << target << ": " << response.status;
    EXPECT_EQ(response.body.find("root:"), std::string::npos) << target;
  }
  struct Case {
    const char* name;
    std::string request;
  };
  // 100 KB in the address, 100 KB in one header value, or 10,000 headers.
  const Case oversized[] = {
      {"100 KB address", "GET /" + std::string(100'000, 'a') + " HTTP/1.1\r\n" + good + "\r\n"},
      {"100 KB header", "GET / HTTP/1.1\r\n" + good + "X-Long: " + std::string(100'000, 'b') + "\r\n\r\n"},
      {"10,000 headers", "GET / HTTP/1.1\r\n" + good +
                             [] {
                               std::string many;
                               for (int i = 0; i < 10'000; ++i) many += "X-" + std::to_string(i) + ": 1\r\n";
                               return many;
                             }() +
                             "\r\n"},
  };
  for (const Case& c : oversized) {
    const Response response = rawRequest(port(), c.request);
    // Status 0 counts too, since the server may close without any answer.
    EXPECT_TRUE(response.status == 0 || response.status >= 400) << c.name << ": " << response.status;
  }
  EXPECT_EQ(get("/", good).status, 200);
}

TEST(LoopbackSecurity, TokensAndComparisons) {
  // Tokens are 64 lowercase hex characters and differ between calls.
  const std::string a = newToken(), b = newToken();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_TRUE(constantTimeEqual(a, a));
  EXPECT_FALSE(constantTimeEqual(a, b));
  // A prefix is unequal because lengths differ; two empty strings compare equal.
  EXPECT_FALSE(constantTimeEqual(a, a.substr(0, 63)));
  EXPECT_TRUE(constantTimeEqual("", ""));

  EXPECT_TRUE(hostAllowed("127.0.0.1:8080", 8080));
  EXPECT_TRUE(hostAllowed("localhost:8080", 8080));
  for (const char* host : {"127.0.0.1", "127.0.0.1:8081", "LOCALHOST:8080", "[::1]:8080", "evil.com:8080",
                           "127.0.0.1:8080.evil.com", "127.0.0.1:08080", " 127.0.0.1:8080"})
    EXPECT_FALSE(hostAllowed(host, 8080)) << host;
  EXPECT_TRUE(originAllowed("http://127.0.0.1:8080", "127.0.0.1:8080", 8080));
  // An Origin must be scheme, host and port only, so a trailing slash fails. An Origin naming a
  // host that is not allowed fails even when it equals the Host header.
  EXPECT_FALSE(originAllowed("http://127.0.0.1:8080/", "127.0.0.1:8080", 8080));
  EXPECT_FALSE(originAllowed("http://evil.com:8080", "evil.com:8080", 8080));
}

TEST(LoopbackSecurity, AccessDecisions) {
  const std::string token(64, 'a');
  const ServerIdentity server{8080, token, "lumbra_session_8080"};
  const std::string cookie = "lumbra_session_8080=" + token;
  struct Case {
    const char* name;
    // The defaults describe a plain GET of "/" with one good Host and nothing else; each case sets
    // only what differs.
    std::string method = "GET", path = "/", query = {};
    bool hasQuery = false;
    std::vector<std::string> hosts{"127.0.0.1:8080"}, origins = {}, cookies = {};
    bool upgrade = false, body = false;
    Verdict verdict;
  };
  // A good token gives redirectHome after percent-decoding: %61 becomes the 'a' it replaces and
  // %74 the key's 't'. A repeated, valueless or badly escaped token is refused even beside a good
  // cookie, while an empty query falls back to the cookie. /engine with one Origin gives upgrade
  // even without the upgrade flag, and /engineroom is an ordinary page. A body gets refuseBody
  // when the cookie or token is good and refuse otherwise, matching the 413 and 403 seen over the
  // wire.
  const Case cases[] = {
      {.name = "cookie", .cookies = {cookie}, .verdict = Verdict::serve},
      {.name = "cookie among others", .cookies = {"a=1; " + cookie + " ;b=2"}, .verdict = Verdict::serve},
      {.name = "cookie in a second header", .cookies = {"a=1", cookie}, .verdict = Verdict::serve},
      {.name = "token", .query = "token=" + token, .hasQuery = true, .verdict = Verdict::redirectHome},
      {.name = "escaped token",
       .query = "token=%61" + token.substr(1),
       .hasQuery = true,
       .verdict = Verdict::redirectHome},
      {.name = "escaped key",
       .query = "%74oken=" + token,
       .hasQuery = true,
       .verdict = Verdict::redirectHome},
      {.name = "token twice",
       .query = "token=" + token + "&token=" + token,
       .hasQuery = true,
       .cookies = {cookie},
       .verdict = Verdict::refuse},
      {.name = "token without value",
       .query = "token",
       .hasQuery = true,
       .cookies = {cookie},
       .verdict = Verdict::refuse},
      {.name = "badly escaped token",
       .query = "token=%6" + token,
       .hasQuery = true,
       .cookies = {cookie},
       .verdict = Verdict::refuse},
      {.name = "badly escaped key",
       .query = "%zzoken=" + token,
       .hasQuery = true,
       .cookies = {cookie},
       .verdict = Verdict::refuse},
      {.name = "empty query", .hasQuery = true, .cookies = {cookie}, .verdict = Verdict::serve},
      {.name = "nothing", .verdict = Verdict::refuse},
      {.name = "cookie twice", .cookies = {cookie, cookie}, .verdict = Verdict::refuse},
      {.name = "no Host", .hosts = {}, .cookies = {cookie}, .verdict = Verdict::refuse},
      {.name = "two Hosts",
       .hosts = {"127.0.0.1:8080", "127.0.0.1:8080"},
       .cookies = {cookie},
       .verdict = Verdict::refuse},
      {.name = "socket",
       .path = "/engine",
       .origins = {"http://127.0.0.1:8080"},
       .cookies = {cookie},
       .upgrade = true,
       .verdict = Verdict::upgrade},
      {.name = "socket without upgrade header",
       .path = "/engine",
       .origins = {"http://127.0.0.1:8080"},
       .cookies = {cookie},
       .verdict = Verdict::upgrade},
      {.name = "socket path without Origin",
       .path = "/engine",
       .cookies = {cookie},
       .verdict = Verdict::refuse},
      {.name = "two Origins",
       .path = "/engine",
       .origins = {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
       .cookies = {cookie},
       .upgrade = true,
       .verdict = Verdict::refuse},
      {.name = "socket by POST",
       .method = "POST",
       .path = "/engine",
       .origins = {"http://127.0.0.1:8080"},
       .cookies = {cookie},
       .upgrade = true,
       .verdict = Verdict::refuse},
      {.name = "below the socket",
       .path = "/engine/",
       .origins = {"http://127.0.0.1:8080"},
       .cookies = {cookie},
       .upgrade = true,
       .verdict = Verdict::refuse},
      {.name = "upgrade elsewhere",
       .path = "/index.html",
       .origins = {"http://127.0.0.1:8080"},
       .cookies = {cookie},
       .upgrade = true,
       .verdict = Verdict::refuse},
      {.name = "a path that only starts alike",
       .path = "/engineroom",
       .cookies = {cookie},
       .verdict = Verdict::serve},
      {.name = "body with cookie",
       .method = "POST",
       .cookies = {cookie},
       .body = true,
       .verdict = Verdict::refuseBody},
      {.name = "body without cookie", .method = "POST", .body = true, .verdict = Verdict::refuse},
      {.name = "body with token",
       .method = "POST",
       .query = "token=" + token,
       .hasQuery = true,
       .body = true,
       .verdict = Verdict::refuseBody},
  };
  for (const Case& c : cases) {
    // The views point into c's strings, which outlive the decideAccess call.
    const std::vector<std::string_view> hosts(c.hosts.begin(), c.hosts.end());
    const std::vector<std::string_view> origins(c.origins.begin(), c.origins.end());
    const std::vector<std::string_view> cookies(c.cookies.begin(), c.cookies.end());
    const RequestFacts facts{c.method, c.path,  c.query,   c.hasQuery, hosts,
                             origins,  cookies, c.upgrade, c.body};
    EXPECT_EQ(decideAccess(facts, server), c.verdict) << c.name;
  }
  // queryParameter finds the named key among others and percent-decodes its value, so "x%20y"
  // becomes "x y".
  EXPECT_EQ(queryParameter("a=1&token=x%20y&b", "token"), "x y");
  EXPECT_EQ(queryParameter("a=1", "token"), std::nullopt);
  const std::vector<std::string_view> headers{"a=1;  s = v ", "b=2"};
  // cookieValue trims the spaces around name and value, so " s = v " yields "v".
  EXPECT_EQ(cookieValue(headers, "s"), "v");
  EXPECT_EQ(cookieValue(headers, "c"), std::nullopt);
}

TEST(LoopbackSecurity, PortInUseIsAnError) {
  TestEngine engine;
  LoopbackServer first(engine.channel, 0);
  // Binding to a port the first server holds makes the constructor throw Error.
  EXPECT_THROW(LoopbackServer(engine.channel, first.port()), Error);
}

} // namespace
} // namespace lumbra::shell
