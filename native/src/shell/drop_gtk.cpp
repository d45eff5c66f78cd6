#include "core/json.h"
#include "shell/shell_gtk.h"

namespace meldo::shell {

namespace {

    // GTK tells a drop as "drag-leave" followed at once, in the same event, by "drag-drop". So a
    // leave is only sent from an idle callback, once it is clear that no drop came with it.
    struct DropState {
        EmitOnMain emit;
        bool inside = false; // a drag is over the view
        guint pending_leave = 0; // idle source that will send "drag-leave"
        bool dropping = false; // the dropped data was asked for
    };

    GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

    bool offers_files(GdkDragContext* context)
    {
        for (GList* item = gdk_drag_context_list_targets(context); item; item = item->next) {
            if (GDK_POINTER_TO_ATOM(item->data) == uri_list())
                return true;
        }
        return false;
    }

    void cancel_leave(DropState* state)
    {
        if (state->pending_leave) {
            g_source_remove(state->pending_leave);
            state->pending_leave = 0;
        }
    }

    gboolean on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer data)
    {
        auto* state = static_cast<DropState*>(data);
        if (!offers_files(context)) {
            gdk_drag_status(context, GdkDragAction(0), time);
            return TRUE;
        }
        cancel_leave(state);
        if (!state->inside) {
            state->inside = true;
            state->emit("drag-enter", "{}");
        }
        gdk_drag_status(context, GDK_ACTION_COPY, time);
        return TRUE;
    }

    void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data)
    {
        auto* state = static_cast<DropState*>(data);
        g_signal_stop_emission_by_name(widget, "drag-leave");
        if (!state->inside || state->pending_leave)
            return;
        state->pending_leave = g_idle_add(
            [](gpointer data) -> gboolean {
                auto* state = static_cast<DropState*>(data);
                state->pending_leave = 0;
                state->inside = false;
                state->emit("drag-leave", "{}");
                return G_SOURCE_REMOVE;
            },
            state);
    }

    gboolean on_drop(
        GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data)
    {
        auto* state = static_cast<DropState*>(data);
        cancel_leave(state);
        state->inside = false;
        if (!offers_files(context)) {
            gtk_drag_finish(context, FALSE, FALSE, time);
            state->emit("drag-leave", "{}");
            return TRUE;
        }
        state->dropping = true;
        gtk_drag_get_data(widget, context, uri_list(), time);
        return TRUE;
    }

    void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint,
        GtkSelectionData* selection, guint, guint time, gpointer data)
    {
        auto* state = static_cast<DropState*>(data);
        g_signal_stop_emission_by_name(widget, "drag-data-received");
        if (!state->dropping)
            return;
        state->dropping = false;
        json::Writer payload;
        payload.begin_object().key("paths").begin_array();
        if (gchar** uris = gtk_selection_data_get_uris(selection)) {
            for (gchar** uri = uris; *uri; ++uri) {
                // Only local files: "https://..." or "trash:///..." items are left out.
                if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
                    payload.string(path);
                    g_free(path);
                }
            }
            g_strfreev(uris);
        }
        gtk_drag_finish(context, TRUE, FALSE, time);
        payload.end_array().end_object();
        state->emit("drop", payload.take());
    }

} // namespace

void connect_drop_events(WebKitWebView* view, EmitOnMain emit)
{
    auto* state = new DropState { std::move(emit) };
    GtkWidget* widget = GTK_WIDGET(view);
    g_signal_connect(widget, "drag-motion", G_CALLBACK(on_motion), state);
    g_signal_connect(widget, "drag-leave", G_CALLBACK(on_leave), state);
    g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drop), state);
    g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_data), state);
    g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* state = static_cast<DropState*>(data);
        cancel_leave(state);
        delete state;
    }),
        state);
}

} // namespace meldo::shell
