#pragma once
// Counting and comparing local files for the count and patch workers.
//
// Walks list each folder in byte order with lstat: links, sockets, FIFOs and devices are neither
// followed nor counted. Relative names use '\' as the package does.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "services/cancel_flag.h"
#include "services/count_task.h"
#include "zpk/package_api.h"

namespace zpk::services {

// Relative name ('\' separated) -> full local path, in ascending order of the names.
using LocalFileMap = std::map<std::string, std::string>;

// A folder of a walk that could not be listed, so that what lies below it is not known: its full
// path (ending with '/'), the relative name its files would have behind (the walk's prefix, so
// "" for the walked folder itself without one) and the error.
struct UnlistedFolder {
    std::string local_path;
    std::string relative;
    uint32_t code = 0;
};

// A file whose relative name a walk had already mapped to another file (two folders walked into
// one map): its full path and that name.
struct DuplicateName {
    std::string local_path;
    std::string relative;
};

// An entry a walk skips without following or opening it: a symbolic link, or a socket, FIFO or
// device. A patch names it, as a pack does, since the patch holds no file for it.
struct SkippedEntry {
    std::string local_path;
    bool is_symlink = false;
};

// Counts the files and folders below `local_dir` (a folder that cannot be listed counts 0),
// adds the files' sizes to `*total_size` and maps each file's relative name (behind `prefix`
// and '\' when the prefix is not empty) to its full path (when `files` is given). A name the map
// already holds keeps its first file; the later one goes to `duplicates` (when given). Entries
// whose name holds '\' or a line break cannot have a relative name: their full paths go to
// `refused` (when given) instead. A folder that cannot be listed goes to `unlisted` (when
// given): a patch made from the walk must neither miss its changes unnoticed nor take its files
// for deleted. Links and special files go to `skipped` (when given). A set `cancel` ends
// the walk between entries. Answers the count.
uint32_t ScanDirectory(const std::string& local_dir, const std::string& prefix, LocalFileMap* files,
                       uint64_t* total_size, const CancelFlag* cancel = nullptr,
                       std::vector<std::string>* refused = nullptr,
                       std::vector<UnlistedFolder>* unlisted = nullptr,
                       std::vector<DuplicateName>* duplicates = nullptr,
                       std::vector<SkippedEntry>* skipped = nullptr);

// A folder counts as ScanDirectory with its own name as the prefix; anything else counts 1 with
// its size as the total. Fills the record's total size and answers the count.
uint32_t CountFiles(const std::string& local_path, CountTask* record);

// True when the package chain lacks `name`, or holds it with another size, another MD5, the
// delete mark, or another spelling (a rename in letter case only: the chain finds the entry
// whatever the case, but the patch must carry the new name); also when the local file cannot be
// read (it then goes to the packing, which names it).
bool IsFileChanged(TNZPKArchive* archive, const std::string& local_path, const std::string& name);

// Counts (CountFiles + 2), stores the count, posts the record in its done event; answers 0.
uint32_t CountFilesThreadProc(CountTask* record);
uint32_t StartCountTask(std::unique_ptr<CountTask> record);

}  // namespace zpk::services
