#include "zpk/file_jobs.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "add_file.h"
#include "archive_internal.h"
#include "extract_file.h"
#include "file_entry.h"
#include "file_handle.h"
#include "file_stream.h"
#include "file_writer.h"
#include "parallel_for.h"
#include "platform/fail.h"
#include "platform/file_io.h"
#include "platform/last_error.h"
#include "stream_open.h"
#include "try_resize.h"
#include "zpk/archive_interface.h"
#include "zpk/package_path.h"
#include "zpk/packager_edition.h"
#include "zpk/primitives.h"
#include "zpk/safe_path.h"
#include "zpk/zpk_errors.h"

namespace {

constexpr uint32_t kReadBlock = 16384;
// Files per batch and thread when adding: a batch is read ahead while the one before is written.
constexpr size_t kBatchPerThread = 32;

// Runs job(i) for every i on the workers and reports each result in order as soon as it and
// the ones before it are done. A job that throws (out of memory) counts as `failed` with 8,
// never as done.
void RunInOrder(size_t count, ZPKFileJobReport* report, ZPKFileJobResult::Outcome failed,
                const std::function<ZPKFileJobResult(size_t)>& job) {
    std::vector<ZPKFileJobResult> results(count);
    ParallelForOrdered(
        count,
        [&](size_t i) {
            try {
                results[i] = job(i);
            } catch (const std::exception&) {
                results[i] = ZPKFileJobResult{failed, zpk::ERROR_NOT_ENOUGH_MEMORY};
            }
        },
        [&](size_t i) { report->FileDone(i, results[i]); });
}

bool HasDigest(ZPKFileEntryInterface* entry) {
    return !IsAllZero(entry->GetMD5(), MD5_DIGEST_SIZE);
}

ZPKFileJobResult ReadOne(ZPKArchiveInterface* pkg, uint32_t id) {
    ZPKFileJobResult result;
    ZPKFileEntryInterface* entry = pkg->GetFileEntry(id);
    if (entry == nullptr) {
        result.outcome = ZPKFileJobResult::NO_ENTRY;
        return result;
    }
    thread_local std::vector<uint8_t> buffer(kReadBlock);
    const uint32_t size = entry->GetFileSize();
    const bool check_digest = HasDigest(entry);
    // A single-unit file is stored as one block, which only a handle can hold: a read through
    // the row alone refuses it (50), so it is read through a handle of its own.
    FileHandleGuard handle;
    TNZPKArchive* ha = dynamic_cast<TNZPKArchive*>(pkg);
    const TFileEntry* row = ha != nullptr ? FileIdRow(ha, id) : nullptr;
    if (row != nullptr && (row->dwFlags & NZPK_FILE_SINGLE_UNIT) != 0 &&
        !NZPKOpenFileExById(ha, id, &handle.hf)) {
        result.outcome = ZPKFileJobResult::READ_FAILED;
        result.code = zpk::GetLastError();
        return result;
    }
    MD5Context md5;
    bool ok = !check_digest || md5.Init();
    for (uint32_t pos = 0; ok && pos < size;) {
        const uint32_t want = std::min(size - pos, kReadBlock);
        uint32_t got = 0;
        const bool read = handle.hf != nullptr
                              ? SFileReadFile(handle.hf, buffer.data(), want, &got, nullptr, true)
                              : pkg->ReadFileById(buffer.data(), want, &got, pos, id, true);
        if (!read || got != want) {
            result.outcome = ZPKFileJobResult::READ_FAILED;
            result.code = zpk::GetLastError();
            return result;
        }
        if (check_digest) ok = md5.Update(buffer.data(), got);
        pos += got;
    }
    uint8_t digest[MD5_DIGEST_SIZE];
    if (check_digest &&
        (!ok || !md5.Final(digest) || std::memcmp(digest, entry->GetMD5(), MD5_DIGEST_SIZE) != 0)) {
        result.outcome = ZPKFileJobResult::DIGEST_MISMATCH;
    }
    return result;
}

// A file placed below the output directory: its open folder and its name there.
struct PlacedFile {
    int dir_fd = -1;
    std::string leaf;
    ZPKFileJobResult refused;  // set when the name or the folder failed
};

ZPKFileJobResult ExtractOne(TNZPKArchive* ha, const char* name, const PlacedFile& place) {
    if (place.dir_fd < 0) return place.refused;
    ZPKFileJobResult result;
    // Pieces are checked where data is stored uncompressed, and the contents are held against
    // their stored digest in the same pass: a file that does not verify is reported, not written.
    bool data_failed = false;
    if (!ExtractFileCheckedAt(ha, name, place.dir_fd, place.leaf.c_str(), &data_failed)) {
        result.outcome =
            data_failed ? ZPKFileJobResult::NOT_VERIFIED : ZPKFileJobResult::EXTRACT_FAILED;
        result.code = zpk::GetLastError();
    }
    return result;
}

// Joins the name safely and opens (making) its folder in the tree.
PlacedFile Place(zpk::OutputTree* tree, const char* name) {
    PlacedFile place;
    std::string relative;
    zpk::SafePathRefusal why = zpk::SafePathRefusal::None;
    if (name == nullptr || !zpk::VirtualToRelativeLocalPath(name, &relative, &why)) {
        place.refused = {ZPKFileJobResult::NAME_REFUSED, static_cast<uint32_t>(why)};
        return place;
    }
    const size_t slash = relative.rfind('/');
    const int fd =
        tree->Folder(slash == std::string::npos ? std::string_view()
                                                : std::string_view(relative).substr(0, slash));
    if (fd < 0) {
        place.refused = {ZPKFileJobResult::FOLDER_FAILED, zpk::GetLastError()};
        return place;
    }
    place.dir_fd = fd;
    place.leaf = slash == std::string::npos ? relative : relative.substr(slash + 1);
    return place;
}

// Files larger than this are not read whole by one worker (AddLargeLocalFile spreads them over
// the workers in windows), and a batch of files read ahead holds about this many bytes, so
// memory stays bounded whatever the tree.
constexpr uint64_t kLargestAheadFile = 16u << 20;
constexpr uint64_t kBatchBytes = 24u << 20;

// A file read and compressed ahead by a worker; not `ready` when the writer does it itself.
struct PreparedFile {
    bool ready = false;
    std::vector<uint8_t> data;
    std::vector<TPrecompressedSector> sectors;
    uint8_t md5[MD5_DIGEST_SIZE] = {};
};

void PrepareLocal(const ZPKAddJob& job, uint32_t sector_size, uint32_t mask, PreparedFile* out) {
    zpk::PosixFile source;
    if (!source.Open(job.local_path, zpk::FileOpenMode::ReadOnly)) return;
    const uint64_t size = source.SizeAtOpen();
    if (size > kLargestAheadFile || !TryResize(out->data, static_cast<size_t>(size))) return;
    if (size != 0 && !source.ReadAt(0, out->data.data(), out->data.size())) return;
    if (!PrecompressSectors(out->data.data(), out->data.size(), sector_size, mask, &out->sectors) ||
        !CalculateMD5(out->data.data(), out->data.size(), out->md5)) {
        return;
    }
    out->ready = true;
}

// Reads and compresses one file ahead. Only plain local files: other kinds (zip members, ...)
// may print when they cannot be opened, and must do so in order, from the writer. Anything that
// goes wrong here leaves the file to the writer, which then meets it as the sequential path does.
void Prepare(const ZPKAddJob& job, uint32_t sector_size, uint32_t mask, PreparedFile* out) {
    if (LocalPackageFile(job.local_path).empty()) return;
    try {
        PrepareLocal(job, sector_size, mask, out);
    } catch (const std::exception&) {
        *out = PreparedFile{};
    }
    if (!out->ready) *out = PreparedFile{};
}

// A plain local file too large to be read ahead whole: the workers take it in windows.
bool IsLargeLocalFile(const char* path) {
    uint64_t size = 0;
    return !LocalPackageFile(path).empty() && zpk::GetFileSizeByPath(path, &size) &&
           size > kLargestAheadFile;
}

// The next batch after `start`: files up to about kBatchBytes (by their sizes on disk).
size_t BatchEnd(const ZPKAddJob* jobs, size_t count, size_t start) {
    const size_t most = std::max<size_t>(1, WorkerThreadCount() * kBatchPerThread);
    if (WorkerThreadCount() <= 1) return std::min(count, start + most);  // nothing is read ahead
    uint64_t bytes = 0;
    size_t end = start;
    while (end < count && end - start < most && bytes < kBatchBytes) {
        // A file whose size cannot be seen here (a package path into a zip file, say) counts as
        // the largest a worker reads, so that a batch never holds more than it should.
        uint64_t size = jobs[end].size_hint;
        if (size == UINT64_MAX && !zpk::GetFileSizeByPath(jobs[end].local_path, &size))
            size = kLargestAheadFile;
        if (size > kLargestAheadFile) size = 0;  // not read ahead with its batch
        bytes += size;
        ++end;
    }
    return end;
}

}  // namespace

bool ZPKAddFiles(ZPKArchiveInterface* package, const ZPKAddJob* jobs, size_t count, bool use_lzma,
                 ZPKAddReport* report) {
    TNZPKArchive* ha = dynamic_cast<TNZPKArchive*>(package);
    if (ha == nullptr || report == nullptr || (jobs == nullptr && count != 0))
        return zpk::Fail(zpk::ERROR_INVALID_PARAMETER);
    const uint32_t mask = use_lzma ? ZPK_COMPRESSION_LZMA : SFileGetDefaultCompression();
    const uint32_t sector_size = ha->dwSectorSize;
    const bool ahead = WorkerThreadCount() > 1;
    auto prepare = [&](size_t begin, size_t end, std::vector<PreparedFile>* out) {
        out->assign(end - begin, PreparedFile{});
        if (!ahead) return;
        ParallelFor(end - begin,
                    [&](size_t i) { Prepare(jobs[begin + i], sector_size, mask, &(*out)[i]); });
    };
    // While the calling thread writes one batch, the workers prepare the next.
    size_t begin = 0;
    size_t end = BatchEnd(jobs, count, 0);
    std::vector<PreparedFile> current, next;
    prepare(begin, end, &current);
    while (begin < count) {
        const size_t next_end = BatchEnd(jobs, count, end);
        std::thread preparer;
        if (end < count) {
            try {
                preparer = std::thread([&] { prepare(end, next_end, &next); });
            } catch (const std::system_error&) {
                next.assign(next_end - end, PreparedFile{});  // the writer does them itself
            }
        }
        bool go_on = true;
        for (size_t i = begin; i < end && go_on; ++i) {
            PreparedFile& file = current[i - begin];
            // The flags AddFile passes; only the compression bit of 0xFF00 is kept.
            bool ok = false;
            if (file.ready) {
                ok = AddFileFromMemory(ha, jobs[i].name, file.data.data(), file.data.size(), 0xFF00,
                                       mask, &file.sectors, file.md5);
            } else if (ahead && IsLargeLocalFile(jobs[i].local_path)) {
                ok = AddLargeLocalFile(ha, jobs[i].local_path, jobs[i].name, 0xFF00, mask);
            } else {
                ok = SFileAddLocalFile(ha, jobs[i].local_path, jobs[i].name, 0xFF00, use_lzma);
            }
            ha->dwLastError = ok ? 0 : zpk::GetLastError();
            file = PreparedFile{};  // its memory goes as soon as it is written
            go_on = report->FileAdded(i, ok, ha->dwLastError);
        }
        if (preparer.joinable()) preparer.join();
        if (!go_on) break;
        current.swap(next);
        begin = end;
        end = next_end;
    }
    return true;
}

bool ZPKReadFiles(ZPKArchiveInterface* package, const uint32_t* ids, size_t count,
                  ZPKFileJobReport* report) {
    if (package == nullptr || report == nullptr || (ids == nullptr && count != 0))
        return zpk::Fail(zpk::ERROR_INVALID_PARAMETER);
    RunInOrder(count, report, ZPKFileJobResult::READ_FAILED,
               [&](size_t i) { return ReadOne(package, ids[i]); });
    return true;
}

namespace {

// Extracts file i (`name(i)`) to the place `place(i)` below `output_dir`, on every core, in runs
// whose folders fit the descriptors the tree may hold; the folders are closed between runs.
bool ExtractBelow(TNZPKArchive* ha, const char* output_dir, size_t count,
                  const std::function<const char*(size_t)>& name,
                  const std::function<const char*(size_t)>& place, ZPKFileJobReport* report) {
    zpk::OutputTree tree;
    if (!tree.Open(output_dir)) return false;
    const size_t budget = zpk::OutputTree::Budget();
    std::vector<PlacedFile> places;
    for (size_t begin = 0; begin < count;) {
        places.clear();
        size_t end = begin;
        while (end < count && (end == begin || tree.OpenCount() < budget))
            places.push_back(Place(&tree, place(end++)));
        struct Shifted : ZPKFileJobReport {
            ZPKFileJobReport* to;
            size_t offset;
            Shifted(ZPKFileJobReport* r, size_t o) : to(r), offset(o) {}
            void FileDone(size_t index, const ZPKFileJobResult& result) override {
                to->FileDone(offset + index, result);
            }
        } shifted(report, begin);
        RunInOrder(end - begin, &shifted, ZPKFileJobResult::EXTRACT_FAILED,
                   [&](size_t i) { return ExtractOne(ha, name(begin + i), places[i]); });
        tree.CloseFolders();
        begin = end;
    }
    return true;
}

}  // namespace

bool ZPKExtractFiles(ZPKArchiveInterface* package, const char* output_dir,
                     const ZPKExtractJob* jobs, size_t count, ZPKFileJobReport* report) {
    TNZPKArchive* ha = dynamic_cast<TNZPKArchive*>(package);
    if (ha == nullptr || report == nullptr || output_dir == nullptr ||
        (jobs == nullptr && count != 0))
        return zpk::Fail(zpk::ERROR_INVALID_PARAMETER);
    auto name = [jobs](size_t i) { return jobs[i].name; };
    return ExtractBelow(ha, output_dir, count, name, name, report);
}

bool ZPKExtractFilesPlaced(ZPKArchiveInterface* package, const char* output_dir,
                           const ZPKPlacedExtractJob* jobs, size_t count,
                           ZPKFileJobReport* report) {
    TNZPKArchive* ha = dynamic_cast<TNZPKArchive*>(package);
    if (ha == nullptr || report == nullptr || output_dir == nullptr ||
        (jobs == nullptr && count != 0))
        return zpk::Fail(zpk::ERROR_INVALID_PARAMETER);
    return ExtractBelow(
        ha, output_dir, count, [jobs](size_t i) { return jobs[i].name; },
        [jobs](size_t i) { return jobs[i].place; }, report);
}
