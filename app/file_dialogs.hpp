// The file dialogs of a door: the file a user picks to open, the target a save goes to, the
// discard question, and writes to targets the door handed out. The desktop shows native dialogs;
// in a browser the engine asks the page, which uses the browser's own pickers (docs/protocol.md);
// the tests script every answer.
//
// Every answer arrives later, on the engine's thread, exactly once — also when the page that was
// asked goes away (then as a failure).
#pragma once

#include "model/lumbra_file.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumbra {

/// Identifies the page a dialog belongs to (the page that asked for it); 0 for none in particular.
using PageId = std::uint64_t;

/// A place a save may write again without asking: a native path, which the engine writes itself
/// (atomically), or a writable file handle that a page keeps (a browser's file system access).
struct FileTarget {
  std::string name;   // the file's name without folders: shown, and proposed by the next Save As
  std::string path;   // the native path; empty for a page's handle
  std::string handle; // the page's id for its handle
  PageId page = 0;    // the page that holds the handle
  [[nodiscard]] bool native() const { return !path.empty(); }
  bool operator==(const FileTarget&) const = default;
};

struct PickedFile {
  std::string name; // without folders
  std::string type; // the MIME type the picker reported ("" when unknown)
  std::string bytes;
  /// Where a save of this file may go; none when the door gave no writable handle.
  std::optional<FileTarget> target;
};

struct OpenAnswer {
  std::optional<PickedFile> file;   // none and no error: cancelled
  std::optional<std::string> error; // the dialog or the read failed
};

struct SaveTargetAnswer {
  std::optional<FileTarget> target; // chosen
  bool noPicker = false;            // the door has no save picker: save the text without a target
  std::optional<std::string> error; // failed
  [[nodiscard]] bool cancelled() const { return !target && !noPicker && !error; }
};

enum class WriteOutcome : std::uint8_t {
  saved,      // written completely
  cancelled,  // the user cancelled a dialog on the way (always silent)
  downloaded, // handed to the browser's downloads: completion cannot be confirmed
};
struct WriteAnswer {
  WriteOutcome outcome = WriteOutcome::saved;
  std::optional<std::string> error; // the write failed (the target was aborted; its old content stays)
};

class FileDialogs {
public:
  virtual ~FileDialogs() = default;
  /// Asks for one file to open and reads it.
  virtual void chooseFileToOpen(PageId page, const std::vector<FileFilter>& types,
                                std::function<void(OpenAnswer)> done) = 0;
  /// Asks where to save, proposing `suggestedName`.
  virtual void chooseSaveTarget(PageId page, const std::string& suggestedName,
                                const std::vector<FileFilter>& types,
                                std::function<void(SaveTargetAnswer)> done) = 0;
  /// Replaces the whole content of a page's handle with `text`; answers once the write finished.
  virtual void writeToHandle(const FileTarget& target, std::string text,
                             std::function<void(WriteAnswer)> done) = 0;
  /// Saves `text` where no save picker exists: under a name the user chooses starting from `name`,
  /// or as a download.
  virtual void saveWithoutTarget(PageId page, const std::string& name, const std::string& mimeType,
                                 std::string text, std::function<void(WriteAnswer)> done) = 0;
  /// A question with OK (true) and Cancel (false).
  virtual void confirm(PageId page, const std::string& text, std::function<void(bool)> done) = 0;
};

} // namespace lumbra
