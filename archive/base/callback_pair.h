#pragma once
// A process-wide progress callback and the value passed to it: set together by one call and
// read by the operations that follow, which may run on other threads. A small lock keeps the
// two one consistent pair (two separate atomics could be read half old, half new); the reader
// calls the callback outside the lock, so a callback may set the pair again.
#include <utility>

#include "platform/critical_section.h"
#include "platform/thread_annotations.h"

template <typename Callback>
class CallbackPair {
  public:
    void Set(Callback callback, void* user) ZPK_EXCLUDES(lock_) {
        zpk::CriticalSectionGuard guard(lock_);
        callback_ = callback;
        user_ = user;
    }
    // The callback (null when none) and its value, as one call set them.
    std::pair<Callback, void*> Get() const ZPK_EXCLUDES(lock_) {
        zpk::CriticalSectionGuard guard(lock_);
        return {callback_, user_};
    }

  private:
    mutable zpk::CriticalSection lock_;
    Callback callback_ ZPK_GUARDED_BY(lock_) = nullptr;
    void* user_ ZPK_GUARDED_BY(lock_) = nullptr;
};
