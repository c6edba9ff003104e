#pragma once
// The chain manager: walks a package and its attached patches, the package opened first
// first, and feeds every row of every file table to a list of callbacks. Building the
// chain's file-id table is one such walk.
#include <cstddef>
#include <cstdint>

#include "zpk/chain_manager_interface.h"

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
