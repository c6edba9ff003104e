#include "chain_manager.h"

#include <algorithm>
#include <vector>

#include "archive_internal.h"
#include "file_entry.h"
#include "patch_chain.h"
#include "platform/fail.h"
#include "platform/last_error.h"

namespace {

TNZPKArchive* ToPackage(ZPKArchiveInterface* chain) { return dynamic_cast<TNZPKArchive*>(chain); }

}  // namespace

bool ZPKArchieveManager::Traverse(ZPKArchiveInterface* chain,
                                  ZPKArchieveManagerCallBack* const* callbacks, size_t count) {
    callbacks_ = callbacks;
    callback_count_ = callbacks != nullptr ? count : 0;
    const bool ok = Traverse(chain);
    callbacks_ = nullptr;
    callback_count_ = 0;
    return ok;
}

bool ZPKArchieveManager::Traverse(ZPKArchiveInterface* chain_if) {
    TNZPKArchive* chain = ToPackage(chain_if);
    if (chain == nullptr || !IsValidZPKHandle(chain)) return zpk::Fail(zpk::ERROR_FILE_ID_MAP);
    // The package opened first first; a package that heads no chain (an attached patch reached
    // through its own handle) walks as itself alone.
    const std::vector<TNZPKArchive*> packages = ChainPackagesOldestFirst(chain);
    // Row counts are bounded per package, but the sum over a long chain must still fit the
    // 32-bit running index, whose all-ones value means "no id".
    uint64_t total = 0;
    for (TNZPKArchive* ha : packages) total += RowsToVisit(ha);
    if (total >= 0xFFFFFFFFull || packages.size() >= 0xFFFFFFFFull)
        return zpk::Fail(zpk::ERROR_FILE_ID_MAP);

    auto fail = [] { return zpk::Fail(zpk::ERROR_FILE_ID_MAP); };
    for (size_t i = 0; i < callback_count_; ++i) {
        if (!callbacks_[i]->OnBegin(chain_if, static_cast<uint32_t>(total),
                                    static_cast<uint32_t>(packages.size()))) {
            return fail();
        }
    }
    uint32_t running = 0;
    for (TNZPKArchive* ha : packages) {
        ZPKArchiveInterface* package_if = AsArchiveInterface(ha);
        TFileEntry* rows = ha->Rows();
        const uint32_t row_count = RowsToVisit(ha);
        for (uint32_t row = 0; row < row_count; ++row) {
            for (size_t i = 0; i < callback_count_; ++i) {
                if (!callbacks_[i]->OnEntry(chain_if, package_if, &rows[row], &running)) {
                    return fail();
                }
            }
            ++running;
        }
        for (size_t i = 0; i < callback_count_; ++i) {
            if (!callbacks_[i]->OnArchiveEnd(chain_if, package_if)) return fail();
        }
    }
    for (size_t i = 0; i < callback_count_; ++i) {
        if (!callbacks_[i]->OnEnd(chain_if)) return fail();
    }
    return true;
}
