/*
 * Turns a path into an open stream: the path is parsed into a kind, local files are opened here
 * directly, and the other kinds go through a table of openers that can be swapped while the
 * program runs. Opening and creating share OpenLocal, which puts a local raw stream behind the
 * common front. A stream that is returned belongs to the caller.
 */
#include "stream_open.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "cus_stream.h"
#include "local_stream.h"
#include "platform/fail.h"
#include "platform/last_error.h"
#include "res_stream.h"
#include "stream_path.h"
#include "zip_stream.h"
#include "zpk/zpk_errors.h"

namespace {

using zpk::Fail;

// The kinds beyond local files are served from the first use of the library on, whether or not
// the facade was created; a module may still replace or withdraw an opener.
std::atomic<ZPKStreamOpener> g_openers[STREAM_KIND_COUNT] = {
    &OpenZipMemberStream,        // STREAM_KIND_ZIP_MEMBER
    nullptr,                     // STREAM_KIND_LOCAL_FILE: built in
    &OpenBackupContainerStream,  // STREAM_KIND_BACKUP_CONTAINER
    &OpenCustomResourceStream,   // STREAM_KIND_CUSTOM_RESOURCE
};
// The table is filled by position but indexed by kind, so renumbering a kind must stop the build
// rather than call the wrong opener.
static_assert(STREAM_KIND_ZIP_MEMBER == 0 && STREAM_KIND_LOCAL_FILE == 1 &&
              STREAM_KIND_BACKUP_CONTAINER == 2 && STREAM_KIND_CUSTOM_RESOURCE == 3);

const char* KindPrefix(int kind) {
    switch (kind) {
        case STREAM_KIND_ZIP_MEMBER:
            return "apk://";
        case STREAM_KIND_BACKUP_CONTAINER:
            return "res://";
        case STREAM_KIND_CUSTOM_RESOURCE:
            return "cus://";
        default:
            return "?";
    }
}

// A local file behind the stream front: opened as it is, or created new (replacing one only
// when `replace`, and then only once it is published).
TFileStream* OpenLocal(const std::string& local, bool writable, bool create, bool replace = false) {
    auto stream = std::make_unique<TFileStream_imp>(local);
    auto inner = std::make_unique<TLocalFileStream>();
    // This has to come before Create, which looks at the flag when it decides whether an existing
    // file is an error.
    if (replace) inner->ReplaceAtPublish();
    const bool ok = create ? inner->Create(local.c_str()) : inner->Open(local.c_str(), writable);
    // Both objects are freed here; the inner stream's destructor also removes a temporary file
    // that Create had already made.
    if (!ok) return nullptr;
    stream->SetInner(std::move(inner));
    return stream.release();
}

}  // namespace

// ---- factories ---------------------------------------------------------------------------

bool FileStream_SetKindOpener(int kind, ZPKStreamOpener opener) {
    // Keeps the index inside the table and the local slot untouched. A null opener is accepted and
    // withdraws the kind: opening it then fails with ERROR_NOT_SUPPORTED.
    if (kind < 0 || kind >= STREAM_KIND_COUNT || kind == STREAM_KIND_LOCAL_FILE) return false;
    g_openers[kind].store(opener);
    return true;
}

TFileStream* OpenStreamOfKind(const TStreamPath& path, bool writable) {
    if (path.kind == STREAM_KIND_LOCAL_FILE) return OpenLocal(path.local, writable, false);
    // Checked before the kind is used as an index into g_openers.
    if (path.kind < 0 || path.kind >= STREAM_KIND_COUNT) {
        zpk::SetLastError(zpk::ERROR_OPEN_FAILED);
        return nullptr;
    }
    // Zip members are read-only whatever module serves them.
    if (path.kind == STREAM_KIND_ZIP_MEMBER && writable) {
        zpk::SetLastError(zpk::ERROR_APK_READ_ONLY);
        return nullptr;
    }
    // Loaded once, so the null test and the call use the same pointer even when another thread
    // swaps the opener in between.
    ZPKStreamOpener opener = g_openers[path.kind].load();
    if (opener == nullptr) {
        std::fprintf(stderr,
                     "Package streams of the kind \"%s\" are not available in this build.\n",
                     KindPrefix(path.kind));
        zpk::SetLastError(zpk::ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    // Cleared so that an error left from earlier is not taken for the opener's own. A custom
    // resource opener that returns null and sets no error is then reported as ERROR_RESERVED_NAME.
    zpk::SetLastError(zpk::ERROR_SUCCESS);
    TFileStream* stream = opener(path, writable);
    if (stream == nullptr && path.kind == STREAM_KIND_CUSTOM_RESOURCE &&
        zpk::GetLastError() == zpk::ERROR_SUCCESS)
        zpk::SetLastError(zpk::ERROR_RESERVED_NAME);
    return stream;
}

TFileStream* FileStream_OpenFile(const char* path, bool writable) {
    if (path == nullptr) {
        zpk::SetLastError(zpk::ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    TStreamPath parsed;
    if (!parsed.Parse(path)) {
        zpk::SetLastError(zpk::ERROR_OPEN_FAILED);
        return nullptr;
    }
    return OpenStreamOfKind(parsed, writable);
}

TFileStream* FileStream_CreateFile(const char* path, bool replace) {
    if (path == nullptr) {
        zpk::SetLastError(zpk::ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    TStreamPath parsed;
    if (!parsed.Parse(path)) {
        errno = -1;
        zpk::SetLastError(zpk::ERROR_OPEN_FAILED);
        return nullptr;
    }
    // Creation exists for local files only; no registered opener is consulted.
    if (parsed.kind != STREAM_KIND_LOCAL_FILE) return nullptr;
    // The stream is made by Create, so `writable` plays no part; with `replace`, an existing file
    // stays in place until the new one is published.
    return OpenLocal(parsed.local, true, true, replace);
}
