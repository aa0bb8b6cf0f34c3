// Runs in every web process. Gives the main frame of each page the command bridge and no other
// frame anything: a page call goes to the UI process with the URL of the document that made it.
#include <webkit2/webkit-web-extension.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/bridge_protocol.hpp"
#include "shell/gtk/glib_ptr.hpp"

namespace {

namespace bridge = pelmora::shell::gtk::bridge;
using pelmora::shell::gtk::GCharPtr;
using pelmora::shell::gtk::GErrorPtr;
using pelmora::shell::gtk::GLibPtr;
using pelmora::shell::gtk::GObjectPtr;
using pelmora::shell::gtk::out;
using pelmora::shell::gtk::retain;

constexpr char kNoAnswer[] = "\"the command ended without an answer\"";
constexpr char kDocumentGone[] = "\"the page that called is no longer shown\"";
constexpr char kBadAnswer[] = "\"the answer is not valid JSON\"";
constexpr char kMalformedCall[] = "\"the call could not be read\"";

WebKitWebExtension* g_extension = nullptr;
std::vector<std::string>* g_scripts = nullptr;
// A world of our own, where no page script runs: what the document's URL is read through there
// cannot have been replaced or shadowed by the page.
WebKitScriptWorld* g_reader_world = nullptr;

// The URL getter of Document itself, since a named element can shadow `document.URL`.
constexpr char kReadDocumentUrl[] =
    "Object.getOwnPropertyDescriptor(Document.prototype, 'URL').get.call(window.document)";

// A frame that may go away while the call is under way.
class FrameRef {
 public:
  explicit FrameRef(WebKitFrame* frame) { g_weak_ref_init(&ref_, frame); }
  FrameRef(const FrameRef&) = delete;
  FrameRef& operator=(const FrameRef&) = delete;
  ~FrameRef() { g_weak_ref_clear(&ref_); }
  GObjectPtr<WebKitFrame> get() { return GObjectPtr<WebKitFrame>(static_cast<WebKitFrame*>(g_weak_ref_get(&ref_))); }

 private:
  GWeakRef ref_;
};

// Whether `context` is the document that `frame` shows now. A document that is being replaced may
// still run script (its unload handlers) while the frame's URL already names its successor.
bool is_current_document(WebKitFrame* frame, JSCContext* context) {
  if (!frame) return false;
  const GObjectPtr<JSCContext> current(webkit_frame_get_js_context(frame));
  return current.get() == context;
}

// The URL of the document that `frame` shows now. The frame's own URI names a navigation as soon
// as it starts, before (and whether or not) a new document replaces this one.
std::optional<std::string> current_document_url(WebKitFrame* frame) {
  const GObjectPtr<JSCContext> reader(webkit_frame_get_js_context_for_script_world(frame, g_reader_world));
  if (!reader) return std::nullopt;
  const GObjectPtr<JSCValue> url(jsc_context_evaluate(reader.get(), kReadDocumentUrl, -1));
  const bool failed = jsc_context_get_exception(reader.get()) != nullptr;
  jsc_context_clear_exception(reader.get());
  if (failed || !url || !jsc_value_is_string(url.get())) return std::nullopt;
  const GCharPtr text(jsc_value_to_string(url.get()));
  return std::string(text ? text.get() : "");
}

// The whole text of a JavaScript string as UTF-8, U+0000 included.
std::optional<std::string> string_bytes(JSCValue* value) {
  if (!value || !jsc_value_is_string(value)) return std::nullopt;
  const GLibPtr<GBytes, g_bytes_unref> bytes(jsc_value_to_string_as_bytes(value));
  if (!bytes) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  return std::string(data ? data : "", data ? size : 0);
}

GVariant* byte_string(const std::string& text) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
}

// One call waiting for the UI process's answer.
struct PendingCall {
  FrameRef frame;
  GObjectPtr<JSCContext> context;
  GObjectPtr<JSCValue> resolve;
  GObjectPtr<JSCValue> reject;
};

void settle(PendingCall& call, bool ok, const char* json) {
  // The page moved on; nobody is left to tell.
  if (!is_current_document(call.frame.get().get(), call.context.get())) return;
  JSCContext* context = call.context.get();
  GObjectPtr<JSCValue> value(jsc_value_new_from_json(context, json));
  if (!value || jsc_context_get_exception(context)) {
    jsc_context_clear_exception(context);
    value.reset(jsc_value_new_from_json(context, kBadAnswer));
    ok = false;
  }
  JSCValue* target = ok ? call.resolve.get() : call.reject.get();
  const GObjectPtr<JSCValue> done(jsc_value_function_call(target, JSC_TYPE_VALUE, value.get(), G_TYPE_NONE));
  jsc_context_clear_exception(context);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
  GErrorPtr error;
  const GObjectPtr<WebKitUserMessage> reply(
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, out(error)));
  if (!reply) {
    settle(*call, false, kNoAnswer);
    return;
  }
  GVariant* parameters = webkit_user_message_get_parameters(reply.get());
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(bridge::kReplyFormat))) {
    settle(*call, false, kNoAnswer);
    return;
  }
  gboolean ok = FALSE;
  const char* json = nullptr;
  g_variant_get(parameters, "(b&s)", &ok, &json);
  settle(*call, ok, json);
}

void reject_now(JSCContext* context, JSCValue* reject, const char* json) {
  const GObjectPtr<JSCValue> value(jsc_value_new_from_json(context, json));
  const GObjectPtr<JSCValue> done(jsc_value_function_call(reject, JSC_TYPE_VALUE, value.get(), G_TYPE_NONE));
  jsc_context_clear_exception(context);
}

// What the native entry knows: the page, and the main frame it was placed in.
struct EntryData {
  guint64 page_id;
  FrameRef frame;
};

// The native entry that the bridge script keeps to itself: (command, arguments as JSON, resolve, reject).
void on_invoke(JSCValue* command, JSCValue* arguments, JSCValue* resolve, JSCValue* reject, gpointer data) {
  JSCContext* context = jsc_context_get_current();
  if (!context || !jsc_value_is_function(resolve) || !jsc_value_is_function(reject)) return;
  auto& entry = *static_cast<EntryData*>(data);
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, entry.page_id);
  const GObjectPtr<WebKitFrame> frame = entry.frame.get();
  // Only the document the frame shows now may call; one being replaced is refused here.
  if (!page || !is_current_document(frame.get(), context)) {
    reject_now(context, reject, kDocumentGone);
    return;
  }
  const std::optional<std::string> url = current_document_url(frame.get());
  const std::optional<std::string> name = string_bytes(command);
  const std::optional<std::string> payload = string_bytes(arguments);
  if (!url || !name || !payload) {
    reject_now(context, reject, kMalformedCall);
    return;
  }
  // All floating: the tuple takes the parts, the message the tuple, and sending the message.
  GVariant* parts[] = {byte_string(*name), byte_string(*payload), byte_string(*url)};
  WebKitUserMessage* message = webkit_user_message_new(bridge::kInvokeMessage, g_variant_new_tuple(parts, 3));
  auto call = std::unique_ptr<PendingCall>(
      new PendingCall{FrameRef(frame.get()), retain(context), retain(resolve), retain(reject)});
  // on_reply takes the call back; GLib always calls it.
  webkit_web_page_send_message_to_view(page, message, nullptr, &on_reply, call.release());
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  // Frames inside the page, of any origin, get nothing.
  if (!webkit_frame_is_main_frame(frame) || !g_scripts || g_scripts->empty()) return;
  const GObjectPtr<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, world));
  JSCContext* js = context.get();

  auto data = std::unique_ptr<EntryData>(new EntryData{webkit_web_page_get_id(page), FrameRef(frame)});
  // The function owns the data from here and frees it with the destroy-notify.
  const GObjectPtr<JSCValue> entry(jsc_value_new_function(
      js, nullptr, G_CALLBACK(&on_invoke), data.release(), [](gpointer p) { delete static_cast<EntryData*>(p); },
      G_TYPE_NONE, 4, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE));
  for (std::size_t i = 0; i < g_scripts->size(); ++i) {
    const std::string& script = (*g_scripts)[i];
    const GObjectPtr<JSCValue> value(jsc_context_evaluate(js, script.data(), static_cast<gssize>(script.size())));
    if (i == 0 && value && jsc_value_is_function(value.get())) {
      const GObjectPtr<JSCValue> done(jsc_value_function_call(value.get(), JSC_TYPE_VALUE, entry.get(), G_TYPE_NONE));
    }
    jsc_context_clear_exception(js);
  }
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* user_data) {
  g_extension = WEBKIT_WEB_EXTENSION(g_object_ref(extension));
  g_reader_world = webkit_script_world_new_with_name("pelmora-bridge-reader");
  auto* data = const_cast<GVariant*>(user_data);
  g_scripts = new std::vector<std::string>();
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE(bridge::kInitialisationFormat))) {
    GVariantIter iter;
    g_variant_iter_init(&iter, data);
    const char* script = nullptr;
    while (g_variant_iter_next(&iter, "&s", &script)) g_scripts->emplace_back(script);
  }
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(&on_window_object_cleared),
                   nullptr);
}
