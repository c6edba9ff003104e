#pragma once
// Reads and writes of a package's bytes through its stream, at absolute file offsets and for
// any length (the stream interface takes 32-bit lengths, so long transfers go in parts).
#include <cstddef>
#include <cstdint>

class TFileStream;
class TNZPKArchive;

// False with the stream's last error (6 when the package has no stream).
bool PackageReadAt(TNZPKArchive* ha, uint64_t offset, void* buffer, size_t length);
bool PackageWriteAt(TNZPKArchive* ha, uint64_t offset, const void* buffer, size_t length);

// Before [offset, offset + length) of the package's file (absolute) is written: lets the
// rollback journal save what it needs (core/package_journal.h) and records the pieces written.
// PackageWriteAt does it; callers that write through the stream itself call it first. False
// when the journal cannot be written: the write must not happen.
bool NotePackageWrite(TNZPKArchive* ha, uint64_t offset, uint64_t length);
// Only records the pieces written.
void NotePiecesWritten(TNZPKArchive* ha, uint64_t offset, uint64_t length);
// Piece marks (the bitmap) written in place. Outside a change they need no journal: each mark
// was true when written, so they are written and synced at once; inside a change they are part
// of it.
bool PackageWriteMarks(TNZPKArchive* ha, uint64_t offset, const void* buffer, size_t length);
// A write whose old bytes the journal need not keep: a piece that matched the piece table's
// digest (a repair only restores flushed bytes), or zeros over pieces already marked missing
// and synced (a clear).
bool PackageWriteUnsaved(TNZPKArchive* ha, uint64_t offset, const void* buffer, size_t length);
// Zeros over [offset, offset + length) as a hole, where the stream can punch one: noted as
// PackageWriteAt notes a write when `keep_old` (the journal saves what it must), else as
// PackageWriteUnsaved. `*punched` tells whether the hole is there; when it is not (the stream
// or its file system cannot punch) nothing changed and the caller writes the zeros. False only
// when the journal cannot be written.
bool PackagePunchHole(TNZPKArchive* ha, uint64_t offset, uint64_t length, bool keep_old,
                      bool* punched);
bool PackageGetSize(TNZPKArchive* ha, uint64_t* size);
bool PackageSetSize(TNZPKArchive* ha, uint64_t size);
// The same write straight to a stream (which must not be null): false with its last error.
bool StreamWriteAt(TFileStream* stream, uint64_t offset, const void* buffer, size_t length);
// Writes `length` zero bytes at `offset`.
bool PackageWriteZeros(TNZPKArchive* ha, uint64_t offset, uint64_t length);
