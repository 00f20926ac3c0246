/*
 * Connects one editor store to any number of attached pages that exchange JSON text messages with
 * it. A page attaches with a sink and says hello. After that, `receive` routes its input, actions
 * and dialog replies into store actions or canvas gestures, and then calls `publish`. `publish`
 * syncs the scene to the active diagram and sends each ready page a canvas patch, written straight
 * as JSON text. It also sends that page only the state fields that changed since it was last sent
 * any. Restoring from recovery storage can run on a background thread; until it finishes, canvas
 * input is ignored and `whenRestored` callbacks wait. Every posted callback and timer holds a weak
 * pointer to `alive_`, so it does nothing once the editor is gone.
 */
#include "app/live_editor.hpp"

#include "app/export_feature.hpp"
#include "app/inspector.hpp"
#include "app/page_dialogs.hpp"
#include "app/shape_factory.hpp"
#include "editor/clipboard.hpp"
#include "geometry/text_engine.hpp"
#include "io/export_source.hpp"
#include "io/mermaid_import.hpp"
#include "model/assets.hpp"
#include "model/diagnostics.hpp"
#include "model/error.hpp"
#include "model/product.hpp"
#include "persistence/restore.hpp"
#include "render/theme.hpp"

#include <cmath>
#include <utility>

namespace lumbra {

using nlohmann::json;

// Per-page state: the sink that takes outgoing text, the hello and full-canvas flags, the viewport
// size, the last pointer position, the canvas patch state, the page's gestures, and the state
// fields it was last sent.
struct LiveEditor::View {
  Sink sink;
  bool ready = false;         // said hello
  bool canvasStarted = false; // has been sent the whole canvas
  double width = 0, height = 0;
  std::optional<Point> pointer; // the last pointer position on the canvas, in canvas pixels
  CanvasView canvas;
  std::unique_ptr<CanvasGestures> gestures;
  // publish compares each field of a new snapshot with this and sends only the keys that differ;
  // hello replaces it with the full snapshot.
  json sent = json::object(); // the state fields as last sent
};

namespace {

// Between the batches of a margin: about a frame, so that each batch gets one of its own.
constexpr int kMarginFollowUpMs = 16;
// Drawing ahead waits for this much quiet after a publish, and draws one tile per step so that
// input is never kept waiting long.
constexpr int kDrawAheadIdleMs = 25;
constexpr int kDrawAheadStepMs = 1;

// The tab order comes from diagramTabs. The active tab takes its title and dirty flag from the
// live state, and other tabs take them from their stored snapshot. A tab with no snapshot, or no
// title, shows "untitled" and is reported clean.
json tabsJson(const EditorState& s) {
  json tabs = json::array();
  for (const auto& id : *s.diagramTabs) {
    std::string title = "untitled";
    bool dirty = false;
    if (id == s.activeTabId) {
      if (s.diagram && s.diagram->meta.title) title = *s.diagram->meta.title;
      dirty = s.dirty;
    } else if (auto snap = s.tabSnapshots->find(id); snap != s.tabSnapshots->end()) {
      if (snap->second.diagram && snap->second.diagram->meta.title) title = *snap->second.diagram->meta.title;
      dirty = snap->second.dirty;
    }
    tabs.push_back({{"id", id}, {"title", title}, {"dirty", dirty}});
  }
  return tabs;
}

// Bound keys from the fixed order come first, then every other binding in the map's iteration
// order; a key in the order with no binding is skipped. For example, bindings for "t", "2" and "x"
// come out as "2", "t", "x".
json toolsJson(const EditorState& s) {
  // In the order of the tool table: digits first, then the letters as the table lists them.
  static constexpr std::string_view order[] = {"1", "2", "3", "4", "5", "6", "7",
                                               "8", "9", "f", "l", "t", "n"};
  json tools = json::array();
  const auto& bindings = *s.prefs.hotkeyBindings;
  for (std::string_view key : order)
    if (auto b = bindings.find(std::string(key)); b != bindings.end())
      tools.push_back(
          {{"key", key}, {"tool", b->second.tool}, {"label", b->second.label}, {"icon", b->second.icon}});
  for (const auto& [key, b] : bindings)
    if (std::find(std::begin(order), std::end(order), key) == std::end(order))
      tools.push_back({{"key", key}, {"tool", b.tool}, {"label", b.label}, {"icon", b.icon}});
  return tools;
}

// Missing fields become empty text or false; the modifier flags are read only when "modifiers" is
// an object.
KeyInput keyInputOf(const json& p) {
  KeyInput k;
  k.key = p.value("key", "");
  k.code = p.value("code", "");
  if (auto m = p.find("modifiers"); m != p.end() && m->is_object()) {
    k.shift = m->value("shift", false);
    k.alt = m->value("alt", false);
    k.ctrl = m->value("ctrl", false);
    k.meta = m->value("meta", false);
  }
  k.inForm = p.value("inForm", false);
  k.inDialog = p.value("inDialog", false);
  return k;
}

// A missing, non-numeric, NaN or infinite value gives the fallback, so {"x": "3"} yields the
// fallback, not 3.
double numberOr(const json& p, const char* key, double fallback) {
  auto v = p.find(key);
  if (v == p.end() || !v->is_number()) return fallback;
  const double d = v->get<double>();
  return std::isfinite(d) ? d : fallback;
}

// Each flag defaults to false, and all of them stay false unless "modifiers" is an object.
Modifiers modifiersOf(const json& p) {
  Modifiers m;
  if (auto mods = p.find("modifiers"); mods != p.end() && mods->is_object()) {
    m.shift = mods->value("shift", false);
    m.alt = mods->value("alt", false);
    m.ctrl = mods->value("ctrl", false);
    m.meta = mods->value("meta", false);
  }
  return m;
}

// Gives empty text both when the key is missing and when its value is not a string.
std::string textOr(const json& p, const char* key) {
  auto v = p.find(key);
  return v != p.end() && v->is_string() ? v->get<std::string>() : std::string();
}

/// Files the page read from the clipboard or a drop: name, type and Base64 bytes.
std::vector<ImageFile> filesOf(const json& p) {
  // Entries that are not objects are skipped. A single entry that is not valid Base64 throws and
  // rejects the whole list; receive turns the throw into an error message to the page.
  std::vector<ImageFile> out;
  auto list = p.find("files");
  if (list == p.end() || !list->is_array()) return out;
  for (const json& f : *list) {
    if (!f.is_object()) continue;
    auto bytes = decodeBase64(textOr(f, "data"));
    if (!bytes) throw Error("A pasted or dropped file is not valid Base64 (\"" + textOr(f, "name") + "\").");
    out.push_back({textOr(f, "name"), textOr(f, "type"), std::move(*bytes)});
  }
  return out;
}

// Writes a JSON array of strings directly into out; an empty vector gives "[]".
void appendJsonStrings(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    appendJsonString(out, items[i]);
  }
  out += ']';
}

// The canvas message, written straight as JSON text: a patch carries the drawing's fragments
// (tile pictures of hundreds of kilobytes), which a JSON tree would copy twice and escape byte by
// byte.
std::string canvasMessage(const CanvasPatch& patch) {
  // The size is an estimate: 64 bytes for the envelope, plus each fragment's strings and 48 bytes
  // for its keys and punctuation. Escaping can exceed it, since reserve is only a capacity hint.
  std::size_t size = 64;
  for (const auto& f : patch.upsert)
    size += f.key.size() + f.svg.size() + f.parent.size() + f.before.size() + 48;
  std::string out;
  out.reserve(size);
  out += R"({"type":"canvas","payload":{"upsert":[)";
  for (std::size_t i = 0; i < patch.upsert.size(); ++i) {
    const CanvasFragment& f = patch.upsert[i];
    // Every fragment but the first is preceded by a comma.
    out += i > 0 ? R"(,{"key":)" : R"({"key":)";
    appendJsonString(out, f.key);
    out += R"(,"svg":)";
    appendJsonString(out, f.svg);
    // The parent and before fields are left out entirely when they are empty, rather than sent as
    // empty strings.
    if (!f.parent.empty()) {
      out += R"(,"parent":)";
      appendJsonString(out, f.parent);
    }
    if (!f.before.empty()) {
      out += R"(,"before":)";
      appendJsonString(out, f.before);
    }
    out += '}';
  }
  out += R"(],"remove":)";
  appendJsonStrings(out, patch.remove);
  out += R"(,"order":)";
  appendJsonStrings(out, patch.order);
  // The later flag is written only when set, so its absence means false.
  if (patch.later) out += R"(,"later":true)";
  out += "}}";
  return out;
}

} // namespace

LiveEditor::LiveEditor(Host& host, LiveEditorOptions options)
    : host_(host), store_(initialState(options.screen)) {
  RecoveryStorageOptions storage = options.storage;
  // Callbacks that may run after destruction copy this weak pointer and check it before touching
  // the editor.
  std::weak_ptr<bool> alive = alive_;
  // The writer thread reports a changed recovery error; pages learn it on the engine's thread.
  storage.onEvent = [this, alive](const std::string&) {
    host_.post([this, alive] {
      if (alive.lock()) publish();
    });
  };
  storage_ = std::make_unique<RecoveryStorage>(std::move(storage));
  StoreHooks hooks;
  hooks.now = [this] { return host_.now(); };
  // Text shapes are sized by the bundled fonts wherever they are made or edited.
  hooks.model.measureText = textEngineMeasurer();
  store_.setHooks(std::move(hooks));
  // The session keeps the store and the storage; the destructor resets it before storage_, which
  // it depends on.
  session_ = std::make_unique<RecoverySession>(store_, *storage_);
  // Page dialogs get `readyView` to choose a page, and a sender that returns false for a page that
  // is gone or has not said hello.
  pageDialogs_ = std::make_unique<PageDialogs>(
      host_, [this](PageId wanted) { return readyView(wanted); },
      [this](PageId page, const json& message) {
        auto found = views_.find(page);
        if (found == views_.end() || !found->second->ready) return false;
        send(*found->second, message);
        return true;
      });
  // Pictures this program exported carry their diagram unless a caller reads them differently.
  EmbeddedSourceReader embeddedSourceReader = std::move(options.readEmbeddedSource);
  if (!embeddedSourceReader)
    embeddedSourceReader = [](std::string_view bytes, DiagramImageKind) { return readEmbeddedSource(bytes); };
  // Native file dialogs are used when the host supplies them; otherwise the dialogs are drawn by
  // the pages through pageDialogs_.
  files_ = std::make_unique<WorkspaceFiles>(
      WorkspaceFilesServices{store_, host_,
                             [this]() -> FileDialogs& {
                               if (FileDialogs* native = host_.fileDialogs()) return *native;
                               return *pageDialogs_;
                             },
                             [this](const std::string& text) { alert(text); },
                             [this](const std::string& text, std::string_view tone, int lifetimeMs) {
                               notify(text, tone, lifetimeMs);
                             },
                             [this] { publish(); }, std::move(embeddedSourceReader)});
  bindFileCommands();
  menu_.bind("import-mermaid", [this] { store_.dispatch(action::SetImportDialogOpen{true}); });
  updateLook();
  export_ = std::make_unique<ExportFeature>(*this);
  // F2 opens the inline editor of the one selected shape.
  commands_.bind(
      "edit-label",
      [this](CommandContext& ctx) {
        const EditorState& s = *ctx.store.state();
        // The command is unhandled unless exactly one item is selected and the scene's lookup
        // knows that id.
        if (s.selectedIds->size() != 1 || !scene_.lookup().contains(s.selectedIds->front())) return false;
        ctx.store.dispatch(action::SetEditingShapeId{s.selectedIds->front()});
        return true;
      },
      [this](const EditorState& s) {
        return s.selectedIds->size() == 1 && scene_.lookup().contains(s.selectedIds->front());
      });
  // Restoring in the foreground completes here, so restored() is already true when the constructor
  // returns.
  if (!options.restoreInBackground) {
    session_->restore();
    return;
  }
  // The guard from beginRestore travels with the records and is handed back to finishRestore on
  // the host's thread.
  const HydrationGuard guard = session_->beginRestore();
  // The records are read on this thread too, so that the window and the page's first requests are
  // answered meanwhile; the store takes them on the window's thread.
  restoreThread_ = std::thread([this, alive, guard, context = store_.hooks().model] {
    std::optional<Value> stored;
    try {
      // A failed read leaves stored empty and only writes a diagnostic; readStoredRestore still
      // runs, and the restore still finishes.
      stored = storage_->read();
    } catch (const std::exception& e) {
      writeDiagnostic(std::string("[lumbra] recovery storage could not be read: ") + e.what());
    }
    auto read = std::make_shared<StoredRestore>(readStoredRestore(std::move(stored), context));
    // Finishing, draining the afterRestore_ queue and publishing all happen on the thread
    // host_.post runs on, not on the reading thread.
    host_.post([this, alive, guard, read] {
      if (!alive.lock()) return;
      session_->finishRestore(guard, *read);
      // The queue is swapped out before any callback runs; restored() is true by now, so a
      // callback that calls whenRestored runs at once.
      for (auto& fn : std::exchange(afterRestore_, {})) fn();
      publish();
    });
  });
}

// Teardown order matters. export_ goes first, then the alive flag is cleared so posted callbacks
// and timers do nothing. The restore thread, which uses storage_ and host_, is joined before
// files_, session_ and storage_ are released.
LiveEditor::~LiveEditor() {
  export_.reset(); // waits for a running export
  *alive_ = false;
  alive_.reset();
  if (restoreThread_.joinable()) restoreThread_.join();
  files_.reset();
  session_.reset();
  storage_.reset(); // finishes queued writes
}

bool LiveEditor::restored() const { return session_ && session_->restored(); }

// A new page is not ready until it says hello. Its gesture services capture the raw View pointer,
// which stays valid while the page is in views_ because the unique_ptr keeps the View at a fixed
// address.
LiveEditor::ViewId LiveEditor::attach(Sink sink) {
  const ViewId id = nextView_++;
  auto view = std::make_unique<View>();
  view->sink = std::move(sink);
  View* v = view.get();
  GestureServices services{store_, scene_, host_, {}, {}, {}, {}, {}, {}, {}};
  services.insertDiagramFromImage = [this](const ImageFile& f, Point at) {
    return files_->insertFromImage(f.name, f.type, f.bytes, at);
  };
  services.view = [this, v] { return geometryOf(*v); };
  services.changed = [this] { publish(); };
  // Every page shares the one random_ engine; each call draws uniformly from [0, 1).
  services.random = [this] { return std::uniform_real_distribution<double>(0, 1)(random_); };
  services.push = [this, v](const json& message) { send(*v, message); };
  services.alert = [this](const std::string& text) { alert(text); };
  services.runCommand = [this, v](std::string_view command) {
    CommandContext ctx = commandContext(v);
    return commands_.run(command, ctx);
  };
  view->gestures = std::make_unique<CanvasGestures>(std::move(services));
  views_.emplace(id, std::move(view));
  return id;
}

const CanvasGestures* LiveEditor::gesturesOf(ViewId view) const {
  auto found = views_.find(view);
  return found == views_.end() ? nullptr : found->second->gestures.get();
}

// Width and height are per page, while zoom and pan come from the shared store, so all pages show
// the same pan and zoom.
ViewGeometry LiveEditor::geometryOf(const View& view) const {
  const EditorState& s = *store_.state();
  return {view.width, view.height, s.zoom, s.pan};
}

// The gesture fields of this page are added to the shared snapshot only after restore.
json LiveEditor::viewSnapshot(const View& view, const json& shared) const {
  json out = shared;
  if (view.gestures && restored()) out.update(view.gestures->stateFields(geometryOf(view)));
  return out;
}

// An unknown id erases nothing, but the dialogs and files are still told that the page closed.
void LiveEditor::detach(ViewId view) {
  views_.erase(view);
  pageDialogs_->pageClosed(view);
  files_->pageClosed(view);
}

// Returns the wanted page if it is ready; otherwise the first ready page in views_ order;
// otherwise 0 when no page is ready.
LiveEditor::ViewId LiveEditor::readyView(ViewId wanted) const {
  if (auto found = views_.find(wanted); found != views_.end() && found->second->ready) return wanted;
  for (const auto& [id, view] : views_)
    if (view->ready) return id;
  return 0;
}

// Runs fn now once restored; before that it is queued and run after finishRestore on the host's
// thread.
void LiveEditor::whenRestored(std::function<void()> fn) {
  if (restored())
    fn();
  else
    afterRestore_.push_back(std::move(fn));
}

void LiveEditor::bindFileCommands() {
  // Dialogs open for the page whose key, menu or palette row asked.
  const auto command = [this](auto fn) {
    return [this, fn](CommandContext&) {
      fn(*files_, currentView_);
      return true;
    };
  };
  // The menu variant takes no context and returns nothing.
  const auto entry = [this](auto fn) { return [this, fn] { fn(*files_, currentView_); }; };
  const auto open = [](WorkspaceFiles& f, ViewId page) { f.open(page); };
  const auto save = [](WorkspaceFiles& f, ViewId page) { f.save(SaveMode::save, page); };
  const auto saveAs = [](WorkspaceFiles& f, ViewId page) { f.save(SaveMode::saveAs, page); };
  const auto fresh = [](WorkspaceFiles& f, ViewId page) { f.newWorkspace(page); };
  commands_.bind("open", command(open));
  commands_.bind("save-as", command(saveAs));
  commands_.bind("new-diagram", command(fresh));
  menu_.bind("new", entry(fresh));
  menu_.bind("open", entry(open));
  menu_.bind("save", entry(save));
  menu_.bind("save-as", entry(saveAs));
}

void LiveEditor::openAtStart(const std::string& path) {
  // The open waits for restore. A failure is logged and alerted, and the alert is queued if no
  // page is ready yet.
  whenRestored([this, path] {
    files_->openPath(path, [this, path](const std::string& message) {
      writeDiagnostic("[lumbra] open failed: " + message);
      alert("Could not open " + path + ": " + message);
    });
  });
}

bool LiveEditor::insertFromImage(std::string_view name, std::string_view type, std::string_view bytes,
                                 std::optional<Point> at) {
  return files_->insertFromImage(name, type, bytes, at);
}

// Leaving needs confirming for unsaved changes, a recovery error, recovery writes still pending,
// or a save in progress.
bool LiveEditor::leaveNeedsConfirmation() const {
  return hasUnsavedChanges(*store_.state()) || storage_->recoveryError() || storage_->writesPending() ||
         files_->saving();
}

const CanvasView* LiveEditor::canvasOf(ViewId view) const {
  auto found = views_.find(view);
  return found == views_.end() ? nullptr : &found->second->canvas;
}

void LiveEditor::send(View& view, const json& message) {
  // The replace handler puts replacement characters in place of invalid UTF-8 in strings, instead
  // of throwing out of dump.
  sendText(view, message.dump(-1, ' ', false, json::error_handler_t::replace));
}

void LiveEditor::sendText(View& view, const std::string& text) {
  // Delivering may detach the view; work on a copy of the sink.
  const Sink sink = view.sink;
  sink(text);
}

void LiveEditor::sendError(View& view, const json* id, std::string message) {
  json out = {{"type", "error"}, {"payload", {{"message", std::move(message)}}}};
  // The id is echoed only when the request carried a valid one.
  if (id) out["id"] = *id;
  send(view, out);
}

void LiveEditor::receiveText(ViewId view, std::string_view text) {
  // Parsing without exceptions gives a discarded value on bad input, which is answered only if the
  // page still exists.
  json message = json::parse(text, nullptr, false);
  if (message.is_discarded()) {
    if (auto found = views_.find(view); found != views_.end())
      sendError(*found->second, nullptr, "The message is not valid JSON.");
    return;
  }
  receive(view, message);
}

// Messages for unknown pages are dropped silently. The type must be a string, and an id, when
// present, must be an integer or a string.
void LiveEditor::receive(ViewId viewId, const json& message) {
  auto found = views_.find(viewId);
  if (found == views_.end()) return;
  View& view = *found->second;
  if (!message.is_object() || !message.contains("type") || !message["type"].is_string()) {
    sendError(view, nullptr, "A message must be an object with a text field \"type\".");
    return;
  }
  const json* id = nullptr;
  if (auto i = message.find("id"); i != message.end()) {
    if (!i->is_number_integer() && !i->is_string()) {
      sendError(view, nullptr, "A message id must be an integer or a text.");
      return;
    }
    id = &*i;
  }
  const std::string& type = message["type"].get_ref<const std::string&>();
  // The payload defaults to an empty object when absent; a present payload of any JSON type is
  // passed on as it is.
  const json payload = message.value("payload", json::object());
  // Dialogs a message opens belong to the page that sent it.
  struct CurrentView {
    ViewId& slot;
    ViewId saved;
    ~CurrentView() { slot = saved; }
  } current{currentView_, std::exchange(currentView_, viewId)};
  try {
    if (type == "hello") {
      // The protocol is checked only when the page sends one; on a mismatch the page stays not
      // ready.
      if (payload.contains("protocol") && payload["protocol"] != kProtocolVersion) {
        sendError(view, id,
                  "The page speaks protocol " + payload["protocol"].dump() + " but the engine speaks " +
                      std::to_string(kProtocolVersion) + ".");
        return;
      }
      // The viewport is optional on hello; a negative or non-finite size becomes 0.
      if (auto vp = payload.find("viewport"); vp != payload.end() && vp->is_object()) {
        view.width = std::max(0.0, numberOr(*vp, "width", 0));
        view.height = std::max(0.0, numberOr(*vp, "height", 0));
      }
      // A page that says hello again (a reload) starts over.
      view.ready = true;
      view.canvasStarted = false;
      // The full snapshot becomes the baseline for later deltas, and clearing canvasStarted makes
      // the next publish send the whole canvas.
      view.sent = viewSnapshot(view, snapshot());
      json state = {{"type", "state"}, {"payload", view.sent}};
      if (id) state["id"] = *id;
      send(view, state);
      // Alerts raised while no page was ready go to the first page that says hello, and are then
      // cleared.
      for (const auto& text : std::exchange(waitingAlerts_, {}))
        send(view, {{"type", "alert"}, {"payload", {{"text", text}}}});
      publish();
      return;
    }
    if (type == "ping") {
      json pong = {{"type", "pong"}, {"payload", payload}};
      if (id) pong["id"] = *id;
      send(view, pong);
      return;
    }
    if (type == "input") {
      json outcome = handleInput(view, payload);
      // An ack carrying the outcome is sent only when the message had an id; publish runs either
      // way.
      if (id) send(view, {{"type", "ack"}, {"id", *id}, {"payload", std::move(outcome)}});
      publish();
      return;
    }
    if (type == "action") {
      handleAction(view, id, payload);
      publish();
      return;
    }
    if (type == "reply") {
      pageDialogs_->receiveReply(viewId, payload);
      publish();
      return;
    }
    sendError(view, id, "Unknown message type \"" + type + "\".");
  } catch (const std::exception& e) {
    // An action that fails leaves the store as it was; the page shows the message.
    sendError(view, id, e.what());
    // Publishing after a failure still sends any state and canvas change that happened before the
    // throw.
    publish();
  }
}

// Viewport, wheel, pointer tracking, copy, cut, clipboard paste and keydown are handled even
// before restore; every other event waits until then.
json LiveEditor::handleInput(View& view, const json& p) {
  const std::string event = p.value("event", "");
  if (event == "viewport") {
    const double w = std::max(0.0, numberOr(p, "width", 0)), h = std::max(0.0, numberOr(p, "height", 0));
    // The diagram stays centred when the canvas changes size.
    if (view.width > 0 && view.height > 0 && (w != view.width || h != view.height))
      store_.dispatch(action::PanBy{(w - view.width) / 2, (h - view.height) / 2});
    view.width = w;
    view.height = h;
    return json::object();
  }
  if (event == "wheel") {
    const json mods = p.value("modifiers", json::object());
    // Zoom is chosen by a top-level ctrl flag, or by ctrl or meta among the modifiers; otherwise
    // the wheel pans.
    const bool zoom = p.value("ctrl", false) || mods.value("ctrl", false) || mods.value("meta", false);
    const double dx = numberOr(p, "dx", 0), dy = numberOr(p, "dy", 0);
    if (zoom) {
      const double d = std::clamp(dy, -50.0, 50.0);
      // The wheel delta is clamped to ±50 and turned into a factor about (x, y): dy = 50 gives
      // exp(-0.15) ≈ 0.861 (out), and dy = -50 gives ≈ 1.162 (in).
      store_.dispatch(action::ZoomBy{std::exp(-d * 0.003), Point{numberOr(p, "x", 0), numberOr(p, "y", 0)}});
    } else {
      // The view pans against the wheel deltas.
      store_.dispatch(action::PanBy{-dx, -dy});
    }
    return json::object();
  }
  if (event.starts_with("pointer") && p.contains("x") && p.contains("y"))
    view.pointer = Point{numberOr(p, "x", 0), numberOr(p, "y", 0)};
  if (event == "copy" || event == "cut") return copyToClipboard(event == "cut");
  // Pictures go to the canvas gestures (placed, or the diagram they carry inserted).
  if (event == "paste" && !(restored() && p.contains("files") && !filesOf(p).empty())) {
    pasteFromClipboard(view, p);
    return json::object();
  }
  if (event == "keydown") {
    const KeyInput key = keyInputOf(p);
    // A running gesture takes Escape first.
    if (restored() && view.gestures->key(key, true)) return {{"command", "gesture"}, {"handled", true}};
    CommandContext ctx = commandContext(&view);
    const auto outcome = commands_.dispatch(ctx, key, false);
    return {{"command", std::string(outcome.id)}, {"handled", outcome.handled}};
  }
  // Events not handled above are ignored before restore, with an empty outcome.
  if (!restored()) return json::object();
  return handleCanvasInput(view, event, p);
}

json LiveEditor::handleCanvasInput(View& view, const std::string& event, const json& p) {
  CanvasGestures& gestures = *view.gestures;
  if (event == "pointerdown" || event == "pointermove" || event == "pointerup" || event == "pointercancel") {
    PointerInput e;
    // Only the four pointer phases reach here, so anything that is not down, move or up is a
    // cancel.
    e.phase = event == "pointerdown"   ? PointerInput::Phase::Down
              : event == "pointermove" ? PointerInput::Phase::Move
              : event == "pointerup"   ? PointerInput::Phase::Up
                                       : PointerInput::Phase::Cancel;
    e.at = {numberOr(p, "x", 0), numberOr(p, "y", 0)};
    // The numbers are truncated to int. A missing pointerId defaults to 1 and a missing
    // pointerType to "mouse".
    e.button = static_cast<int>(numberOr(p, "button", 0));
    e.buttons = static_cast<int>(numberOr(p, "buttons", 0));
    e.pointerId = static_cast<int>(numberOr(p, "pointerId", 1));
    e.pointerType = p.value("pointerType", "mouse");
    e.mods = modifiersOf(p);
    gestures.pointer(e);
    return json::object();
  }
  if (event == "dblclick") {
    gestures.doubleClick({numberOr(p, "x", 0), numberOr(p, "y", 0)}, modifiersOf(p));
    return json::object();
  }
  if (event == "keyup") {
    gestures.key(keyInputOf(p), false);
    return json::object();
  }
  if (event == "blur") {
    gestures.blur();
    return json::object();
  }
  if (event == "textedit") {
    // Only the action "commit" commits; any other action passes false.
    gestures.textEdit(p.value("action", "") == "commit", textOr(p, "text"));
    return json::object();
  }
  if (event == "paste") {
    gestures.paste(textOr(p, "text"), filesOf(p));
    return json::object();
  }
  if (event == "drop") {
    gestures.drop({numberOr(p, "x", 0), numberOr(p, "y", 0)}, textOr(p, "text"), filesOf(p));
    return json::object();
  }
  if (event == "contextmenu") {
    const std::string what = p.value("action", "");
    if (what == "open")
      gestures.openMenu({numberOr(p, "x", 0), numberOr(p, "y", 0)});
    else if (what == "close")
      gestures.closeMenu();
    else if (what == "run") {
      bool known = false;
      const auto text = gestures.runMenuEntry(textOr(p, "id"), &known);
      // Running an entry that is not in the open menu throws. clipboardText is null when the entry
      // yields no text.
      if (!known) throw Error("There is no menu entry \"" + textOr(p, "id") + "\" in the open context menu.");
      return {{"clipboardText", text ? json(*text) : json()}};
    }
    return json::object();
  }
  // The throw is caught in receive and sent to the page as an error.
  throw Error("Unknown input event \"" + event + "\".");
}

void LiveEditor::handleAction(View& view, const json* id, const json& payload) {
  // A non-object payload gives an empty name, which falls through to actions_.build.
  const std::string name = payload.is_object() ? payload.value("name", "") : "";
  const json args = payload.is_object() ? payload.value("args", json::object()) : json::object();
  json answer = {{"type", "done"}};
  if (name == "runCommand") {
    CommandContext ctx = commandContext(&view);
    answer["payload"] = {{"handled", commands_.run(args::text(args, "id"), ctx)}};
  } else if (name == "paletteSearch") {
    const std::string query = args.is_object() ? args.value("query", "") : "";
    json rows = json::array();
    // A palette command with no bound command counts as available only when runPaletteRow handles
    // its id itself. Others depend on whether their command is bound.
    for (const PaletteRow& r : paletteSearch(query, *store_.state(), [this](std::string_view id) {
           for (const PaletteCommand& c : paletteCommands())
             if (c.id == id)
               return c.command.empty() ? id.starts_with("cmd:layer") || id.starts_with("cmd:draw") ||
                                              id == "cmd:tips" || id == "cmd:inspector" ||
                                              (id == "cmd:export-image" && menu_.bound("export-image"))
                                        : commands_.bound(c.command);
           return false;
         }))
      rows.push_back({{"kind", r.kind}, {"id", r.id}, {"label", r.label}, {"hint", r.hint}, {"tag", r.tag}});
    answer["payload"] = {{"rows", std::move(rows)}};
  } else if (name == "paletteRun") {
    runPaletteRow(view, args::text(args, "kind"), args::text(args, "id"));
  } else if (name == "menu") {
    const std::string entry = args::text(args, "id");
    // An unknown menu entry is an error sent back to the page.
    if (!menu_.run(entry)) throw Error("The menu has no entry \"" + entry + "\".");
  } else if (name == "insertShape") {
    insertShapeAtCentre(args::text(args, "tool"));
  } else if (name == "importMermaid") {
    importMermaidText(args::text(args, "text"));
  } else if (auto async = asyncActions_.find(name); async != asyncActions_.end()) {
    // The page id is found by scanning for this View. The later callback looks it up again, so a
    // result for a page that has detached is dropped.
    ViewId viewId = 0;
    for (const auto& [vid, v] : views_)
      if (v.get() == &view) viewId = vid;
    const json answerId = id ? *id : json();
    std::weak_ptr<bool> alive = alive_;
    async->second(args, [this, alive, viewId, answerId](const json* result, const std::string* error) {
      // No answer is sent when the request had no id, or once the editor is gone.
      if (!alive.lock() || answerId.is_null()) return;
      auto found = views_.find(viewId);
      if (found == views_.end()) return;
      if (error) {
        sendError(*found->second, &answerId, *error);
        return;
      }
      json done = {{"type", "done"}, {"id", answerId}};
      if (result) done["payload"] = *result;
      send(*found->second, done);
    });
    // Returning here skips the immediate "done"; the answer comes from the callback.
    return;
  } else {
    const ActionResult result = store_.dispatch(actions_.build(name, args));
    // A count is added only when the store's result holds an int.
    if (const int* count = std::get_if<int>(&result)) answer["payload"] = {{"count", *count}};
  }
  // The "done" answer goes out only when the request carried an id.
  if (id) {
    answer["id"] = *id;
    send(view, answer);
  }
}

void LiveEditor::runPaletteRow(View& view, const std::string& kind, const std::string& id) {
  // The palette is closed before the row runs, and stays closed even if the row then throws.
  store_.dispatch(action::SetCmdkOpen{false});
  if (kind == "shape-kind") {
    insertShapeAtCentre(id);
    return;
  }
  if (kind == "library" && id.starts_with("personal:")) {
    const auto& library = store_.state()->personalLibrary;
    // "personal:" is 9 characters, so "personal:3" gives index 3. Non-digits make stoul throw,
    // which receive reports; an index past the library's end is ignored.
    const std::size_t index = static_cast<std::size_t>(std::stoul(id.substr(9)));
    if (!library || index >= library->size()) return;
    const LibraryEntry& entry = (*library)[index];
    // Placed at the view centre with fresh ids is the paste rule of the editing operations; until
    // those exist the entry goes in as stored.
    store_.dispatch(
        action::AddFragment{entry.shapes, entry.connectors,
                            entry.assets ? std::optional<AssetMap>(**entry.assets) : std::nullopt});
    return;
  }
  if (kind != "command") throw Error("Unknown palette row \"" + id + "\".");
  if (id == "cmd:layer-blueprint")
    store_.dispatch(action::SetLayerMode{LayerMode::Blueprint});
  else if (id == "cmd:layer-notes")
    store_.dispatch(action::SetLayerMode{LayerMode::Notes});
  else if (id == "cmd:layer-both")
    store_.dispatch(action::SetLayerMode{LayerMode::Both});
  else if (id == "cmd:draw-on-blueprint")
    store_.dispatch(action::SetActiveLayer{Layer::Blueprint});
  else if (id == "cmd:draw-on-notes")
    store_.dispatch(action::SetActiveLayer{Layer::Notes});
  else if (id == "cmd:tips")
    store_.dispatch(action::SetTipsEnabled{!store_.state()->prefs.tipsEnabled});
  else if (id == "cmd:inspector")
    store_.dispatch(action::ToggleInspector{});
  else if (id == "cmd:export-image" && menu_.run("export-image"))
    return;
  else {
    // Remaining ids run their palette command's bound command, with the result ignored; an id with
    // no command throws.
    for (const PaletteCommand& c : paletteCommands())
      if (c.id == id && !c.command.empty()) {
        CommandContext ctx = commandContext(&view);
        commands_.run(c.command, ctx);
        return;
      }
    throw Error("Unknown palette command \"" + id + "\".");
  }
}

CommandContext LiveEditor::commandContext(const View* view) {
  CommandContext ctx{store_};
  // Without a given page the first ready page supplies the size; with none, the context keeps its
  // default size.
  if (!view) view = firstReadyView();
  if (view) {
    ctx.viewWidth = view->width;
    ctx.viewHeight = view->height;
  }
  return ctx;
}

const LiveEditor::View* LiveEditor::firstReadyView() const {
  for (const auto& [id, view] : views_)
    if (view->ready) return view.get();
  return nullptr;
}

// The centre of the first ready page's visible area; with no ready page, the width and height
// passed are 0.
Point LiveEditor::viewCentre() const {
  const EditorState& s = *store_.state();
  const View* view = firstReadyView();
  ViewGeometry g{view ? view->width : 0, view ? view->height : 0, s.zoom, s.pan};
  return centreOf(visibleArea(g));
}

void LiveEditor::insertShapeAtCentre(std::string_view tool) {
  const auto box = defaultToolBox(tool);
  if (!box) throw Error("There is no shape for the tool \"" + std::string(tool) + "\".");
  std::uniform_real_distribution<double> unit(0, 1);
  const double seed = newSeed([&] { return unit(random_); });
  const EditorState& s = *store_.state();
  // Only shapes near the centre can be in the way: the scene's index finds them (it shows the
  // active diagram, as published after the last change).
  const Point centre = viewCentre();
  // All shapes of the diagram are the obstacles unless the scene shows this same diagram. In that
  // case only shape items found by the query near the centre count.
  ShapeView inTheWay = s.diagram->shapes;
  std::vector<ShapePtr> near;
  if (scene_.diagram() == s.diagram) {
    const Point first{centre.x - box->w / 2, centre.y - box->h / 2};
    std::vector<ItemHandle> found;
    // For a 40×40 box centred at (0, 0), first is (-20, -20) and the query box is {-21, -21, 290,
    // 290}.
    scene_.query({first.x - 1, first.y - 1, 12 * 24 + 2, 12 * 24 + 2}, found);
    for (ItemHandle h : found)
      if (scene_.item(h).kind == ItemKind::Shape) near.push_back(scene_.item(h).shape);
    inTheWay = near;
  }
  const Point at = placeNearCentre(centre, box->w, box->h, inTheWay);
  const ShapePtr shape = shapeForTool(tool, {at.x, at.y, box->w, box->h}, s, seed);
  // shapeForTool can still return null for a tool that has a default box, and that case throws
  // too.
  if (!shape) throw Error("There is no shape for the tool \"" + std::string(tool) + "\".");
  store_.dispatch(action::AddFragment{{shape}, {}, std::nullopt});
}

void LiveEditor::importMermaidText(std::string_view text) {
  // Text of only spaces, tabs and line breaks is refused before importing.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
    throw Error("Paste some Mermaid source first.");
  mermaid::importMermaid(store_, text); // throws, changing nothing, for text it cannot read
  // The import dialog closes only after the import succeeds, since a throw skips this line.
  store_.dispatch(action::SetImportDialogOpen{false});
}

json LiveEditor::copyToClipboard(bool cut) {
  const auto before = store_.state()->clipboard;
  if (cut)
    store_.dispatch(action::CutSelection{});
  else
    store_.dispatch(action::CopySelection{});
  const auto& after = store_.state()->clipboard;
  // Nothing counts as copied when the clipboard is empty or the same as before, for instance when
  // nothing was selected.
  if (!after || after == before) return {{"copied", false}};
  std::string text = clipboardText(*after);
  // A door with a clipboard of its own takes the text; otherwise the page writes it.
  if (host_.writeClipboardText(text)) return {{"copied", true}};
  return {{"copied", true}, {"text", std::move(text)}};
}

void LiveEditor::pasteFromClipboard(const View& view, const json& payload) {
  // The target is fixed before any asynchronous clipboard read, so later pointer moves do not
  // change where the paste lands.
  const Point at = pasteTarget(&view);
  std::weak_ptr<bool> alive = alive_;
  // The desktop reads its own clipboard; a browser's page sends what its paste event carried.
  if (host_.readClipboardText([this, alive, at](std::optional<std::string> text) {
        if (!alive.lock()) return;
        pasteText(text, at);
        publish();
      }))
    return;
  std::optional<std::string> text;
  if (auto t = payload.find("text"); t != payload.end() && t->is_string()) text = t->get<std::string>();
  // Without text, Paste uses the store's own clipboard.
  pasteText(text, at);
}

void LiveEditor::pasteText(const std::optional<std::string>& text, Point at) {
  try {
    if (text)
      store_.dispatch(action::PasteText{*text, at});
    else
      store_.dispatch(action::Paste{at});
  } catch (const Error& e) {
    writeDiagnostic(std::string("[lumbra] paste refused: ") + e.what());
    notify(std::string("Could not paste: ") + e.what(), "warning", 6000);
  }
}

Point LiveEditor::pasteTarget(ViewId view) const {
  auto found = views_.find(view);
  return pasteTarget(found == views_.end() ? nullptr : found->second.get());
}

// The order of choice is: no page gives the centre of the first ready page; no pointer gives this
// page's centre; otherwise the pointer is converted to canvas coordinates using the shared pan and
// zoom.
Point LiveEditor::pasteTarget(const View* view) const {
  if (!view) return viewCentre();
  const EditorState& s = *store_.state();
  if (!view->pointer) return centreOf(visibleArea(ViewGeometry{view->width, view->height, s.zoom, s.pan}));
  return elementToCanvas(*view->pointer, lumbra::View{s.pan, s.zoom});
}

const json& LiveEditor::inspector() const {
  const EditorState& s = *store_.state();
  InspectorCache& c = inspector_;
  // The model is rebuilt only when the diagram, the selection or the collapsed sections compare
  // unequal to the cached ones; otherwise the cached JSON is returned.
  if (!c.valid || c.diagram != s.diagram || c.selection != s.selectedIds ||
      c.collapsed != s.prefs.collapsedInspectorSections) {
    c.model = inspectorModel(s);
    c.diagram = s.diagram;
    c.selection = s.selectedIds;
    c.collapsed = s.prefs.collapsedInspectorSections;
    c.valid = true;
  }
  return c.model;
}

// The generation goes up by one, for example from 4 to 5, only when the theme, layer mode, asset
// map pointer or readOnly changes.
void LiveEditor::updateLook() {
  const EditorState& s = *store_.state();
  const AssetMap* assets = s.diagram && s.diagram->assets ? s.diagram->assets->get() : nullptr;
  CanvasLook next = look_;
  next.theme = s.prefs.theme;
  next.layers = s.layerMode;
  next.assets = assets;
  if (next.theme != look_.theme || next.layers != look_.layers || next.assets != look_.assets ||
      next.readOnly != look_.readOnly) {
    next.generation = look_.generation + 1;
    look_ = next;
  }
}

json LiveEditor::snapshot() const {
  const EditorState& s = *store_.state();
  const Preferences& p = s.prefs;
  json out;
  // Pages see "restoring" until the background restore finishes.
  out["status"] = restored() ? "ready" : "restoring";
  out["protocol"] = kProtocolVersion;
  out["productName"] = productName;
  out["version"] = productVersion;
  out["platform"] = "linux";
  out["theme"] = toString(p.theme);
  out["themeCss"] = themeTokenCss(p.theme);
  out["uiTextScale"] = p.uiTextScale;
  out["tabs"] = tabsJson(s);
  out["activeTabId"] = s.activeTabId;
  out["tabsBar"] = {{"height", p.tabsBarHeight}, {"collapsed", p.tabsBarCollapsed}};
  out["rightDock"] = {{"open", p.rightDockOpen}, {"width", p.rightDockWidth}};
  out["tools"] = toolsJson(s);
  out["activeTool"] = s.activeTool;
  out["toolLock"] = s.toolLock;
  out["layerMode"] = toString(s.layerMode);
  out["activeLayer"] = toString(s.activeLayer);
  out["view"] = {{"zoom", s.zoom}, {"pan", {{"x", s.pan.x}, {"y", s.pan.y}}}};
  out["selection"] = {{"count", s.selectedIds->size()}};
  out["history"] = {{"canUndo", !s.past->empty()}, {"canRedo", !s.future->empty()}};
  out["unsaved"] = hasUnsavedChanges(s);
  out["filePath"] = s.filePath ? json(*s.filePath) : json();
  const auto recoveryError = storage_->recoveryError();
  out["recoveryError"] = recoveryError ? json(*recoveryError) : json();
  json tip;
  if (p.tipsEnabled && s.activeTipKey)
    if (auto text = tipText(*s.activeTipKey)) tip = {{"key", *s.activeTipKey}, {"text", *text}};
  out["tip"] = tip;
  out["prefs"] = {{"showDots", p.showDots},
                  {"showGrid", p.showGrid},
                  {"showMeasurements", p.showMeasurements},
                  {"snapEnabled", p.snapEnabled},
                  {"shapeSnapEnabled", p.shapeSnapEnabled},
                  {"gridSnapEnabled", p.gridSnapEnabled},
                  {"smartAnchorsGlobal", p.smartAnchorsGlobal},
                  {"smartAnchorCountGlobal", p.smartAnchorCountGlobal},
                  {"tipsEnabled", p.tipsEnabled},
                  {"hasCompletedOnboarding", p.hasCompletedOnboarding}};
  out["panels"] = {{"cmdkOpen", s.cmdkOpen},
                   {"morePopoverOpen", s.morePopoverOpen},
                   {"inspectorOpen", p.inspectorOpen},
                   {"libraryPanelOpen", s.libraryPanelOpen},
                   {"saveDialogOpen", s.saveDialogOpen},
                   {"saveDialogFormat", s.saveDialogFormat ? json(*s.saveDialogFormat) : json()},
                   {"saveDialogSelectionOnly", s.saveDialogSelectionOnly},
                   {"findOpen", s.findOpen},
                   {"importDialogOpen", s.importDialogOpen}};
  // The inspector model is built only while the inspector is open; otherwise the field is null.
  out["inspector"] = p.inspectorOpen ? inspector() : json();
  const ExportPrefs& e = p.exportPrefs;
  out["exportPrefs"] = {{"scale", e.scale},
                        {"padding", e.padding},
                        {"background", e.background},
                        {"customColor", e.customColor},
                        {"embedFonts", e.embedFonts},
                        {"format", e.format},
                        {"quality", e.quality},
                        {"theme", e.theme},
                        {"embedSource", e.embedSource}};
  out["readOnly"] = false;
  out["keymap"] = commands_.keymap();
  out["menu"] = menu_.entries();
  // The page asks before it is closed or reloaded while this is set.
  out["leaveWarning"] = hasUnsavedChanges(s) || recoveryError.has_value() || files_->saving();
  out["notReady"] = commands_.notReady(s);
  return out;
}

// Before restore only state fields are sent. After restore the scene is synced first, then each
// ready page gets a canvas patch, then a delta of state fields.
void LiveEditor::publish() {
  const StatePtr state = store_.state();
  const bool ready = restored();
  if (ready) {
    const EditorState& s = *state;
    updateLook();
    // The scene follows the active diagram; another tab or workspace starts the pages over.
    const bool sameDocument = s.workspaceId == publishedWorkspace_ && s.activeTabId == publishedTab_;
    // Changing the workspace or tab rebuilds the scene, unless nothing was published yet. Handles
    // removed from the scene are dropped from the painter.
    const SceneChanges changes = scene_.sync(s.diagram, sameDocument || !published_);
    for (ItemHandle h : changes.removedHandles) painter_.forget(h);
    // Items whose selection or editing state changed are drawn again.
    std::vector<std::string> remarked;
    // Newly selected and newly deselected ids are redrawn, as are both the old and new editing
    // shape, connector and cell shape.
    if (!published_ || published_->selectedIds != s.selectedIds ||
        published_->editingShapeId != s.editingShapeId ||
        published_->editingConnectorId != s.editingConnectorId || published_->editingCell != s.editingCell ||
        published_->selectedCell != s.selectedCell) {
      CanvasMarks next;
      next.selected.insert(s.selectedIds->begin(), s.selectedIds->end());
      next.editingShapeId = s.editingShapeId;
      next.editingConnectorId = s.editingConnectorId;
      const auto cell = s.editingCell ? s.editingCell : s.selectedCell;
      if (cell) next.cellShapeId = cell->shapeId;
      if (s.editingCell) next.editingCell = CellIndex{s.editingCell->row, s.editingCell->col};
      if (s.selectedCell) next.selectedCell = CellIndex{s.selectedCell->row, s.selectedCell->col};
      for (const auto& id : next.selected)
        if (!marks_.selected.contains(id)) remarked.push_back(id);
      for (const auto& id : marks_.selected)
        if (!next.selected.contains(id)) remarked.push_back(id);
      for (const auto* ids : {&marks_.editingShapeId, &next.editingShapeId, &marks_.editingConnectorId,
                              &next.editingConnectorId, &marks_.cellShapeId, &next.cellShapeId})
        if (*ids) remarked.push_back(**ids);
      marks_ = std::move(next);
    }
    // Without a paper preference the backdrop uses the CSS variable --paper.
    const CanvasBackdrop backdrop{s.prefs.canvasPaper.value_or("var(--paper)"), s.prefs.showDots,
                                  s.prefs.showGrid};
    for (auto& [id, view] : views_) {
      if (!view->ready) continue;
      const ViewGeometry geometry{view->width, view->height, s.zoom, s.pan};
      CanvasPatch patch;
      // The first publish after hello sends the full canvas; later ones send only changes and
      // redrawn marks.
      if (!view->canvasStarted) {
        patch = view->canvas.full(scene_, painter_, look_, marks_, geometry, backdrop);
        view->canvasStarted = true;
      } else {
        patch = view->canvas.update(scene_, painter_, look_, marks_, geometry, backdrop, changes, remarked);
      }
      view->canvas.overlay(view->gestures->overlay(geometry), patch);
      if (!patch.empty()) sendText(*view, canvasMessage(patch));
      // A patch that left a margin undrawn asks for a follow-up, straight away for tiles and after
      // a frame for items.
      if (view->canvas.pending()) followMargin(view->canvas.detail() == Detail::Tiles);
    }
    published_ = state;
    publishedWorkspace_ = s.workspaceId;
    publishedTab_ = s.activeTabId;
    // Every publish restarts the 25 ms wait before drawing ahead.
    drawAheadWhenIdle(kDrawAheadIdleMs);
  }
  // State fields the pages show, only those that changed for each page.
  const json shared = snapshot();
  for (auto& [id, view] : views_) {
    if (!view->ready) continue;
    const json snap = viewSnapshot(*view, shared);
    json delta = json::object();
    // Keys that the new snapshot lacks are not sent, and stay in sent as they were.
    for (const auto& [key, value] : snap.items())
      if (!view->sent.contains(key) || view->sent[key] != value) {
        delta[key] = value;
        view->sent[key] = value;
      }
    if (!delta.empty()) send(*view, {{"type", "state"}, {"payload", std::move(delta)}});
  }
}

// Only one follow-up is outstanding at a time. Immediate mode cancels a pending timer and posts
// one publish through later, which clears the flag before publishing.
void LiveEditor::followMargin(bool now) {
  // The margin a patch left out follows once that patch is on its way: tiles at once (the page
  // decodes them before it shows them), items a batch a frame. One publish serves every page.
  if (marginPosted_) return;
  if (now) {
    if (marginTimer_) host_.cancelTimer(std::exchange(marginTimer_, 0));
    marginPosted_ = true;
    later([this] { marginPosted_ = false; });
  } else if (!marginTimer_) {
    // The timer runs once per margin, 16 ms later; a second request while it waits is ignored.
    marginTimer_ = host_.startTimer(kMarginFollowUpMs, [this, alive = std::weak_ptr<bool>(alive_)] {
      if (!alive.lock()) return;
      marginTimer_ = 0;
      publish();
    });
  }
}

void LiveEditor::drawAheadWhenIdle(int delayMs) {
  // Each call replaces any waiting draw-ahead timer, so a burst of publishes draws nothing until
  // it goes quiet.
  if (aheadTimer_) host_.cancelTimer(std::exchange(aheadTimer_, 0));
  aheadTimer_ = host_.startTimer(delayMs, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.lock()) return;
    aheadTimer_ = 0;
    const DiagramPtr& diagram = store_.state()->diagram;
    // A scene behind the store means a publish is due, and that publish restarts the timer.
    if (!diagram || scene_.diagram() != diagram) return; // a publish is coming
    bool more = false;
    for (auto& [id, view] : views_) {
      if (!view->ready || !view->canvasStarted || view->width <= 0 || view->height <= 0) continue;
      // The fitted frame is cached by diagram and page size and shared across pages. Drawing ahead
      // uses the fit-to-content zoom and pan, not the current ones.
      FitFrame& fit = fitFrame_;
      if (fit.diagram != diagram || fit.width != view->width || fit.height != view->height)
        fit = {diagram, view->width, view->height, contentFrame(*diagram, view->width, view->height)};
      std::vector<std::string> drawn;
      more = view->canvas.drawAhead(scene_, painter_, look_,
                                    {view->width, view->height, fit.frame.zoom, fit.frame.pan}, 1, drawn) ||
             more;
      if (!drawn.empty()) {
        // The names of the newly drawn pictures go to the page as a "pictures" message.
        std::string message = R"({"type":"pictures","payload":)";
        appendJsonStrings(message, drawn);
        message += '}';
        sendText(*view, message);
      }
    }
    // While any page has more to draw, steps repeat every 1 ms, each call drawing at most one tile
    // per page.
    if (more) drawAheadWhenIdle(kDrawAheadStepMs);
  });
}

// Notices reach only ready pages; with none ready the notice is lost, unlike alerts, which wait.
void LiveEditor::notify(std::string_view text, std::string_view tone, int lifetimeMs) {
  for (auto& [id, view] : views_)
    if (view->ready)
      send(*view,
           {{"type", "notice"}, {"payload", {{"text", text}, {"tone", tone}, {"lifetime", lifetimeMs}}}});
}

void LiveEditor::alert(std::string_view text) {
  // With no ready page the alert waits and goes to the next page that says hello.
  if (!firstReadyView()) {
    waitingAlerts_.emplace_back(text);
    return;
  }
  for (auto& [id, view] : views_)
    if (view->ready) send(*view, {{"type", "alert"}, {"payload", {{"text", text}}}});
}

void LiveEditor::addAsyncAction(std::string name, AsyncAction run) {
  // A second registration under the same name replaces the first. Built-in action names are
  // checked first, so a registration under one of them is never reached.
  asyncActions_[std::move(name)] = std::move(run);
}

void LiveEditor::broadcast(const json& message) {
  for (auto& [id, view] : views_)
    if (view->ready) send(*view, message);
}

std::optional<Box> LiveEditor::visibleRegion() const {
  const EditorState& s = *store_.state();
  const View* view = firstReadyView();
  // There is no region when no page is ready or the first ready page has no size yet.
  if (!view || view->width <= 0 || view->height <= 0) return std::nullopt;
  return visibleArea(ViewGeometry{view->width, view->height, s.zoom, s.pan});
}

void LiveEditor::later(std::function<void()> fn) {
  std::weak_ptr<bool> alive = alive_;
  // fn runs on the host's thread and is followed by a publish, and both are skipped once the
  // editor is destroyed.
  host_.post([this, alive, fn = std::move(fn)] {
    if (!alive.lock()) return;
    fn();
    publish();
  });
}

} // namespace lumbra
