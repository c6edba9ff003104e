#pragma once
// Helpers of the patch-chain, entry-count and merge tests: directory states as maps, packages
// built from them by the library, and the merged view of a chain read back through the
// directory walkers and file handles.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive_internal.h"
#include "create_archive.h"
#include "dir_walker.h"
#include "file_entry.h"
#include "file_handle.h"
#include "file_writer.h"
#include "open_archive.h"
#include "patch_create.h"
#include "sector_reader.h"
#include "support/test_files.h"
#include "support/writer_test_util.h"
#include "zpk/tool_helpers.h"

namespace chain_test {

// Virtual path (with '\') -> contents.
using Tree = std::map<std::string, std::string>;

using test_support::TempDir;

// Deterministic contents: a compressible text part and a noisy part.
inline std::string Contents(size_t size, uint32_t seed) {
    std::string s;
    s.reserve(size);
    uint32_t x = seed * 2654435761u + 12345u;
    while (s.size() < size) {
        if ((s.size() / 1000) % 2 == 0) {
            s.push_back(static_cast<char>('a' + (s.size() + seed) % 26));
        } else {
            x = x * 1664525u + 1013904223u;
            s.push_back(static_cast<char>(x >> 24));
        }
    }
    return s;
}

// Flags the tests store files with: compressed and encrypted, as packers do.
constexpr uint32_t kFileFlags = NZPK_FILE_COMPRESS | NZPK_FILE_ENCRYPTED;

inline bool AddFile(TNZPKArchive* ha, const std::string& name, const std::string& data,
                    uint32_t flags = kFileFlags) {
    // One write of the whole contents, zlib.
    return writer_test::AddFromMemory(ha, name, data, flags, 0x02,
                                      std::max<size_t>(data.size(), 1));
}

// A new package at `path` holding `tree`, flushed and closed.
inline bool BuildPackage(const std::string& path, const Tree& tree, uint32_t max_files = 100) {
    TNZPKArchive* ha = nullptr;
    if (!ZPKCreateArchive(path.c_str(), 0, max_files, &ha, 4096)) return false;
    for (const auto& [name, data] : tree) {
        if (!AddFile(ha, name, data)) {
            SFileCloseArchive(ha, false);
            return false;
        }
    }
    return SFileCloseArchive(ha, true);
}

inline TNZPKArchive* Open(const std::string& path, bool read_only = false) {
    TNZPKArchive* ha = nullptr;
    if (!SFileOpenArchive(path.c_str(), read_only ? NZPK_OPEN_READ_ONLY : 0, &ha, 0)) {
        return nullptr;
    }
    return ha;
}

struct Closer {
    void operator()(TNZPKArchive* ha) const { SFileCloseArchive(ha, false); }
};
using PackagePtr = std::unique_ptr<TNZPKArchive, Closer>;

// The file of `name` over the chain (newest package first), read whole.
inline std::optional<std::string> ReadFile(TNZPKArchive* chain, const std::string& name) {
    TNZPKFile* hf = nullptr;
    if (!NZPKOpenFileEx(chain, name.c_str(), ZPK_OPEN_SCOPE_CHAIN, &hf)) return std::nullopt;
    std::string out(hf->dwDataSize, '\0');
    uint32_t got = 0;
    bool ok = out.empty() || SFileReadFile(hf, out.data(), static_cast<uint32_t>(out.size()), &got);
    SFileCloseFile(hf);
    if (!ok || got != out.size()) return std::nullopt;
    return out;
}

// A virtual name with '\\' separators, as the trees of these tests hold them.
inline std::string Backslashed(const std::string& name) {
    return velk::ReplaceSeparators(name, '\\');
}

// The files of the chain's merged tree (marked rows, which a patch deletes, left out), read
// back through the by-name directory walker and file handles.
inline Tree ChainView(TNZPKArchive* chain) {
    Tree view;
    TNZPKDirWalker walker(chain);
    std::vector<std::string> stack{""};
    size_t budget = 100000;
    while (!stack.empty() && budget-- != 0) {
        const std::string dir = stack.back();
        stack.pop_back();
        if (!walker.OpenDir(dir.c_str())) continue;
        std::vector<uint64_t> hashes;
        for (uint32_t i = 0; i < walker.GetChildCount(); ++i)
            hashes.push_back(walker.GetChildHash(i));
        for (uint64_t h : hashes) {
            TFileEntry* e = FindFileEntryByHash_i(chain, h);
            if (e == nullptr) continue;
            const std::string name = GetFileEntryName(e);
            if ((e->dwFlags & NZPK_FILE_DIRECTORY) != 0) {
                stack.push_back(name);
                continue;
            }
            if ((e->dwFlags & (NZPK_FILE_MARKED | NZPK_FILE_DELETE_MARKER)) != 0) continue;
            if (IsInternalZPKFileName(name.c_str())) continue;
            auto data = ReadFile(chain, name);
            view[Backslashed(name)] = data ? *data : std::string("<unreadable>");
        }
    }
    return view;
}

// Writes the patch from `base` to `newer` into a new package at `path` of `max_files` rows,
// with deletion records when asked, and closes it flushed.
inline void WritePatch(const std::string& path, TNZPKArchive* base, TNZPKArchive* newer,
                       bool with_deletions, uint32_t max_files) {
    TNZPKArchive* patch = nullptr;
    ASSERT_TRUE(ZPKCreateArchive(path.c_str(), 0, max_files, &patch, 4096));
    ASSERT_TRUE(with_deletions ? SFileCreatePatchWithDel(base, newer, patch, nullptr)
                               : SFileCreatePatch(base, newer, patch, nullptr))
        << zpk::GetLastError();
    ASSERT_TRUE(SFileCloseArchive(patch, true));
}

// Rows of the package's own table that are in use (deleted rows included).
inline uint32_t RowsInUse(TNZPKArchive* ha) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < ha->dwFileTableSize; ++i) n += ha->Rows()[i].IsInUse() ? 1 : 0;
    return n;
}

}  // namespace chain_test
