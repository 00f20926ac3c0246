// The desktop's native dialogs: GTK open and save choosers (with filters whose extensions match in
// any letter case) and modal confirmations. Used by the file bridge's operations and, as the
// engine's `FileDialogs`, by Open, Save As and the discard question.
#pragma once

#include "app/file_dialogs.hpp"
#include "app/host.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkFileChooser GtkFileChooser;

namespace lumbra::shell {

/// A chooser filter: a display name and extensions without the leading dot (none: every file).
struct ChooserFilter {
  std::string name;
  std::vector<std::string> extensions;
};

/// The glob that matches "*.<extension>" in any letter case ("lumbra" → "*.[lL][uU]…").
[[nodiscard]] std::string caseInsensitivePattern(const std::string& extension);
void addChooserFilters(GtkFileChooser* chooser, const std::vector<ChooserFilter>& filters);
/// The dialog filters of a list of file types (extensions without their leading dot).
[[nodiscard]] std::vector<ChooserFilter> chooserFilters(const std::vector<FileFilter>& types);

struct ChooserRequest {
  bool save = false;
  bool multiple = false;                  // open only
  std::optional<std::string> defaultPath; // save only: a bare name or a path
  std::vector<ChooserFilter> filters;
};
/// Shows a native open or save chooser (modal to `parent`); `done` gets the chosen paths (none
/// when cancelled) on the main loop.
void showChooser(GtkWindow* parent, const ChooserRequest& request,
                 std::function<void(std::vector<std::string>)> done);

/// A modal OK/Cancel question titled with the product name; `done` gets true for OK.
void askConfirmation(GtkWindow* parent, const std::string& text, std::function<void(bool)> done);

/// The engine's dialogs in the desktop window: native choosers; opened files are read and saves
/// written by the host, as native paths.
class DesktopDialogs : public FileDialogs {
public:
  DesktopDialogs(Host& host, std::function<GtkWindow*()> parent) : host_(host), parent_(std::move(parent)) {}

  void chooseFileToOpen(PageId page, const std::vector<FileFilter>& types,
                        std::function<void(OpenAnswer)> done) override;
  void chooseSaveTarget(PageId page, const std::string& suggestedName, const std::vector<FileFilter>& types,
                        std::function<void(SaveTargetAnswer)> done) override;
  void writeToHandle(const FileTarget& target, std::string text,
                     std::function<void(WriteAnswer)> done) override;
  void saveWithoutTarget(PageId page, const std::string& name, const std::string& mimeType, std::string text,
                         std::function<void(WriteAnswer)> done) override;
  void confirm(PageId page, const std::string& text, std::function<void(bool)> done) override;

private:
  Host& host_;
  std::function<GtkWindow*()> parent_;
};

} // namespace lumbra::shell
