#pragma once
// The command bridge and the local origin on the UI side.
#include <webkit2/webkit2.h>

#include <string>

#include "shell/app_context.hpp"

namespace pelmora::shell::gtk {

class GtkBackend;

// Folder of the web-process extension: "webext" beside the running program.
std::string default_web_extension_dir();

// Before any web process starts: the extension with the page scripts, and the local scheme served
// from `context.assets`, registered as secure. Runs on the main thread.
void prepare_web_context(WebKitWebContext* web_context, const AppContext& context, const std::string& extension_dir);

// Hands every page call of `view` to the backend's sink, labelled with the window, and sends the
// answer back exactly once. Runs on the main thread.
void attach_bridge(GtkBackend& backend, WebKitWebView* view, const std::string& window_label);

}  // namespace pelmora::shell::gtk
