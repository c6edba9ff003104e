#pragma once
// Small path, file and output helpers shared by the nzpk commands.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// printf to standard output; the one place the commands write through. Every "%s" argument
// (a name from a package, a local path) shows its control characters as '?'
// (platform/printable_text.h); the format's own line ends and tabs stay.
void nzpk_out(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True when the path exists and may be read.
bool file_readable(const std::string& path);
// True when the file was removed.
bool delete_file(const std::string& path);
// Removes what runs killed while writing the package, backup or patch at `output` (a package
// path; its local file is meant) left beside it, naming each file removed.
void remove_stale_temporaries(const std::string& output);
// Size of a local file; -1 when its status cannot be taken.
int64_t get_file_size(const std::string& path);

// Joins two virtual-path pieces with exactly one '\' at the seam.
std::string join_path(const std::string& dir, const std::string& name);
// Skips leading separators, collapses every run of '/' and '\' into one '\', drops trailing
// separators. Needs strlen(path) + 1 bytes at most; false when `out_size` is too small for the
// result (nothing is written past `out_size`).
bool normalize_path(char* out, size_t out_size, const char* path);

// A name from a package as it may be shown on a terminal: control bytes become '?', so a
// hostile name cannot send escape sequences (nzpk_out does so for every "%s" argument).
std::string printable_name(const std::string& name);

// The files below a local directory: relative paths with '/' separators, in sorted
// depth-first order, and the number of directories met. Symbolic links are not followed and
// anything that is neither a regular file nor a directory is left out; both are reported in
// `skipped`. Sub-directories that could not be listed are in `unreadable`, with the error of
// each in `unreadable_codes` (0 where none is known): their files are missing from the list,
// so callers fail. Sub-directories at the depth limit are in `too_deep`, not walked: no package
// can name their files (255 separators or more), which are left out as such names are.
struct local_dir_list {
    std::vector<std::string> files;
    std::vector<uint64_t> sizes;  // each file's size as the walk saw it
    uint32_t dir_count = 0;
    std::vector<std::string> skipped;
    std::vector<std::string> unreadable;
    std::vector<uint32_t> unreadable_codes;
    std::vector<std::string> too_deep;
};

// Directory trees deeper than this are not walked (a stored path holds fewer separators).
constexpr size_t NZPK_MAX_DIR_DEPTH = 255;

// Walks `root`. A root that cannot be listed gives an empty list.
void list_dir(const std::string& root, local_dir_list* out);

// Prints a line for every directory of `listing` that could not be read, with the reason where
// it is known; true when there was none.
bool report_unreadable_dirs(const local_dir_list& listing);

// Prints a line for every entry of `listing` that was skipped and every folder too deep to walk
// (its files are left out: the caller's run fails after packing the rest), then reports the
// unreadable directories; true when there was none (a package without their files would look
// complete).
bool report_dir_listing(const local_dir_list& listing);

// True when the path names a folder (symbolic links followed).
bool is_directory(const std::string& path);

struct ZPKCaseClash;
// Prints a line for every file left out of a packing operation because its name differs only
// in case from one packed (FindCaseClashes): its local path below `dir`, the name it clashes
// with, and why. `files` are the relative local paths, `names` the virtual names of the same
// files. True when there was none.
bool report_case_clashes(const std::string& dir, const std::vector<std::string>& files,
                         const std::vector<std::string>& names,
                         const std::vector<ZPKCaseClash>& clashes);

// Decides what of `listing` a packing operation leaves out, marking it in `left_out` (one flag
// per file, `names` their virtual names): first every file no package can hold (a local name
// that holds '\', a name the library's rule refuses, zpk/safe_path.h CanStoreName, or a size of
// 4 GB or more), each printed
// at once as "Skipped (<reason>):<local path>"; then the later case twins among the rest, which
// are answered (indices into `names`, for report_case_clashes). `unstorable` tells whether any
// file was left out for the first reason.
std::vector<ZPKCaseClash> leave_out_unpackable(const std::string& dir,
                                               const local_dir_list& listing,
                                               const std::vector<std::string>& names,
                                               std::vector<bool>* left_out, bool* unstorable);

// Sector size of the packages nzpk writes.
constexpr uint32_t NZPK_SECTOR_SIZE = 16384;

// The file capacity of a package made from `listing`: a row for every file and directory and
// ten more, at most 0xFFFFFFF0.
uint32_t package_capacity(const local_dir_list& listing);
