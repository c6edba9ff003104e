/*
 * Turns each line of a pack list into a priority, a package path and a local path. LoadPackList
 * first fixes the absolute base folder, then reads the lines and handles each in turn: split off
 * the priority, unify the separators, make the path canonical, derive the other path from it. The
 * first bad line ends the run, and entries appended before it stay in the vector, so a caller must
 * go by the return code.
 */
#include "pack_list.h"

#include <cstdlib>

#include "canonical_path.h"
#include "command_table.h"
#include "console_print.h"
#include "list_files.h"
#include "services/path_helpers.h"

namespace zpk::packager {

namespace {

std::string Replace(std::string text, char from, char to) {
    for (char& c : text)
        if (c == from) c = to;
    return text;
}

// The leading decimal number of the text (sign allowed, anything after ignored), clamped to
// 32 bits; 0 when there is none.
int32_t LeadingNumber(const std::string& text) {
    // strtoll saturates by itself, so even a number too long for 64 bits reaches the clamps below:
    // "5000000000" gives 2147483647.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

bool Canonical(const std::string& in, CanonicalForm form, std::string* out) {
    const size_t limit = form == CanonicalForm::kLocal ? LocalPathLimit() : kVirtualPathLimit + 1;
    return CanonicalizeRelativePath(out, limit, in.c_str(), form) == kCanonicalDone;
}

// The slash is kept, so "/a.lst" gives "/" and not an empty text; a bare "a.lst" gives an empty
// one.
std::string ParentFolder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

uint32_t LoadPackList(const std::string& list_path, const std::string& source_dir,
                      std::vector<PackListEntry>* entries) {
    std::string base;
    if (!Canonical(source_dir.empty() ? ParentFolder(list_path) : source_dir, CanonicalForm::kLocal,
                   &base)) {
        ConsolePrint("[ERROR]:Read list file fail: %s: %s\n", list_path.c_str(),
                     source_dir.c_str());
        return kCmdFailed;
    }
    // The prefix test below relies on this slash: with a base of "/src", the path "/srcold/a"
    // would match and leave "old/a".
    if (base.back() != '/') base += '/';
    std::vector<std::string> lines;
    if (!ReadListLines(list_path, &lines)) {
        ConsolePrint("[ERROR]:load list file fail: %s\n", list_path.c_str());
        return kCmdFailed;
    }
    for (const std::string& raw : lines) {
        const std::string line = services::TrimListLine(raw);
        if (line.empty()) continue;
        PackListEntry entry;
        std::string text = line;
        // "5?a.txt" gives priority 5 and "a.txt"; "?a.txt" gives 0, as does a line with no mark.
        const size_t mark = line.find('?');
        if (mark != std::string::npos) {
            entry.priority = LeadingNumber(line.substr(0, mark));
            text = services::TrimListLine(line.substr(mark + 1));
        }
        text = Replace(text, '\\', '/');
        // Noted before the path is made canonical; the separator is put back on both paths at the
        // end.
        const bool folder = !text.empty() && text.back() == '/';
        std::string canonical;
        bool ok = !text.empty();
        if (ok && text[0] == '/') {
            ok = Canonical(text, CanonicalForm::kLocal, &canonical);
            if (ok) {
                entry.local_path = canonical;
                // With base "/src/", "/src/data/a.txt" becomes "data\a.txt", while
                // "/other/data/a.txt" keeps just "a.txt"; outside files of the same name therefore
                // share a package path.
                const std::string rest = canonical.compare(0, base.size(), base) == 0
                                             ? canonical.substr(base.size())
                                             : canonical.substr(canonical.find_last_of('/') + 1);
                entry.package_path = Replace(rest, '/', '\\');
                ok = !entry.package_path.empty();
            }
        } else if (ok) {
            ok = Canonical(text, CanonicalForm::kVirtual, &canonical);
            if (ok) {
                entry.package_path = canonical;
                entry.local_path = base + Replace(canonical, '\\', '/');
            }
        }
        if (!ok) {
            ConsolePrint("[ERROR]:Read list file fail: %s: %s\n", list_path.c_str(), line.c_str());
            return kCmdFailed;
        }
        if (folder) {
            entry.package_path += '\\';
            entry.local_path += '/';
        }
        entries->push_back(std::move(entry));
    }
    return kCmdDone;
}

}  // namespace zpk::packager
