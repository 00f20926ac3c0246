// File dialogs shown by a page (a browser through `lumbra serve`): the engine sends a `request`
// message and the page answers with a `reply` carrying the same request id, after using the
// browser's own pickers, confirm and downloads (docs/protocol.md, "Requests to the page").
#pragma once

#include "app/file_dialogs.hpp"
#include "app/host.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace lumbra {

/// Bytes a page sends when it opens a file travel as Base64 inside one message; larger files are
/// refused by the page before they are read.
inline constexpr std::size_t kMaxPageFileBytes = 96u << 20;

class PageDialogs : public FileDialogs {
public:
  /// Delivers a message to a page; false when that page is not there.
  using Send = std::function<bool(PageId page, const nlohmann::json& message)>;
  /// The page to ask for `wanted` (0: any open page); 0 when no page is open.
  using Resolve = std::function<PageId(PageId wanted)>;

  PageDialogs(Host& host, Resolve resolve, Send send);

  void chooseFileToOpen(PageId page, const std::vector<FileFilter>& types,
                        std::function<void(OpenAnswer)> done) override;
  void chooseSaveTarget(PageId page, const std::string& suggestedName, const std::vector<FileFilter>& types,
                        std::function<void(SaveTargetAnswer)> done) override;
  void writeToHandle(const FileTarget& target, std::string text,
                     std::function<void(WriteAnswer)> done) override;
  void saveWithoutTarget(PageId page, const std::string& name, const std::string& mimeType, std::string text,
                         std::function<void(WriteAnswer)> done) override;
  void confirm(PageId page, const std::string& text, std::function<void(bool)> done) override;

  /// A `reply` message's payload from `page`. Throws `Error` for a reply that names no waiting
  /// request of that page.
  void receiveReply(PageId page, const nlohmann::json& payload);
  /// The page went away: its open requests fail.
  void pageClosed(PageId page);
  [[nodiscard]] std::size_t waiting() const { return pending_.size(); }

private:
  /// Called with the reply and the page that gave it, or with no reply and the failure's message.
  using Answer = std::function<void(const nlohmann::json* reply, PageId page, const std::string& failure)>;
  void request(PageId page, nlohmann::json payload, Answer answer);

  Host& host_;
  Resolve resolve_;
  Send send_;
  struct Pending {
    PageId page;
    Answer answer;
  };
  std::map<std::uint64_t, Pending> pending_;
  std::uint64_t nextRequest_ = 1;
};

/// The file types as a browser's picker takes them: [{description, accept: {mime: [".ext"]}}].
[[nodiscard]] nlohmann::json pickerTypes(const std::vector<FileFilter>& types);

} // namespace lumbra
