#pragma once
// Opening the stream a package path names: local files here, other kinds through the opener
// their module registers.
#include "file_stream.h"

struct TStreamPath;

// Opens the stream that the path text names. Null on failure with the last error set:
// 110 for a path that does not parse ("apk://" without "?"), 50 for a stream kind whose
// opener is not part of this build, else the error of the opener.
TFileStream* FileStream_OpenFile(const char* path, bool writable);

// Creates a new local file as a stream. Packages are only created as local files: another
// kind answers null and leaves the last error alone. The file must not exist yet (one
// O_CREAT|O_EXCL open): an existing one gives 183 and is left as it is. A path that does not
// parse answers null with errno set to -1 and the last error 110. With `replace`, a file at the
// path is no obstacle: it stays as it is until the stream's Publish moves the new file over it.
TFileStream* FileStream_CreateFile(const char* path, bool replace = false);

// Stream kinds other than local files (zip members, backup containers, custom resource
// files) are opened by a module of their own that registers its opener here, for instance
// from the facade's initialisation. All kind dispatch goes through OpenStreamOfKind.
using ZPKStreamOpener = TFileStream* (*)(const TStreamPath& path, bool writable);
// False for a kind outside 0..3 or for the local-file kind, which is built in.
bool FileStream_SetKindOpener(int kind, ZPKStreamOpener opener);
TFileStream* OpenStreamOfKind(const TStreamPath& path, bool writable);
