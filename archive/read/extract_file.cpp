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
#include <random>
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

// Random letters for temporary names, from a generator of each thread's own.
std::string RandomSuffix() {
    thread_local std::mt19937_64 generator{[] {
        std::random_device device;
        return (uint64_t(device()) << 32) ^ device();
    }()};
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    uint64_t bits = generator();
    std::string out(12, 'x');
    for (char& c : out) {
        c = kLetters[bits % 36];
        bits /= 36;
    }
    return out;
}

// A new local file that appears at its target only on Commit. Until then, and whenever it is
// dropped, the target is untouched. Where the file system can, the file has no name at all
// until it is linked in place (O_TMPFILE), which costs the folder one change instead of two; a
// target that already exists is replaced by a rename, never written through. The target is a
// path relative to a folder descriptor (AT_FDCWD: an ordinary path).
class PendingLocalFile {
  public:
    PendingLocalFile() = default;
    PendingLocalFile(const PendingLocalFile&) = delete;
    PendingLocalFile& operator=(const PendingLocalFile&) = delete;
    ~PendingLocalFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!temp_path_.empty()) ::unlinkat(dir_fd_, temp_path_.c_str(), 0);
    }

    bool Open(int dir_fd, const std::string& target) {
        dir_fd_ = dir_fd;
        target_ = target;
        const size_t slash = target.rfind('/');
        folder_ = slash == std::string::npos ? "" : target.substr(0, slash + 1);
        // The file gets the usual 0666 less the umask.
        fd_ = ::openat(dir_fd, folder_.empty() ? "." : folder_.c_str(),
                       O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
        if (fd_ >= 0) return true;
        return OpenNamed(&fd_);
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
        if (temp_path_.empty()) {
            // A nameless file: link it at the target when nothing is there, else under a
            // temporary name that is then renamed over the target.
            char self[64];
            std::snprintf(self, sizeof(self), "/proc/self/fd/%d", fd_);
            if (::linkat(AT_FDCWD, self, dir_fd_, target_.c_str(), AT_SYMLINK_FOLLOW) == 0)
                return CloseFile();
            if (errno != EEXIST) return Failed();
            for (int attempt = 0; attempt < 100 && temp_path_.empty(); ++attempt) {
                std::string temp = TempName();
                if (::linkat(AT_FDCWD, self, dir_fd_, temp.c_str(), AT_SYMLINK_FOLLOW) == 0)
                    temp_path_ = std::move(temp);
                else if (errno != EEXIST)
                    return Failed();
            }
            if (temp_path_.empty()) return Failed();
        }
        if (!CloseFile()) return false;
        // rename replaces a link at the target by the file; it never writes through it.
        if (::renameat(dir_fd_, temp_path_.c_str(), dir_fd_, target_.c_str()) != 0) return Failed();
        temp_path_.clear();
        return true;
    }

  private:
    std::string TempName() const { return folder_ + ".zpk-extract-" + RandomSuffix(); }

    // Where nameless files cannot be made: a temporary name, O_EXCL|O_NOFOLLOW, so a planted
    // file or link at the name is never used or followed.
    bool OpenNamed(int* fd) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string temp = TempName();
            *fd = ::openat(dir_fd_, temp.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (*fd >= 0) {
                temp_path_ = std::move(temp);
                return true;
            }
            if (errno != EEXIST) break;
        }
        return Failed();
    }

    bool CloseFile() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 || Failed();
    }

    static bool Failed() {
        zpk::SetLastErrorFromErrno();
        return false;
    }

    int fd_ = -1;
    int dir_fd_ = AT_FDCWD;
    std::string folder_;     // the target's folder part, with its '/'
    std::string temp_path_;  // the temporary name, while there is one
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
bool CopyOut(int dir_fd, const std::string& local_path, uint32_t file_size, uint32_t block_size,
             const BlockSource& next_block, ZPKExtractProgress* progress,
             const uint8_t* expected_md5 = nullptr, bool* source_failed = nullptr) {
    if (source_failed != nullptr) *source_failed = false;
    auto from_source = [source_failed] {
        if (source_failed != nullptr) *source_failed = true;
        return false;
    };
    // Below a folder descriptor the folder was made and checked when it was opened.
    if (dir_fd == AT_FDCWD && !EnsureFolderOf(local_path)) return false;
    PendingLocalFile out;
    if (!out.Open(dir_fd, local_path)) return false;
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
    return CopyOut(AT_FDCWD, local_path, file.hf->dwDataSize, block, HandleBlocks(file.hf, true),
                   progress);
}

bool ExtractFileChecked(TNZPKArchive* ha, const char* name, const char* local_path,
                        bool* data_failed) {
    return ExtractFileCheckedAt(ha, name, AT_FDCWD, local_path, data_failed);
}

bool ExtractFileCheckedAt(TNZPKArchive* ha, const char* name, int dir_fd, const char* local_path,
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
    const bool ok = CopyOut(dir_fd, local_path, file.hf->dwDataSize, block,
                            HandleBlocks(file.hf, true), nullptr, expected, &source_failed);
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
        return CopyOut(AT_FDCWD, local_path, file.hf->dwDataSize, block,
                       HandleBlocks(file.hf, false), nullptr);
    }
    if (!CheckRowOpenable(row)) return false;
    uint32_t position = 0;
    BlockSource rows = [row, &position](uint8_t* buffer, uint32_t size, uint32_t* got) {
        *got = 0;
        if (SFileReadFileFromEntry(row, buffer, size, got, &position, false)) return true;
        return zpk::GetLastError() == zpk::ERROR_HANDLE_EOF;
    };
    return CopyOut(AT_FDCWD, local_path, row->dwFileSize, block, rows, nullptr);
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
