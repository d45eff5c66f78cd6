#include "core/json.h"
#include "shell/gobject_ptr.h"
#include "shell/shell_gtk.h"

#include <filesystem>
#include <memory>

namespace meldo::shell {

namespace {

    // "*.mp3" matched in any letter case: GTK 3 patterns are case-sensitive.
    std::string any_case_pattern(const std::string& extension)
    {
        std::string pattern = "*.";
        for (char c : extension) {
            char lower = g_ascii_tolower(c);
            char upper = g_ascii_toupper(c);
            if (lower == upper)
                pattern += c;
            else
                pattern.append("[").append(1, lower).append(1, upper).append("]");
        }
        return pattern;
    }

    void add_filters(GtkFileChooser* chooser, const DialogOptions& options)
    {
        for (const FileFilter& given : options.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, given.name.c_str());
            for (const std::string& extension : given.extensions)
                gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
            gtk_file_chooser_add_filter(chooser, filter); // takes the floating reference
        }
    }

    std::string text_option(const json::Value& options, std::string_view key)
    {
        const json::Value* value = json::member(options, key);
        auto text = value ? json::read_string(*value) : Result<std::string>(std::string());
        return text ? std::move(text).value() : std::string();
    }

    bool flag_option(const json::Value& options, std::string_view key)
    {
        const json::Value* value = json::member(options, key);
        auto flag = value ? json::read_bool(*value) : Result<bool>(false);
        return flag && *flag;
    }

    std::string take_string(gchar* owned)
    {
        std::string text = owned ? owned : "";
        g_free(owned);
        return text;
    }

    struct Pending {
        Answer answer;
        bool multiple;
    };

    void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data)
    {
        // The dialog's reference and the pending answer, both handed over by show().
        GObjectPtr<GtkNativeDialog> owned(dialog);
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        json::Writer chosen;
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        if (response != GTK_RESPONSE_ACCEPT) {
            chosen.null();
        } else if (pending->multiple) {
            chosen.begin_array();
            GSList* names = gtk_file_chooser_get_filenames(chooser);
            for (GSList* item = names; item; item = item->next)
                chosen.string(take_string(static_cast<gchar*>(item->data)));
            g_slist_free(names);
            chosen.end_array();
        } else if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
            chosen.string(take_string(name));
        } else {
            chosen.null();
        }
        pending->answer(true, chosen.take());
    }

    void show(GtkFileChooserNative* dialog, Answer answer, bool multiple)
    {
        auto* pending = new Pending { std::move(answer), multiple };
        g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), pending);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    }

} // namespace

DialogOptions dialog_options(const json::Value& args)
{
    DialogOptions options;
    const json::Value* given = json::member(args, "options");
    if (!given)
        return options;
    options.title = text_option(*given, "title");
    options.multiple = flag_option(*given, "multiple");
    options.directory = flag_option(*given, "directory");
    options.default_path = text_option(*given, "defaultPath");
    options.kind = text_option(*given, "kind");
    if (const json::Value* filters = json::member(*given, "filters")) {
        (void)json::for_each_item(*filters, "a sequence", [&](const json::Value& item) {
            FileFilter filter { text_option(item, "name"), {} };
            if (const json::Value* extensions = json::member(item, "extensions")) {
                (void)json::for_each_item(
                    *extensions, "a sequence", [&](const json::Value& extension) {
                        auto text = json::read_string(extension);
                        if (text && !text->empty())
                            filter.extensions.push_back(std::move(text).value());
                        return std::optional<Error>();
                    });
            }
            if (json::member(item, "name") || json::member(item, "extensions"))
                options.filters.push_back(std::move(filter));
            return std::optional<Error>();
        });
    }
    return options;
}

std::string dialog_message(const json::Value& args) { return text_option(args, "message"); }

void run_open_dialog(GtkWindow* parent, const DialogOptions& options, Answer answer)
{
    bool folder = options.directory;
    bool multiple = options.multiple;
    const std::string& title = options.title;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.empty() ? (folder ? "Выберите папку" : "Выберите файлы") : title.c_str(), parent,
        folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        folder ? "_Выбрать" : "_Открыть", "_Отмена");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (!folder)
        add_filters(chooser, options);
    show(dialog, std::move(answer), multiple);
}

void run_save_dialog(GtkWindow* parent, const DialogOptions& options, Answer answer)
{
    const std::string& title = options.title;
    GtkFileChooserNative* dialog
        = gtk_file_chooser_native_new(title.empty() ? "Сохранить" : title.c_str(), parent,
            GTK_FILE_CHOOSER_ACTION_SAVE, "_Сохранить", "_Отмена");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // defaultPath: a file name, or a path whose folder the dialog opens in.
    std::filesystem::path suggested = options.default_path;
    if (suggested.has_parent_path() && suggested.is_absolute())
        gtk_file_chooser_set_current_folder(chooser, suggested.parent_path().c_str());
    if (suggested.has_filename())
        gtk_file_chooser_set_current_name(chooser, suggested.filename().c_str());
    add_filters(chooser, options);
    show(dialog, std::move(answer), false);
}

void run_message_dialog(
    GtkWindow* parent, const std::string& text, const DialogOptions& options, Answer answer)
{
    const std::string& kind = options.kind;
    GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR
        : kind == "warning"               ? GTK_MESSAGE_WARNING
                                          : GTK_MESSAGE_INFO;
    GtkWidget* dialog = gtk_message_dialog_new(parent,
        GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type, GTK_BUTTONS_OK,
        "%s", text.c_str());
    const std::string& title = options.title;
    gtk_window_set_title(
        GTK_WINDOW(dialog), title.empty() ? gtk_window_get_title(parent) : title.c_str());
    auto on_response = +[](GtkDialog* dialog, gint, gpointer data) {
        auto* pending = static_cast<Answer*>(data);
        (*pending)(true, "null");
        delete pending;
        gtk_widget_destroy(GTK_WIDGET(dialog));
    };
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Answer(std::move(answer)));
    gtk_widget_show(dialog);
}

} // namespace meldo::shell
