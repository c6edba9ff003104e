#pragma once
// Public interface of the backup converter: it writes a package's skeleton (header, list
// file, stored tables, the place of the bitmap) into a backup container ("res" file) and
// rebuilds a package file of the original size from one. Callers get it from the library
// facade (CreateCompressor / DestroyCompressor).
#include <cstdint>

// The caller's progress interface. Counts are bytes; answering false stops the work.
class ZPKCompressProgress {
  public:
    virtual bool OnProgress(double total, double done) = 0;
    virtual ~ZPKCompressProgress() = default;
};

class ZPKCompressedFile {
  public:
    // Writes the backup of the package at `package_path` (options such as "?password=" allowed)
    // to `res_path`. `progress` is accepted for symmetry and not called.
    virtual bool Compress(const char* package_path, const char* res_path,
                          ZPKCompressProgress* progress) = 0;
    // Rebuilds the package at `package_path` from the backup at `res_path`: a file of the
    // recorded package size holding the backed-up ranges; everything else reads as zeros.
    virtual bool Decompress(const char* res_path, const char* package_path,
                            ZPKCompressProgress* progress) = 0;
    // Creation flags for the files that Compress and Decompress write from then on: with
    // ZPK_CREATE_REPLACE_EXISTING (zpk/flags.h) a file at the target is replaced, in one rename
    // once the new file is complete; 0 (the default) refuses an existing target.
    virtual void SetCreateFlags(uint32_t flags) = 0;
    // Code of the last failure (kept until the next failure; 0 when none occurred).
    virtual uint32_t GetLastError() = 0;
    // Every message collected since the converter was made.
    virtual const char* GetLastMessage() = 0;
    virtual ~ZPKCompressedFile() = default;
};

// ZPKCompressedFile::Compress with the package's password given apart from its path (any bytes,
// '&' included, which the path's "password=" option cannot carry); a "password=" option of the
// path is then not read. A null password is Compress. False with 87 for a converter the library
// did not make; otherwise the converter's own failure (GetLastError, GetLastMessage).
bool ZPKCompressWithPassword(ZPKCompressedFile* converter, const char* package_path,
                             const char* password, const char* res_path,
                             ZPKCompressProgress* progress);
