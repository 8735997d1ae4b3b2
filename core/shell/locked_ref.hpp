#pragma once

#include <mutex>

namespace tarrow {

// A value and the held lock that guards it.
template <class T>
class LockedRef {
 public:
  LockedRef(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
  T* operator->() const { return value_; }
  T& operator*() const { return *value_; }
  void unlock() { lock_.unlock(); }

 private:
  std::unique_lock<std::mutex> lock_;
  T* value_;
};

}  // namespace tarrow
