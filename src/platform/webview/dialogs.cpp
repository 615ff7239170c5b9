/*
 * Shows message, open and save dialogs on the UI thread and hands the person's answer back to the
 * calling thread. Each method takes a PersonWait, then builds, runs and destroys its dialog inside
 * one `ui_->Sync`, whose lambda fills a local of the method by reference. A cancel is not an
 * error: it gives an empty path or list, or the label of the cancel button. An error is returned
 * only when Sync reports that the lambda did not run.
 */
#include "platform/webview/gtk_shell.h"

namespace platform::webview {

namespace {

// Info leaves the switch instead of returning, so a value outside the enumerators ends as an info
// message too. Without a default label the compiler can warn about a new kind that has no case.
GtkMessageType MessageType(DialogKind kind) {
  switch (kind) {
    case DialogKind::kWarning:
      return GTK_MESSAGE_WARNING;
    case DialogKind::kError:
      return GTK_MESSAGE_ERROR;
    case DialogKind::kQuestion:
      return GTK_MESSAGE_QUESTION;
    case DialogKind::kInfo:
      break;
  }
  return GTK_MESSAGE_INFO;
}

// The patterns of one filter are alternatives, while each filter is a separate choice in the
// dialog. With no filters, the dialog shows every file.
void AddFilters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.display_name.c_str());
    for (const auto& p : f.patterns)
      gtk_file_filter_add_pattern(filter, p.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// A dialog run here and destroyed here. A parent window that closes while it runs (the
// quit closes every window) takes it along (GTK_DIALOG_DESTROY_WITH_PARENT), and
// gtk_dialog_run then drops the last reference: without one of its own, the destroy at
// the end would meet a freed object.
class HeldDialog {
 public:
  HeldDialog(GtkApp& app, GtkWidget* dialog)
      : app_(app), dialog_(GTK_WIDGET(g_object_ref(dialog))) {}
  ~HeldDialog() {
    // The destroy comes first, since the unref may free the widget.
    gtk_widget_destroy(dialog_);
    g_object_unref(dialog_);
  }
  HeldDialog(const HeldDialog&) = delete;
  HeldDialog& operator=(const HeldDialog&) = delete;

  GtkWidget* widget() const { return dialog_; }
  GtkFileChooser* chooser() const { return GTK_FILE_CHOOSER(dialog_); }
  // The person's response; a cancel, without showing the dialog, once the quit has begun.
  int Run() const {
    if (app_.quitting()) return GTK_RESPONSE_CANCEL;
    // gtk_dialog_run turns a nested main loop, so other UI work, the quit included, can happen
    // before it returns. The dialog is listed for just that time, because the list holds a bare
    // pointer that must be gone before the destructor drops the reference.
    app_.DialogOpened(GTK_DIALOG(dialog_));
    const int response = gtk_dialog_run(GTK_DIALOG(dialog_));
    app_.DialogClosed(GTK_DIALOG(dialog_));
    return response;
  }

 private:
  GtkApp& app_;
  GtkWidget* dialog_;
};

// Null when there is no parent, when it has no GTK window, or when it is another kind of Window;
// the dialog then opens without a parent. Call it on the UI thread, as gtk_window() requires.
GtkWindow* ParentOf(const std::shared_ptr<Window>& parent) {
  auto* impl = dynamic_cast<GtkWindowImpl*>(parent.get());
  return impl ? impl->gtk_window() : nullptr;
}

}  // namespace

base::Result<std::string> GtkApp::MessageDialog(MessageDialogOptions options) {
  // Taken on the calling thread because PersonWait finds its pool through a thread-local; inside
  // the lambda, on the UI thread, it would find none.
  const CallPool::PersonWait waiting;
  // The dialog is made with GTK_BUTTONS_NONE, so an empty list would leave the person nothing to
  // press.
  if (options.buttons.empty()) options.buttons.push_back({"OK", false, true});
  std::string chosen;
  const bool ran = ui_->Sync([&] {
    // The message is passed as an argument to "%s", so a percent sign in it is shown as text and
    // not read as a format.
    const HeldDialog held(
        *this, gtk_message_dialog_new(
                   ParentOf(options.parent),
                   static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                   MessageType(options.kind), GTK_BUTTONS_NONE, "%s", options.message.c_str()));
    GtkWidget* dialog = held.widget();
    gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    for (std::size_t i = 0; i < options.buttons.size(); ++i) {
      // The response id is the button's index. GTK's own ids are negative, so they can't collide:
      // with Yes and No, pressing No gives 1, while closing the dialog gives
      // GTK_RESPONSE_DELETE_EVENT, -4.
      gtk_dialog_add_button(GTK_DIALOG(dialog), options.buttons[i].label.c_str(),
                            static_cast<int>(i));
      if (options.buttons[i].is_default)
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<int>(i));
    }
    const int response = held.Run();
    if (response >= 0 && response < static_cast<int>(options.buttons.size())) {
      chosen = options.buttons[static_cast<std::size_t>(response)].label;
      return;
    }
    // No button was pressed. If several are marked as cancel the last one counts, and if none is,
    // the answer stays empty.
    for (const auto& b : options.buttons)
      if (b.is_cancel) chosen = b.label;
  });
  // Kept apart from an empty answer, which would read as a cancel.
  if (!ran) return base::Error("the window shell has ended");
  return chosen;
}

base::Result<std::vector<std::string>> GtkApp::OpenFileDialog(OpenDialogOptions options) {
  const CallPool::PersonWait waiting;
  std::vector<std::string> paths;
  const bool ran = ui_->Sync([&] {
    // The first nullptr is the parent, so none is set; the last one ends the variadic list of
    // label and response pairs and can't be left out.
    const HeldDialog held(
        *this,
        gtk_file_chooser_dialog_new(
            options.title.c_str(), nullptr,
            options.folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
            "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr));
    GtkFileChooser* chooser = held.chooser();
    gtk_file_chooser_set_select_multiple(chooser, options.multiple);
    if (!options.directory.empty())
      gtk_file_chooser_set_current_folder(chooser, options.directory.c_str());
    AddFilters(chooser, options.filters);
    if (held.Run() == GTK_RESPONSE_ACCEPT) {
      // The caller owns both the list and its strings, so each name is copied and freed before the
      // nodes are.
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      for (GSList* f = files; f; f = f->next) {
        paths.emplace_back(static_cast<char*>(f->data));
        g_free(f->data);
      }
      g_slist_free(files);
    }
  });
  if (!ran) return base::Error("the window shell has ended");
  return paths;
}

base::Result<std::string> GtkApp::SaveFileDialog(SaveDialogOptions options) {
  const CallPool::PersonWait waiting;
  std::string path;
  const bool ran = ui_->Sync([&] {
    const HeldDialog held(
        *this, gtk_file_chooser_dialog_new(
                   options.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                   GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr));
    GtkFileChooser* chooser = held.chooser();
    // GTK asks before it accepts the name of an existing file, so an accepted path may be one to
    // overwrite.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!options.directory.empty())
      gtk_file_chooser_set_current_folder(chooser, options.directory.c_str());
    // This fills in the name entry only, so the file need not exist.
    if (!options.file_name.empty())
      gtk_file_chooser_set_current_name(chooser, options.file_name.c_str());
    AddFilters(chooser, options.filters);
    if (held.Run() == GTK_RESPONSE_ACCEPT) {
      char* name = gtk_file_chooser_get_filename(chooser);
      // The name is null when the choice has no local path; the result is then empty, as after a
      // cancel.
      if (name) {
        path = name;
        g_free(name);
      }
    }
  });
  if (!ran) return base::Error("the window shell has ended");
  return path;
}

}  // namespace platform::webview
