#pragma once
#include <webkit2/webkit2.h>

#include "shell/app_context.hpp"

namespace pelmora::shell::gtk {

class GtkBackend;

// A web view for one window, with the page scripts and the command bridge in place.
WebKitWebView* create_web_view(GtkBackend& backend, const WindowSettings& settings);

}  // namespace pelmora::shell::gtk
