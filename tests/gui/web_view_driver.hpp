#pragma once
// Driving a real web view from a display test: the main loop, page loads and scripts in the page.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/build_app_context.hpp"
#include "config/program_assets.hpp"
#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/gtk_window.hpp"

namespace pelmora {

inline constexpr char kLocalPage[] = "pelmora://localhost/index.html";
inline constexpr double kWait = 30.0;

// Runs the main loop until `done` holds; false when `seconds` pass first.
inline bool wait_until(const std::function<bool()>& done, double seconds = kWait) {
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
  // Wakes the loop now and then so that the deadline is seen even when nothing else happens.
  const guint tick = g_timeout_add(
      50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool met = true;
  while (!done()) {
    if (g_get_monotonic_time() > deadline) {
      met = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return met;
}

// Loads `uri` in `view` and waits until its document is there.
inline ::testing::AssertionResult load(WebKitWebView* view, const std::string& uri) {
  std::string finished;
  const gulong id =
      g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer out) {
                         if (event == WEBKIT_LOAD_FINISHED) {
                           *static_cast<std::string*>(out) = webkit_web_view_get_uri(v);
                         }
                       }),
                       &finished);
  if (uri != webkit_web_view_get_uri(view) || webkit_web_view_is_loading(view)) {
    if (uri != webkit_web_view_get_uri(view)) webkit_web_view_load_uri(view, uri.c_str());
    wait_until([&] { return finished == uri; });
  } else {
    finished = uri;
  }
  g_signal_handler_disconnect(view, id);
  if (finished != uri) return ::testing::AssertionFailure() << "page " << uri << " did not load";
  return ::testing::AssertionSuccess();
}

// Runs an async function body in the page's main frame; its value as JSON, or the failure's text.
inline std::string run_in_page(WebKitWebView* view, const std::string& body,
                               nlohmann::json arguments = nlohmann::json::object()) {
  using shell::gtk::GCharPtr, shell::gtk::GErrorPtr, shell::gtk::GObjectPtr, shell::gtk::out;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  for (const auto& [key, value] : arguments.items()) {
    g_variant_builder_add(&builder, "{sv}", key.c_str(), g_variant_new_string(value.get<std::string>().c_str()));
  }
  const shell::gtk::GVariantPtr parameters = shell::gtk::adopt(g_variant_builder_end(&builder));
  // Shared with the callback, which may come after a timeout has ended this call.
  struct Outcome {
    bool done = false;
    std::string text;
  };
  const auto outcome = std::make_shared<Outcome>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, parameters.get(), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<std::shared_ptr<Outcome>> held(static_cast<std::shared_ptr<Outcome>*>(data));
        Outcome& seen = **held;
        GErrorPtr error;
        const GObjectPtr<JSCValue> value(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, out(error)));
        if (value) {
          const GCharPtr text(jsc_value_to_json(value.get(), 0));
          seen.text = text ? text.get() : "undefined";
        } else {
          seen.text = std::string("script failed: ") + error->message;
        }
        seen.done = true;
      },
      new std::shared_ptr<Outcome>(outcome));
  if (!wait_until([&] { return outcome->done; })) return "no answer from the page";
  return outcome->text;
}

inline shell::AppContext local_page_context() {
  shell::AppContext context = config::build_app_context(config::program_assets());
  platform::Url& url = context.config.window_configs.at(0).page_url;
  url = platform::parse_url(kLocalPage).value_or(platform::Url{});
  url.href = kLocalPage;
  context.config.window_configs.at(0).center = false;
  return context;
}

inline shell::gtk::GtkBackendOptions built_extension() {
  return {.web_extension_dir = std::string(PELMORA_BINARY_DIR) + "/bin/webext"};
}

inline WebKitWebView* web_view_of(const std::shared_ptr<shell::Window>& window) {
  auto gtk_window = std::dynamic_pointer_cast<shell::gtk::GtkWebWindow>(window);
  return gtk_window ? gtk_window->web_view() : nullptr;
}

}  // namespace pelmora
