#pragma once
// The chain manager as callers outside the library see it: a walk over every row of a package
// and its attached patches, the package opened first first, fed to callbacks.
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
