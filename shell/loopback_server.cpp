#include "shell/loopback_server.hpp"

#include "app/page_dialogs.hpp"
#include "model/diagnostics.hpp"
#include "model/error.hpp"
#include "shell/config.hpp"
#include "shell/embedded_assets.hpp"

#include <libsoup/soup.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sys/random.h>
#include <vector>

namespace lumbra::shell {

struct LoopbackServer::Impl {
  EngineChannel& engine;
  ServerLimits limits;
  SoupServer* server = nullptr;
  std::uint16_t port = 0;
  std::string token;
  std::string cookieName;
  std::string policy;
  std::vector<SoupWebsocketConnection*> sockets;
  // The time limit of each request still being read, by message.
  std::map<SoupServerMessage*, GSource*> deadlines;
  Impl(EngineChannel& e, ServerLimits l) : engine(e), limits(l) {}
};

namespace {

using Impl = LoopbackServer::Impl;
// The largest message a page may send: a file of kMaxPageFileBytes in Base64, with room to spare.
constexpr guint64 kMaxPageMessageBytes = kMaxPageFileBytes / 3 * 4 + (1u << 20);

// Every value of the headers the access decision reads, in the order they came.
struct HeaderValues {
  std::vector<std::string> hosts, origins, cookies;
  bool upgrade = false;
};

bool hasToken(std::string_view list, std::string_view token) {
  // "keep-alive, Upgrade": comma-separated, case-insensitive.
  while (!list.empty()) {
    const auto end = list.find(',');
    std::string_view part = list.substr(0, end);
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    if (part.size() == token.size() && g_ascii_strncasecmp(part.data(), token.data(), token.size()) == 0)
      return true;
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return false;
}

HeaderValues readHeaders(SoupMessageHeaders* headers) {
  HeaderValues out;
  soup_message_headers_foreach(
      headers,
      [](const char* name, const char* value, gpointer data) {
        auto& values = *static_cast<HeaderValues*>(data);
        if (g_ascii_strcasecmp(name, "Host") == 0)
          values.hosts.emplace_back(value);
        else if (g_ascii_strcasecmp(name, "Origin") == 0)
          values.origins.emplace_back(value);
        else if (g_ascii_strcasecmp(name, "Cookie") == 0)
          values.cookies.emplace_back(value);
        else if (g_ascii_strcasecmp(name, "Upgrade") == 0)
          values.upgrade = true;
        else if (g_ascii_strcasecmp(name, "Connection") == 0 && hasToken(value, "upgrade"))
          values.upgrade = true;
      },
      &out);
  return out;
}

bool requestHasBody(SoupMessageHeaders* headers) {
  if (soup_message_headers_get_one(headers, "Transfer-Encoding")) return true;
  const SoupEncoding encoding = soup_message_headers_get_encoding(headers);
  if (encoding == SOUP_ENCODING_CHUNKED) return true;
  return encoding == SOUP_ENCODING_CONTENT_LENGTH && soup_message_headers_get_content_length(headers) > 0;
}

void commonHeaders(SoupServerMessage* msg, const Impl& impl) {
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_replace(headers, "Referrer-Policy", "no-referrer");
  soup_message_headers_replace(headers, "Cross-Origin-Resource-Policy", "same-origin");
  soup_message_headers_replace(headers, "X-Frame-Options", "DENY");
  soup_message_headers_replace(headers, "Content-Security-Policy", impl.policy.c_str());
  // One request per connection: libsoup leaves a keep-alive connection that the client closed in
  // CLOSE-WAIT for ever, so none is kept alive.
  soup_message_headers_replace(headers, "Connection", "close");
}

void refuse(SoupServerMessage* msg) {
  // Names nothing: not which check failed, not the token, not the port's owner.
  static constexpr char body[] = "Forbidden\n";
  soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
  soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_STATIC, body,
                                   sizeof body - 1);
}

// Takes the connection away from libsoup, which would otherwise read the whole body before
// answering, writes a short answer and closes it. The client's body is never read.
void answerAndClose(SoupServerMessage* msg, std::string_view answer) {
  GIOStream* stream = soup_server_message_steal_connection(msg);
  if (!stream) return;
  if (!answer.empty()) {
    GOutputStream* out = g_io_stream_get_output_stream(stream);
    (void)g_output_stream_write_all(out, answer.data(), answer.size(), nullptr, nullptr, nullptr);
    (void)g_output_stream_flush(out, nullptr, nullptr);
  }
  // Half-close first, so that the answer is delivered rather than reset by the unread body.
  if (G_IS_SOCKET_CONNECTION(stream))
    (void)g_socket_shutdown(g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream)), FALSE, TRUE,
                            nullptr);
  (void)g_io_stream_close(stream, nullptr, nullptr);
  g_object_unref(stream);
}

std::string shortAnswer(int status, std::string_view reason, std::string_view body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + std::string(body);
}

void forgetMessage(gpointer data, GObject* gone);

// Stops the time limit of `msg` and our watch on it. `finalizing`: called while the message goes.
void cancelDeadline(Impl& impl, SoupServerMessage* msg, bool finalizing = false) {
  const auto found = impl.deadlines.find(msg);
  if (found == impl.deadlines.end()) return;
  g_source_destroy(found->second);
  g_source_unref(found->second);
  impl.deadlines.erase(found);
  if (finalizing) return;
  g_signal_handlers_disconnect_by_data(msg, &impl);
  g_object_weak_unref(G_OBJECT(msg), forgetMessage, &impl);
}

void forgetMessage(gpointer data, GObject* gone) {
  cancelDeadline(*static_cast<Impl*>(data), reinterpret_cast<SoupServerMessage*>(gone), true);
}

void requestRead(SoupServerMessage* msg, gpointer data) { cancelDeadline(*static_cast<Impl*>(data), msg); }

struct DeadlineData {
  Impl* impl;
  SoupServerMessage* msg;
};

gboolean deadlinePassed(gpointer data) {
  const auto [impl, msg] = *static_cast<DeadlineData*>(data);
  // The context holds the running source; dropping our watch first keeps the callbacks quiet.
  g_source_ref(g_main_current_source());
  cancelDeadline(*impl, msg);
  answerAndClose(msg, {});
  g_source_unref(g_main_current_source());
  return G_SOURCE_REMOVE;
}

// A new request begins on a connection (at accept, or after the previous answer): it has the
// time limit to arrive in full.
void onRequestStarted(SoupServer*, SoupServerMessage* msg, gpointer data) {
  auto& impl = *static_cast<Impl*>(data);
  // Answers go out at once: libsoup writes a head and its body separately, and Nagle's algorithm
  // would hold the body back for the client's delayed acknowledgement (tens of milliseconds).
  if (GSocket* socket = soup_server_message_get_socket(msg))
    (void)g_socket_set_option(socket, IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
  GSource* source = g_timeout_source_new(static_cast<guint>(impl.limits.requestTimeLimit.count()));
  g_source_set_callback(source, deadlinePassed, new DeadlineData{&impl, msg},
                        [](gpointer d) { delete static_cast<DeadlineData*>(d); });
  g_source_attach(source, g_main_context_get_thread_default());
  impl.deadlines[msg] = source;
  g_signal_connect(msg, "got-body", G_CALLBACK(requestRead), &impl);
  g_signal_connect(msg, "finished", G_CALLBACK(requestRead), &impl);
  g_signal_connect(msg, "disconnected", G_CALLBACK(requestRead), &impl);
  g_object_weak_ref(G_OBJECT(msg), forgetMessage, &impl);
}

// Runs once the headers are read, before any handler and before any body: every request passes here.
void checkAccess(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
  auto& impl = *static_cast<Impl*>(data);
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  commonHeaders(msg, impl);
  const HeaderValues values = readHeaders(headers);
  const std::vector<std::string_view> hosts(values.hosts.begin(), values.hosts.end());
  const std::vector<std::string_view> origins(values.origins.begin(), values.origins.end());
  const std::vector<std::string_view> cookies(values.cookies.begin(), values.cookies.end());
  const char* query = g_uri_get_query(soup_server_message_get_uri(msg));
  const RequestFacts facts{
      .method = soup_server_message_get_method(msg),
      .path = path ? path : "",
      .query = query ? query : "",
      .hasQuery = query != nullptr,
      .hosts = hosts,
      .origins = origins,
      .cookies = cookies,
      .wantsUpgrade = values.upgrade,
      .hasBody = requestHasBody(headers),
  };
  const Verdict verdict = decideAccess(facts, {impl.port, impl.token, impl.cookieName});
  switch (verdict) {
  case Verdict::refuse:
    if (facts.hasBody) return answerAndClose(msg, shortAnswer(403, "Forbidden", "Forbidden\n"));
    return refuse(msg);
  case Verdict::refuseBody:
    return answerAndClose(msg, shortAnswer(413, "Payload Too Large", "No request here takes a body.\n"));
  case Verdict::redirectHome: {
    // Trade the token for the cookie and drop it from the address bar. The target is always our
    // own root: never built from the request's path, which may read "//elsewhere.example/".
    const std::string cookieHeader =
        impl.cookieName + "=" + impl.token + "; Path=/; HttpOnly; SameSite=Strict";
    SoupMessageHeaders* response = soup_server_message_get_response_headers(msg);
    soup_message_headers_append(response, "Set-Cookie", cookieHeader.c_str());
    soup_message_headers_replace(response, "Location", "/");
    soup_server_message_set_status(msg, SOUP_STATUS_SEE_OTHER, nullptr);
    return;
  }
  case Verdict::upgrade:
    // The upgraded connection is the engine's: it keeps itself open.
    soup_message_headers_remove(soup_server_message_get_response_headers(msg), "Connection");
    return;
  case Verdict::serve: return;
  }
}

void serveAsset(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer) {
  if (soup_server_message_get_status(msg) != 0) return;
  const char* method = soup_server_message_get_method(msg);
  if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
    soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow", "GET, HEAD");
    return;
  }
  const EmbeddedAsset* asset = findAsset(path);
  if (!asset) {
    static constexpr char body[] = "Not found\n";
    soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
    soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_STATIC, body,
                                     sizeof body - 1);
    return;
  }
  try {
    std::string bytes = decompressAsset(*asset);
    const std::string type(mimeTypeFor(asset->path));
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    soup_server_message_set_response(msg, type.c_str(), SOUP_MEMORY_COPY, bytes.data(), bytes.size());
  } catch (const Error& error) {
    writeDiagnostic(std::string("[launcher] ") + error.what());
    soup_server_message_set_status(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR, nullptr);
  }
}

void onSocket(SoupServer*, SoupServerMessage*, const char* path, SoupWebsocketConnection* connection,
              gpointer data) {
  auto& impl = *static_cast<LoopbackServer::Impl*>(data);
  if (!path || path != engineSocketPath) { // the access check already refused these
    soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, nullptr);
    return;
  }
  g_object_ref(connection);
  impl.sockets.push_back(connection);
  // A file the page opens arrives as one message with its bytes in Base64 (files up to 96 MB).
  soup_websocket_connection_set_max_incoming_payload_size(connection, kMaxPageMessageBytes);
  const EngineChannel::ClientId client = impl.engine.connect([connection](const std::string& text) {
    if (soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN)
      soup_websocket_connection_send_text(connection, text.c_str());
  });
  g_object_set_data(G_OBJECT(connection), "lumbra-client", GSIZE_TO_POINTER(client));
  g_signal_connect(connection, "message",
                   G_CALLBACK(+[](SoupWebsocketConnection* c, gint type, GBytes* message, gpointer d) {
                     auto& server = *static_cast<LoopbackServer::Impl*>(d);
                     if (type != SOUP_WEBSOCKET_DATA_TEXT) {
                       soup_websocket_connection_close(c, SOUP_WEBSOCKET_CLOSE_UNSUPPORTED_DATA, nullptr);
                       return;
                     }
                     gsize size = 0;
                     const auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
                     const auto id = static_cast<EngineChannel::ClientId>(
                         GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(c), "lumbra-client")));
                     server.engine.receive(id, std::string_view(bytes, size));
                   }),
                   &impl);
  g_signal_connect(connection, "closed", G_CALLBACK(+[](SoupWebsocketConnection* c, gpointer d) {
                     auto& server = *static_cast<LoopbackServer::Impl*>(d);
                     server.engine.disconnect(static_cast<EngineChannel::ClientId>(
                         GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(c), "lumbra-client"))));
                     std::erase(server.sockets, c);
                     g_object_unref(c);
                   }),
                   &impl);
}

} // namespace

std::string newToken() {
  unsigned char bytes[32];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(std::string("Could not create the session token: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : bytes) {
    token.push_back(hex[byte >> 4]);
    token.push_back(hex[byte & 15]);
  }
  return token;
}

LoopbackServer::LoopbackServer(EngineChannel& engine, std::uint16_t port, ServerLimits limits)
    : impl_(std::make_unique<Impl>(engine, limits)) {
  impl_->token = newToken();
  impl_->server = soup_server_new("server-header", nullptr, nullptr);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, port);
  g_object_unref(loopback);
  GError* error = nullptr;
  // Our own listening socket: libsoup's default backlog of 10 makes a burst of connections (a
  // page load, or clients that only connect) wait a second each for the kernel to retry.
  GSocket* listener = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error);
  if (listener) g_socket_set_listen_backlog(listener, 256);
  const gboolean listening =
      listener && g_socket_bind(listener, address, TRUE, &error) && g_socket_listen(listener, &error) &&
      soup_server_listen_socket(impl_->server, listener, static_cast<SoupServerListenOptions>(0), &error);
  if (listener) g_object_unref(listener);
  g_object_unref(address);
  if (!listening) {
    const std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    g_object_unref(impl_->server);
    throw Error("Could not listen on 127.0.0.1:" + std::to_string(port) + ": " + message);
  }
  GSList* listeners = soup_server_get_listeners(impl_->server);
  if (listeners) {
    GSocketAddress* local = g_socket_get_local_address(G_SOCKET(listeners->data), nullptr);
    if (local) {
      impl_->port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
      g_object_unref(local);
    }
  }
  g_slist_free(listeners);
  impl_->cookieName = "lumbra_session_" + std::to_string(impl_->port);
  const std::string portText = std::to_string(impl_->port);
  impl_->policy = contentSecurityPolicy({{"ws://127.0.0.1:" + portText, "ws://localhost:" + portText}});

  g_signal_connect(impl_->server, "request-started", G_CALLBACK(onRequestStarted), impl_.get());
  // libsoup keeps one handler entry per path and runs the early handler of the most specific
  // entry: the socket's entry answers for /engine and everything below it, so it needs the same
  // check as the default entry, which answers for the rest.
  soup_server_add_early_handler(impl_->server, nullptr, checkAccess, impl_.get(), nullptr);
  soup_server_add_early_handler(impl_->server, std::string(engineSocketPath).c_str(), checkAccess,
                                impl_.get(), nullptr);
  soup_server_add_handler(impl_->server, nullptr, serveAsset, impl_.get(), nullptr);
  // The page and the engine share the machine: compressing each message (the socket's default
  // when the browser offers it) only costs time, some 10 ms for a patch of tile pictures.
  soup_server_remove_websocket_extension(impl_->server, SOUP_TYPE_WEBSOCKET_EXTENSION_DEFLATE);
  soup_server_add_websocket_handler(impl_->server, std::string(engineSocketPath).c_str(), nullptr, nullptr,
                                    onSocket, impl_.get(), nullptr);
}

LoopbackServer::~LoopbackServer() {
  g_signal_handlers_disconnect_by_data(impl_->server, impl_.get());
  while (!impl_->deadlines.empty()) cancelDeadline(*impl_, impl_->deadlines.begin()->first);
  for (SoupWebsocketConnection* socket : impl_->sockets) {
    g_signal_handlers_disconnect_by_data(socket, impl_.get());
    impl_->engine.disconnect(static_cast<EngineChannel::ClientId>(
        GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(socket), "lumbra-client"))));
    if (soup_websocket_connection_get_state(socket) == SOUP_WEBSOCKET_STATE_OPEN)
      soup_websocket_connection_close(socket, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
    g_object_unref(socket);
  }
  soup_server_disconnect(impl_->server);
  g_object_unref(impl_->server);
}

std::uint16_t LoopbackServer::port() const { return impl_->port; }
const std::string& LoopbackServer::token() const { return impl_->token; }
std::string LoopbackServer::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}
std::string LoopbackServer::cookieName() const { return impl_->cookieName; }

} // namespace lumbra::shell
