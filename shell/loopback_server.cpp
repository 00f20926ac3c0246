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
#include <optional>
#include <sys/random.h>
#include <vector>

namespace lumbra::shell {

struct LoopbackServer::Impl {
  EngineChannel& engine;
  SoupServer* server = nullptr;
  std::uint16_t port = 0;
  std::string token;
  std::string cookieName;
  std::string policy;
  std::vector<SoupWebsocketConnection*> sockets;
  explicit Impl(EngineChannel& e) : engine(e) {}
};

namespace {

constexpr std::string_view enginePath = "/engine";
// The largest message a page may send: a file of kMaxPageFileBytes in Base64, with room to spare.
constexpr guint64 kMaxPageMessageBytes = kMaxPageFileBytes / 3 * 4 + (1u << 20);

// The single value of a header that must appear exactly once; nothing otherwise.
std::optional<std::string> singleHeader(SoupMessageHeaders* headers, const char* name) {
  struct Found {
    const char* name;
    int count = 0;
    std::string value;
  } found{name, 0, {}};
  soup_message_headers_foreach(
      headers,
      [](const char* headerName, const char* value, gpointer data) {
        auto* f = static_cast<Found*>(data);
        if (g_ascii_strcasecmp(headerName, f->name) == 0) {
          ++f->count;
          f->value = value;
        }
      },
      &found);
  if (found.count != 1) return std::nullopt;
  return found.value;
}

std::optional<std::string> cookieValue(SoupMessageHeaders* headers, const std::string& name) {
  std::optional<std::string> result;
  const char* header = soup_message_headers_get_list(headers, "Cookie");
  if (!header) return std::nullopt;
  // "a=1; b=2": split by ";" and trim.
  std::string_view rest = header;
  while (!rest.empty()) {
    const auto end = rest.find(';');
    std::string_view part = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    const auto eq = part.find('=');
    if (eq == std::string_view::npos || part.substr(0, eq) != name) continue;
    if (result) return std::nullopt; // two session cookies: refuse rather than guess
    result = std::string(part.substr(eq + 1));
  }
  return result;
}

std::optional<std::string> queryToken(GUri* uri) {
  const char* query = g_uri_get_query(uri);
  if (!query) return std::nullopt;
  GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr);
  if (!params) return std::nullopt;
  std::optional<std::string> token;
  if (const char* value = static_cast<const char*>(g_hash_table_lookup(params, "token"))) token = value;
  g_hash_table_unref(params);
  return token;
}

void refuse(SoupServerMessage* msg) {
  // Names nothing: not which check failed, not the token, not the port's owner.
  static constexpr char body[] = "Forbidden\n";
  soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
  soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_STATIC, body,
                                   sizeof body - 1);
}

void commonHeaders(SoupServerMessage* msg, const LoopbackServer::Impl& impl) {
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_replace(headers, "Referrer-Policy", "no-referrer");
  soup_message_headers_replace(headers, "Cross-Origin-Resource-Policy", "same-origin");
  soup_message_headers_replace(headers, "X-Frame-Options", "DENY");
  soup_message_headers_replace(headers, "Content-Security-Policy", impl.policy.c_str());
}

// Runs once the headers are read, before any handler: every request passes here.
void checkAccess(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
  auto& impl = *static_cast<LoopbackServer::Impl*>(data);
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  commonHeaders(msg, impl);
  const std::optional<std::string> host = singleHeader(headers, "Host");
  if (!host || !hostAllowed(*host, impl.port)) return refuse(msg);

  const std::optional<std::string> token = queryToken(soup_server_message_get_uri(msg));
  const std::optional<std::string> cookie = cookieValue(headers, impl.cookieName);
  const bool tokenValid = token && constantTimeEqual(*token, impl.token);
  const bool cookieValid = cookie && constantTimeEqual(*cookie, impl.token);
  if (token && !tokenValid) return refuse(msg);
  if (!tokenValid && !cookieValid) return refuse(msg);

  if (std::string_view(path) == enginePath) {
    const std::optional<std::string> origin = singleHeader(headers, "Origin");
    if (!origin || !originAllowed(*origin, *host, impl.port)) return refuse(msg);
    return;
  }
  if (tokenValid) {
    // Trade the token for the cookie and drop it from the address bar.
    const std::string cookieHeader =
        impl.cookieName + "=" + impl.token + "; Path=/; HttpOnly; SameSite=Strict";
    SoupMessageHeaders* response = soup_server_message_get_response_headers(msg);
    soup_message_headers_append(response, "Set-Cookie", cookieHeader.c_str());
    soup_message_headers_replace(response, "Location", path);
    soup_server_message_set_status(msg, SOUP_STATUS_SEE_OTHER, nullptr);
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

void onSocket(SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* connection,
              gpointer data) {
  auto& impl = *static_cast<LoopbackServer::Impl*>(data);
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

bool constantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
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

LoopbackServer::LoopbackServer(EngineChannel& engine, std::uint16_t port)
    : impl_(std::make_unique<Impl>(engine)) {
  impl_->token = newToken();
  impl_->server = soup_server_new("server-header", nullptr, nullptr);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, port);
  g_object_unref(loopback);
  GError* error = nullptr;
  const gboolean listening =
      soup_server_listen(impl_->server, address, static_cast<SoupServerListenOptions>(0), &error);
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

  soup_server_add_early_handler(impl_->server, nullptr, checkAccess, impl_.get(), nullptr);
  soup_server_add_early_handler(impl_->server, enginePath.data(), checkAccess, impl_.get(), nullptr);
  soup_server_add_handler(impl_->server, nullptr, serveAsset, impl_.get(), nullptr);
  soup_server_add_websocket_handler(impl_->server, enginePath.data(), nullptr, nullptr, onSocket, impl_.get(),
                                    nullptr);
}

LoopbackServer::~LoopbackServer() {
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
