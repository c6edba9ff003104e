#pragma once
// A full check of an open package: every piece against the piece digest table, then the
// raw-chunk digests behind every stored file, with what failed reported as it is found.
#include <cstdint>

class ZPKArchiveInterface;

// Receives what a check finds. Names are the stored names, or pseudo names for rows the list
// file does not name.
class ZPKPackageCheckReport {
  public:
    // Why the pieces could not be walked at all (the check then goes on with the files).
    enum : uint32_t {
        PIECES_NO_GEOMETRY = 0,  // the piece count and sizes could not be read
        PIECES_NO_DIGESTS = 1,   // the piece digest table could not be read
        PIECES_TOO_LARGE = 2,    // the piece size does not fit the package
    };
    virtual void PiecesUnreadable(uint32_t why, uint32_t code) = 0;
    // A piece whose bytes do not match its digest, in ascending order.
    virtual void PieceFailed(uint32_t index) = 0;
    // Pieces [first, first + count) that the bitmap marks missing (cleared, or not fetched yet)
    // and whose bytes do not match: data that is not there, not damaged data. They keep their
    // mark. Runs in ascending order, between the failed pieces around them.
    virtual void PiecesMissing(uint32_t first, uint32_t count) = 0;
    // A file with data in a failed piece (the first such piece).
    virtual void FileInFailedPiece(const char* name, uint32_t piece) = 0;
    // A file with data in a missing piece (the first such piece) and none in a failed one.
    virtual void FileInMissingPiece(const char* name, uint32_t piece) = 0;
    // A file whose raw-chunk digests do not match (`code`: 1392, 8, or the read error).
    virtual void FileRawDataFailed(const char* name, uint32_t code) = 0;
    virtual ~ZPKPackageCheckReport() = default;
};

struct ZPKPackageCheckResult {
    bool pieces_walked = false;  // false: PiecesUnreadable was reported
    uint32_t piece_count = 0;
    uint32_t failed_pieces = 0;   // present but damaged
    uint32_t missing_pieces = 0;  // marked missing and not there
    uint32_t failed_files = 0;    // files named: damaged or missing data
};

// Checks `package` (a package the facade opened; its own table, not its patches). False (87)
// for a null argument or an object the library did not make; otherwise true, with the counts
// in `result`: the package is sound when the pieces were walked and nothing failed or is
// missing.
bool ZPKCheckPackage(ZPKArchiveInterface* package, ZPKPackageCheckReport* report,
                     ZPKPackageCheckResult* result);

// The stored tables whose bytes do not match the digests the header keeps for them (bits
// ZPK_TABLE_HET and ZPK_TABLE_BET); 0 when both match. Opening accepts such a package so that
// repair tools can use what is left; tools that read or check a package report it as damaged.
enum : uint32_t {
    ZPK_TABLE_HET = 1,
    ZPK_TABLE_BET = 2,
};
uint32_t ZPKDamagedTables(ZPKArchiveInterface* package);
