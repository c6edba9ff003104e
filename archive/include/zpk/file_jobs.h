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

// One file to extract: its id, its name in the package and the local path to write (joined
// safely by the caller, its folder made).
struct ZPKExtractJob {
    uint32_t id;
    const char* name;
    const char* local_path;
};

// Extracts every job's file: a file whose stored data carries a digest is verified first and
// not written when it fails; each file is written to a temporary file beside its target and
// renamed into place. False (87) for bad arguments.
bool ZPKExtractFiles(ZPKArchiveInterface* package, const ZPKExtractJob* jobs, size_t count,
                     ZPKFileJobReport* report);
