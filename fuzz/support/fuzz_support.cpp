/*
 * Gives fuzz targets a private folder on disk and turns raw input bytes into files there. The
 * folder is made on first use and shared by the whole process, and the file helpers resolve their
 * names against it. Container input can have its MD5 digests recomputed in memory before it is
 * written. Failures to write a file come back as an empty path, while a missing work folder or a
 * failed change of directory ends the process through Violation.
 */
#include "support/fuzz_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "byte_order.h"
#include "zpk/primitives.h"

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
        // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated buffer. On
        // failure path_ stays empty, which WorkDir checks.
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

// A name may contain subfolders, but they must already exist. With size 0 the data pointer is not
// read and may be null; the result is an empty file.
std::string WriteWorkFile(const char* name, const uint8_t* data, size_t size) {
    std::string path = WorkDir() + "/" + name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return "";
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop resumes at the first unwritten one.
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

namespace {

// The low 24 bits of the tag are the type, the high 8 the flags. With flags set, the last 16
// payload bytes are the digest: tag 0x01000002 and length 40 mean type 2 with 24 data bytes. A
// payload under 16 bytes counts as having none, so DataLength cannot wrap below zero.
struct Record {
    uint64_t payload = 0;  // offset of the payload in the bytes
    uint64_t length = 0;   // payload length, digest included
    uint32_t tag = 0;
    uint32_t Type() const { return tag & 0xFFFFFFu; }
    bool HasDigest() const { return (tag >> 24) != 0 && length >= 16; }
    uint64_t DataLength() const { return HasDigest() ? length - 16 : length; }
};

}  // namespace

void FixContainerDigests(std::vector<uint8_t>& bytes, bool package_headers) {
    std::vector<Record> records;
    uint64_t at = 0;
    while (bytes.size() - at >= 12 && records.size() < 4096) {
        Record r;
        r.length = LoadLE64(bytes.data() + at);
        r.tag = LoadLE32(bytes.data() + at + 8);
        r.payload = at + 12;
        // Comparing with the bytes left avoids overflow from a huge length. A truncated record
        // ends the scan, but those before it are still processed.
        if (r.length > bytes.size() - r.payload) break;
        records.push_back(r);
        at = r.payload + r.length;
    }
    for (size_t i = 0; i < records.size(); ++i) {
        const Record& r = records[i];
        uint8_t* data = bytes.data() + r.payload;
        // The order matters: the package header digest lies inside the data that the record digest
        // covers, so it is set first. 16 bytes of range fields, 156 hashed bytes and a 16-byte
        // digest make the minimum of 188.
        if (package_headers && r.Type() == 2 && r.DataLength() >= 16 + 172 &&
            LoadLE64(data) % 512 == 0 && std::memcmp(data + 16, "nzpk", 4) == 0) {
            CalculateMD5(data + 16, 156, data + 16 + 156);
        }
        if (r.HasDigest()) CalculateMD5(data, r.DataLength(), data + r.DataLength());
        if (i + 1 < records.size()) {
            const Record& next = records[i + 1];
            // Written before the next iteration, which then computes that record's own digest over
            // the new content.
            uint8_t* target = bytes.data() + next.payload;
            if (next.length < 16) continue;
            if (r.Type() == 1 && next.Type() == 4 && r.DataLength() >= 16) {
                CalculateMD5(data, 16, target);
            } else if (r.Type() == 2 && next.Type() == 3 && r.DataLength() >= 16) {
                // The stated range length is capped at the bytes present: 1000 stated in a record
                // of 100 data bytes hashes 84.
                const uint64_t length = std::min<uint64_t>(LoadLE64(data + 8), r.DataLength() - 16);
                CalculateMD5(data + 16, length, target);
            }
        }
    }
}

std::string WriteContainerInput(const char* name, const uint8_t* data, size_t size) {
    if (size < 1) return "";
    std::vector<uint8_t> bytes(data + 1, data + size);
    if ((data[0] & 1) != 0) FixContainerDigests(bytes, (data[0] & 2) != 0);
    return WriteWorkFile(name, bytes.data(), bytes.size());
}

// The old folder is kept as an open descriptor, so returning needs no path. Nested instances must
// end in reverse order.
WorkingFolder::WorkingFolder(const std::string& folder)
    : saved_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (saved_ < 0 || ::chdir(folder.c_str()) != 0) Violation("the working folder cannot change");
}

WorkingFolder::~WorkingFolder() {
    if (::fchdir(saved_) != 0) Violation("the working folder cannot change back");
    ::close(saved_);
}

void SilenceStdout() {
    static const bool silenced = [] {
        // Flushed before the switch, so that text already buffered still reaches the old output.
        std::fflush(stdout);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0) return false;
        const bool ok = ::dup2(null, STDOUT_FILENO) >= 0;
        ::close(null);
        return ok;
    }();
    (void)silenced;
}

void Violation(const char* what) {
    std::fprintf(stderr, "zpk fuzz: broken promise: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace zpkfuzz
