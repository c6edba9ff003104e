#pragma once
// "(listfile)": the stored list of the names of a package's entries, one per line. The
// file table keeps only name hashes; this list gives the entries their names back.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "package_header.h"  // LISTFILE_NAME

class TNZPKArchive;
class TNZPKFile;

constexpr uint32_t LISTFILE_BLOCK_SIZE = 4096;
// The flags of "(listfile)" in a package without names of its own.
constexpr uint32_t LISTFILE_EMPTY_FLAGS = 0x80010200;

// Line cache over a list file: one 4096-byte block at a time.
struct TListFileCache {
    // Reads up to `length` bytes at `position` of the list text; `*got` receives the count.
    using BlockReader =
        std::function<bool(uint64_t position, void* buffer, uint32_t length, uint32_t* got)>;

    TNZPKFile* hf = nullptr;  // the open list file (closed with the cache), or null
    BlockReader read_block;
    std::string mask;  // empty: no mask
    bool has_mask = false;
    uint64_t file_size = 0;
    uint64_t block_pos = 0;  // position of the current block in the text
    uint32_t cursor = 0;     // read cursor inside the block
    uint32_t valid = 0;      // end of the valid bytes of the block
    bool at_start = true;    // a leading UTF-8 byte-order mark is still to be skipped
    uint8_t block[LISTFILE_BLOCK_SIZE] = {};
};

// Opens the list file `name` over the chain of `ha` (null: the package's own
// "(listfile)", whose flags go to dwFileFlags1) and reads its first block. Null with the
// last error set when nothing could be read.
TListFileCache* CreateListFileCache(TNZPKArchive* ha, const char* name);
// A cache over text supplied by a reader (tests, list files held elsewhere).
TListFileCache* CreateListFileCacheFromReader(TListFileCache::BlockReader reader, uint64_t size);
void FreeListFileCache(TListFileCache* cache);

// True when every byte of the text has been consumed.
bool ListFileCacheAtEnd(TListFileCache* cache);

// Reads the next name into `buffer` (`length` bytes, terminator included). Bytes below 32
// between names are skipped, so blank lines and CR/LF pairs vanish; a line whose last
// "~" is followed by "P" is cut there. Answers the length of the name; 0 at the end, and
// for a line that the cut leaves empty (ListFileCacheAtEnd tells the two apart).
uint32_t ReadCachedLine(TListFileCache* cache, char* buffer, uint32_t length);

// Names the entries of the package's own table from a list file (null: "(listfile)").
// Answers 0 or an error code.
uint32_t SFileAddListFile(TNZPKArchive* ha, const char* list_file);

// The text that SaveListFile stores for these names: sorted without regard to ASCII case,
// a name equal (without regard to case) to the one before it dropped, each followed by
// CR LF; "(listfile)" and CR LF alone when there are no names.
std::string BuildListFileText(std::vector<std::string> names);

// Writes "(listfile)" from the names of the package's rows; on success clears
// NZPK_FLAG_LISTFILE_CHANGED. Answers 0 or an error code.
uint32_t SaveListFile(TNZPKArchive* ha);
