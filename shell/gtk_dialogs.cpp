/*
 * Builds GTK native open and save choosers and OK/Cancel message boxes, and adapts them to the
 * engine's file-dialog interface. Each file type becomes a chooser filter whose extensions are
 * turned into case-insensitive glob patterns. showChooser sets up the dialog from a ChooserRequest
 * and hands the callback, boxed on the heap, to the response handler, which frees it.
 * DesktopDialogs passes the chosen native path to the host: opens read the first chosen path with
 * readFile, Save As hands back a target, and saves without a target write through writeFile.
 */
#include "shell/gtk_dialogs.hpp"

#include "shell/config.hpp"

#include <gtk/gtk.h>

#include <memory>

namespace lumbra::shell {

namespace {

// Everything after the last '/', or the whole string when there is none: "/tmp/notes.md" gives
// "notes.md", and "dir/" gives "".
std::string baseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Copies a GLib-allocated string into a std::string and then frees it; a null pointer gives an
// empty string.
std::string owned(gchar* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// Carries the C++ callback across the C signal boundary as the handler's data pointer; the
// response handler takes ownership and deletes it.
struct ChooserJob {
  bool multiple = false;
  std::function<void(std::vector<std::string>)> done;
};

} // namespace

// Letters become bracket pairs, and glob metacharacters are bracketed so they match literally:
// "Md" gives "*.[mM][dD]", and "a*" gives "*.[aA][*]". Digits and other characters are copied as
// they are.
std::string caseInsensitivePattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char ch : extension) {
    if (g_ascii_isalpha(ch)) {
      pattern += '[';
      pattern += g_ascii_tolower(ch);
      pattern += g_ascii_toupper(ch);
      pattern += ']';
    } else if (ch == '*' || ch == '?' || ch == '[' || ch == ']') {
      pattern += '[';
      pattern += ch;
      pattern += ']';
    } else {
      pattern += ch;
    }
  }
  return pattern;
}

void addChooserFilters(GtkFileChooser* chooser, const std::vector<ChooserFilter>& filters) {
  for (const ChooserFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& extension : f.extensions)
      gtk_file_filter_add_pattern(filter, caseInsensitivePattern(extension).c_str());
    // A filter with no extensions gets the "*" pattern, so it matches every file.
    if (f.extensions.empty()) gtk_file_filter_add_pattern(filter, "*");
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

std::vector<ChooserFilter> chooserFilters(const std::vector<FileFilter>& types) {
  std::vector<ChooserFilter> out;
  for (const FileFilter& type : types) {
    ChooserFilter f{type.name, {}};
    for (const auto& extension : type.extensions())
      f.extensions.push_back(extension.starts_with('.') ? extension.substr(1) : extension);
    out.push_back(std::move(f));
  }
  return out;
}

void showChooser(GtkWindow* parent, const ChooserRequest& request,
                 std::function<void(std::vector<std::string>)> done) {
  const bool save = request.save;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      save ? "Save" : "Open", parent, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
      save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // Restricting the chooser to local files means the names returned later are native paths.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (request.defaultPath && !request.defaultPath->empty()) {
      const std::string& path = *request.defaultPath;
      // "/tmp/notes.md" opens in the folder "/tmp/" with the name "notes.md"; a bare name only
      // fills in the name field.
      const auto slash = path.find_last_of('/');
      if (slash == std::string::npos) {
        gtk_file_chooser_set_current_name(chooser, path.c_str());
      } else {
        gtk_file_chooser_set_current_folder(chooser, path.substr(0, slash + 1).c_str());
        gtk_file_chooser_set_current_name(chooser, path.substr(slash + 1).c_str());
      }
    }
  } else {
    gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  }
  addChooserFilters(chooser, request.filters);
  auto* job = new ChooserJob{request.multiple && !save, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                     // Reclaims the job so it is freed on every way out of the handler.
                     std::unique_ptr<ChooserJob> job(static_cast<ChooserJob*>(data));
                     GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
                     std::vector<std::string> paths;
                     // Any other response, such as Cancel or closing the dialog, gives an empty
                     // list.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* names = gtk_file_chooser_get_filenames(chooser);
                       for (GSList* item = names; item; item = item->next)
                         paths.emplace_back(static_cast<const gchar*>(item->data));
                       g_slist_free_full(names, g_free);
                     }
                     // Drops the reference taken at creation before running the callback.
                     g_object_unref(native);
                     job->done(std::move(paths));
                   }),
                   job);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void askConfirmation(GtkWindow* parent, const std::string& text, std::function<void(bool)> done) {
  GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                          GTK_BUTTONS_OK_CANCEL, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), appConfig().productName.c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  // Moves the callback onto the heap so a plain pointer can ride along as signal data; the handler
  // below deletes it.
  auto* pending = new std::function<void(bool)>(std::move(done));
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
                     std::unique_ptr<std::function<void(bool)>> answer(
                         static_cast<std::function<void(bool)>*>(data));
                     // Destroys the box before answering, so it is already gone when the callback
                     // runs.
                     gtk_widget_destroy(GTK_WIDGET(self));
                     (*answer)(response == GTK_RESPONSE_OK);
                   }),
                   pending);
  gtk_widget_show(box);
}

// ---- the engine's dialogs -------------------------------------------------------------------------

void DesktopDialogs::chooseFileToOpen(PageId, const std::vector<FileFilter>& types,
                                      std::function<void(OpenAnswer)> done) {
  showChooser(parent_(), ChooserRequest{false, false, std::nullopt, chooserFilters(types)},
              [this, done](std::vector<std::string> paths) {
                // Cancelling yields an empty answer, and only the first chosen path is read.
                if (paths.empty()) return done(OpenAnswer{});
                const std::string path = paths.front();
                host_.readFile(path, [path, done](FileRead read) {
                  // A read failure is passed on as the answer's error, with no file in it.
                  if (read.error) return done(OpenAnswer{std::nullopt, read.error});
                  const std::string name = baseName(path);
                  // The answer carries the base name as the display name, the bytes that were
                  // read, and a target built from that name and the full path.
                  done(OpenAnswer{PickedFile{name, "", std::move(read.bytes), FileTarget{name, path, {}, 0}},
                                  std::nullopt});
                });
              });
}

void DesktopDialogs::chooseSaveTarget(PageId, const std::string& suggestedName,
                                      const std::vector<FileFilter>& types,
                                      std::function<void(SaveTargetAnswer)> done) {
  showChooser(parent_(), ChooserRequest{true, false, suggestedName, chooserFilters(types)},
              [done](std::vector<std::string> paths) {
                SaveTargetAnswer answer;
                // The answer's target stays empty when the user cancels.
                if (!paths.empty()) answer.target = FileTarget{baseName(paths.front()), paths.front(), {}, 0};
                done(std::move(answer));
              });
}

void DesktopDialogs::writeToHandle(const FileTarget&, std::string, std::function<void(WriteAnswer)> done) {
  // The desktop's targets are native paths, which the host writes.
  host_.post([done] {
    done(WriteAnswer{WriteOutcome::saved, "This file can only be written by its page."});
  });
}

void DesktopDialogs::saveWithoutTarget(PageId, const std::string& name, const std::string&, std::string text,
                                       std::function<void(WriteAnswer)> done) {
  std::vector<ChooserFilter> filters;
  // "notes.md" gives one filter named "MD" that matches "md". A name without a dot, or one ending
  // in a dot, gives no filter.
  if (const auto dot = name.find_last_of('.'); dot != std::string::npos && dot + 1 < name.size())
    filters.push_back({owned(g_ascii_strup(name.c_str() + dot + 1, -1)), {name.substr(dot + 1)}});
  showChooser(parent_(), ChooserRequest{true, false, name, std::move(filters)},
              [this, done, text = std::move(text)](std::vector<std::string> paths) mutable {
                // A cancelled chooser writes nothing and reports that it was cancelled.
                if (paths.empty()) return done(WriteAnswer{WriteOutcome::cancelled, std::nullopt});
                host_.writeFile(paths.front(), std::move(text), [done](std::optional<std::string> error) {
                  // Reported as saved, with the host's write error attached when there is one.
                  done(WriteAnswer{WriteOutcome::saved, std::move(error)});
                });
              });
}

void DesktopDialogs::confirm(PageId, const std::string& text, std::function<void(bool)> done) {
  askConfirmation(parent_(), text, std::move(done));
}

} // namespace lumbra::shell
