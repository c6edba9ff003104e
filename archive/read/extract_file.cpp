#include "extract_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "archive_internal.h"
#include "file_entry.h"
#include "file_handle.h"
#include "package_header.h"
#include "platform/fail.h"
#include "platform/last_error.h"
#include "sector_reader.h"
#include "try_resize.h"
#include "zpk/archive_interface.h"
#include "zpk/tool_helpers.h"

namespace {

using zpk::Fail;

// The process's file-creation mask, read without changing it (umask() would have to set it
// to find it, which races with other threads creating files).
mode_t ProcessUmask() {
    static const mode_t mask = [] {
        mode_t value = 022;
        FILE* status = ::fopen("/proc/self/status", "re");
        if (status == nullptr) return value;
        char line[256];
        while (::fgets(line, sizeof(line), status) != nullptr) {
            unsigned int parsed = 0;
            if (::sscanf(line, "Umask: %o", &parsed) == 1) {
                value = static_cast<mode_t>(parsed & 0777);
                break;
            }
        }
        ::fclose(status);
        return value;
    }();
    return mask;
}

// A new local file written under a temporary name in its target folder and renamed over the
// target only by Commit. Until then, and whenever it is dropped, the target is untouched.
class PendingLocalFile {
  public:
    PendingLocalFile() = default;
    PendingLocalFile(const PendingLocalFile&) = delete;
    PendingLocalFile& operator=(const PendingLocalFile&) = delete;
    ~PendingLocalFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
    }

    bool Open(const std::string& target) {
        target_ = target;
        size_t slash = target.rfind('/');
        std::string folder = slash == std::string::npos ? std::string(".")
                             : slash == 0               ? std::string("/")
                                                        : target.substr(0, slash);
        std::string pattern = folder + (folder.back() == '/' ? "" : "/") + ".zpk-extract-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        // mkostemp opens with O_CREAT|O_EXCL: a planted link at the name is never followed.
        int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) {
            zpk::SetLastErrorFromErrno();
            return false;
        }
        fd_ = fd;
        temp_path_.assign(name.data());
        // mkostemp makes the file 0600; an extracted file gets the usual 0666 less the umask.
        if (::fchmod(fd_, 0666 & ~ProcessUmask()) != 0) {
            zpk::SetLastErrorFromErrno();
            return false;
        }
        return true;
    }

    bool Write(const uint8_t* data, size_t length) {
        while (length != 0) {
            ssize_t n = ::write(fd_, data, length);
            if (n < 0) {
                if (errno == EINTR) continue;
                zpk::SetLastErrorFromErrno();
                return false;
            }
            data += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }

    bool Commit() {
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            zpk::SetLastErrorFromErrno();
            return false;
        }
        // rename replaces a link at the target by the file; it never writes through it.
        if (::rename(temp_path_.c_str(), target_.c_str()) != 0) {
            zpk::SetLastErrorFromErrno();
            return false;
        }
        temp_path_.clear();
        return true;
    }

  private:
    int fd_ = -1;
    std::string temp_path_;
    std::string target_;
};

// Reads the next block of the file into `buffer`; `*got` receives the bytes (0 at the end).
using BlockSource = std::function<bool(uint8_t* buffer, uint32_t size, uint32_t* got)>;

bool LocalPathUsable(const char* local_path) {
    return local_path != nullptr && *local_path != 0 && strlen(local_path) < PATH_MAX;
}

// Creates the folder part of the local path (cut at its last '/') with all missing parents.
bool EnsureFolderOf(const std::string& local_path) {
    size_t slash = local_path.rfind('/');
    if (slash == std::string::npos || slash == 0) return true;
    const std::string folder = local_path.substr(0, slash);
    // Mostly the folder is there already (made once for all its files): one look suffices.
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    return velk::EnsureDirectory(folder, false);
}

// Copies the file block by block into a pending local file and commits it once every byte
// of `file_size` has arrived.
bool CopyOut(const std::string& local_path, uint32_t file_size, uint32_t block_size,
             const BlockSource& next_block, ZPKExtractProgress* progress,
             const uint8_t* expected_md5 = nullptr, bool* source_failed = nullptr) {
    if (source_failed != nullptr) *source_failed = false;
    auto from_source = [source_failed] {
        if (source_failed != nullptr) *source_failed = true;
        return false;
    };
    if (!EnsureFolderOf(local_path)) return false;
    PendingLocalFile out;
    if (!out.Open(local_path)) return false;
    std::vector<uint8_t> buffer;
    // With a progress object every sector is one step it sees (and may stop); without one,
    // larger steps save calls.
    const size_t sectors_per_step = progress != nullptr ? 1 : 16;
    if (!TryResize(buffer, size_t(block_size == 0 ? 4096 : block_size) * sectors_per_step))
        return false;
    uint64_t total = 0;
    MD5Context md5;
    if (expected_md5 != nullptr && !md5.Init()) return Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
    for (;;) {
        uint32_t got = 0;
        if (!next_block(buffer.data(), static_cast<uint32_t>(buffer.size()), &got))
            return from_source();
        if (got == 0) break;
        total += got;
        if (progress != nullptr) {
            if (!progress->ShouldContinue()) return Fail(zpk::ERROR_BUFFER_OVERFLOW);
            progress->OnProgress(file_size, total, got);
        }
        if (!out.Write(buffer.data(), got)) return false;
        if (expected_md5 != nullptr && !md5.Update(buffer.data(), got))
            return Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
    }
    // Every byte must have come out; anything else would be a truncated copy.
    if (total != file_size) {
        Fail(zpk::ERROR_FILE_CORRUPT);
        return from_source();
    }
    if (expected_md5 != nullptr) {
        uint8_t digest[MD5_DIGEST_SIZE];
        if (!md5.Final(digest)) return Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
        // The contents do not match the digest the writer stored: nothing is put in place.
        if (std::memcmp(digest, expected_md5, MD5_DIGEST_SIZE) != 0) {
            Fail(zpk::ERROR_FILE_CORRUPT, kDigestMismatchReason);
            return from_source();
        }
    }
    return out.Commit();
}

// Reads through an open handle; the end of the file is not an error.
BlockSource HandleBlocks(TNZPKFile* hf, bool verify) {
    return [hf, verify](uint8_t* buffer, uint32_t size, uint32_t* got) {
        *got = 0;
        if (SFileReadFile(hf, buffer, size, got, nullptr, verify)) return true;
        return zpk::GetLastError() == zpk::ERROR_HANDLE_EOF;
    };
}

}  // namespace

bool SFileExtractFile(TNZPKArchive* ha, const char* name, const char* local_path, int32_t scope,
                      ZPKExtractProgress* progress) {
    if (name == nullptr || *name == 0 || !LocalPathUsable(local_path))
        return Fail(zpk::ERROR_INVALID_PARAMETER);
    FileHandleGuard file;
    if (!NZPKOpenFileEx(ha, name, scope, &file.hf)) return false;
    const uint32_t block = file.hf->ha->dwSectorSize;
    return CopyOut(local_path, file.hf->dwDataSize, block, HandleBlocks(file.hf, true), progress);
}

bool ExtractFileChecked(TNZPKArchive* ha, const char* name, const char* local_path,
                        bool* data_failed) {
    *data_failed = false;
    if (name == nullptr || *name == 0 || !LocalPathUsable(local_path))
        return Fail(zpk::ERROR_INVALID_PARAMETER);
    FileHandleGuard file;
    if (!NZPKOpenFileEx(ha, name, ZPK_OPEN_SCOPE_CHAIN, &file.hf)) return false;
    const uint32_t block = file.hf->ha->dwSectorSize;
    const TFileEntry* row = file.hf->pFileEntry;
    const uint8_t* expected =
        row != nullptr && !IsAllZero(row->md5, MD5_DIGEST_SIZE) ? row->md5 : nullptr;
    bool source_failed = false;
    const bool ok = CopyOut(local_path, file.hf->dwDataSize, block, HandleBlocks(file.hf, true),
                            nullptr, expected, &source_failed);
    // Only data that carries a digest "does not verify"; other failures are the copy's own.
    *data_failed = !ok && source_failed && expected != nullptr;
    return ok;
}

bool SFileExtractFileFromFileIdTable(TNZPKArchive* ha, uint32_t file_id, const char* local_path) {
    if (!IsValidZPKHandle(ha)) return Fail(zpk::ERROR_INVALID_HANDLE);
    TFileEntry* row = FileIdRow(ha, file_id);
    if (row == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    if (!LocalPathUsable(local_path)) return Fail(zpk::ERROR_INVALID_PARAMETER);
    const uint32_t block = row->ha != nullptr ? row->ha->dwSectorSize : 0;
    if (row->dwFlags & NZPK_FILE_SINGLE_UNIT) {
        // A single-unit file is stored as one block, which only a handle can hold.
        FileHandleGuard file;
        if (!NZPKOpenFileExById(ha, file_id, &file.hf)) return false;
        return CopyOut(local_path, file.hf->dwDataSize, block, HandleBlocks(file.hf, false),
                       nullptr);
    }
    if (!CheckRowOpenable(row)) return false;
    uint32_t position = 0;
    BlockSource rows = [row, &position](uint8_t* buffer, uint32_t size, uint32_t* got) {
        *got = 0;
        if (SFileReadFileFromEntry(row, buffer, size, got, &position, false)) return true;
        return zpk::GetLastError() == zpk::ERROR_HANDLE_EOF;
    };
    return CopyOut(local_path, row->dwFileSize, block, rows, nullptr);
}

bool ExtractFileToDirectory(TNZPKArchive* ha, const char* name, const std::string& output_dir,
                            int32_t scope, ZPKExtractProgress* progress, zpk::SafePathRefusal* why,
                            std::string* local_path) {
    if (why != nullptr) *why = zpk::SafePathRefusal::None;
    if (name == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    std::string relative;
    if (!zpk::VirtualToRelativeLocalPath(name, &relative, why)) return false;
    std::string joined;
    if (!zpk::JoinVirtualPathUnder(output_dir, name, &joined, why)) return false;
    if (local_path != nullptr) *local_path = joined;
    size_t slash = relative.rfind('/');
    if (slash != std::string::npos &&
        !zpk::CreateDirectoriesUnder(output_dir, std::string_view(relative).substr(0, slash)))
        return false;
    return SFileExtractFile(ha, name, joined.c_str(), scope, progress);
}
