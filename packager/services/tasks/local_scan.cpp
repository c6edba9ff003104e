/*
 * Walks local folders to count entries and gather files under package names, and tells whether a
 * local file differs from its entry in a package. The counting task runs CountFiles on a worker
 * and hands its record back through the event sink. ScanDirectory does the walking for it, with
 * most outputs left null; IsFileChanged stands apart and compares one file at a time.
 */
#include "services/tasks/local_scan.h"

#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "platform/dir_list.h"
#include "platform/file_io.h"
#include "platform/last_error.h"
#include "services/event_sink.h"
#include "services/tasks/worker_start.h"
#include "zpk/packager_edition.h"
#include "zpk/primitives.h"

namespace zpk::services {

namespace {

// The count the done event carries is two above what was found.
constexpr uint32_t kCountExtra = 2;

// A backslash is the separator in the relative names ScanDirectory builds, so one inside a local
// name would read as an extra folder.
bool UsableName(const std::string& name) {
    return name.find_first_of("\\\r\n") == std::string::npos;
}

// Trailing slashes go first, so "/a/b//" gives "b"; "/" gives an empty name.
std::string OwnName(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// The MD5 of a local file; false when it cannot be read whole.
bool DigestLocalFile(const std::string& path, uint8_t digest[MD5_DIGEST_SIZE]) {
    PosixFile file;
    if (!file.Open(path, FileOpenMode::ReadOnly)) return false;
    MD5Context md5;
    if (!md5.Init()) return false;
    std::vector<uint8_t> block(1 << 16);
    uint64_t at = 0;
    for (;;) {
        size_t got = 0;
        if (!file.ReadSomeAt(at, block.data(), block.size(), &got)) return false;
        if (got == 0) break;
        if (!md5.Update(block.data(), got)) return false;
        // A read may bring less than a full block, so the offset moves by what was got, and just a
        // read of zero bytes ends the loop.
        at += got;
    }
    return md5.Final(digest);
}

// The chain's entry is spelt otherwise than `name` (separators aside, which the name hash takes
// alike). An entry whose name no list file gave has no spelling to compare.
bool SpeltOtherwise(ZPKFileEntryInterface* entry, const std::string& name) {
    const char* stored = GetEntryKnownName(entry);
    if (stored == nullptr) return false;
    const size_t length = std::strlen(stored);
    // The comparison is by bytes, so a difference in case alone counts as another spelling.
    if (length != name.size()) return true;
    for (size_t i = 0; i < length; ++i) {
        const char a = stored[i] == '/' ? '\\' : stored[i];
        const char b = name[i] == '/' ? '\\' : name[i];
        if (a != b) return true;
    }
    return false;
}

}  // namespace

// Answers the number of entries, folders included: a folder holding one file and a subfolder with
// two files gives 1 + 1 + 2 = 4. The output pointers and the cancel flag may be null. Results are
// added to what the maps and lists already hold, which lets the recursion, or a caller with
// several folders, share them.
uint32_t ScanDirectory(const std::string& local_dir, const std::string& prefix, LocalFileMap* files,
                       uint64_t* total_size, const CancelFlag* cancel,
                       std::vector<std::string>* refused, std::vector<UnlistedFolder>* unlisted,
                       std::vector<DuplicateName>* duplicates, std::vector<SkippedEntry>* skipped) {
    std::vector<DirEntry> entries;
    if (!ListDirectory(local_dir, &entries)) {
        // An unlisted folder does not stop the scan: it adds 0 here, and the caller learns of it
        // through this list alone.
        if (unlisted != nullptr) {
            const uint32_t code =
                GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_FILE_NOT_FOUND;
            const bool slash = !local_dir.empty() && local_dir.back() == '/';
            unlisted->push_back({slash ? local_dir : local_dir + "/", prefix, code});
        }
        return 0;
    }
    uint32_t count = 0;
    for (const DirEntry& entry : entries) {
        // A cancelled scan answers the partial count, with nothing in the result to tell it from a
        // full one.
        if (cancel != nullptr && cancel->IsSet()) break;
        // Links and special files are neither followed nor counted.
        if (entry.is_symlink || (!entry.is_dir && !entry.is_regular)) {
            if (skipped != nullptr)
                skipped->push_back({JoinLocalPath(local_dir, entry.name), entry.is_symlink});
            continue;
        }
        // Counted before the name check, so a refused entry is in the count; a refused folder is
        // not entered.
        ++count;
        const std::string full = JoinLocalPath(local_dir, entry.name);
        if (!UsableName(entry.name)) {
            if (refused != nullptr) refused->push_back(full);
            continue;
        }
        const std::string relative = prefix.empty() ? entry.name : prefix + "\\" + entry.name;
        if (entry.is_dir) {
            count += ScanDirectory(full, relative, files, total_size, cancel, refused, unlisted,
                                   duplicates, skipped);
        } else {
            // The size is added before the map is tried, so a duplicate adds its bytes as well.
            // The emplace below keeps the first file under a name.
            if (total_size != nullptr) *total_size += entry.size;
            if (files != nullptr && !files->emplace(relative, full).second && duplicates != nullptr)
                duplicates->push_back({full, relative});
        }
    }
    return count;
}

// A path that is not a folder counts as 1, even when stat fails; the size is then left alone.
uint32_t CountFiles(const std::string& local_path, CountTask* record) {
    struct stat st {};
    const bool found = stat(local_path.c_str(), &st) == 0;
    if (found && S_ISDIR(st.st_mode)) {
        return ScanDirectory(local_path, OwnName(local_path), nullptr, &record->total_size,
                             record->cancel.get());
    }
    if (found) record->total_size = static_cast<uint64_t>(st.st_size);
    return 1;
}

// Answers true whenever sameness cannot be shown, such as a missing entry or an unreadable file.
// The size is compared before the MD5, which spares reading a file whose length already differs. A
// marked entry counts as changed even when the bytes agree.
bool IsFileChanged(TNZPKArchive* archive, const std::string& local_path, const std::string& name) {
    if (archive == nullptr) return true;
    ZPKFileEntryInterface* entry = GetPackageInterface(archive)->FindFileEntry(name.c_str());
    if (entry == nullptr || entry->IsDirectory() != 0 || SpeltOtherwise(entry, name)) return true;
    uint64_t size = 0;
    if (!GetFileSizeByPath(local_path, &size) || size != entry->GetFileSize()) return true;
    uint8_t digest[MD5_DIGEST_SIZE];
    if (!DigestLocalFile(local_path, digest) ||
        std::memcmp(digest, entry->GetMD5(), MD5_DIGEST_SIZE) != 0)
        return true;
    return entry->IsMarked() != 0;
}

uint32_t CountFilesThreadProc(CountTask* record) {
    std::unique_ptr<CountTask> task(record);
    // One file found is thus posted as 3.
    task->count = CountFiles(task->local_path, task.get()) + kCountExtra;
    // The sink leaves the record before it travels, so a receiver that keeps the record does not
    // keep itself alive through it.
    EventSinkHolder notify(std::move(task->notify));
    notify.PostCountDone(std::move(task));
    return 0;
}

uint32_t StartCountTask(std::unique_ptr<CountTask> record) {
    return StartWorker(CountFilesThreadProc, std::move(record));
}

}  // namespace zpk::services
