/*
 * Connects four drag signals on a web view so that drags the view did not start are refused:
 * motion reports no possible action, a drop finishes as failed, and leave and data-received are
 * stopped before the view sees them. Drags started by the view return FALSE or let emission go on,
 * so they reach it unchanged.
 */
#include "shell/gtk/outside_drops.hpp"

namespace pelmora::shell::gtk {
namespace {

// A drag that the web view did not start itself.
bool from_outside(GtkWidget* view, GdkDragContext* context) { return gtk_drag_get_source_widget(context) != view; }

// Our handlers run before the web view's own; answering here ends the signal there.
gboolean on_motion(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!from_outside(view, context)) return FALSE;
  // An action of 0 tells the source that a drop here is not accepted.
  gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
  return TRUE;
}

gboolean on_drop(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!from_outside(view, context)) return FALSE;
  // Reported as failed, with nothing to delete at the source.
  gtk_drag_finish(context, FALSE, FALSE, time);
  return TRUE;
}

void on_leave(GtkWidget* view, GdkDragContext* context, guint, gpointer) {
  // These signals return nothing, so stopping the emission is what keeps the web view's handler
  // from running.
  if (from_outside(view, context)) g_signal_stop_emission_by_name(view, "drag-leave");
}

void on_data(GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData*, guint, guint, gpointer) {
  if (from_outside(view, context)) g_signal_stop_emission_by_name(view, "drag-data-received");
}

}  // namespace

void take_outside_drops(WebKitWebView* view) {
  g_signal_connect(view, "drag-motion", G_CALLBACK(&on_motion), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(&on_drop), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(&on_leave), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(&on_data), nullptr);
}

}  // namespace pelmora::shell::gtk
