/*
 * Turns each file-dialog call into a request message for a browser page and routes the page's
 * reply back to the caller. request() finds the page to ask and stamps the payload with a fresh,
 * increasing requestId. It stores the caller's answer in pending_ under that id and then sends. An
 * entry leaves pending_ when a reply arrives (receiveReply), when its page closes (pageClosed) or
 * when sending fails. Each public dialog method builds a payload for its op and an Answer lambda
 * that turns the reply's fields into its typed result.
 */
#include "app/page_dialogs.hpp"

#include "model/assets.hpp"
#include "model/error.hpp"

namespace lumbra {

using nlohmann::json;

namespace {

// Error text for a reply that lacks the fields its operation needs.
constexpr const char* kUnexpectedReply = "The page answered with something unexpected.";

// A string under "error" is returned as is. Any other value is returned as its JSON text, so a
// reply of {"error": 3} still counts as failed, with the message "3".
std::optional<std::string> replyError(const json& reply) {
  if (auto e = reply.find("error"); e != reply.end())
    return e->is_string() ? e->get<std::string>() : e->dump();
  return std::nullopt;
}

// True only for a JSON boolean true. A missing key, the string "true" or the number 1 all read as
// false.
bool flag(const json& reply, const char* key) {
  auto v = reply.find(key);
  return v != reply.end() && v->is_boolean() && v->get<bool>();
}

// A missing or non-string value gives nothing, so a number where text is expected is treated like
// a missing field.
std::optional<std::string> text(const json& reply, const char* key) {
  auto v = reply.find(key);
  if (v == reply.end() || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

} // namespace

// Each filter becomes one entry whose accept object maps MIME types to their extension lists. A
// later duplicate MIME type overwrites an earlier one. Example: a filter with image/png gives
// writable false, and one with only application/x-yaml gives writable true.
json pickerTypes(const std::vector<FileFilter>& types) {
  json out = json::array();
  for (const FileFilter& type : types) {
    json accept = json::object();
    bool image = false;
    for (const auto& a : type.accept) {
      accept[a.mimeType] = a.extensions;
      image = image || a.mimeType.starts_with("image/");
    }
    // Opened diagrams are saved back to; opened images never are.
    out.push_back({{"description", type.name}, {"accept", std::move(accept)}, {"writable", !image}});
  }
  return out;
}

PageDialogs::PageDialogs(Host& host, Resolve resolve, Send send)
    : host_(host), resolve_(std::move(resolve)), send_(std::move(send)) {}

// Every call uses up an id, even one that fails, so ids are not repeated within one PageDialogs.
void PageDialogs::request(PageId page, json payload, Answer answer) {
  const PageId to = resolve_(page);
  const std::uint64_t id = nextRequest_++;
  payload["requestId"] = id;
  // A resolved page of 0 means no page is open, and the request ends in the posted failure below.
  if (to != 0) {
    // The entry is stored before sending, so a reply delivered while send_ runs can already find
    // it.
    pending_[id] = Pending{to, answer};
    if (send_(to, json{{"type", "request"}, {"payload", std::move(payload)}})) return;
    // A failed send removes the entry again and falls through to the same failure as having no
    // page.
    pending_.erase(id);
  }
  // The answer gets no reply and page 0, and it goes through host_.post instead of being called
  // here.
  host_.post([answer] { answer(nullptr, 0, "No page is open to ask."); });
}

void PageDialogs::receiveReply(PageId page, const json& payload) {
  // The requestId must be an unsigned JSON number. A negative or fractional id, a string id or a
  // non-object payload throws before any lookup.
  const auto id = payload.is_object() ? payload.find("requestId") : payload.end();
  if (!payload.is_object() || id == payload.end() || !id->is_number_unsigned())
    throw Error("A reply needs the number \"requestId\" of the request it answers.");
  auto found = pending_.find(id->get<std::uint64_t>());
  // A reply counts only from the page the request went to. Another page naming the same id throws
  // and leaves the entry waiting.
  if (found == pending_.end() || found->second.page != page)
    throw Error("No request " + id->dump() + " is waiting for this page's reply.");
  // The answer is moved out and the entry erased before the call. An answer that starts a new
  // request therefore sees the map already updated, and a second reply with this id throws.
  const Answer answer = std::move(found->second.answer);
  pending_.erase(found);
  answer(&payload, page, {});
}

void PageDialogs::pageClosed(PageId page) {
  // Erasing during the loop uses the iterator that erase returns. Each removed answer is posted
  // with no reply and the closed page's id.
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->second.page != page) {
      ++it;
      continue;
    }
    host_.post([answer = std::move(it->second.answer), page] {
      answer(nullptr, page, "The page closed before it answered.");
    });
    it = pending_.erase(it);
  }
}

void PageDialogs::chooseFileToOpen(PageId page, const std::vector<FileFilter>& types,
                                   std::function<void(OpenAnswer)> done) {
  // maxBytes lets the page refuse larger files before reading them.
  request(page, {{"op", "openFile"}, {"types", pickerTypes(types)}, {"maxBytes", kMaxPageFileBytes}},
          [done](const json* reply, PageId from, const std::string& failure) {
            OpenAnswer out;
            // Checks run in order: no reply, page error, cancellation, then content. A cancelled
            // reply leaves both error and file empty, which callers read as a cancel.
            if (!reply)
              out.error = failure;
            else if (auto error = replyError(*reply))
              out.error = error;
            else if (flag(*reply, "cancelled")) {
            } else {
              const auto name = text(*reply, "name");
              const auto bytes = text(*reply, "bytes");
              // Bytes arrive as Base64. Text that does not decode makes the whole reply
              // unexpected, as does a missing name.
              auto decoded = bytes ? decodeBase64(*bytes) : std::nullopt;
              if (!name || !decoded) {
                out.error = kUnexpectedReply;
              } else {
                // A missing type becomes an empty string, and target stays empty unless the page
                // sent back a handle.
                PickedFile file{*name, text(*reply, "type").value_or(""), std::move(*decoded), std::nullopt};
                // The page's handle for the opened file, when the browser lets it be written.
                if (auto handle = text(*reply, "handle")) file.target = FileTarget{*name, {}, *handle, from};
                out.file = std::move(file);
              }
            }
            done(std::move(out));
          });
}

void PageDialogs::chooseSaveTarget(PageId page, const std::string& suggestedName,
                                   const std::vector<FileFilter>& types,
                                   std::function<void(SaveTargetAnswer)> done) {
  request(page, {{"op", "saveTarget"}, {"suggestedName", suggestedName}, {"types", pickerTypes(types)}},
          [done](const json* reply, PageId from, const std::string& failure) {
            SaveTargetAnswer out;
            // Checks run in order: no reply, error, cancelled, noPicker, then handle plus name. A
            // handle without a name counts as unexpected, and noPicker sets only that flag.
            if (!reply)
              out.error = failure;
            else if (auto error = replyError(*reply))
              out.error = error;
            else if (flag(*reply, "cancelled")) {
            } else if (flag(*reply, "noPicker"))
              out.noPicker = true;
            else if (auto handle = text(*reply, "handle"); handle && text(*reply, "name"))
              out.target = FileTarget{*text(*reply, "name"), {}, *handle, from};
            else
              out.error = kUnexpectedReply;
            done(std::move(out));
          });
}

void PageDialogs::writeToHandle(const FileTarget& target, std::string content,
                                std::function<void(WriteAnswer)> done) {
  // Only the page that holds the handle can write it.
  if (target.page == 0 || resolve_(target.page) != target.page) {
    // A target with page 0, or one whose page no longer resolves to itself, is never sent. done
    // instead gets a posted WriteAnswer carrying the closed-page message.
    host_.post([done] {
      done(WriteAnswer{WriteOutcome::saved, "The page that chose this file has been closed."});
    });
    return;
  }
  // The request goes straight to target.page, which the check above has shown still resolves to
  // itself.
  request(target.page, {{"op", "write"}, {"handle", target.handle}, {"text", std::move(content)}},
          [done](const json* reply, PageId, const std::string& failure) {
            // A reply with ok true keeps the default WriteAnswer. cancelled maps to
            // WriteOutcome::cancelled, and a reply without ok true is unexpected.
            WriteAnswer out;
            if (!reply)
              out.error = failure;
            else if (auto error = replyError(*reply))
              out.error = error;
            else if (flag(*reply, "cancelled"))
              out.outcome = WriteOutcome::cancelled;
            else if (!flag(*reply, "ok"))
              out.error = kUnexpectedReply;
            done(std::move(out));
          });
}

void PageDialogs::saveWithoutTarget(PageId page, const std::string& name, const std::string& mimeType,
                                    std::string content, std::function<void(WriteAnswer)> done) {
  request(page, {{"op", "download"}, {"name", name}, {"mimeType", mimeType}, {"text", std::move(content)}},
          [done](const json* reply, PageId, const std::string& failure) {
            WriteAnswer out;
            // The outcome is read once, up front. A missing or non-string outcome becomes "" and
            // so falls to the unexpected branch. Example: {"outcome":"downloaded"} gives
            // WriteOutcome::downloaded.
            const std::string outcome = reply ? text(*reply, "outcome").value_or("") : "";
            if (!reply)
              out.error = failure;
            else if (auto error = replyError(*reply))
              out.error = error;
            else if (outcome == "saved")
              out.outcome = WriteOutcome::saved;
            else if (outcome == "cancelled")
              out.outcome = WriteOutcome::cancelled;
            else if (outcome == "downloaded")
              out.outcome = WriteOutcome::downloaded;
            else
              out.error = kUnexpectedReply;
            done(std::move(out));
          });
}

// Only a reply with ok true confirms. An error reply, a reply without ok, or no reply at all gives
// false.
void PageDialogs::confirm(PageId page, const std::string& question, std::function<void(bool)> done) {
  // A page that cannot answer keeps everything as it is: the answer is Cancel.
  request(page, {{"op", "confirm"}, {"text", question}},
          [done](const json* reply, PageId, const std::string&) { done(reply && flag(*reply, "ok")); });
}

} // namespace lumbra
