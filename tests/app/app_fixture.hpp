// Test fixtures for the running editor: a scripted host (a clock the test moves, timers that fire
// when it does, posted work run on demand), a temporary recovery folder, and pages that record
// what the editor sends them.
#pragma once

#include "app/file_dialogs.hpp"
#include "app/host.hpp"
#include "app/live_editor.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace lumbra::test {

/// Dialogs whose questions wait in queues until the test answers them.
struct ScriptedDialogs : FileDialogs {
  struct OpenAsk {
    PageId page;
    std::vector<FileFilter> types;
    std::function<void(OpenAnswer)> answer;
  };
  struct SaveAsk {
    PageId page;
    std::string suggestedName;
    std::vector<FileFilter> types;
    std::function<void(SaveTargetAnswer)> answer;
  };
  struct HandleWrite {
    FileTarget target;
    std::string text;
    std::function<void(WriteAnswer)> answer;
  };
  struct Download {
    PageId page;
    std::string name, mimeType, text;
    std::function<void(WriteAnswer)> answer;
  };
  struct Question {
    PageId page;
    std::string text;
    std::function<void(bool)> answer;
  };
  std::deque<OpenAsk> opens;
  std::deque<SaveAsk> saves;
  std::deque<HandleWrite> handleWrites;
  std::deque<Download> downloads;
  std::deque<Question> questions;

  void chooseFileToOpen(PageId page, const std::vector<FileFilter>& types,
                        std::function<void(OpenAnswer)> done) override {
    opens.push_back({page, types, std::move(done)});
  }
  void chooseSaveTarget(PageId page, const std::string& suggestedName, const std::vector<FileFilter>& types,
                        std::function<void(SaveTargetAnswer)> done) override {
    saves.push_back({page, suggestedName, types, std::move(done)});
  }
  void writeToHandle(const FileTarget& target, std::string text,
                     std::function<void(WriteAnswer)> done) override {
    handleWrites.push_back({target, std::move(text), std::move(done)});
  }
  void saveWithoutTarget(PageId page, const std::string& name, const std::string& mimeType, std::string text,
                         std::function<void(WriteAnswer)> done) override {
    downloads.push_back({page, name, mimeType, std::move(text), std::move(done)});
  }
  void confirm(PageId page, const std::string& text, std::function<void(bool)> done) override {
    questions.push_back({page, text, std::move(done)});
  }

  /// Answers the oldest waiting question of a queue.
  template <class Queue, class Answer> static void answer(Queue& queue, Answer&& value) {
    auto ask = std::move(queue.front());
    queue.pop_front();
    ask.answer(std::forward<Answer>(value));
  }
  /// The save dialog chose `path`; the open dialog picked the file at `path` (read from disk).
  void chooseSavePath(const std::string& path) {
    answer(saves, SaveTargetAnswer{
                      FileTarget{std::filesystem::path(path).filename().string(), path, {}, 0}, false, {}});
  }
  void pickFile(const std::string& name, std::string bytes, std::optional<FileTarget> target = std::nullopt,
                std::string type = "") {
    answer(opens,
           OpenAnswer{PickedFile{name, std::move(type), std::move(bytes), std::move(target)}, std::nullopt});
  }
  [[nodiscard]] bool idle() const {
    return opens.empty() && saves.empty() && handleWrites.empty() && downloads.empty() && questions.empty();
  }
};

class ScriptedHost : public Host {
public:
  std::int64_t clock = 1'700'000'000'000;
  /// Native dialogs by default (as the desktop); null makes the editor ask its pages.
  ScriptedDialogs dialogs;
  FileDialogs* native = &dialogs;
  FileDialogs* fileDialogs() override { return native; }

  std::int64_t now() override { return clock; }
  TimerId startTimer(int delayMs, std::function<void()> fire) override {
    const TimerId id = next_++;
    timers_[id] = {clock + delayMs, std::move(fire)};
    return id;
  }
  void cancelTimer(TimerId id) override { timers_.erase(id); }
  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      posted_.push_back(std::move(task));
    }
    arrived_.notify_all();
  }

  /// Runs the work posted so far (and what that work posts), on the calling thread.
  void runPosted() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (posted_.empty()) return;
        task = std::move(posted_.front());
        posted_.pop_front();
      }
      task();
    }
  }
  /// Waits until work is posted (from a worker thread), then runs it; false after `timeout`.
  bool runWhenPosted(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    {
      std::unique_lock lock(mutex_);
      if (!arrived_.wait_for(lock, timeout, [&] { return !posted_.empty(); })) return false;
    }
    runPosted();
    return true;
  }
  /// Moves the clock, firing every timer that falls due, in order.
  void advance(std::int64_t ms) {
    const std::int64_t until = clock + ms;
    for (;;) {
      auto due = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.first <= until && (due == timers_.end() || it->second.first < due->second.first))
          due = it;
      if (due == timers_.end()) break;
      clock = std::max(clock, due->second.first);
      auto fire = std::move(due->second.second);
      timers_.erase(due);
      fire();
    }
    clock = until;
  }
  [[nodiscard]] std::size_t pendingTimers() const { return timers_.size(); }

private:
  std::map<TimerId, std::pair<std::int64_t, std::function<void()>>> timers_;
  TimerId next_ = 1;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::function<void()>> posted_;
};

/// A fresh folder for recovery data and preferences, removed afterwards.
class TempFolder {
public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumbra-app-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return root_; }
  [[nodiscard]] RecoveryStorageOptions storage() const {
    RecoveryStorageOptions o;
    o.dataDirectory = root_ / "data";
    o.configDirectory = root_ / "config";
    return o;
  }

private:
  std::filesystem::path root_;
};

/// A page attached to the editor: everything it was sent, parsed.
struct RecordingPage {
  LiveEditor& editor;
  LiveEditor::ViewId id = 0;
  std::vector<nlohmann::json> received;
  nlohmann::json state = nlohmann::json::object(); // the state fields merged as the page would

  explicit RecordingPage(LiveEditor& e) : editor(e) {
    id = editor.attach([this](const std::string& text) {
      received.push_back(nlohmann::json::parse(text));
      const auto& m = received.back();
      if (m["type"] == "state") state.update(m["payload"]);
    });
  }
  ~RecordingPage() { editor.detach(id); }

  void send(const nlohmann::json& message) { editor.receive(id, message); }
  void hello(double width = 1000, double height = 700) {
    send({{"type", "hello"},
          {"id", 1},
          {"payload", {{"protocol", 1}, {"viewport", {{"width", width}, {"height", height}}}}}});
  }
  void action(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    send({{"type", "action"}, {"payload", {{"name", name}, {"args", args}}}});
  }
  nlohmann::json request(const nlohmann::json& message) {
    const std::size_t before = received.size();
    send(message);
    for (std::size_t i = before; i < received.size(); ++i)
      if (received[i].contains("id") && received[i]["id"] == message["id"]) return received[i];
    return nullptr;
  }
  void key(const std::string& key, const nlohmann::json& modifiers = nlohmann::json::object(),
           std::string code = "") {
    send({{"type", "input"},
          {"payload", {{"event", "keydown"}, {"key", key}, {"code", code}, {"modifiers", modifiers}}}});
  }
  /// Messages of a type since index `from`.
  [[nodiscard]] std::vector<nlohmann::json> ofType(const std::string& type, std::size_t from = 0) const {
    std::vector<nlohmann::json> out;
    for (std::size_t i = from; i < received.size(); ++i)
      if (received[i]["type"] == type) out.push_back(received[i]);
    return out;
  }
};

} // namespace lumbra::test

namespace lumbra::test {

/// What a page's canvas holds after applying the patches it was sent: keyed fragments, each
/// parent's children in order.
struct CanvasMirror {
  std::map<std::string, std::string> svg;                   // key → fragment
  std::map<std::string, std::string> parentOf;              // key → parent key ("" the root)
  std::map<std::string, std::vector<std::string>> children; // parent → keys in order

  void apply(const nlohmann::json& patch) {
    for (const auto& key : patch.value("remove", nlohmann::json::array())) drop(key.get<std::string>());
    for (const auto& f : patch.value("upsert", nlohmann::json::array())) {
      const std::string key = f["key"];
      if (key == "canvas") { // the root starts everything over
        *this = CanvasMirror{};
        for (const char* layer : {"layer:blueprint", "layer:notes", "layer:tiles", "layer:overlay",
                                  "viewport", "view-scale", "backdrop"})
          parentOf[layer] = "canvas";
        svg[key] = f["svg"];
        continue;
      }
      if (svg.contains(key) && parentOf.contains(key)) {
        svg[key] = f["svg"];
        continue;
      }
      std::string parent = f.value("parent", "");
      if (!parent.empty() && !parentOf.contains(parent)) parent = "";
      svg[key] = f["svg"];
      parentOf[key] = parent;
      auto& list = children[parent];
      // Before a sibling in the same parent when one is named, else at the end.
      const auto next = std::find(list.begin(), list.end(), f.value("before", std::string()));
      list.insert(f.contains("before") ? next : list.end(), key);
    }
    for (const auto& key : patch.value("order", nlohmann::json::array())) {
      const std::string k = key;
      if (!parentOf.contains(k)) continue;
      auto& list = children[parentOf[k]];
      std::erase(list, k);
      list.push_back(k);
    }
  }
  void drop(const std::string& key) {
    if (!parentOf.contains(key)) return;
    std::erase(children[parentOf[key]], key);
    parentOf.erase(key);
    svg.erase(key);
  }
  [[nodiscard]] std::vector<std::string> of(const std::string& parent) const {
    auto found = children.find(parent);
    return found == children.end() ? std::vector<std::string>{} : found->second;
  }
  /// Every keyed fragment under the layers, with its text, in order.
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> layers() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const char* layer : {"layer:blueprint", "layer:notes", "layer:tiles"})
      for (const auto& key : of(layer)) out.emplace_back(key, svg.at(key));
    return out;
  }
};

inline CanvasMirror mirrorOf(const RecordingPage& page) {
  CanvasMirror mirror;
  for (const auto& m : page.received)
    if (m["type"] == "canvas") mirror.apply(m["payload"]);
  return mirror;
}

} // namespace lumbra::test
