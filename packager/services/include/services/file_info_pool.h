#pragma once
// The pool of listing records, and a record lent out of it that goes back on its own.
#include <memory>
#include <utility>

#include "services/file_info.h"
#include "services/memory_mgr.h"

namespace zpk::services {

using FileInfoPool = CMemoryMgr<tagFileInfo>;

// One record of a pool, owned while it travels: given back to its pool when this object is
// reset or destroyed, unless Release hands it over. Empty objects hold no record (an unnamed
// step in a progress event).
//
// A record taken from a shared pool keeps that pool alive: a receiver (a window's queue, a
// search result list) may hold it after the package context that made it is gone, and giving
// it back then must still find the pool.
class PooledFileInfo {
  public:
    PooledFileInfo() = default;
    PooledFileInfo(tagFileInfo* record, FileInfoPool* pool) : record_(record), pool_(pool) {}
    PooledFileInfo(tagFileInfo* record, std::shared_ptr<FileInfoPool> pool)
        : record_(record), pool_(pool.get()), owner_(std::move(pool)) {}
    ~PooledFileInfo() { Reset(); }
    PooledFileInfo(PooledFileInfo&& other) noexcept
        : record_(std::exchange(other.record_, nullptr)),
          pool_(other.pool_),
          owner_(std::move(other.owner_)) {}
    PooledFileInfo& operator=(PooledFileInfo&& other) noexcept {
        if (this != &other) {
            Reset();
            record_ = std::exchange(other.record_, nullptr);
            pool_ = other.pool_;
            owner_ = std::move(other.owner_);
        }
        return *this;
    }
    PooledFileInfo(const PooledFileInfo&) = delete;
    PooledFileInfo& operator=(const PooledFileInfo&) = delete;

    // A zeroed record of the pool; empty when the pool has none to give. The record keeps the
    // pool alive until it goes back.
    static PooledFileInfo Take(const std::shared_ptr<FileInfoPool>& pool) {
        tagFileInfo* record = pool != nullptr ? pool->Alloc() : nullptr;
        ClearFileInfo(record);
        return record != nullptr ? PooledFileInfo(record, pool) : PooledFileInfo();
    }
    // The same from a pool whose owner outlives every record taken from it.
    static PooledFileInfo Take(FileInfoPool* pool) {
        tagFileInfo* record = pool != nullptr ? pool->Alloc() : nullptr;
        ClearFileInfo(record);
        return PooledFileInfo(record, record != nullptr ? pool : nullptr);
    }

    tagFileInfo* get() const { return record_; }
    tagFileInfo* operator->() const { return record_; }
    explicit operator bool() const { return record_ != nullptr; }
    FileInfoPool* pool() const { return pool_; }

    // Gives the record back to its pool now (and lets go of a shared pool).
    void Reset() {
        if (record_ != nullptr && pool_ != nullptr) pool_->Free(record_);
        record_ = nullptr;
        owner_.reset();
    }
    // Hands the record over; the caller gives it back with pool()->Free while the pool lives.
    tagFileInfo* Release() { return std::exchange(record_, nullptr); }

  private:
    tagFileInfo* record_ = nullptr;
    FileInfoPool* pool_ = nullptr;
    std::shared_ptr<FileInfoPool> owner_;  // empty for a pool the caller keeps alive
};

}  // namespace zpk::services
