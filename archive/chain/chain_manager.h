#pragma once
// The chain manager: walks a package and its attached patches, the package opened first
// first, and feeds every row of every file table to a list of callbacks. Building the
// chain's file-id table is one such walk.
#include <cstddef>
#include <cstdint>

#include "zpk/archive_interface.h"

class ZPKArchieveManagerCallBack {
  public:
    virtual ~ZPKArchieveManagerCallBack() = default;
    // Before the first row: the chain, the rows of all its packages and the package count.
    virtual bool OnBegin(ZPKArchiveInterface* chain, uint32_t total_rows,
                         uint32_t package_count) = 0;
    // Every row of every package's file table, used or not; *running_index counts rows over
    // the whole chain from 0.
    virtual bool OnEntry(ZPKArchiveInterface* chain, ZPKArchiveInterface* package,
                         ZPKFileEntryInterface* entry, uint32_t* running_index) = 0;
    // After the last row of one package.
    virtual bool OnArchiveEnd(ZPKArchiveInterface* chain, ZPKArchiveInterface* package) = 0;
    virtual bool OnEnd(ZPKArchiveInterface* chain) = 0;
};

class ZPKArchieveManagerInterFace {
  public:
    // Builds the chain's file-id table; false with 2000000007 when it exists already or a
    // walk fails.
    virtual bool InitFileIdMap(ZPKArchiveInterface* chain) = 0;
    virtual ~ZPKArchieveManagerInterFace() = default;
};

class ZPKArchieveManager : public ZPKArchieveManagerInterFace {
  public:
    ZPKArchieveManager() = default;
    ~ZPKArchieveManager() override = default;
    ZPKArchieveManager(const ZPKArchieveManager&) = delete;
    ZPKArchieveManager& operator=(const ZPKArchieveManager&) = delete;

    bool InitFileIdMap(ZPKArchiveInterface* chain) override;

    // One walk with the given callbacks (called in list order). True when every callback
    // answered true; a null chain or any false answer sets 2000000007 and answers false.
    bool Traverse(ZPKArchiveInterface* chain, ZPKArchieveManagerCallBack* const* callbacks,
                  size_t count);

  private:
    bool Traverse(ZPKArchiveInterface* chain);

    // The callbacks of the walk in progress; empty outside a walk.
    ZPKArchieveManagerCallBack* const* callbacks_ = nullptr;
    size_t callback_count_ = 0;
};
