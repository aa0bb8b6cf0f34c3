/*
 * Implements the in-memory backend. Windows and tray icons are recorded so tests can fetch them,
 * and each backend step is appended to a journal. run drives a simple work queue guarded by one
 * mutex and condition variable. A test calls initialise, creates windows and icons, then calls
 * run, which calls on_ready, then the after_ready script, then posted work until request_exit sets
 * a code.
 */
#include "shell/memory/memory_backend.hpp"

namespace pelmora::shell {
namespace {

// Called here only with `fail` true, where it turns an operation name into "show failed" and the
// like.
std::expected<void, Error> outcome(bool fail, const char* what) {
  if (fail) return std::unexpected(Error{std::string(what) + " failed"});
  return {};
}

}  // namespace

std::expected<void, Error> MemoryWindow::show() {
  // A failing operation leaves the window's state as it was.
  if (fails("show")) return outcome(true, "show");
  visible_ = true;
  return {};
}

std::expected<void, Error> MemoryWindow::hide() {
  if (fails("hide")) return outcome(true, "hide");
  visible_ = false;
  // A hidden window cannot keep focus; minimize clears focus the same way.
  focused_ = false;
  return {};
}

std::expected<void, Error> MemoryWindow::unminimize() {
  if (fails("unminimize")) return outcome(true, "unminimize");
  minimized_ = false;
  return {};
}

std::expected<void, Error> MemoryWindow::set_focus() {
  if (fails("set_focus")) return outcome(true, "set_focus");
  focused_ = true;
  return {};
}

void MemoryWindow::on_window_event(WindowEventHandler handler) { handlers_.push_back(std::move(handler)); }

void MemoryWindow::send_event(WindowEvent::Kind kind) {
  WindowEvent event(kind);
  // All handlers see the same event, so one prevent_close from any of them keeps the window open.
  for (auto& handler : handlers_) handler(event);
  // Only a close request that no handler prevented changes state; every other kind just reaches
  // the handlers.
  if (kind == WindowEvent::Kind::close_requested && !event.close_prevented()) {
    destroyed_ = true;
    visible_ = false;
  }
}

void MemoryWindow::request_close() { send_event(WindowEvent::Kind::close_requested); }

std::expected<void, Error> MemoryWindow::minimize() {
  if (fails("minimize")) return outcome(true, "minimize");
  minimized_ = true;
  focused_ = false;
  return {};
}

void MemoryWindow::lose_focus() { focused_ = false; }

std::expected<void, Error> MemoryNotificationSink::show(const NotificationData& data) {
  // The mutex lets show run off the main thread while a test reads shown.
  std::lock_guard lock(mutex_);
  if (failing_) return std::unexpected(Error{"notification service failed"});
  shown_.push_back(data);
  return {};
}

std::vector<NotificationData> MemoryNotificationSink::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

void MemoryNotificationSink::set_failing(bool failing) {
  std::lock_guard lock(mutex_);
  failing_ = failing;
}

void MemoryBackend::note(std::string step) {
  std::lock_guard lock(mutex_);
  journal_.push_back(std::move(step));
}

std::vector<std::string> MemoryBackend::journal() const {
  std::lock_guard lock(mutex_);
  return journal_;
}

std::optional<int> MemoryBackend::requested_exit() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

std::expected<void, Error> MemoryBackend::initialise(const AppContext&, InvokeSink invoke) {
  if (failures_.initialise) return std::unexpected(Error{*failures_.initialise});
  invoke_ = std::move(invoke);
  // Recorded here and again in run, so on_main_thread is true on the thread that runs the loop.
  main_thread_ = std::this_thread::get_id();
  note("initialise");
  return {};
}

std::expected<std::shared_ptr<Window>, Error> MemoryBackend::create_window(const WindowSettings& settings) {
  if (failures_.create_window) return std::unexpected(Error{*failures_.create_window});
  auto window = std::make_shared<MemoryWindow>(settings);
  {
    std::lock_guard lock(mutex_);
    // A second window with the same label replaces the first in the map, while both stay in the
    // journal.
    windows_[settings.label] = window;
  }
  note("window " + settings.label);
  return window;
}

std::expected<std::shared_ptr<TrayIcon>, Error> MemoryBackend::create_tray_icon(
    TraySpec wanted, std::function<void(const MenuEvent&)> on_menu) {
  if (failures_.create_tray_icon) return std::unexpected(Error{*failures_.create_tray_icon});
  auto icon = std::make_shared<MemoryTrayIcon>(std::move(wanted), std::move(on_menu));
  {
    std::lock_guard lock(mutex_);
    tray_icons_.push_back(icon);
  }
  note("tray");
  return icon;
}

std::shared_ptr<NotificationSink> MemoryBackend::notification_sink() {
  // Null stands for a desktop without the service, and the notification plugin then fails to
  // start.
  if (failures_.notification_service_missing) return nullptr;
  return notifications_;
}

int MemoryBackend::run(std::function<void()> on_ready) {
  {
    std::lock_guard lock(mutex_);
    running_ = true;
    main_thread_ = std::this_thread::get_id();
  }
  on_ready();
  note("ready");
  // The script runs on the loop thread before any posted work, so work it posts runs after it
  // returns.
  if (after_ready_) after_ready_(*this);
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      // Exit is checked before the queue, so work still queued when an exit is requested never
      // runs.
      wake_.wait(lock, [&] { return exit_code_.has_value() || !queue_.empty(); });
      if (exit_code_) {
        running_ = false;
        return *exit_code_;
      }
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs outside the lock, so work may post more work or request an exit without deadlock.
    work();
  }
}

bool MemoryBackend::request_exit(int code) {
  std::lock_guard lock(mutex_);
  // Before run starts or after it returns, the request is refused and nothing is recorded.
  if (!running_) return false;
  // Later requests keep the first code: request_exit(1) followed by request_exit(2) ends run with
  // 1.
  if (!exit_code_) exit_code_ = code;
  wake_.notify_all();
  return true;
}

void MemoryBackend::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  // Work posted before run is kept and runs once the loop starts.
  queue_.push_back(std::move(work));
  wake_.notify_all();
}

bool MemoryBackend::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void MemoryBackend::invoke(InvokeMessage message, std::function<void(bool ok, std::string json)> reply) {
  invoke_(std::move(message), std::move(reply));
}

std::shared_ptr<MemoryWindow> MemoryBackend::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  const auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<MemoryTrayIcon>> MemoryBackend::tray_icons() const {
  std::lock_guard lock(mutex_);
  return tray_icons_;
}

}  // namespace pelmora::shell
