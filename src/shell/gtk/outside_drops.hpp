#pragma once
// The shell's own handling of what is dragged onto a window from outside it.
#include <webkit2/webkit2.h>

namespace pelmora::shell::gtk {

// Files and links dragged in from outside the window never reach the web view, which would
// otherwise load them in place of the page; drags within the page still go to it. Runs on the
// main thread.
void take_outside_drops(WebKitWebView* view);

}  // namespace pelmora::shell::gtk
