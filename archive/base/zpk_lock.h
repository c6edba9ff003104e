#pragma once
// Scoped hold of a critical section owned by the object it protects.
#include "platform/critical_section.h"

class ZPKScopedLock {
  public:
    // A null section is allowed and makes the guard a no-op.
    explicit ZPKScopedLock(zpk::CriticalSection* cs) : cs_(cs) {
        if (cs_ != nullptr) cs_->Enter();
    }
    ~ZPKScopedLock() {
        if (cs_ != nullptr) cs_->Leave();
    }
    ZPKScopedLock(const ZPKScopedLock&) = delete;
    ZPKScopedLock& operator=(const ZPKScopedLock&) = delete;

  private:
    zpk::CriticalSection* cs_;
};
