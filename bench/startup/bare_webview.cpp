// The baseline of the start-up benchmark: a window of the program's size with a web view that loads
// the address it is given, and nothing else. With --sandbox the web processes run in WebKit's
// sandbox, as the program's do where the machine allows it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  const bool sandbox = argc == 3 && std::strcmp(argv[1], "--sandbox") == 0;
  if (argc != 2 && !sandbox) {
    std::fprintf(stderr, "usage: %s [--sandbox] URL\n", argv[0]);
    return 2;
  }
  gtk_init(nullptr, nullptr);
  if (sandbox) webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[argc - 1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
