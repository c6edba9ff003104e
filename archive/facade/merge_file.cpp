/*
 * Passes a merge request unchanged to the ZPKMerger member and returns its result.
 */
#include "merge_file.h"

bool zpk_merge_imp::Merge(ZPKArchiveInterface* source, ZPKArchiveInterface* target,
                          ZPKMergeProgress* progress, uint32_t start_number) {
    return m_merger.MergeArchive(source, target, progress, start_number);
}
