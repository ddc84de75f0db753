/*
 * Shows the desktop's native open and save choosers and hands the picked paths to a callback
 * later. Each show function sets up a GtkFileChooserNative with its filters and default location,
 * then run_dialog makes it modal, stores the callback in a heap-allocated Pending and shows it.
 * on_response runs once when the response signal fires. It collects the file names, releases the
 * dialog and the Pending, and calls the callback with the paths or with no choice.
 */
#include "shell/gtk/file_dialogs.h"

#include <filesystem>

#include "util/fs.h"

namespace corvyn::shell {
namespace {

// Carries the callback through the signal's untyped user data; on_response takes ownership of it
// and deletes it.
struct Pending {
    std::function<void(DialogChoice)> done;
};

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const auto& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions) {
            // `*` is kept as a match-all pattern rather than becoming `*.*`.
            if (ext == "*") {
                gtk_file_filter_add_pattern(filter, "*");
                continue;
            }
            // Patterns are case-sensitive; "PNG" files should match a "png" filter too.
            std::string pattern = "*.";
            // Each letter becomes a bracket of both cases, so `mp3` gives `*.[mM][pP]3`; digits
            // and dots are copied unchanged.
            for (char c : ext) {
                if (g_ascii_isalpha(c)) {
                    pattern += '[';
                    pattern += g_ascii_tolower(c);
                    pattern += g_ascii_toupper(c);
                    pattern += ']';
                } else {
                    pattern += c;
                }
            }
            gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // The Pending is adopted at once, so it is freed on every path out of this function.
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    DialogChoice choice;
    // Any response other than accept, such as cancel or closing the dialog, leaves the choice
    // empty.
    if (response == GTK_RESPONSE_ACCEPT) {
        std::vector<std::string> paths;
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* it = files; it; it = it->next) {
            // Each name is copied into path text and then freed with g_free, and the list itself
            // is freed after the loop.
            paths.push_back(util::path_text(std::filesystem::path(static_cast<char*>(it->data))));
            g_free(it->data);
        }
        g_slist_free(files);
        // An accept that returns no file names is also reported as no choice.
        if (!paths.empty()) choice = std::move(paths);
    }
    // This drops the reference gtk_file_chooser_native_new returned, and it happens before the
    // callback runs.
    g_object_unref(dialog);
    if (pending->done) pending->done(std::move(choice));
}

void run_dialog(GtkFileChooserNative* dialog, std::function<void(DialogChoice)> done) {
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Pending{std::move(done)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

void show_open_dialog(GtkWindow* parent, const OpenDialogOptions& options,
                      std::function<void(DialogChoice)> done) {
    const auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    // With no title given, a folder picker says "Choose a folder" and a file picker says "Open".
    const char* title = options.title.empty() ? (options.directory ? "Choose a folder" : "Open") : options.title.c_str();
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title, parent, action, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, options.multiple);
    add_filters(chooser, options.filters);
    // A folder that exists opens the chooser there. Otherwise an absolute path preselects that
    // file, and a relative path that isn't an existing folder is ignored.
    if (options.default_path) {
        std::filesystem::path path(*options.default_path);
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec))
            gtk_file_chooser_set_current_folder(chooser, path.c_str());
        else if (path.is_absolute())
            gtk_file_chooser_set_filename(chooser, path.c_str());
    }
    run_dialog(dialog, std::move(done));
}

void show_save_dialog(GtkWindow* parent, const SaveDialogOptions& options,
                      std::function<void(DialogChoice)> done) {
    const char* title = options.title.empty() ? "Save" : options.title.c_str();
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title, parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    // GTK asks before the user saves over an existing file.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, options.filters);
    if (options.default_path) {
        std::filesystem::path path(*options.default_path);
        // Only an absolute path sets the starting folder, but the file name part is suggested
        // either way. `notes.txt` only fills in the name; `/tmp/notes.txt` opens `/tmp` and fills
        // in `notes.txt`.
        if (path.has_parent_path() && path.is_absolute())
            gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
        const std::string name = path.filename().string();
        if (!name.empty()) gtk_file_chooser_set_current_name(chooser, name.c_str());
    }
    run_dialog(dialog, std::move(done));
}

}  // namespace corvyn::shell
