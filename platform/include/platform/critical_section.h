#pragma once
// A critical section: a recursive mutex, because the library re-enters its own locks.
// clang's thread-safety analysis knows no re-entrant lock, so a function that may be entered
// with the lock already held takes it without being annotated ZPK_EXCLUDES.
#include <mutex>

#include "platform/thread_annotations.h"

namespace zpk {

class ZPK_CAPABILITY("mutex") CriticalSection {
  public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() ZPK_ACQUIRE() { mutex_.lock(); }
    void Leave() ZPK_RELEASE() { mutex_.unlock(); }
    bool TryEnter() ZPK_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

  private:
    std::recursive_mutex mutex_;
};

// Enters a critical section for the lifetime of the guard.
class ZPK_SCOPED_CAPABILITY CriticalSectionGuard {
  public:
    explicit CriticalSectionGuard(CriticalSection& cs) ZPK_ACQUIRE(cs) : cs_(cs) { cs_.Enter(); }
    ~CriticalSectionGuard() ZPK_RELEASE() { cs_.Leave(); }
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

  private:
    CriticalSection& cs_;
};

}  // namespace zpk
