/*
 * Registers the openers of the three stream kinds that are not local files, after which opening a
 * path by kind can reach them.
 */
#include "archive/stream_kinds.h"

#include "archive/cus_stream.h"
#include "archive/file_stream.h"
#include "archive/res_stream.h"
#include "archive/stream_path.h"
#include "archive/zip_stream.h"

void RegisterArchiveStreamKinds() {
    FileStream_SetKindOpener(STREAM_KIND_ZIP_MEMBER, &OpenZipMemberStream);
    FileStream_SetKindOpener(STREAM_KIND_BACKUP_CONTAINER, &OpenBackupContainerStream);
    FileStream_SetKindOpener(STREAM_KIND_CUSTOM_RESOURCE, &OpenCustomResourceStream);
}
