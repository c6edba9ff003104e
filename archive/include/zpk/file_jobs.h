#pragma once
// Jobs over many files of one open package, on every core (ZPK_THREADS sets the thread count;
// 1 runs them on the calling thread). Workers read, check and write; each file's result comes
// back on the calling thread in the order the files were given, in batches as they finish, so
// what a caller reports is the same whatever the thread count.
#include <cstddef>
#include <cstdint>

class ZPKArchiveInterface;

struct ZPKFileJobResult {
    enum Outcome : uint32_t {
        OK = 0,
        NO_ENTRY = 1,         // the id names no row: nothing was done
        READ_FAILED = 2,      // a read failed (code: the error)
        DIGEST_MISMATCH = 3,  // the contents do not match the digest the writer stored
        NOT_VERIFIED = 4,     // the stored data does not verify (code: the error); not written
        EXTRACT_FAILED = 5,   // the extraction failed (code: the error)
        NAME_REFUSED = 6,     // the name cannot be a local path (code: the zpk::SafePathRefusal)
        FOLDER_FAILED = 7,    // its folder cannot be made or opened (code: the error)
    };
    uint32_t outcome = OK;
    uint32_t code = 0;
};

// Receives the results, in order, on the calling thread.
class ZPKFileJobReport {
  public:
    virtual void FileDone(size_t index, const ZPKFileJobResult& result) = 0;
    virtual ~ZPKFileJobReport() = default;
};

// Reads every file of `ids` in full with the piece checks on, and holds the contents against
// the digest the writer stored (when it stored one). False (87) for bad arguments.
bool ZPKReadFiles(ZPKArchiveInterface* package, const uint32_t* ids, size_t count,
                  ZPKFileJobReport* report);

// One file to extract: its id and its name in the package, the virtual path that gives its place
// below the output directory.
struct ZPKExtractJob {
    uint32_t id;
    const char* name;
};

// Extracts every job's file below `output_dir` (which must exist; "" is the working directory).
// Each name goes through the safe join (zpk/safe_path.h): a refused one is NAME_REFUSED with
// the zpk::SafePathRefusal as its code, and nothing is written for it. The folders are made and
// opened once each, ahead of their files, none through a symbolic link (FOLDER_FAILED with the
// error for the files of a folder that cannot be); files are created relative to their open
// folder. A file whose stored data carries a digest is held against it in the same pass and not
// written when it fails; each file goes to a temporary file beside its target, renamed into
// place when complete. False (87) for bad arguments, or the error when the output directory
// cannot be opened.
bool ZPKExtractFiles(ZPKArchiveInterface* package, const char* output_dir,
                     const ZPKExtractJob* jobs, size_t count, ZPKFileJobReport* report);

// One local file to add: its path (any package path form), its name in the package and, when
// the caller knows it, its size (only to size the batches read ahead; the file is measured
// again when it is read).
struct ZPKAddJob {
    const char* local_path;
    const char* name;
    uint64_t size_hint = UINT64_MAX;  // unknown
};

// Receives each add's result, in order, on the calling thread; answering false stops the adds
// after that file.
class ZPKAddReport {
  public:
    virtual bool FileAdded(size_t index, bool ok, uint32_t code) = 0;
    virtual ~ZPKAddReport() = default;
};

// Adds every job's file as ZPKArchiveInterface::AddFile adds one (same flags, the zlib default
// or LZMA): workers read and compress ahead while the calling thread writes the files in the
// order given, so the package is byte for byte the one the calls one by one write, whatever
// the thread count. Memory stays bounded (two batches of about 24 MB of contents, each with its
// compressed sectors). A file above 16 MB is read and compressed in windows of whole sectors
// across the workers, and its MD5 taken on a thread of its own, at most 48 MB ahead of the
// writer; paths that are not plain local files are read and compressed by the writer itself.
// False (87) for bad arguments.
bool ZPKAddFiles(ZPKArchiveInterface* package, const ZPKAddJob* jobs, size_t count, bool use_lzma,
                 ZPKAddReport* report);
