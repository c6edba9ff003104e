#pragma once
// Pieces of a package: the MD5 piece table, the bitmap (one byte per piece: 0 missing,
// 1 verified, 2 failed), verification of one piece, of a row's pieces and of the whole
// package, reading and writing a piece with verification and the raw-chunk check behind
// stored data. Verification through file handles is in read/file_verify.h.
//
// Pieces count from file offset 0 (the header lies in piece 0); data positions of rows count
// from the header offset.
#include <cstdint>
#include <vector>

#include "archive_internal.h"
#include "zpk/package_api.h"

// Bitmap byte values.
constexpr uint8_t ZPK_PIECE_MISSING = 0;
constexpr uint8_t ZPK_PIECE_VERIFIED = 1;
constexpr uint8_t ZPK_PIECE_FAILED = 2;

// Loads the MD5 piece table once (kept afterwards). 87 for an invalid package, a zero table
// position or size, or a size that is not a multiple of 16 (or not one digest per piece plus
// one); 1392 when the final digest does not match or the table lies outside the file.
// Takes the package lock.
bool SFileLoadMd5(TNZPKArchive* ha) ZPK_EXCLUDES(ha->Lock);

// The same as SFileVerifyFilePieceMD5 for the row of a file id (no handle is opened); a
// directory or an id without a row answers false.
bool SFileVerifyFilePieceMD5FromFileTable(TNZPKArchive* ha, uint32_t file_id,
                                          sfile_verify_piece_callback* progress);
// The pieces of one row (any package of a chain); shared by the two forms above.
bool VerifyEntryPieces(TFileEntry* entry, sfile_verify_piece_callback* progress,
                       bool stop_at_first_failure);

// What a failed check does to a piece the bitmap marks missing.
enum class MissingMarks {
    kMarkFailed,  // it becomes failed (2), as SFileReadPieceVerified marks it
    kKeep,        // it stays missing (0), as SFileReadPieceChecked keeps it
};

// SFileReadPieceVerified over the pieces [first, first + count) with one read into `buffer`
// (grown as needed) and one hold of the package lock for their marks: good[i] is 1 when piece
// first + i verified. A run that cannot be read whole is read piece by piece, so only the
// pieces that cannot be read fail. False (with the error) only when the run lies outside the
// pieces or the digest table cannot be loaded.
bool VerifyPieceRun(TNZPKArchive* ha, uint32_t first, uint32_t count, std::vector<uint8_t>* buffer,
                    uint8_t* good, MissingMarks missing = MissingMarks::kMarkFailed)
    ZPK_EXCLUDES(ha->Lock);

// Sets the bitmap byte of a piece when the bitmap is present, writable and holds the index.
// Takes the package lock.
void SetBitmapByte(TNZPKArchive* ha, uint64_t piece_index, uint8_t value) ZPK_EXCLUDES(ha->Lock);
// The bitmap byte of a piece; `absent` when there is no bitmap or it does not hold the index.
// Takes the package lock.
uint8_t GetBitmapByte(TNZPKArchive* ha, uint64_t piece_index, uint8_t absent)
    ZPK_EXCLUDES(ha->Lock);

// Maps the bitmap through the stream's descriptor. No stream of this library hands out a
// descriptor, so this answers false (50); an already mapped bitmap answers false too.
bool InitBitMapByFileMapping(TNZPKArchive* ha, bool writable);

// Checks the raw-chunk digests behind `stored_size` bytes at the header-relative
// `data_position`: 0 when they match (or the package keeps no raw-chunk digests), 1392 for a
// mismatch or unreadable data, 8 out of memory, else the read error of the digests.
uint32_t VerifyRawData(TNZPKArchive* ha, uint64_t data_position, uint32_t stored_size);
// The same with the package file's size already taken (a check of many files asks it once) and
// a buffer of the caller's (grown as needed) for what is read.
uint32_t VerifyRawDataIn(TNZPKArchive* ha, uint64_t data_position, uint32_t stored_size,
                         uint64_t file_size, std::vector<uint8_t>* buffer);
