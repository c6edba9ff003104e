#include "zpk/file_jobs.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "parallel_for.h"
#include "platform/fail.h"
#include "platform/last_error.h"
#include "zpk/archive_interface.h"
#include "zpk/primitives.h"
#include "zpk/zpk_errors.h"

namespace {

constexpr uint32_t kReadBlock = 16384;
// Files per batch and thread: results are handed back after each batch.
constexpr size_t kBatchPerThread = 32;

// Runs job(i) for every i on the workers, batch by batch, and reports each batch in order.
void RunInBatches(size_t count, ZPKFileJobReport* report,
                  const std::function<ZPKFileJobResult(size_t)>& job) {
    const size_t batch = std::max<size_t>(1, WorkerThreadCount() * kBatchPerThread);
    std::vector<ZPKFileJobResult> results;
    for (size_t start = 0; start < count; start += batch) {
        const size_t n = std::min(batch, count - start);
        results.assign(n, ZPKFileJobResult{});
        ParallelFor(n, [&](size_t i) { results[i] = job(start + i); });
        for (size_t i = 0; i < n; ++i) report->FileDone(start + i, results[i]);
    }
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
    MD5Context md5;
    bool ok = !check_digest || md5.Init();
    for (uint32_t pos = 0; ok && pos < size;) {
        const uint32_t want = std::min(size - pos, kReadBlock);
        uint32_t got = 0;
        if (!pkg->ReadFileById(buffer.data(), want, &got, pos, id, true) || got != want) {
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

ZPKFileJobResult ExtractOne(ZPKArchiveInterface* pkg, const ZPKExtractJob& job) {
    ZPKFileJobResult result;
    // Pieces are checked only where data is stored uncompressed; a file whose contents do not
    // match their stored digest is reported instead of written.
    ZPKFileEntryInterface* entry = pkg->GetFileEntry(job.id);
    if (entry != nullptr && HasDigest(entry) && !pkg->VerifyFile(job.id)) {
        result.outcome = ZPKFileJobResult::NOT_VERIFIED;
        result.code = zpk::GetLastError();
    } else if (!pkg->ExtractFile(job.name, job.local_path, nullptr)) {
        result.outcome = ZPKFileJobResult::EXTRACT_FAILED;
        result.code = zpk::GetLastError();
    }
    return result;
}

}  // namespace

bool ZPKReadFiles(ZPKArchiveInterface* package, const uint32_t* ids, size_t count,
                  ZPKFileJobReport* report) {
    if (package == nullptr || report == nullptr || (ids == nullptr && count != 0))
        return zpk::Fail(zpk::ERROR_INVALID_PARAMETER);
    RunInBatches(count, report, [&](size_t i) { return ReadOne(package, ids[i]); });
    return true;
}

bool ZPKExtractFiles(ZPKArchiveInterface* package, const ZPKExtractJob* jobs, size_t count,
                     ZPKFileJobReport* report) {
    if (package == nullptr || report == nullptr || (jobs == nullptr && count != 0))
        return zpk::Fail(zpk::ERROR_INVALID_PARAMETER);
    RunInBatches(count, report, [&](size_t i) { return ExtractOne(package, jobs[i]); });
    return true;
}
