/*
 * Runs the application core and the start-up and exit paths. It keeps windows and tray icons under
 * one mutex, and sends each page call through the grant check to either the shell's own commands
 * or the program's handler. Builder assembles the core, wires the backend's call sink to it and
 * initialises the plugins. App then runs the event loop, creating start-up windows and calling the
 * setup hook once the loop is ready.
 */
#include "shell/app.hpp"

#include <nlohmann/json.hpp>

#include "platform/fatal.hpp"
#include "shell/admission.hpp"
#include "shell/command.hpp"
#include "shell/shell_commands.hpp"

namespace pelmora::shell {

AppCore::AppCore(AppContext context, std::unique_ptr<Backend> backend, std::shared_ptr<StateStore> states,
                 std::vector<Plugin> plugins, CommandHandlerFn handler, SetupHandler setup)
    : context_(std::move(context)),
      backend_(std::move(backend)),
      states_(std::move(states)),
      plugins_(std::move(plugins)),
      handler_(std::move(handler)),
      setup_(std::move(setup)) {}

std::shared_ptr<Window> AppCore::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

// A window with the same label replaces the one already stored.
void AppCore::add_window(std::shared_ptr<Window> window) {
  std::lock_guard lock(mutex_);
  const std::string label = window->label();
  windows_[label] = std::move(window);
}

void AppCore::add_tray_icon(std::shared_ptr<TrayIcon> icon) {
  std::lock_guard lock(mutex_);
  tray_icons_.push_back(std::move(icon));
}

// Copies the icon list under the lock and queries each icon after releasing it, so shown() never
// runs with the mutex held.
bool AppCore::tray_icon_shown() const {
  std::vector<std::shared_ptr<TrayIcon>> icons;
  {
    std::lock_guard lock(mutex_);
    icons = tray_icons_;
  }
  for (const auto& icon : icons) {
    if (icon->shown()) return true;
  }
  return false;
}

void AppCore::clean_up() {
  std::vector<std::shared_ptr<TrayIcon>> icons;
  {
    std::lock_guard lock(mutex_);
    // Swapping empties the list, so a second clean_up finds nothing left to remove.
    icons.swap(tray_icons_);
  }
  for (const auto& icon : icons) icon->remove();
}

void AppCore::invoke(InvokeMessage message, std::function<void(bool ok, std::string json)> reply) {
  ReplyChannel channel(std::move(reply));
  if (auto refusal = check_admission(context_.command_authority, message)) {
    channel.reject(nlohmann::json(*refusal));
    return;
  }
  if (message.command.starts_with("plugin:")) {
    answer_shell_command(context_, message.command, channel);
    return;
  }
  // Parsing does not throw; bad JSON becomes null so the request still reaches the handler, whose
  // argument reader reports it.
  nlohmann::json payload = nlohmann::json::parse(message.payload_json, nullptr, false);
  if (payload.is_discarded()) payload = nlohmann::json();  // the argument reader reports it
  // A copy is kept because message.command is moved into the request below, and the not-found text
  // still needs it.
  const std::string command = message.command;
  CommandRequest request(std::move(message.command), std::move(payload), handle(), std::move(message.window_label),
                         std::move(channel));
  // A handler that declines leaves the request untouched, so the shell can still answer it.
  if (!handler_ || !handler_(std::move(request))) {
    request.reply().reject(nlohmann::json("command " + command + " not found"));
  }
}

std::shared_ptr<Window> AppHandle::get_webview_window(std::string_view label) const { return core_->window(label); }

std::optional<IconImage> AppHandle::default_window_icon() const { return core_->context().default_window_icon; }

bool AppHandle::tray_icon_shown() const { return core_->tray_icon_shown(); }

std::shared_ptr<Notifier> AppHandle::notifier() const { return state<Notifier>(); }

// When no loop can take the request, the clean-up and the process exit happen right here instead.
void AppHandle::exit(int code) const {
  if (!core_->backend().request_exit(code)) {
    core_->clean_up();
    platform::end_process(code);
  }
}

const AppContext& AppHandle::context() const { return core_->context(); }

int App::run_until_exit() {
  AppCore& core = *core_;
  // The callback runs on the loop once it is ready. Windows flagged create_at_start are created in
  // configured order, then the asset table's start hook runs, then the setup hook; any failure is
  // a fatal stop.
  const int code = core.backend().run([&core] {
    for (const WindowSettings& settings : core.context().config.window_configs) {
      if (!settings.create_at_start) continue;
      auto window = core.backend().create_window(settings);
      if (!window) platform::fatal_stop("Failed to setup app: " + window.error().description);
      core.add_window(std::move(*window));
    }
    if (core.context().assets) core.context().assets->on_start();
    if (core.setup()) {
      if (auto done = core.setup()(core.handle()); !done) {
        platform::fatal_stop("Failed to setup app: " + done.error().description);
      }
    }
  });
  core.clean_up();
  return code;
}

void App::run() { platform::end_process(run_until_exit()); }

Builder::Builder() : states_(std::make_shared<StateStore>()) {}

void Builder::refuse_second_state(const char* type_name) {
  platform::fatal_stop(std::string("state of type ") + type_name +
                       " is already managed; the shell keeps one value per type");
}

Builder& Builder::plugin(Plugin plugin) {
  // A replacement is dropped from its old place and appended, so it initialises after the plugins
  // already listed.
  std::erase_if(plugins_, [&](const Plugin& p) { return p.name == plugin.name; });
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandlerFn handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHandler setup) {
  setup_ = std::move(setup);
  return *this;
}

std::expected<App, Error> Builder::build(AppContext context, std::unique_ptr<Backend> backend) {
  if (!backend) return std::unexpected(Error{"no desktop backend"});
  auto core = std::make_shared<AppCore>(std::move(context), std::move(backend), states_, plugins_, handler_, setup_);
  AppCore* raw = core.get();
  // The sink holds only a weak reference because the core owns the backend that stores the sink,
  // and a strong one would keep the core alive for good; calls arriving after the core is gone are
  // dropped.
  std::weak_ptr<AppCore> weak = core;
  auto sink = [weak](InvokeMessage message, std::function<void(bool, std::string)> reply) {
    if (auto strong = weak.lock()) strong->invoke(std::move(message), std::move(reply));
  };
  if (auto ready = raw->backend().initialise(raw->context(), std::move(sink)); !ready) {
    return std::unexpected(ready.error());
  }
  const AppHandle handle = raw->handle();
  // Plugins initialise in list order with a handle on the finished core; the first failure ends
  // the build and no App is returned.
  for (const Plugin& plugin : raw->plugins()) {
    if (!plugin.initialise) continue;
    if (auto done = plugin.initialise(handle); !done) {
      return std::unexpected(Error{"plugin " + plugin.name + " failed to initialise: " + done.error().description});
    }
  }
  return App(std::move(core));
}

}  // namespace pelmora::shell
