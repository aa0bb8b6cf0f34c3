#pragma once
// Values managed by the shell, one per type, for the application's whole life.
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace pelmora::shell {

class StateStore {
 public:
  // False when a value of this type is already managed; the store keeps the first one.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  template <typename T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    const auto found = values_.find(std::type_index(typeid(T)));
    if (found == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace pelmora::shell
