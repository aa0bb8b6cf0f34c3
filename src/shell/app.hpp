#pragma once
// The application: its core, the handle that code holds on it, and the builder that assembles it.
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_context.hpp"
#include "shell/backend.hpp"
#include "shell/error.hpp"
#include "shell/notification.hpp"
#include "shell/state_store.hpp"
#include "shell/window.hpp"

namespace pelmora::shell {

class AppCore;
class CommandRequest;

// A cheap, copyable handle on the running application; usable from any thread.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  template <typename T>
  std::shared_ptr<T> state() const;

  // The web-view window with this label, looked up now.
  std::shared_ptr<Window> get_webview_window(std::string_view label) const;
  std::optional<IconImage> default_window_icon() const;
  // Whether the desktop shows one of the application's tray icons now. Main thread only.
  bool tray_icon_shown() const;
  // The notification facility's state (present once the "notification" plugin is initialised).
  std::shared_ptr<Notifier> notifier() const;
  // Ends the program with `code`: the event loop ends, its clean-up runs (tray icons go) and the
  // process exits. Returns at once when called off the main thread.
  void exit(int code) const;

  const AppContext& context() const;
  AppCore& core() const { return *core_; }

 private:
  std::shared_ptr<AppCore> core_;
};

struct Plugin {
  std::string name;
  std::function<std::expected<void, Error>(const AppHandle&)> initialise;
};

using SetupHandler = std::function<std::expected<void, Error>(const AppHandle&)>;
using CommandHandlerFn = std::function<bool(CommandRequest&&)>;

class AppCore : public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(AppContext context, std::unique_ptr<Backend> backend, std::shared_ptr<StateStore> states,
          std::vector<Plugin> plugins, CommandHandlerFn handler, SetupHandler setup);

  const AppContext& context() const { return context_; }
  Backend& backend() { return *backend_; }
  StateStore& states() { return *states_; }
  AppHandle handle() { return AppHandle(shared_from_this()); }

  std::shared_ptr<Window> window(std::string_view label) const;
  void add_window(std::shared_ptr<Window> window);
  void add_tray_icon(std::shared_ptr<TrayIcon> icon);
  bool tray_icon_shown() const;
  // Exit-time clean-up: removes the tray icons.
  void clean_up();

  // One call of a page: tested against the grants, then answered by the shell or handed to the
  // program's command handler. Answers through `reply` exactly once.
  void invoke(InvokeMessage message, std::function<void(bool ok, std::string json)> reply);

  const std::vector<Plugin>& plugins() const { return plugins_; }
  const SetupHandler& setup() const { return setup_; }

 private:
  AppContext context_;
  std::unique_ptr<Backend> backend_;
  std::shared_ptr<StateStore> states_;
  std::vector<Plugin> plugins_;
  CommandHandlerFn handler_;
  SetupHandler setup_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;
  std::vector<std::shared_ptr<TrayIcon>> tray_icons_;
};

template <typename T>
std::shared_ptr<T> AppHandle::state() const {
  return core_->states().get<T>();
}

class App {
 public:
  explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
  AppHandle handle() const { return core_->handle(); }

  // Runs the event loop until the program is asked to end, then ends the process with that code.
  [[noreturn]] void run();
  // The same without ending the process: gives the exit code. For tests.
  int run_until_exit();

 private:
  std::shared_ptr<AppCore> core_;
};

class Builder {
 public:
  Builder();

  // A second value of one type is refused with a fatal stop.
  template <typename T>
  Builder& manage(std::shared_ptr<T> value) {
    if (!states_->manage<T>(std::move(value))) refuse_second_state(typeid(T).name());
    return *this;
  }
  // One plugin per name: a later one replaces an earlier one.
  Builder& plugin(Plugin plugin);
  Builder& invoke_handler(CommandHandlerFn handler);
  Builder& setup(SetupHandler setup);

  // Creates the event loop and the core facilities and initialises the plugins, in that order.
  std::expected<App, Error> build(AppContext context, std::unique_ptr<Backend> backend);

 private:
  [[noreturn]] static void refuse_second_state(const char* type_name);

  std::shared_ptr<StateStore> states_;
  std::vector<Plugin> plugins_;
  CommandHandlerFn handler_;
  SetupHandler setup_;
};

}  // namespace pelmora::shell
