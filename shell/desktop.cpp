// The desktop shell: GTK 3 window with a WebKitGTK web view on the embedded page.
#include "shell/shell.hpp"

#include "model/diagnostics.hpp"
#include "model/error.hpp"
#include "shell/config.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/engine_channel.hpp"
#include "shell/glib_host.hpp"
#include "shell/gtk_dialogs.hpp"
#include "shell/menu.hpp"
#include "shell/native_files.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumbra::shell {

namespace {

// The custom scheme the page is served from. pageOrigin is its root, and file requests go to
// pageOrigin followed by nativeFilePath.
constexpr char appScheme[] = "lumbra";
constexpr char pageOrigin[] = "lumbra://app/";
// The names of the two script-message handlers: the native one answers through replies, and the
// engine one takes one-way messages.
constexpr char nativeHandler[] = "lumbraNative";
constexpr char engineHandler[] = "lumbraEngine";
constexpr char nativeFilePath[] = ".native/file"; // below pageOrigin

void serveFileRequest(WebKitURISchemeRequest* request);

// The desktop's host: GTK's clipboard is the system clipboard, so copy, cut and paste reach other
// windows and other programs without passing through the page.
class DesktopHost : public GlibHost {
public:
  // Sets the text, then asks the clipboard to store it; always reports success.
  bool writeClipboardText(const std::string& text) override {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    gtk_clipboard_store(clipboard); // stays readable after the window closes, where a manager runs
    return true;
  }
  bool readClipboardText(std::function<void(std::optional<std::string>)> done) override {
    // The owner answers later on the main loop; the request outlives no host.
    struct Request {
      // A weak copy of the host's liveness flag. Once the host is destroyed, the flag is gone and
      // the late answer is dropped.
      std::weak_ptr<bool> alive;
      std::function<void(std::optional<std::string>)> done;
    };
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        +[](GtkClipboard*, const gchar* text, gpointer data) {
          // The callback takes ownership of the Request allocated below, so it is freed whether or
          // not the host still exists.
          std::unique_ptr<Request> request(static_cast<Request*>(data));
          if (!request->alive.lock()) return;
          // A null text, meaning no text could be read, reaches `done` as nothing.
          request->done(text ? std::optional<std::string>(text) : std::nullopt);
        },
        new Request{alive_, std::move(done)});
    return true;
  }

private:
  // A flag whose lifetime marks the host's; only weak copies of it leave the host.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Everything one window needs, owned together; callbacks receive a pointer to it. Members are
// built in declaration order, so `dialogs` and `editor` come after `host`, and `engine` comes
// after `editor`, which each refers to.
struct Desktop {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  DesktopHost host;
  // The parent window is fetched when a dialog opens, because `window` is still null when this
  // member is built.
  DesktopDialogs dialogs{host, [this] { return GTK_WINDOW(window); }};
  LiveEditor editor{host};
  bool askingToLeave = false;
  EngineChannel engine{editor};
  EngineChannel::ClientId client = 0;
  // The policy sent with every page file, computed once with no extra connect origins.
  std::string policy = contentSecurityPolicy();
};

// Takes ownership of a GLib string: copies it, frees it, and turns null into an empty string.
std::string ownedString(gchar* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// --- the page's files under lumbra://app/ -------------------------------------------------------

void servePageFile(WebKitURISchemeRequest* request, gpointer data) {
  // `data` is the Desktop registered together with the scheme.
  const auto& desktop = *static_cast<Desktop*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const EmbeddedAsset* asset = nullptr;
  if (uri.starts_with(pageOrigin)) {
    // The asset path is the URI after the origin, with any query or fragment cut off: pageOrigin +
    // "index.html?x" gives "index.html".
    std::string path = uri.substr(std::strlen(pageOrigin));
    path = path.substr(0, path.find_first_of("?#"));
    // The native file path goes to its own handler, which finishes the request itself.
    if (path == nativeFilePath) return serveFileRequest(request);
    asset = findAsset(path);
  }
  // A URI outside the origin, or one that names no embedded asset, ends with a not-found error.
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  try {
    // The decompressed body lives on the heap and is deleted by the GBytes free function when the
    // bytes are released, so it outlives this call.
    auto* bytes = new std::string(decompressAsset(*asset));
    GBytes* body = g_bytes_new_with_free_func(
        bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    const std::string type(mimeTypeFor(asset->path));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // The page's headers carry its type, the content security policy and nosniff, so the declared
    // type is the one used.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", desktop.policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // This function's own references are dropped after the request has been finished.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
  } catch (const Error& failure) {
    // An Error raised while building the response finishes the request with a failure instead of a
    // body.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, failure.what());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
}

// --- native operations ----------------------------------------------------------------------------

// One pending answer to the page: the reply object and the script context its values live in.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  // Takes its own references to the reply and the context, released in the destructor, so the
  // answer can come after the handler has returned.
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  // Not copyable, because a copy would release the same references twice.
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  // Consumes the reference passed in, so callers hand over freshly created values.
  void value(JSCValue* v) {
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  }
  void null() { value(jsc_value_new_null(context)); }
  void error(const std::string& message) {
    webkit_script_message_reply_return_error_message(reply, message.c_str());
  }
};

// Nothing when the property is missing or not a string; the property's reference is released
// either way.
std::optional<std::string> stringProperty(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (value && jsc_value_is_string(value)) out = ownedString(jsc_value_to_string(value));
  if (value) g_object_unref(value);
  return out;
}

bool boolProperty(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  // A missing property reads as false; otherwise JavaScript truthiness applies.
  const bool out = value && jsc_value_to_boolean(value);
  if (value) g_object_unref(value);
  return out;
}

// --- file requests: lumbra://app/.native/file ------------------------------------------------------
//
// Writes and reads carry raw bytes, which the script-message channel cannot (it turns byte arrays
// into plain objects). The bridge sends each as one POST to the app's own scheme: the operation and
// the percent-encoded path in headers, the whole new content as the body.

struct FileJob {
  // One file request, carried from the scheme handler to a worker thread and back.
  enum class Kind { read, write } kind;
  std::string path;
  std::vector<std::uint8_t> bytes; // to write, or read
  // Non-empty means the job failed; the main-thread callback then answers 500 with this text.
  std::string error;
  // The reference taken when the job was accepted, dropped by the destructor.
  WebKitURISchemeRequest* request = nullptr;
  ~FileJob() {
    if (request) g_object_unref(request);
  }
};

// The body string moves to the heap and is freed together with the GBytes. no-store keeps file
// contents out of any cache.
void finishFileRequest(WebKitURISchemeRequest* request, int status, const char* type, std::string body) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Error answers are plain UTF-8 text with the given status code.
void refuseFileRequest(WebKitURISchemeRequest* request, int status, const std::string& message) {
  finishFileRequest(request, status, "text/plain; charset=utf-8", message);
}

// Reads and writes run on GIO's worker threads; the answer goes back on the main thread.
void runFileJob(std::unique_ptr<FileJob> job) {
  // The completion callback answers from the job data: 500 with the error text when the job
  // failed, otherwise 200 with the bytes, which are empty after a write.
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        auto* done = static_cast<FileJob*>(g_task_get_task_data(G_TASK(result)));
        if (!done->error.empty())
          refuseFileRequest(done->request, 500, done->error);
        else
          finishFileRequest(done->request, 200, "application/octet-stream",
                            std::string(done->bytes.begin(), done->bytes.end()));
      },
      nullptr);
  // From here the task owns the job. Its destroy function deletes the job, which also releases the
  // request reference.
  g_task_set_task_data(task, job.release(), [](gpointer p) { delete static_cast<FileJob*>(p); });
  // The worker catches every std::exception, so failures travel back as text instead of escaping
  // the thread.
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
    auto* work = static_cast<FileJob*>(data);
    try {
      if (work->kind == FileJob::Kind::read) {
        work->bytes = readWholeFile(work->path);
      } else {
        writeFileAtomic(work->path, work->bytes);
        // The written bytes are cleared so a successful write answers with an empty body.
        work->bytes.clear();
      }
    } catch (const std::exception& failure) {
      work->error = failure.what();
    }
    g_task_return_boolean(t, TRUE);
  });
  // The running task holds its own reference until its callback has run, so this one can be
  // dropped now.
  g_object_unref(task);
}

// Reads the body in 64 KiB chunks until the end of the stream. No body stream gives an empty
// vector, and a read error throws Error with GLib's message.
std::vector<std::uint8_t> readBody(WebKitURISchemeRequest* request) {
  std::vector<std::uint8_t> body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  std::uint8_t buffer[65536];
  for (;;) {
    GError* error = nullptr;
    const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, &error);
    if (n < 0) {
      const std::string message = error ? error->message : "unknown error";
      g_clear_error(&error);
      g_object_unref(stream);
      throw Error("Could not read the request body: " + message);
    }
    if (n == 0) break;
    body.insert(body.end(), buffer, buffer + n);
  }
  g_object_unref(stream);
  return body;
}

void serveFileRequest(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  // Only POST requests that carry headers are served; anything else gets 405.
  if (!method || std::strcmp(method, "POST") != 0 || !headers)
    return refuseFileRequest(request, 405, "File requests are POST requests.");
  // Only the page itself: a request from anywhere else carries another Origin.
  if (const char* origin = soup_message_headers_get_one(headers, "Origin");
      origin && std::string_view(origin) != "lumbra://app")
    return refuseFileRequest(request, 403, "Forbidden");
  // The operation and the percent-encoded path come in custom headers; if either is missing the
  // answer is 400.
  const char* op = soup_message_headers_get_one(headers, "Lumbra-Op");
  const char* encodedPath = soup_message_headers_get_one(headers, "Lumbra-Path");
  if (!op || !encodedPath)
    return refuseFileRequest(request, 400, "The file request has no operation or no path.");
  auto job = std::make_unique<FileJob>();
  try {
    // Decoding errors, an empty path and unknown operations are all answered with 400 by the catch
    // below.
    job->path = percentDecode(encodedPath);
    if (job->path.empty()) throw Error("The file request has no path.");
    const std::string_view operation = op;
    // Both write operations take the raw body as the new content; reads carry no body.
    if (operation == "write_text_file" || operation == "write_file") {
      job->kind = FileJob::Kind::write;
      job->bytes = readBody(request);
    } else if (operation == "read_file") {
      job->kind = FileJob::Kind::read;
    } else {
      throw Error("Unknown file operation \"" + std::string(operation) + "\".");
    }
  } catch (const Error& failure) {
    return refuseFileRequest(request, 400, failure.what());
  }
  // The reference is taken only once the job has been accepted, because the request is answered
  // later from the completion callback.
  job->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  runFileJob(std::move(job));
}

std::vector<ChooserFilter> filtersOf(JSCValue* message) {
  std::vector<ChooserFilter> out;
  JSCValue* filters = jsc_value_object_get_property(message, "filters");
  // `filters` is optional; a missing value or one that is not an array gives no filters.
  if (!filters || !jsc_value_is_array(filters)) {
    if (filters) g_object_unref(filters);
    return out;
  }
  JSCValue* lengthValue = jsc_value_object_get_property(filters, "length");
  const int count = jsc_value_to_int32(lengthValue);
  g_object_unref(lengthValue);
  for (int i = 0; i < count; ++i) {
    JSCValue* entry = jsc_value_object_get_property_at_index(filters, static_cast<guint>(i));
    // A filter without a string name is called "File".
    ChooserFilter filter{stringProperty(entry, "name").value_or("File"), {}};
    JSCValue* extensions = jsc_value_object_get_property(entry, "extensions");
    if (extensions && jsc_value_is_array(extensions)) {
      JSCValue* n = jsc_value_object_get_property(extensions, "length");
      const int extensionCount = jsc_value_to_int32(n);
      g_object_unref(n);
      for (int e = 0; e < extensionCount; ++e) {
        JSCValue* item = jsc_value_object_get_property_at_index(extensions, static_cast<guint>(e));
        // Each extension goes through JavaScript string conversion, so a non-string entry becomes
        // its string form.
        filter.extensions.push_back(ownedString(jsc_value_to_string(item)));
        g_object_unref(item);
      }
    }
    if (extensions) g_object_unref(extensions);
    g_object_unref(entry);
    out.push_back(std::move(filter));
  }
  g_object_unref(filters);
  return out;
}

void showFileDialog(Desktop& desktop, JSCValue* message, bool save, std::unique_ptr<PendingReply> reply) {
  ChooserRequest request;
  request.save = save;
  // `multiple` applies only to open dialogs and `defaultPath` only to save dialogs.
  request.multiple = !save && boolProperty(message, "multiple");
  if (save) request.defaultPath = stringProperty(message, "defaultPath");
  request.filters = filtersOf(message);
  // The reply becomes shared so the chooser's callback can keep it after this call returns.
  std::shared_ptr<PendingReply> answer(std::move(reply));
  const bool multiple = request.multiple;
  showChooser(GTK_WINDOW(desktop.window), request, [answer, multiple](std::vector<std::string> paths) {
    // Cancelling gives null, a single-choice dialog gives one string, and a multiple-choice dialog
    // gives an array of strings.
    if (paths.empty()) return answer->null();
    if (!multiple) return answer->value(jsc_value_new_string(answer->context, paths.front().c_str()));
    std::vector<const gchar*> list;
    for (const auto& path : paths) list.push_back(path.c_str());
    // The list ends with a null entry, as the strv conversion expects.
    list.push_back(nullptr);
    answer->value(jsc_value_new_array_from_strv(answer->context, list.data()));
  });
}

void showMessageBox(GtkWidget* parent, const std::string& text) {
  // A non-modal info box that destroys itself on any response. The text goes through "%s", so
  // percent signs in it are shown as written.
  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(parent), GTK_DIALOG_DESTROY_WITH_PARENT,
                                          GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), appConfig().productName.c_str());
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(box);
}

gboolean onNativeMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* rawReply,
                         gpointer data) {
  auto& desktop = *static_cast<Desktop*>(data);
  // The reply is wrapped at once so it is released on every path out of the handler.
  auto reply = std::make_unique<PendingReply>(rawReply, jsc_value_get_context(message));
  if (!jsc_value_is_object(message)) {
    reply->error("The request is not an object.");
    return TRUE;
  }
  // A missing or non-string op reads as empty and is answered as an unknown operation.
  const std::string op = stringProperty(message, "op").value_or("");
  try {
    if (op == "save_dialog" || op == "open_dialog") {
      showFileDialog(desktop, message, op == "save_dialog", std::move(reply));
    } else if (op == "message") {
      // Shown without waiting: the page continues at once.
      showMessageBox(desktop.window, stringProperty(message, "text").value_or(""));
      reply->null();
    } else {
      reply->error("Unknown native operation \"" + op + "\".");
    }
  } catch (const Error& failure) {
    // After showFileDialog has taken the reply, `reply` is empty, so only errors raised before
    // that point are answered here.
    if (reply) reply->error(failure.what());
  }
  return TRUE;
}

// confirm() is the web view's own synchronous call; the answer comes from a native modal dialog.
gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto& desktop = *static_cast<Desktop*>(data);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  const std::string text = webkit_script_dialog_get_message(dialog);
  // Alerts use the same non-modal box and count as handled at once.
  if (type == WEBKIT_SCRIPT_DIALOG_ALERT) {
    showMessageBox(desktop.window, text);
    return TRUE;
  }
  if (type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE; // prompt and leave-page: the web view's own
  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(desktop.window), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                          GTK_BUTTONS_OK_CANCEL, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), appConfig().productName.c_str());
  // OK is the default response, so Enter confirms.
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  // The dialog is kept alive with a reference until the user answers; the response handler records
  // the choice, closes the dialog and drops that reference.
  webkit_script_dialog_ref(dialog);
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer d) {
                     auto* pending = static_cast<WebKitScriptDialog*>(d);
                     webkit_script_dialog_confirm_set_confirmed(pending, response == GTK_RESPONSE_OK);
                     webkit_script_dialog_close(pending);
                     webkit_script_dialog_unref(pending);
                     gtk_widget_destroy(GTK_WIDGET(self));
                   }),
                   dialog);
  gtk_widget_show(box);
  return TRUE;
}

// --- the engine door ----------------------------------------------------------------------------

void onEngineMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& desktop = *static_cast<Desktop*>(data);
  JSCValue* message = webkit_javascript_result_get_js_value(result);
  // Only string messages are forwarded; anything else is dropped without an answer.
  if (!message || !jsc_value_is_string(message)) return;
  const std::string text = ownedString(jsc_value_to_string(message));
  // The text reaches the engine as coming from this window's client id.
  desktop.engine.receive(desktop.client, text);
}

void deliverToPage(Desktop& desktop, const std::string& text) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  // The text is passed as the function's `text` argument rather than spliced into the script
  // source, so its content needs no quoting.
  g_variant_dict_insert(&arguments, "text", "s", text.c_str());
  // No completion callback is given; if the page defines no receiver, the call does nothing.
  webkit_web_view_call_async_javascript_function(
      desktop.view, "if (window.__lumbraEngineReceive) window.__lumbraEngineReceive(text);", -1,
      g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
}

// --- navigation -----------------------------------------------------------------------------------

bool isWebAddress(const std::string& uri) {
  return uri.starts_with("https://") || uri.starts_with("http://");
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data) {
  auto& desktop = *static_cast<Desktop*>(data);
  // Other decision types keep WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Only navigations within the app origin go ahead; a new-window request is refused even when it
  // targets that origin.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.starts_with(pageOrigin)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // The view never leaves the page; a clicked web link opens in the system browser instead.
  if (isWebAddress(uri) &&
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
    GError* error = nullptr;
    // A failure to open the browser is only logged.
    if (!gtk_show_uri_on_window(GTK_WINDOW(desktop.window), uri.c_str(), GDK_CURRENT_TIME, &error)) {
      writeDiagnostic(std::string("[launcher] could not open the browser: ") + (error ? error->message : ""));
      g_clear_error(&error);
    }
  }
  // Every other navigation is refused, including web addresses that were not reached by a click.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// --- window and menu --------------------------------------------------------------------------------

void onMenuItem(GtkMenuItem* item, gpointer data) {
  auto& desktop = *static_cast<Desktop*>(data);
  // The command id is attached to the item when the menu is built; an item without one is looked
  // up as an empty id.
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "lumbra-menu-id"));
  switch (menuCommand(id ? id : "")) {
  case MenuCommand::about: {
    const AppConfig& config = appConfig();
    gtk_show_about_dialog(GTK_WINDOW(desktop.window), "program-name", config.productName.c_str(), "version",
                          config.version.c_str(), "title", ("About " + config.productName).c_str(), nullptr);
    break;
  }
  case MenuCommand::checkForUpdates:
    // Checking for updates only shows a fixed message here.
    showMessageBox(desktop.window, std::string(updatesUnavailableText));
    break;
  case MenuCommand::quit: gtk_window_close(GTK_WINDOW(desktop.window)); break; // asks first, as closing does
  case MenuCommand::none: break;
  }
}

GtkWidget* buildMenuBar(Desktop& desktop, GtkAccelGroup* accelerators) {
  GtkWidget* bar = gtk_menu_bar_new();
  GtkWidget* top = gtk_menu_item_new_with_label(appConfig().productName.c_str());
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_set_accel_group(GTK_MENU(menu), accelerators);
  for (const MenuEntry& entry : applicationMenu()) {
    // An entry with an empty id becomes a separator.
    if (entry.id.empty()) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
      continue;
    }
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(entry.label.c_str());
    // The copy of the id belongs to the item and is freed with it.
    g_object_set_data_full(G_OBJECT(item), "lumbra-menu-id", g_strdup(entry.id.c_str()), g_free);
    if (!entry.accelerator.empty()) {
      guint key = 0;
      GdkModifierType mods{};
      // Accelerator strings use GTK's syntax; one that fails to parse leaves the key at 0.
      gtk_accelerator_parse(entry.accelerator.c_str(), &key, &mods);
      gtk_widget_add_accelerator(item, "activate", accelerators, key, mods, GTK_ACCEL_VISIBLE);
    }
    g_signal_connect(item, "activate", G_CALLBACK(onMenuItem), &desktop);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  return bar;
}

// Closing the window asks first while work is unsaved, recovery reports a problem or recovery
// writes are still running.
gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
  auto& desktop = *static_cast<Desktop*>(data);
  // Returning FALSE lets GTK close the window, which emits destroy and ends the main loop.
  if (!desktop.editor.leaveNeedsConfirmation()) return FALSE;
  // A second close while the question is open is swallowed, so only one dialog is shown.
  if (desktop.askingToLeave) return TRUE;
  desktop.askingToLeave = true;
  askConfirmation(GTK_WINDOW(desktop.window),
                  "Close " + appConfig().productName + "? Some of your work is not saved to a file yet.",
                  [&desktop](bool leave) {
                    desktop.askingToLeave = false;
                    // Destroying the window directly does not raise delete-event again, so the
                    // question is not repeated.
                    if (leave) gtk_widget_destroy(desktop.window);
                  });
  return TRUE;
}

gboolean quitOnSignal(gpointer) {
  gtk_main_quit();
  return G_SOURCE_CONTINUE; // removed by the caller after the loop
}

} // namespace

int runDesktop(int argc, char** argv, const DesktopOptions& options) {
  try {
    const AppConfig& config = appConfig();
    const WindowEntry& entry = mainWindow(config);
    const std::optional<std::uint16_t> debugPort =
        parseRemoteDebugPort(environmentValue("LUMBRA_CORE_REMOTE_DEBUG_PORT"));
    if (debugPort) {
      // WebKitGTK takes no browser arguments; its inspector server is the counterpart of a
      // remote-debugging port. It must be set before the web process starts.
      const std::string address = "127.0.0.1:" + std::to_string(*debugPort);
      // TRUE overwrites any value already set. The inspector listens only on the loopback address.
      g_setenv("WEBKIT_INSPECTOR_HTTP_SERVER", address.c_str(), TRUE);
      writeDiagnostic("[launcher] web inspector on http://" + address + "/");
    }
    // GTK is initialised after the inspector variable is set and before any widget is made;
    // without a display the whole run fails and returns 1.
    if (!gtk_init_check(&argc, &argv)) throw Error("Could not open a window: no display is available.");

    // The Desktop is on the heap so the address given to every callback stays fixed; it lives
    // until runDesktop returns.
    auto desktop = std::make_unique<Desktop>();
    // The dialogs are handed to the host once both exist.
    desktop->host.setFileDialogs(&desktop->dialogs);
    if (!options.openFile.empty()) desktop->editor.openAtStart(options.openFile);
    const EmbeddedAsset* bridge = findAsset("bridge.js");
    // Startup fails if the embedded page has no bridge script, because that script is injected
    // into every page load.
    if (!bridge) throw Error("The built-in page has no bridge script.");
    const std::string bridgeSource = decompressAsset(*bridge);

    // Components: the page's scripts, the native services, then the main window.
    WebKitWebContext* context = webkit_web_context_new();
    // Page files are served from the custom scheme, with the Desktop as the handler's data.
    webkit_web_context_register_uri_scheme(context, appScheme, servePageFile, desktop.get(), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, appScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, appScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The bridge runs in the top frame at document start, before the page's own scripts; the
    // optional extra script runs at document end.
    WebKitUserScript* script =
        webkit_user_script_new(bridgeSource.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    if (!options.extraUserScript.empty()) {
      WebKitUserScript* extra =
          webkit_user_script_new(options.extraUserScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, extra);
      webkit_user_script_unref(extra);
    }
    // The signal detail is the handler name, so each callback receives only its own handler's
    // messages: replies for native, one-way for engine.
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + nativeHandler).c_str(),
                     G_CALLBACK(onNativeMessage), desktop.get());
    g_signal_connect(content, (std::string("script-message-received::") + engineHandler).c_str(),
                     G_CALLBACK(onEngineMessage), desktop.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(content, nativeHandler, nullptr);
    webkit_user_content_manager_register_script_message_handler(content, engineHandler);

    const bool updatesOff = automaticUpdatesDisabled(environmentValue("LUMBRA_CORE_DISABLE_UPDATER"));
    (void)updatesOff; // the update schedule arrives with the update flow

    desktop->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(desktop->window);
    gtk_window_set_title(window, entry.title.c_str());
    // The default and minimum sizes come from the config entry; only the minimum-size hint is set.
    gtk_window_set_default_size(window, entry.width, entry.height);
    GdkGeometry limits{};
    limits.min_width = entry.minWidth;
    limits.min_height = entry.minHeight;
    gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window, entry.resizable);
    gtk_window_set_decorated(window, entry.decorated);
    gtk_window_set_deletable(window, entry.closable);
    gtk_window_set_keep_above(window, entry.alwaysOnTop);
    gtk_window_set_skip_taskbar_hint(window, entry.skipTaskbar);
    // Destroying the window ends gtk_main; delete-event runs first and may stop the close.
    g_signal_connect(desktop->window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(desktop->window, "delete-event", G_CALLBACK(onDeleteEvent), desktop.get());

    desktop->view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    // The view now holds the content manager and the context, so the local references are dropped.
    g_object_unref(content);
    g_object_unref(context);
    WebKitSettings* settings = webkit_web_view_get_settings(desktop->view);
    // Developer extras are on only when a debug port was given.
    webkit_settings_set_enable_developer_extras(settings, debugPort.has_value());
    // Scripts cannot open windows without a user action.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(desktop->view, "decide-policy", G_CALLBACK(onDecidePolicy), desktop.get());
    g_signal_connect(desktop->view, "script-dialog", G_CALLBACK(onScriptDialog), desktop.get());
    g_signal_connect(desktop->view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) {
                       // A page process that ends is only logged; the view is not reloaded.
                       writeDiagnostic("[launcher] the page's process ended unexpectedly");
                     }),
                     nullptr);
    // The engine's send callback captures the raw Desktop pointer, which stays valid until
    // runDesktop returns.
    Desktop* self = desktop.get();
    desktop->client =
        desktop->engine.connect([self](const std::string& text) { deliverToPage(*self, text); });

    GtkAccelGroup* accelerators = gtk_accel_group_new();
    gtk_window_add_accel_group(window, accelerators);
    GtkWidget* layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(layout), buildMenuBar(*desktop, accelerators), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(layout), GTK_WIDGET(desktop->view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(desktop->window), layout);
    // The window keeps the accelerator group, so the local reference is released.
    g_object_unref(accelerators);

    // The start page is the config entry's page under the app origin.
    webkit_web_view_load_uri(desktop->view, (std::string(pageOrigin) + entry.page).c_str());
    gtk_widget_show_all(desktop->window);
    gtk_widget_grab_focus(GTK_WIDGET(desktop->view));

    // SIGTERM and SIGINT end the main loop through GLib; both sources are removed after the loop
    // returns.
    const guint term = g_unix_signal_add(SIGTERM, quitOnSignal, nullptr);
    const guint interrupt = g_unix_signal_add(SIGINT, quitOnSignal, nullptr);
    gtk_main();
    g_source_remove(term);
    g_source_remove(interrupt);
    // A normal end of the loop returns 0; any std::exception during setup is logged and gives 1.
    return 0;
  } catch (const std::exception& failure) {
    writeDiagnostic(std::string("[launcher] ") + failure.what());
    return 1;
  }
}

} // namespace lumbra::shell
