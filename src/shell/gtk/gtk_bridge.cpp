/*
 * Connects WebKit pages to the program on the UI side. prepare_web_context() sets up the web
 * context once: the extension folder, the page scripts passed to the extension, and the local
 * scheme served from the asset table. attach_bridge() then listens for each view's user messages.
 * Each call is decoded into an InvokeMessage and handed to the backend's sink with a callback. The
 * answer goes back through a shared PendingReply, which replies once on the main thread, or with a
 * fixed rejection if the callback is dropped unanswered.
 */
#include "shell/gtk/gtk_bridge.hpp"

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "platform/utf8.hpp"
#include "shell/gtk/bridge_call.hpp"
#include "shell/gtk/bridge_protocol.hpp"
#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/local_origin.hpp"

namespace pelmora::shell::gtk {
namespace {

constexpr char kNoAnswer[] = "\"the command ended without an answer\"";
constexpr char kMalformedCall[] = "\"the call could not be read\"";

// Holds the page's message until it is answered; answers on the main thread, once. Dropped unanswered,
// it answers with the shell's text, so the page's promise never stays open or resolves empty.
class PendingReply {
 public:
  // retain() adds a reference because the signal only lends the message; release() moves that
  // reference into the atomic.
  PendingReply(GtkBackend& backend, WebKitUserMessage* message)
      : backend_(backend), message_(retain(message).release()) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  // Does nothing once send() has run, because the message is then null.
  ~PendingReply() { send(false, kNoAnswer); }

  void send(bool ok, std::string json) {
    // The exchange lets exactly one sender take the message; any later or concurrent send finds
    // null and returns.
    GObjectPtr<WebKitUserMessage> owned(message_.exchange(nullptr));
    if (!owned) return;
    // Shared so that the work can be copied; released whether or not the work runs.
    auto deliver = [message = std::shared_ptr<WebKitUserMessage>(std::move(owned)), ok,
                    json = platform::utf8::make_valid(json)] {
      // Both are floating: the reply takes the variant, and sending takes the reply.
      WebKitUserMessage* reply =
          webkit_user_message_new(bridge::kInvokeMessage, g_variant_new(bridge::kReplyFormat, ok, json.c_str()));
      webkit_user_message_send_reply(message.get(), reply);
    };
    // WebKit is called only on the main thread, so a reply from a worker is queued through post().
    if (backend_.on_main_thread()) {
      deliver();
    } else {
      backend_.post(std::move(deliver));
    }
  }

 private:
  GtkBackend& backend_;
  // Owns a reference until the one send that takes it.
  std::atomic<WebKitUserMessage*> message_;
};

struct ViewBridge {
  GtkBackend* backend;
  std::string window_label;
};

// Reads an "ay" child as raw bytes, zero bytes included; a null data pointer gives an empty
// string.
std::string byte_text(GVariant* bytes) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &size, 1));
  return std::string(data ? data : "", data ? size : 0);
}

// The call's three parts, or nothing when they cannot be read as the extension writes them.
std::optional<InvokeMessage> read_call(GVariant* parameters, const std::string& window_label) {
  // Anything other than three byte arrays is refused before any child is read, so the fixed-array
  // reads below always see "ay".
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(bridge::kInvokeFormat))) return std::nullopt;
  GVariantPtr parts[3];
  for (gsize i = 0; i < 3; ++i) parts[i].reset(g_variant_get_child_value(parameters, i));
  return bridge::decode_call(byte_text(parts[0].get()), byte_text(parts[1].get()), byte_text(parts[2].get()),
                             window_label);
}

// FALSE leaves messages with other names to other handlers; TRUE marks this one as handled.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), bridge::kInvokeMessage) != 0) return FALSE;
  const auto& view = *static_cast<const ViewBridge*>(data);
  // Made before any check so that every path answers: an early return rejects with the malformed
  // text, and the sink's callback keeps the reply alive until it answers or is dropped.
  auto pending = std::make_shared<PendingReply>(*view.backend, message);
  const InvokeSink& sink = view.backend->invoke_sink();
  std::optional<InvokeMessage> call = read_call(webkit_user_message_get_parameters(message), view.window_label);
  // A missing sink gets the same rejection as an unreadable call.
  if (!sink || !call) {
    pending->send(false, kMalformedCall);
    return TRUE;
  }
  sink(std::move(*call), [pending](bool ok, std::string json) { pending->send(ok, std::move(json)); });
  return TRUE;
}

// Builds a full response so that the status and reason reach the page; the stream reads the
// GBytes, and its size is given as the content length.
void finish_with(WebKitURISchemeRequest* request, GBytes* bytes, const char* content_type, int status,
                 const char* reason) {
  const GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  const GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes))));
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  // Also as a header, so that the page's own requests can read it.
  GLibPtr<SoupMessageHeaders, soup_message_headers_unref> headers(
      soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  soup_message_headers_append(headers.get(), "Content-Type", content_type);
  // The response takes over the header reference.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve_local_origin(WebKitURISchemeRequest* request, gpointer data) {
  const auto* assets = static_cast<const AssetTable*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A null path is looked up as the empty path.
  auto asset = read_local_asset(assets, path ? path : "");
  if (!asset) {
    static constexpr char kNotFound[] = "Not Found";
    // Static bytes: GLib never frees the literal, and the size leaves out the terminating zero.
    const GLibPtr<GBytes, g_bytes_unref> bytes(g_bytes_new_static(kNotFound, sizeof kNotFound - 1));
    finish_with(request, bytes.get(), "text/plain", 404, "Not Found");
    return;
  }
  // The vector moves to the heap so that its bytes stay in place while GLib holds them; the free
  // function deletes it when the last GBytes reference goes.
  auto owned = std::make_unique<std::vector<std::uint8_t>>(std::move(asset->bytes));
  const std::uint8_t* start = owned->data();
  const std::size_t size = owned->size();
  // The bytes own the vector from here.
  const GLibPtr<GBytes, g_bytes_unref> bytes(g_bytes_new_with_free_func(
      start, size, [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned.release()));
  // A zero-terminated copy for the C call.
  const std::string content_type(asset->content_type);
  finish_with(request, bytes.get(), content_type.c_str(), 200, "OK");
}

}  // namespace

std::string default_web_extension_dir() {
  std::error_code error;
  // The link names the running program; when it cannot be read, the bare folder name is returned,
  // relative to the working directory.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return bridge::kExtensionFolder;
  return (program.parent_path() / bridge::kExtensionFolder).string();
}

void prepare_web_context(WebKitWebContext* web_context, const AppContext& context, const std::string& extension_dir) {
  webkit_web_context_set_web_extensions_directory(web_context, extension_dir.c_str());
  GVariantBuilder scripts;
  g_variant_builder_init(&scripts, G_VARIANT_TYPE(bridge::kInitialisationFormat));
  for (std::string_view script : context.page_scripts) {
    // Each script is made valid UTF-8, as "s" entries must be.
    g_variant_builder_add(&scripts, "s", platform::utf8::make_valid(script).c_str());
  }
  // Floating: the context takes it.
  webkit_web_context_set_web_extensions_initialization_user_data(web_context, g_variant_builder_end(&scripts));
  std::error_code error;
  // The folder is added to the sandbox read-only, and only when the sandbox is on and the folder
  // exists; a failed check leaves it out.
  if (webkit_web_context_get_sandbox_enabled(web_context) && std::filesystem::is_directory(extension_dir, error)) {
    webkit_web_context_add_path_to_sandbox(web_context, extension_dir.c_str(), TRUE);
  }

  // No destroy function is given for the asset table, so the table must outlive the web context.
  webkit_web_context_register_uri_scheme(web_context, kLocalScheme, &serve_local_origin,
                                         const_cast<AssetTable*>(context.assets.get()), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Pages from the local scheme then count as a secure context.
  webkit_security_manager_register_uri_scheme_as_secure(security, kLocalScheme);
}

void attach_bridge(GtkBackend& backend, WebKitWebView* view, const std::string& window_label) {
  // Each view gets its own ViewBridge, which the closure notify deletes when the handler is
  // disconnected or the view is destroyed.
  g_signal_connect_data(
      view, "user-message-received", G_CALLBACK(&on_user_message), new ViewBridge{&backend, window_label},
      [](gpointer data, GClosure*) { delete static_cast<ViewBridge*>(data); }, static_cast<GConnectFlags>(0));
}

}  // namespace pelmora::shell::gtk
