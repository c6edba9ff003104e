#pragma once
// Adding a local file to a package in one call, the process-wide default compression and the
// add-file progress callback.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "file_writer.h"
#include "zpk/flags.h"
#include "zpk/package_api.h"

struct TPrecompressedSector;

class TNZPKArchive;

// Size of the blocks read from the local file and passed to SFileWriteFile.
constexpr uint32_t ZPK_ADD_FILE_BLOCK_SIZE = 4096;

// The same add with the contents already in memory (the first block's compression for every
// block), as a packing worker read them; `ahead` holds the sectors it compressed and `digest`
// the MD5 of the contents it took (each may be null).
// Writes exactly what SFileAddFileEx writes for the same contents.
bool AddFileFromMemory(TNZPKArchive* ha, const char* archived_name, const uint8_t* data,
                       size_t size, uint32_t flags, uint32_t compression,
                       const std::vector<TPrecompressedSector>* ahead, const uint8_t* digest);

// SFileAddFileEx with one compression for every block, for a file too large to hold in memory:
// windows of it are read and their sectors compressed on every core, and its MD5 taken on a
// thread of its own, ahead of the writer, which writes exactly what SFileAddFileEx writes.
bool AddLargeLocalFile(TNZPKArchive* ha, const char* local_path, const char* archived_name,
                       uint32_t flags, uint32_t compression);
