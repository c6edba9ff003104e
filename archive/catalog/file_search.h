#pragma once
// Searching a package chain (and list files) with wildcard masks.
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

class TNZPKArchive;
class TFileEntry;
struct TListFileCache;

#include "zpk/package_api.h"

// The state of one package search; made by SFileFindFirstFile, freed by SFileFindClose.
struct TZPKSearch {
    TNZPKArchive* ha = nullptr;               // the package the search was started on
    std::vector<TNZPKArchive*> packages;      // its chain, newest first
    size_t dwPackageIndex = 0;                // the chain package being walked
    uint32_t dwNextIndex = 0;                 // the row index reached in it
    std::unordered_set<uint64_t> SeenHashes;  // the name hashes met (newest row decides)
    uint32_t dwFlagMask = 0x80100000;         // flags that decide whether a row is a live file
    std::string szMask;                       // copy of the mask
};

// Case-insensitive match of `name` against a mask of "*" (any run, also empty) and "?"
// (exactly one character). An empty or null mask matches nothing; "*" matches everything.
// A "*" retries later occurrences of the text behind it, so "*.txt" matches "a.txt.txt".
bool MatchWildcardMask(const char* name, const char* mask);

// The lines of a list file that match a mask; `line` must hold ZPK_FIND_NAME_SIZE bytes.
// The end gives false (null) with 18. Free the cache with FreeListFileCache.
TListFileCache* ListFileFindFirst(TNZPKArchive* ha, const char* list_file, const char* mask,
                                  char* line);
bool ListFileFindNext(TListFileCache* cache, char* line);
