#pragma once
// The registration shared by the registration command and the polling loop.
#include <exception>
#include <mutex>
#include <optional>
#include <string>

namespace pelmora::services {

struct Registration {
  std::string session_token;
  std::string installation_id;
};

// One lock over an optional registration. A holder that fails (an exception leaves its scope)
// while holding the lock marks it broken for the rest of the run.
class BackgroundState {
 public:
  class Guard {
   public:
    explicit Guard(BackgroundState& state)
        : state_(state), lock_(state.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}
    Guard(const Guard&) = delete;
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_at_entry_) state_.poisoned_ = true;
    }
    bool poisoned() const { return state_.poisoned_; }
    std::optional<Registration>& registration() { return state_.registration_; }

   private:
    BackgroundState& state_;
    std::lock_guard<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  Guard lock() { return Guard(*this); }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  std::optional<Registration> registration_;
};

}  // namespace pelmora::services
