#pragma once
// Scoped hold of a critical section owned by the object it protects. The one guard of the
// package lock; the thread-safety analysis sees it take the section it is given.
#include "platform/critical_section.h"
#include "platform/thread_annotations.h"

class ZPK_SCOPED_CAPABILITY ZPKScopedLock {
  public:
    // A null section is allowed and makes the guard a no-op. The analysis still counts the
    // lock named by the argument as held: pass null only through a function whose
    // ZPK_RETURN_CAPABILITY names the lock and that answers null only when that lock does not
    // exist (TFileEntry::PackageLock() for a row outside any package, which nothing shares).
    explicit ZPKScopedLock(zpk::CriticalSection* cs) ZPK_ACQUIRE(cs) : cs_(cs) {
        if (cs_ != nullptr) cs_->Enter();
    }
    ~ZPKScopedLock() ZPK_RELEASE() {
        if (cs_ != nullptr) cs_->Leave();
    }
    ZPKScopedLock(const ZPKScopedLock&) = delete;
    ZPKScopedLock& operator=(const ZPKScopedLock&) = delete;

  private:
    zpk::CriticalSection* cs_;
};
