/*
 * Puts the three built-in openers back into the stream layer's table, overwriting whatever stands
 * there; setting these kinds cannot be refused.
 */
#include "stream_kinds.h"

#include "cus_stream.h"
#include "file_stream.h"
#include "res_stream.h"
#include "stream_open.h"
#include "stream_path.h"
#include "zip_stream.h"

void RegisterArchiveStreamKinds() {
    FileStream_SetKindOpener(STREAM_KIND_ZIP_MEMBER, &OpenZipMemberStream);
    FileStream_SetKindOpener(STREAM_KIND_BACKUP_CONTAINER, &OpenBackupContainerStream);
    FileStream_SetKindOpener(STREAM_KIND_CUSTOM_RESOURCE, &OpenCustomResourceStream);
}
