#pragma once
// The lock of the package services and its scoped guard. The lock is re-entrant for the thread
// that holds it (a critical section of the platform layer), because the package context calls
// its own locked operations from inside others.
#include "platform/critical_section.h"
#include "platform/thread_annotations.h"

namespace zpk::services {

class ZPK_CAPABILITY("mutex") CLock {
  public:
    CLock() = default;
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    void Lock() ZPK_ACQUIRE() { section_.Enter(); }
    void Unlock() ZPK_RELEASE() { section_.Leave(); }
    // Takes the lock when no other thread holds it (the holder itself always gets it again).
    bool TryLock() ZPK_TRY_ACQUIRE(true) { return section_.TryEnter(); }

    // For code that guards the section directly (a CriticalSectionGuard); the thread-safety
    // analysis then sees another lock than this one.
    CriticalSection& GetCriticalSection() { return section_; }

  private:
    CriticalSection section_;
};

// Holds a CLock from its construction to its destruction, so every return path leaves it.
class ZPK_SCOPED_CAPABILITY CAutoLock {
  public:
    explicit CAutoLock(CLock* lock) ZPK_ACQUIRE(lock) : lock_(lock) { lock_->Lock(); }
    ~CAutoLock() ZPK_RELEASE() { lock_->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

  private:
    CLock* lock_;
};

}  // namespace zpk::services
