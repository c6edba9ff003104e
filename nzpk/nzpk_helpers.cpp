/*
 * Formats the commands' console output and decides which files below a local folder go into a
 * package. A packing run starts with list_dir, which fills a local_dir_list; report_dir_listing
 * prints what the walk had to pass over. leave_out_unpackable then flags the files that cannot be
 * packed and returns the case clashes for report_case_clashes to print. These steps share
 * positions: index i in the files, the sizes, the virtual names and the flags means the same file,
 * so none of the lists may be sorted or filtered alone.
 */
#include "nzpk_helpers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <utility>

#include "platform/dir_list.h"
#include "platform/last_error.h"
#include "platform/printable_text.h"
#include "zpk/package_path.h"
#include "zpk/safe_path.h"
#include "zpk/tool_helpers.h"
#include "zpk/zpk_errors.h"

void nzpk_out(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The text is complete before it is written, and fwrite takes it by length, so a '%' that came
    // in through an argument is not read as a format again.
    const std::string text = zpk::FormatPrintable(format, args);
    va_end(args);
    std::fwrite(text.data(), 1, text.size(), stdout);
}

bool file_readable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

bool delete_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }

void remove_stale_temporaries(const std::string& output) {
    const std::string local = LocalPackageFile(output);
    // An output that names no local file has no folder to search for leftovers.
    if (local.empty()) return;
    std::vector<std::string> removed;
    ZPKRemoveStaleTemporaries(local, &removed);
    for (const std::string& name : removed)
        nzpk_out("Removed %s, left by a run that did not finish\n", printable_name(name).c_str());
}

int64_t get_file_size(const std::string& path) {
    // stat follows symbolic links, so the size is that of the target; -1 keeps a failure apart
    // from an empty file's 0.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

std::string join_path(const std::string& dir, const std::string& name) {
    return velk::JoinPath(dir, name, '\\');
}

// Builds the result in a string first and copies it only once it is known to fit. For example
// "//a/\b/" loses its leading separators, the inner "/\" becomes one '\' and the last '/' is
// dropped, giving "a\b", which needs 4 bytes. A path of separators alone succeeds with an empty
// string.
bool normalize_path(char* out, size_t out_size, const char* path) {
    if (out == nullptr || path == nullptr || out_size == 0) return false;
    auto is_sep = [](char c) { return c == '/' || c == '\\'; };
    while (is_sep(*path)) ++path;
    std::string result;
    for (const char* p = path; *p != '\0'; ++p) {
        if (is_sep(*p)) {
            if (result.empty() || result.back() != '\\') result.push_back('\\');
        } else {
            result.push_back(*p);
        }
    }
    while (!result.empty() && result.back() == '\\') result.pop_back();
    // The extra byte is for the terminator; on failure the buffer has not been touched.
    if (result.size() + 1 > out_size) return false;
    result.copy(out, result.size());
    out[result.size()] = '\0';
    return true;
}

std::string printable_name(const std::string& name) { return zpk::PrintableText(name); }

// Walks with an explicit stack instead of recursion. The files of a directory are recorded before
// anything in its sub-directories: a root with files a and z and a folder m holding b gives a, z,
// m/b. Results are appended and dir_count is added to, so the caller passes a fresh list.
void list_dir(const std::string& root, local_dir_list* out) {
    // Work list of (relative directory with a trailing '/', depth). Sub-directories are pushed
    // in reverse so that they are taken in sorted order.
    std::vector<std::pair<std::string, size_t>> work;
    work.emplace_back(std::string(), 0);
    std::vector<zpk::DirEntry> entries;
    while (!work.empty()) {
        // The entry is moved out before pop_back destroys it.
        auto [rel, depth] = std::move(work.back());
        work.pop_back();
        const std::string local = rel.empty() ? root : zpk::JoinLocalPath(root, rel);
        if (!zpk::ListDirectory(local, &entries)) {
            // An empty rel is the root itself. Its failure is not recorded, so
            // report_unreadable_dirs still answers true for it and a caller that cares has to
            // check the root separately.
            if (!rel.empty()) {
                out->unreadable.push_back(rel);
                out->unreadable_codes.push_back(zpk::GetLastError());
            }
            continue;
        }
        std::vector<std::string> subdirs;
        for (const zpk::DirEntry& e : entries) {
            const std::string path = rel + e.name;
            // Links are sorted out before the directory test, so a link to a parent folder cannot
            // send the walk round in circles.
            if (e.is_symlink || (!e.is_dir && !e.is_regular)) {
                out->skipped.push_back(path);
            } else if (e.is_dir) {
                // The root has depth 0 and a file has as many separators as its folder's depth.
                // The deepest folder walked is therefore at 254; one at 255 is only noted and does
                // not count in dir_count.
                if (depth + 1 >= NZPK_MAX_DIR_DEPTH) {
                    out->too_deep.push_back(path + "/");
                    continue;
                }
                ++out->dir_count;
                subdirs.push_back(path + "/");
            } else {
                out->files.push_back(path);
                out->sizes.push_back(e.size);
            }
        }
        for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it)
            work.emplace_back(std::move(*it), depth + 1);
    }
}

bool report_unreadable_dirs(const local_dir_list& listing) {
    for (size_t i = 0; i < listing.unreadable.size(); ++i) {
        // A listing with fewer codes than directories is accepted; a missing code counts as
        // unknown.
        const uint32_t code = i < listing.unreadable_codes.size() ? listing.unreadable_codes[i] : 0;
        if (code == 0) {
            nzpk_out("Failed to read directory:%s\n",
                     printable_name(listing.unreadable[i]).c_str());
        } else {
            nzpk_out("Failed to read directory:%s (error %u: %s)\n",
                     printable_name(listing.unreadable[i]).c_str(), code, zpk::ErrorText(code));
        }
    }
    return listing.unreadable.empty();
}

bool report_dir_listing(const local_dir_list& listing) {
    for (const std::string& skipped : listing.skipped)
        nzpk_out("Skipped (not a regular file or directory):%s\n", printable_name(skipped).c_str());
    // The folder itself could be listed: the names of its files are what no package can hold.
    for (const std::string& folder : listing.too_deep) {
        nzpk_out(
            "Skipped (the folder lies %zu folders deep: the names of its files would have %zu or "
            "more separators, more than a package name can hold):%s\n",
            NZPK_MAX_DIR_DEPTH, NZPK_MAX_DIR_DEPTH, printable_name(folder).c_str());
    }
    // Only unreadable directories decide the answer. Skipped entries and folders that lie too deep
    // are printed but leave it true, so a caller has to look at too_deep itself.
    return report_unreadable_dirs(listing);
}

uint32_t package_capacity(const local_dir_list& listing) {
    // Summed in 64 bits so that a huge listing reaches the cap instead of wrapping to a small
    // number. Three files and two directories give 15.
    const uint64_t wanted = uint64_t{listing.files.size()} + listing.dir_count + 10;
    return wanted > 0xFFFFFFF0u ? 0xFFFFFFF0u : static_cast<uint32_t>(wanted);
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool report_case_clashes(const std::string& dir, const std::vector<std::string>& files,
                         const std::vector<std::string>& names,
                         const std::vector<ZPKCaseClash>& clashes) {
    // Both indices of a clash refer to the full lists, as leave_out_unpackable returns them.
    for (const ZPKCaseClash& clash : clashes) {
        nzpk_out(
            "Skipped (the name differs only in case from %s; names in a package are "
            "case-blind):%s\n",
            printable_name(names[clash.earlier]).c_str(),
            printable_name(zpk::JoinLocalPath(dir, files[clash.index])).c_str());
    }
    return clashes.empty();
}

// Works in two passes: the first drops files that cannot be stored and the second looks for case
// twins among the rest. Only the first pass sets unstorable; a clash shows in left_out and in the
// returned list.
std::vector<ZPKCaseClash> leave_out_unpackable(const std::string& dir,
                                               const local_dir_list& listing,
                                               const std::vector<std::string>& names,
                                               std::vector<bool>* left_out, bool* unstorable) {
    left_out->assign(names.size(), false);
    *unstorable = false;
    // Position k in kept_names belongs to file kept[k] of the listing.
    std::vector<size_t> kept;
    std::vector<std::string> kept_names;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string reason;
        if (!zpk::CanStoreName(names[i], &reason)) {
            // The reason is the library's own words.
        } else if (listing.files[i].find('\\') != std::string::npos) {
            // A local backslash would be read back as a separator: the file "a\b" would
            // extract as b in a folder a, or clash with a folder "a" that holds "b".
            reason = "the name holds a backslash, which separates the names in a package";
        } else if (listing.sizes[i] > ZPK_MAX_STORED_FILE_SIZE) {
            // The size is the one the walk recorded; the file is not looked at again here.
            reason = ZPK_FILE_TOO_LARGE_REASON;
        } else {
            kept.push_back(i);
            kept_names.push_back(names[i]);
            continue;
        }
        (*left_out)[i] = true;
        *unstorable = true;
        nzpk_out("Skipped (%s):%s\n", printable_name(reason).c_str(),
                 printable_name(zpk::JoinLocalPath(dir, listing.files[i])).c_str());
    }
    // A name left out above is never the one a twin yields to.
    std::vector<ZPKCaseClash> clashes = FindCaseClashes(kept_names);
    // Turns positions among the kept names back into listing indices. If file 1 of three was
    // refused, kept is {0, 2}, and a clash of 1 with 0 becomes a clash of 2 with 0.
    for (ZPKCaseClash& clash : clashes) {
        clash.index = kept[clash.index];
        clash.earlier = kept[clash.earlier];
        (*left_out)[clash.index] = true;
    }
    return clashes;
}
