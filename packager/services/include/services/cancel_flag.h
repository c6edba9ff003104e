#pragma once
// Stops a task between items: the receiver of a task's events sets it, the worker only tests
// it. Shared by both (std::shared_ptr), so either may go first.
#include <atomic>

namespace zpk::services {

class CancelFlag {
  public:
    void Set() { flag_.store(true, std::memory_order_release); }
    void Reset() { flag_.store(false, std::memory_order_release); }
    bool IsSet() const { return flag_.load(std::memory_order_acquire); }

  private:
    std::atomic<bool> flag_{false};
};

}  // namespace zpk::services
