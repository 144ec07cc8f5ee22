/*
 * Validates the page's picker options, shows a native GTK chooser and returns at once; the answer
 * is built later, in the chooser's response handler. What the handler needs travels in one heap
 * record, passed as the signal's data pointer and freed by the handler. Invalid options are
 * answered immediately through the same callback, before a chooser exists.
 */
#include "shell/dialogs.hpp"

#include <memory>
#include <optional>
#include <string>

namespace vantorel::shell {

namespace {

using nlohmann::json;

// Held as a raw pointer by the signal connection from open_file_dialog until on_response wraps it
// in a unique_ptr again.
struct PendingDialog {
    GtkFileChooserNative* chooser = nullptr;
    bool multiple = false;
    std::function<void(Result<json>)> done;
};

// An optional boolean option; anything else present is refused.
std::optional<bool> option_flag(const json& options, const char* key, bool& valid) {
    // `valid` is only ever cleared here, never set, so one flag collects the outcome of several
    // options. Absent and null both read as false.
    auto it = options.find(key);
    if (it == options.end() || it->is_null()) return false;
    if (!it->is_boolean()) {
        valid = false;
        return std::nullopt;
    }
    return it->get<bool>();
}

Result<json> chosen(GtkFileChooser* chooser, bool multiple) {
    json paths = json::array();
    GSList* files = gtk_file_chooser_get_files(chooser);
    bool all_local = true;
    for (GSList* item = files; item != nullptr; item = item->next) {
        char* path = g_file_get_path(G_FILE(item->data));
        if (path == nullptr) {
            all_local = false;
        } else {
            paths.push_back(std::string(path));
            g_free(path);
        }
    }
    // The list and a reference to each file in it belong to the caller, so both are released
    // together.
    g_slist_free_full(files, g_object_unref);
    // One item without a local path refuses the whole selection, so the page never gets a partial
    // list.
    if (!all_local) return fail("The chosen item is not a local file or folder");
    if (paths.empty()) return json(nullptr);
    if (multiple) return paths;
    return paths.front();
}

void on_response(GtkNativeDialog* dialog, int response, void* data) {
    std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
    // Any response but ACCEPT, such as cancelling or closing the chooser, keeps this null.
    Result<json> answer = json(nullptr);
    if (response == GTK_RESPONSE_ACCEPT) {
        answer = chosen(GTK_FILE_CHOOSER(dialog), pending->multiple);
    }
    auto done = std::move(pending->done);
    g_object_unref(pending->chooser);
    done(std::move(answer));
}

}  // namespace

void open_file_dialog(GtkWindow* parent, const json& args,
                      std::function<void(Result<json>)> done) {
    json options = json::object();
    if (args.is_object()) {
        auto it = args.find("options");
        if (it != args.end() && !it->is_null()) options = *it;
    }
    bool valid = options.is_object();
    // Once one check fails the next is skipped, so both optionals hold a value whenever `valid` is
    // still true below.
    std::optional<bool> directory = valid ? option_flag(options, "directory", valid) : false;
    std::optional<bool> multiple = valid ? option_flag(options, "multiple", valid) : false;
    if (!valid) {
        return done(fail("Invalid dialog options: directory and multiple must be true or false"));
    }

    auto pending = std::make_unique<PendingDialog>();
    pending->multiple = *multiple;
    pending->done = std::move(done);
    pending->chooser = gtk_file_chooser_native_new(
        nullptr, parent,
        *directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(pending->chooser);
    gtk_file_chooser_set_select_multiple(chooser, *multiple);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(pending->chooser), TRUE);
    GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(pending->chooser);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending.release());
    gtk_native_dialog_show(dialog);
}

}  // namespace vantorel::shell
