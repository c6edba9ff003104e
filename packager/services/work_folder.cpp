#include "services/work_folder.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>
#include <vector>

#include "platform/fail.h"
#include "platform/last_error.h"

namespace zpk::services {

namespace {

class WorkFolder {
  public:
    bool Get(std::string* out) {
        std::lock_guard<std::mutex> hold(mutex_);
        if (path_.empty() && !Make()) return false;
        *out = path_;
        return true;
    }

  private:
    // At exit, by the process that made the folder: a forked child shares the path but not the
    // folder's lifetime. Later calls still get the path; files made in it then fail. No lock:
    // the path and the owner never change once set, and a child forked while another thread
    // held the lock could never take it.
    void Remove() const {
        if (path_.empty() || getpid() != owner_) return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }

    bool Make() {
        const char* tmp = std::getenv("TMPDIR");
        std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        std::string pattern = base + "/zpk-work-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) == nullptr) {
            SetLastErrorFromErrno();
            return false;
        }
        path_ = buf.data();
        owner_ = getpid();
        // Once only: the folder is made once per process (the path is kept from then on).
        std::atexit(RemoveAtExit);
        return true;
    }

    static void RemoveAtExit();

    std::mutex mutex_;
    std::string path_;
    pid_t owner_ = 0;
};

WorkFolder& TheWorkFolder() {
    // Made once and never destroyed: worker threads still running at exit and other objects'
    // exit handlers may ask for it after static destruction has begun. The folder itself goes
    // in an exit handler registered when it is made.
    static WorkFolder* const folder = new WorkFolder;
    return *folder;
}

void WorkFolder::RemoveAtExit() { TheWorkFolder().Remove(); }

}  // namespace

bool GetWorkFolder(std::string* out) {
    if (out == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    return TheWorkFolder().Get(out);
}

bool CreateWorkFile(const std::string& suffix, PosixFile* file, std::string* path) {
    if (file == nullptr || path == nullptr || suffix.find('/') != std::string::npos)
        return Fail(ERROR_INVALID_PARAMETER);
    std::string folder;
    if (!GetWorkFolder(&folder)) return false;
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char stem[24];
        std::snprintf(stem, sizeof(stem), "/w%016llx", static_cast<unsigned long long>(rng()));
        const std::string candidate = folder + stem + suffix;
        if (file->Open(candidate, FileOpenMode::CreateNew, true, 0600)) {
            *path = candidate;
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
}

}  // namespace zpk::services
