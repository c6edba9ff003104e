#pragma once
// Directory walkers: list the children of one directory over a whole chain (a package and
// its attached patches), merged and without repeats. A walker lists one directory at a time;
// depth-first walks of a tree keep their own stack of paths (TPathStack).
#include <cstdint>
#include <set>
#include <vector>

#include "zpk/archive_interface.h"

class TNZPKArchive;
class TFileEntry;

// By name: yields the children's 64-bit name hashes in ascending unsigned order. Children
// that a package marks (0x40000000) are listed like the others.
class TNZPKDirWalker : public ZPKDirListerInterface {
  public:
    explicit TNZPKDirWalker(TNZPKArchive* ha) : ha_(ha) {}
    ~TNZPKDirWalker() override = default;
    TNZPKDirWalker(const TNZPKDirWalker&) = delete;
    TNZPKDirWalker& operator=(const TNZPKDirWalker&) = delete;

    // False (the previous result kept) when the chain has no directory of that name.
    bool OpenDir(const char* name) override;
    uint32_t GetChildCount() override;
    // An index at or past the count answers 0.
    uint64_t GetChildHash(uint32_t index) override;

  private:
    TNZPKArchive* ha_;  // not owned; release the walker before the package is closed
    std::vector<uint64_t> result_;
};

// By file id: yields the file ids of the children whose newest row in the chain is neither
// marked nor a deleted row, in ascending order of their name hashes (in every edition: nzpk's
// walks rely on it). Needs the chain's file-id table.
class TNZPKDirWalkerById : public ZPKDirListerInterfaceByID {
  public:
    explicit TNZPKDirWalkerById(TNZPKArchive* ha) : ha_(ha) {}
    ~TNZPKDirWalkerById() override = default;
    TNZPKDirWalkerById(const TNZPKDirWalkerById&) = delete;
    TNZPKDirWalkerById& operator=(const TNZPKDirWalkerById&) = delete;

    bool OpenDir(uint32_t dir_id) override;
    uint32_t GetChildCount() override;
    // An index at or past the count answers ZPK_INVALID_FILE_ID.
    uint32_t GetChildId(uint32_t index) override;
    // The same listing without the filter (the package manager's): every child any package of
    // the chain lists, marked ones included, as the id of the chain's newest row of its name.
    // OpenDir itself never changes.
    bool OpenDirUnfiltered(uint32_t dir_id);

  private:
    bool List(uint32_t dir_id, bool unfiltered);

    TNZPKArchive* ha_;
    std::vector<uint32_t> result_;
};

// Adds the name hashes of the children of `dir` (a directory row of one package) to `out`.
// The walk of the children list is bounded by the package's row count, so a damaged list
// cannot make it run forever. With `skip_marked`, marked children are left out.
void CollectChildHashes(TFileEntry* dir, bool skip_marked, std::set<uint64_t>* out);
// The children of the directory `dir_hash` names, merged over every package of the chain
// that holds it as a directory, each once, in ascending hash order.
std::set<uint64_t> ChainChildHashes(TNZPKArchive* chain, uint64_t dir_hash, bool skip_marked);

// Last-in-first-out stack of path texts (not owned) for depth-first walks of a tree.
class TPathStack {
  public:
    void Push(const char* path) { paths_.push_back(path); }
    // Takes the top path off; null when the stack is empty.
    const char* Pop() {
        if (paths_.empty()) return nullptr;
        const char* top = paths_.back();
        paths_.pop_back();
        return top;
    }
    bool IsEmpty() const { return paths_.empty(); }

  private:
    std::vector<const char*> paths_;
};
