#pragma once
// A window that hosts a web view. Operations called on the main thread take effect at once;
// from another thread they are handed to the event loop.
#include <expected>
#include <functional>
#include <string>

#include "shell/error.hpp"

namespace pelmora::shell {

class WindowEvent {
 public:
  enum class Kind { close_requested, moved, resized, focus_changed, other };

  explicit WindowEvent(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }

  // Keeps the window open after a close request.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  Kind kind_;
  bool close_prevented_ = false;
};

using WindowEventHandler = std::function<void(WindowEvent&)>;

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual std::expected<void, Error> show() = 0;
  virtual std::expected<void, Error> hide() = 0;
  virtual std::expected<void, Error> unminimize() = 0;
  virtual std::expected<void, Error> minimize() = 0;
  virtual std::expected<void, Error> set_focus() = 0;
  // Handlers run on the main thread, in the order added, for every event of this window.
  virtual void on_window_event(WindowEventHandler handler) = 0;
};

}  // namespace pelmora::shell
