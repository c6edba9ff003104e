// List files of the command line over any bytes (priorities, "?", byte order marks, CR LF,
// absolute and climbing lines): the pack list of new and add (LoadPackList, based on the list's
// folder and on a source folder), the package-name lists (LoadListFile), the private file list
// of getprivlist (ReadPrivFileList) with the range files named after its digests
// (WriteRangeFile), and the same bytes as a package list operand (ResolveBaseList).
//
// Checked: nothing accepted climbs above its folder. Every pack list entry's package path is a
// plain relative name ('\' separated, no empty, "." or ".." component); its local path is
// absolute and canonical, and below the base for a relative line. Range files land in the
// working folder and nowhere else. A resolved package list names existing packages by
// canonical absolute paths. A private record has its three fields, its digest in lower case.
//
// Input: a mode byte (bit 0: the private list's records are written as range files), then the
// file bytes.
#include "list_files.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base_list.h"
#include "pack_list.h"
#include "priv_list.h"
#include "support/fuzz_support.h"

namespace {

using zpk::packager::PackListEntry;

struct Folders {
    std::string root;      // WorkDir()/lists
    std::string list;      // root/top/sub/list.lst (the input)
    std::string list_dir;  // root/top/sub/ (the base of a list without a source folder)
    std::string source;    // root/top/src (a source folder)
    std::string ranges;    // root/ranges (the working folder of the range files)
};

const Folders& Prepare() {
    static const Folders folders = [] {
        zpkfuzz::SilenceStdout();
        Folders f;
        f.root = zpkfuzz::WorkDir() + "/lists";
        f.list_dir = f.root + "/top/sub/";
        f.list = f.list_dir + "list.lst";
        f.source = f.root + "/top/src";
        f.ranges = f.root + "/ranges";
        std::error_code ec;
        std::filesystem::create_directories(f.list_dir, ec);
        std::filesystem::create_directories(f.source, ec);
        std::filesystem::create_directories(f.ranges, ec);
        // Packages a package list may name (the check reads only that they can be read).
        for (const char* name : {"top/a.zpk", "top/sub/b.zpk", "top/src/c.zpk"})
            zpkfuzz::WriteWorkFile((std::string("lists/") + name).c_str(), nullptr, 0);
        return f;
    }();
    return folders;
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (true) {
        const size_t next = text.find(separator, pos);
        parts.push_back(text.substr(pos, next == std::string::npos ? next : next - pos));
        if (next == std::string::npos) return parts;
        pos = next + 1;
    }
}

// Absolute, '/' separated, no empty, "." or ".." component (a folder ends with one '/').
bool IsCanonicalLocal(std::string path) {
    if (path.empty() || path[0] != '/') return false;
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path == "/") return true;
    const std::vector<std::string> parts = Split(path.substr(1), '/');
    for (const std::string& p : parts)
        if (p.empty() || p == "." || p == "..") return false;
    return true;
}

// Relative, '\' separated, no empty, "." or ".." component (a folder ends with one '\').
bool IsPlainPackagePath(std::string path) {
    if (!path.empty() && path.back() == '\\') path.pop_back();
    if (path.empty() || path.find('/') != std::string::npos) return false;
    for (const std::string& p : Split(path, '\\'))
        if (p.empty() || p == "." || p == "..") return false;
    return true;
}

// Whether each nonempty line of the list is relative (the lines the entries come from, in
// order): its path, after the priority and its "?", begins with neither separator.
std::vector<bool> RelativeLines(const std::string& text) {
    static constexpr char kTrimmed[] = " \n\r\t";
    auto trim = [](const std::string& s) {
        const size_t b = s.find_first_not_of(kTrimmed);
        return b == std::string::npos ? std::string()
                                      : s.substr(b, s.find_last_not_of(kTrimmed) - b + 1);
    };
    std::string body = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text;
    if (!body.empty() && body.back() == '\n') body.pop_back();
    std::vector<bool> relative;
    for (const std::string& raw : Split(body, '\n')) {
        std::string line = trim(raw);
        if (line.empty()) continue;
        const size_t mark = line.find('?');
        if (mark != std::string::npos) line = trim(line.substr(mark + 1));
        relative.push_back(line.empty() || (line[0] != '/' && line[0] != '\\'));
    }
    return relative;
}

void CheckPackList(const std::string& list, const std::string& source, const std::string& base,
                   const std::vector<bool>& relative) {
    std::vector<PackListEntry> entries;
    zpk::packager::LoadPackList(list, source, &entries);
    ZPK_FUZZ_CHECK(entries.size() <= relative.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const PackListEntry& e = entries[i];
        ZPK_FUZZ_CHECK(IsPlainPackagePath(e.package_path));
        ZPK_FUZZ_CHECK(IsCanonicalLocal(e.local_path));
        ZPK_FUZZ_CHECK((e.package_path.back() == '\\') == (e.local_path.back() == '/'));
        if (relative[i]) ZPK_FUZZ_CHECK(e.local_path.compare(0, base.size(), base) == 0);
    }
}

// The names below `folder`, recursively, without those below `skip`.
std::vector<std::string> Tree(const std::string& folder, const std::string& skip) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string path = it->path().string();
        if (path.compare(0, skip.size() + 1, skip + "/") == 0) continue;
        names.push_back(path);
    }
    return names;
}

void CheckPrivateList(const Folders& f, bool write_ranges) {
    std::vector<zpk::packager::PrivFileRecord> records;
    const uint32_t code = zpk::packager::ReadPrivFileList(&records, f.list);
    ZPK_FUZZ_CHECK(code == 0 || code == 1392);
    std::vector<zpk::packager::RangeRecord> ranges;
    for (const auto& r : records) {
        ZPK_FUZZ_CHECK(!r.path.empty() && !r.digest.empty());
        ZPK_FUZZ_CHECK(r.priority <= zpk::packager::kMaxPrivPriority);
        ZPK_FUZZ_CHECK(r.path.find('|') == std::string::npos);
        ZPK_FUZZ_CHECK(r.digest.find('|') == std::string::npos);
        for (char c : r.digest) ZPK_FUZZ_CHECK(c < 'A' || c > 'Z');
        ranges.push_back({0, 1, static_cast<uint16_t>(r.priority), r.digest});
    }
    if (!write_ranges || ranges.empty()) return;
    const std::vector<std::string> before = Tree(f.root, f.ranges);
    {
        const zpkfuzz::WorkingFolder working(f.ranges);
        zpk::packager::WriteRangeFile(ranges);
    }
    ZPK_FUZZ_CHECK(Tree(f.root, f.ranges) == before);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(f.ranges, ec)) {
        ZPK_FUZZ_CHECK(entry.is_regular_file());
        std::filesystem::remove(entry.path(), ec);
    }
}

void CheckBaseList(const std::string& text) {
    std::vector<std::string> packages;
    if (!zpk::packager::ResolveBaseList(text.substr(0, text.find('\0')), &packages)) {
        ZPK_FUZZ_CHECK(packages.empty());
        return;
    }
    for (const std::string& p : packages) {
        ZPK_FUZZ_CHECK(IsCanonicalLocal(p) && p.back() != '/');
        ZPK_FUZZ_CHECK(::access(p.c_str(), R_OK) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Folders& f = Prepare();
    if (size < 1 || size > (256u << 10)) return 0;
    const uint8_t mode = data[0];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (zpkfuzz::WriteWorkFile("lists/top/sub/list.lst", data + 1, size - 1).empty()) return 0;

    const std::vector<bool> relative = RelativeLines(text);
    CheckPackList(f.list, "", f.list_dir, relative);
    CheckPackList(f.list, f.source, f.source + "/", relative);

    std::vector<std::string> items;
    ZPK_FUZZ_CHECK(zpk::packager::LoadListFile("@" + f.list, &items));
    for (const std::string& item : items) ZPK_FUZZ_CHECK(!item.empty());

    CheckPrivateList(f, (mode & 1) != 0);
    const zpkfuzz::WorkingFolder working(f.list_dir);  // the package list's items are relative
    CheckBaseList(text);
    return 0;
}
