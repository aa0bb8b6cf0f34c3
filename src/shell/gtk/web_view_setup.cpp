/*
 * Creates the web view for one window on the backend's web context with a fresh user content
 * manager, applies the window's script, user-agent and developer settings, attaches the command
 * bridge and, when asked, the refusal of outside drops.
 */
#include "shell/gtk/web_view_setup.hpp"

#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/gtk_bridge.hpp"
#include "shell/gtk/outside_drops.hpp"

namespace pelmora::shell::gtk {

WebKitWebView* create_web_view(GtkBackend& backend, const WindowSettings& settings) {
  // The local reference is dropped at return; the view keeps the manager it was built with.
  const GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  // Floating until the window's container takes it.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend.web_context(),
                                            "user-content-manager", content.get(), nullptr));
  WebKitSettings* web_settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(web_settings, !settings.javascript_disabled);
  // Unset optional values leave WebKit's defaults; a devtools value of false turns developer
  // extras off explicitly.
  if (settings.user_agent) webkit_settings_set_user_agent(web_settings, settings.user_agent->c_str());
  if (settings.devtools) webkit_settings_set_enable_developer_extras(web_settings, *settings.devtools);
  // The page scripts come from the web-process extension, in top-level documents only.
  attach_bridge(backend, view, settings.label);
  if (settings.drag_drop == DragDropHandling::on) take_outside_drops(view);
  return view;
}

}  // namespace pelmora::shell::gtk
