#include "support/fuzz_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

namespace zpkfuzz {
namespace {

// $ZPK_FUZZ_TMPDIR, else /dev/shm (the inputs are small and rewritten for every run, so a
// memory file system keeps the targets fast), else $TMPDIR, else /tmp.
std::string BaseDir() {
    const char* own = std::getenv("ZPK_FUZZ_TMPDIR");
    if (own != nullptr && *own != '\0') return own;
    if (::access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm";
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

class PrivateDir {
  public:
    PrivateDir() {
        std::string tmpl = BaseDir() + "/zpk_fuzz_XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
    }
    ~PrivateDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace

const std::string& WorkDir() {
    static PrivateDir dir;
    if (dir.Path().empty()) Violation("no private work folder");
    return dir.Path();
}

std::string WriteWorkFile(const char* name, const uint8_t* data, size_t size) {
    std::string path = WorkDir() + "/" + name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return "";
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) {
            ::close(fd);
            return "";
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return path;
}

void RemoveWorkEntry(const char* name) {
    std::error_code ec;
    std::filesystem::remove_all(WorkDir() + "/" + name, ec);
}

void Violation(const char* what) {
    std::fprintf(stderr, "zpk fuzz: broken promise: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace zpkfuzz
