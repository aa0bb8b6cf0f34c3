#pragma once
// The update's state, one per application: start-up registers it beside BackgroundState, so it lives
// as long as the application does.
#include <mutex>

namespace pelmora::services {

// One lock over the steps from writing the installer to starting it, and whether a call has started
// one. The installer's file name is the same for every call of the process, so overlapping calls take
// these steps one at a time; the program has one application, hence one lock for that name.
class Updater {
 public:
  class Guard {
   public:
    explicit Guard(Updater& updater) : updater_(updater), lock_(updater.mutex_) {}
    Guard(const Guard&) = delete;
    // Set once an installer has been started and the program asked to end; never cleared.
    bool launched() const { return updater_.launched_; }
    void mark_launched() { updater_.launched_ = true; }

   private:
    Updater& updater_;
    std::lock_guard<std::mutex> lock_;
  };

  Guard lock() { return Guard(*this); }

 private:
  std::mutex mutex_;
  bool launched_ = false;
};

}  // namespace pelmora::services
