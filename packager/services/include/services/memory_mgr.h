#pragma once
// A pool of records that travel between threads (listing records in progress and search
// events): worker threads take records, the receiving thread gives them back, and once the
// pool has grown to the working size no record costs a heap call. The pool only grows; it
// frees its records when it is destroyed (or on FreeAll), so a record still on its way to a
// receiver stays valid while the pool lives.
#include <cstddef>
#include <new>
#include <vector>

#include "services/lock.h"

namespace zpk::services {

template <typename T>
class CMemoryMgr {
  public:
    CMemoryMgr() = default;
    virtual ~CMemoryMgr() { FreeAll(); }
    CMemoryMgr(const CMemoryMgr&) = delete;
    CMemoryMgr& operator=(const CMemoryMgr&) = delete;

    // The record given back last (its memory is still warm), else a new one. The record is not
    // initialised. Null only when memory runs out.
    T* Alloc() {
        CAutoLock hold(&lock_);
        if (!free_.empty()) {
            T* record = free_.back();
            free_.pop_back();
            return record;
        }
        // Room in both lists first, so that Free never allocates and a failure here leaves
        // the pool as it was.
        try {
            if (all_.size() == all_.capacity()) all_.reserve(all_.empty() ? 16 : 2 * all_.size());
            if (free_.capacity() < all_.capacity()) free_.reserve(all_.capacity());
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        T* record = new (std::nothrow) T;
        if (record != nullptr) all_.push_back(record);
        return record;
    }

    // Gives a record of this pool back; null is ignored. Giving a record back twice, or one
    // of another pool, is the caller's error and is not detected.
    void Free(T* record) {
        if (record == nullptr) return;
        CAutoLock hold(&lock_);
        free_.push_back(record);
    }

    // Deletes every record; any record still lent out becomes invalid.
    void FreeAll() {
        CAutoLock hold(&lock_);
        for (T* record : all_) delete record;
        all_.clear();
        free_.clear();
    }

    // Forgets every record without deleting it (for a pool that holds none).
    void Clear() {
        CAutoLock hold(&lock_);
        all_.clear();
        free_.clear();
    }

    // Records made so far, and those of them now free.
    size_t GetAllocatedCount() {
        CAutoLock hold(&lock_);
        return all_.size();
    }
    size_t GetFreeCount() {
        CAutoLock hold(&lock_);
        return free_.size();
    }

  private:
    CLock lock_;
    std::vector<T*> all_ ZPK_GUARDED_BY(lock_);   // every record made, in the order made
    std::vector<T*> free_ ZPK_GUARDED_BY(lock_);  // the free ones, used as a stack
};

}  // namespace zpk::services
