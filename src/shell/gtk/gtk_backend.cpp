#include "shell/gtk/gtk_backend.hpp"

#include <gtk/gtk.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "shell/default_backend.hpp"
#include "shell/gtk/desktop_notifications.hpp"
#include "shell/gtk/gtk_bridge.hpp"
#include "shell/gtk/gtk_tray.hpp"
#include "shell/gtk/gtk_window.hpp"

namespace pelmora::shell::gtk {
namespace {

// Whether this machine lets an unprivileged process make the namespaces WebKit's sandbox needs.
bool namespaces_available() {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) ::_exit(::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 ? 0 : 1);
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string user_dir(const char* base, const std::string& identifier) { return std::string(base) + "/" + identifier; }

struct Posted {
  std::function<void()> work;
};

gboolean run_posted(gpointer data) {
  static_cast<Posted*>(data)->work();
  return G_SOURCE_REMOVE;
}

// GLib calls this once the source is gone, whether or not the work ran.
void free_posted(gpointer data) { delete static_cast<Posted*>(data); }

}  // namespace

GtkBackend::GtkBackend(GtkBackendOptions options) : options_(std::move(options)) {}

GtkBackend::~GtkBackend() = default;

std::expected<void, Error> GtkBackend::initialise(const AppContext& context, InvokeSink invoke) {
  main_thread_ = std::this_thread::get_id();
  // The desktop finds the entry named after the identifier through the window: on Wayland by the
  // app id, which GDK takes from the program name, on X11 by WM_CLASS (program name, program class).
  const std::string& identifier = context.config.identifier;
  g_set_prgname(identifier.c_str());
  // The program reads no arguments; GTK gets none either.
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(Error{"cannot open the display"});
  // Set after GDK's start, which makes the class from the name with a capital first letter.
  gdk_set_program_class(identifier.c_str());
  context_ = &context;
  invoke_ = std::move(invoke);

  if (!namespaces_available() && std::getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS") == nullptr) {
    // WebKit's documented override for machines that refuse the namespaces its sandbox needs.
    ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
  }

  const GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", user_dir(g_get_user_data_dir(), identifier).c_str(), "base-cache-directory",
      user_dir(g_get_user_cache_dir(), identifier).c_str(), nullptr));
  web_context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  if (std::getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS") == nullptr) {
    webkit_web_context_set_sandbox_enabled(web_context_.get(), TRUE);
  }
  prepare_web_context(web_context_.get(), context, options_.web_extension_dir.value_or(default_web_extension_dir()));
  notifications_ = std::make_shared<DesktopNotifications>(DesktopNotifications::Settings{
      .app_name = context.config.product_name, .desktop_entry = identifier, .main_thread = main_thread_});
  return {};
}

std::expected<std::shared_ptr<Window>, Error> GtkBackend::create_window(const WindowSettings& settings) {
  return GtkWebWindow::create(*this, settings);
}

std::expected<std::shared_ptr<TrayIcon>, Error> GtkBackend::create_tray_icon(
    TraySpec wanted, std::function<void(const MenuEvent&)> on_menu) {
  return create_gtk_tray_icon(choose_tray_kind(), wanted, context_->config.identifier, std::move(on_menu));
}

std::shared_ptr<NotificationSink> GtkBackend::notification_sink() { return notifications_; }

int GtkBackend::run(std::function<void()> on_ready) {
  on_ready_ = std::move(on_ready);
  running_ = true;
  g_idle_add(
      [](gpointer self) -> gboolean {
        auto* backend = static_cast<GtkBackend*>(self);
        backend->on_ready_();
        return G_SOURCE_REMOVE;
      },
      this);
  gtk_main();
  running_ = false;
  return exit_code_;
}

bool GtkBackend::request_exit(int code) {
  if (!running_) return false;
  post([this, code] {
    if (!running_) return;
    // The first request decides the exit code.
    running_ = false;
    exit_code_ = code;
    gtk_main_quit();
  });
  return true;
}

void GtkBackend::post(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_posted, new Posted{std::move(work)}, &free_posted);
}

bool GtkBackend::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

}  // namespace pelmora::shell::gtk

namespace pelmora::shell {
std::unique_ptr<Backend> make_default_backend() { return std::make_unique<gtk::GtkBackend>(); }
}  // namespace pelmora::shell
