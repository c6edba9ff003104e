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

// Records that [offset, offset + length) of the package's file (absolute) is being written, in
// whole pieces. PackageWriteAt does it; callers that write through the stream itself call it.
void NotePackageWrite(TNZPKArchive* ha, uint64_t offset, uint64_t length);
bool PackageGetSize(TNZPKArchive* ha, uint64_t* size);
bool PackageSetSize(TNZPKArchive* ha, uint64_t size);
// The same write straight to a stream (which must not be null): false with its last error.
bool StreamWriteAt(TFileStream* stream, uint64_t offset, const void* buffer, size_t length);
// Writes `length` zero bytes at `offset`.
bool PackageWriteZeros(TNZPKArchive* ha, uint64_t offset, uint64_t length);
