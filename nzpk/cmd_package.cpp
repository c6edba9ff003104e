// The package commands: create, clear, list, extract and head. They reach the library only
// through the facade and the package interface.
#include <strings.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "commands.h"
#include "nzpk_helpers.h"
#include "platform/dir_list.h"
#include "platform/last_error.h"
#include "zpk/file_jobs.h"
#include "zpk/primitives.h"
#include "zpk/safe_path.h"
#include "zpk/tool_helpers.h"
#include "zpk/zpk_errors.h"

namespace {

// Closes the package when the command is done with it, on every path.
class PackageGuard {
  public:
    PackageGuard(ZPKLibInterface* lib, ZPKArchiveInterface* pkg) : lib_(lib), pkg_(pkg) {}
    ~PackageGuard() {
        if (pkg_ != nullptr) lib_->CloseArchive(pkg_, false);
    }
    PackageGuard(const PackageGuard&) = delete;
    PackageGuard& operator=(const PackageGuard&) = delete;
    ZPKArchiveInterface* get() const { return pkg_; }
    // Closes now; with `flush` the tables are written first. The close's result.
    bool close(bool flush) {
        ZPKArchiveInterface* pkg = pkg_;
        pkg_ = nullptr;
        return lib_->CloseArchive(pkg, flush);
    }

  private:
    ZPKLibInterface* lib_;
    ZPKArchiveInterface* pkg_;
};

bool is_list_file_name(const char* name) { return ::strcasecmp(name, "(listfile)") == 0; }

// Calls `on_file` for every file of the package's directory tree, depth-first from the root
// (a work list, the last directory first). Every id is handled at most once, so a damaged
// tree that links a directory under itself cannot make the walk loop. False when the tree
// could not be read completely (each problem is reported).
bool walk_files(ZPKArchiveInterface* pkg, const std::function<void(uint32_t)>& on_file) {
    if (!pkg->InitFileIdMap()) {
        nzpk_out("Failed to number the files of the package (error %u: %s)\n", pkg->GetLastError(),
                 zpk::ErrorText(pkg->GetLastError()));
        return false;
    }
    const uint32_t count = pkg->GetFileIdCount();
    const uint32_t root = pkg->GetFileIdByName("");
    if (root == ZPK_INVALID_FILE_ID || root >= count) {
        // Only a package without files may lack its root directory.
        for (uint32_t id = 0; id < count; ++id) {
            const char* name = pkg->IsFile(id) ? pkg->GetFileNameById(id) : nullptr;
            if (name != nullptr && !is_list_file_name(name)) {
                nzpk_out("The package has files but no root directory\n");
                return false;
            }
        }
        return true;
    }
    ZPKDirListerInterfaceByID* walker = pkg->CreateDirWalkerById();
    if (walker == nullptr) {
        nzpk_out("Failed to list the package (error %u: %s)\n", pkg->GetLastError(),
                 zpk::ErrorText(pkg->GetLastError()));
        return false;
    }
    bool ok = true;
    std::vector<bool> seen(count, false);
    std::vector<uint32_t> work{root};
    seen[root] = true;
    while (!work.empty()) {
        const uint32_t dir = work.back();
        work.pop_back();
        if (!walker->OpenDir(dir)) {
            nzpk_out("Failed to list directory:%s\n",
                     printable_name(pkg->GetFileNameById(dir)).c_str());
            ok = false;
            continue;
        }
        // Copy the listing out: handling a file may not disturb it, but the next OpenDir does.
        std::vector<uint32_t> children(walker->GetChildCount());
        for (uint32_t i = 0; i < children.size(); ++i) children[i] = walker->GetChildId(i);
        for (uint32_t child : children) {
            if (child >= count || seen[child]) continue;
            seen[child] = true;
            if (pkg->IsDirectory(child)) {
                work.push_back(child);
            } else if (pkg->IsFile(child)) {
                on_file(child);
            }
        }
    }
    pkg->ReleaseDirWalkerById(walker);
    return ok;
}

}  // namespace

bool cmd_create::execute(int argc, char** argv) {
    if (argc < 4) return false;
    const bool use_lzma = argc == 5 && std::strcmp(argv[4], "use_lzma") == 0;
    const std::string dir = argv[2];
    const std::string output = argv[3];
    nzpk_out("Createing nzpk %s=>%s\n", dir.c_str(), StripPathOptions(output).c_str());

    // A mistyped folder would give an empty package that looks like success.
    if (!is_directory(dir)) {
        nzpk_out("The folder to pack does not exist or is not a folder:%s\n",
                 printable_name(dir).c_str());
        return false;
    }
    local_dir_list listing;
    list_dir(dir, &listing);
    // A package without the files of an unreadable directory would look complete: refuse.
    if (!report_dir_listing(listing)) return false;

    std::vector<std::string> names;
    names.reserve(listing.files.size());
    for (const std::string& rel : listing.files)
        names.push_back(velk::ReplaceSeparators(rel, '\\'));
    std::vector<bool> left_out;
    bool unstorable = false;
    const std::vector<ZPKCaseClash> clashes =
        leave_out_unpackable(dir, listing, names, &left_out, &unstorable);
    // The files of a folder too deep to walk are left out too (named by the listing report).
    if (!listing.too_deep.empty()) unstorable = true;

    remove_stale_temporaries(output);
    ZPKArchiveInterface* pkg =
        lib()->CreateArchive(output.c_str(), package_capacity(listing), NZPK_SECTOR_SIZE);
    if (pkg == nullptr) {
        const uint32_t error = lib()->GetLastError();
        log("Failed to creatArchive");
        log("Failed to create nzpk");
        if (error == zpk::ERROR_ALREADY_EXISTS) {
            nzpk_out("The package exists already:%s\n", StripPathOptions(output).c_str());
        } else {
            nzpk_out("%s (error %u: %s)\n", StripPathOptions(output).c_str(), error,
                     zpk::ErrorText(error));
        }
        return false;
    }
    PackageGuard guard(lib(), pkg);
    // The library reads and compresses on every core and writes the files in walk order.
    std::vector<std::string> locals;
    std::vector<ZPKAddJob> jobs;
    for (size_t i = 0; i < names.size(); ++i) {
        if (!left_out[i]) locals.push_back(zpk::JoinLocalPath(dir, listing.files[i]));
    }
    for (size_t i = 0, k = 0; i < names.size(); ++i) {
        if (!left_out[i]) jobs.push_back({locals[k++].c_str(), names[i].c_str(), listing.sizes[i]});
    }
    class add_report : public ZPKAddReport {
      public:
        explicit add_report(const std::vector<ZPKAddJob>& jobs) : jobs_(jobs) {}
        bool FileAdded(size_t index, bool ok, uint32_t code) override {
            if (ok) return true;
            failed = true;
            nzpk_out("Failed to add file\n");
            nzpk_out("%s (error %u: %s)\n", printable_name(jobs_[index].local_path).c_str(), code,
                     zpk::ErrorText(code));
            return false;
        }
        bool failed = false;

      private:
        const std::vector<ZPKAddJob>& jobs_;
    } report(jobs);
    if (!ZPKAddFiles(pkg, jobs.data(), jobs.size(), use_lzma, &report) || report.failed) {
        log("Failed to create nzpk");
        // Closing without saving removes the half-built package; nothing reaches the target.
        guard.close(false);
        return false;
    }
    if (!guard.close(true)) {
        // The last flush or the move into place failed (a full disk, another run that made the
        // target meanwhile): nothing reached the target, and the reason says why.
        const uint32_t error = lib()->GetLastError();
        log("Failed to close archive");
        nzpk_out("%s (error %u: %s)\n", StripPathOptions(output).c_str(), error,
                 zpk::ErrorText(error));
        log("Failed to create nzpk");
        return false;
    }
    // The package holds everything else; the files left out make the run a failure.
    return report_case_clashes(dir, listing.files, names, clashes) && !unstorable;
}

bool cmd_clear::execute(int argc, char** argv) {
    if (argc != 3) return false;
    nzpk_out("Clear files in archieve:%s\n", StripPathOptions(argv[2]).c_str());
    ZPKArchiveInterface* pkg = open_package(argv[2], false);
    if (pkg == nullptr) return false;
    PackageGuard guard(lib(), pkg);
    if (!pkg->Clear()) {
        nzpk_out("Failed to clear archive (error %u: %s)\n", pkg->GetLastError(),
                 zpk::ErrorText(pkg->GetLastError()));
        return false;
    }
    if (!guard.close(true)) {
        nzpk_out("Failed to close archive (error %u: %s)\n", lib()->GetLastError(),
                 zpk::ErrorText(lib()->GetLastError()));
        return false;
    }
    return true;
}

bool cmd_head::execute(int argc, char** argv) {
    if (argc != 3) return false;
    ZPKArchiveInterface* pkg = open_package(argv[2], true);
    if (pkg == nullptr) return false;
    PackageGuard guard(lib(), pkg);
    pkg->DumpHeader();
    return true;
}

bool cmd_list::execute(int argc, char** argv) {
    if (argc < 3) return false;
    ZPKArchiveInterface* pkg = open_package(argv[2], true);
    if (pkg == nullptr) return false;
    PackageGuard guard(lib(), pkg);
    const bool tables_ok = report_damaged_tables(pkg);
    std::vector<uint32_t> ids;
    const bool tree_ok = walk_files(pkg, [&](uint32_t id) { ids.push_back(id); });

    // Every file is read in full with the piece checks on, so that damage shows; the piece
    // checks cover only data stored without compression, so the contents are also held against
    // the digest the writer stored. The library does it on every core and hands the results
    // back in walk order.
    class printer : public ZPKFileJobReport {
      public:
        printer(ZPKArchiveInterface* pkg, const std::vector<uint32_t>& ids)
            : pkg_(pkg), ids_(ids) {}
        void FileDone(size_t index, const ZPKFileJobResult& result) override {
            if (result.outcome == ZPKFileJobResult::NO_ENTRY) return;
            const uint32_t id = ids_[index];
            const std::string name = printable_name(pkg_->GetFileNameById(id));
            if (!is_list_file_name(name.c_str()))
                nzpk_out("%s\t%u\n", name.c_str(), pkg_->GetFileEntry(id)->GetFileSize());
            if (result.outcome == ZPKFileJobResult::READ_FAILED) {
                nzpk_out("Failed to read file:%s (error %u: %s)\n", name.c_str(), result.code,
                         zpk::ErrorText(result.code));
                ++failed;
            } else if (result.outcome == ZPKFileJobResult::DIGEST_MISMATCH) {
                nzpk_out("Failed to read file:%s (its contents do not match their digest)\n",
                         name.c_str());
                ++failed;
            }
        }
        uint32_t failed = 0;

      private:
        ZPKArchiveInterface* pkg_;
        const std::vector<uint32_t>& ids_;
    } report(pkg, ids);
    ZPKReadFiles(pkg, ids.data(), ids.size(), &report);
    if (report.failed != 0) nzpk_out("%u file(s) failed to read\n", report.failed);
    return tables_ok && tree_ok && report.failed == 0;
}

bool cmd_extract::execute(int argc, char** argv) {
    if (argc != 4) return false;
    const std::string out_dir = argv[3];
    ZPKArchiveInterface* pkg = open_package(argv[2], true);
    if (pkg == nullptr) return false;
    PackageGuard guard(lib(), pkg);
    const bool tables_ok = report_damaged_tables(pkg);
    if (velk::CreateDirectoryChain(out_dir) != 1) {
        nzpk_out("Failed to create output directory:%s\n", out_dir.c_str());
        return false;
    }
    std::vector<uint32_t> ids;
    const bool tree_ok = walk_files(pkg, [&](uint32_t id) { ids.push_back(id); });

    // The library joins each name safely below OUT, makes and opens each folder once (never
    // through a symbolic link) and extracts the files on every core; messages keep the walk order.
    std::vector<std::string> names;
    names.reserve(ids.size());
    std::vector<ZPKExtractJob> jobs;
    for (uint32_t id : ids) {
        std::string name = pkg->GetFileNameById(id);
        // The package's own name list is bookkeeping, not one of its files.
        if (is_list_file_name(name.c_str())) continue;
        jobs.push_back({id, nullptr});
        names.push_back(std::move(name));
    }
    for (size_t i = 0; i < jobs.size(); ++i) jobs[i].name = names[i].c_str();
    class reporter : public ZPKFileJobReport {
      public:
        reporter(const std::vector<std::string>& names, const std::string& out_dir)
            : names_(names), out_dir_(out_dir) {}
        void FileDone(size_t index, const ZPKFileJobResult& r) override {
            const std::string shown = printable_name(names_[index]);
            switch (r.outcome) {
                case ZPKFileJobResult::OK:
                    return;
                case ZPKFileJobResult::NAME_REFUSED:
                    nzpk_out("Failed to extract file:%s (refused name: %s)\n", shown.c_str(),
                             zpk::SafePathRefusalText(static_cast<zpk::SafePathRefusal>(r.code)));
                    break;
                case ZPKFileJobResult::FOLDER_FAILED:
                    nzpk_out(
                        "Failed to extract file:%s (its folder cannot be created below %s, "
                        "error %u: %s)\n",
                        shown.c_str(), out_dir_.c_str(), r.code, zpk::ErrorText(r.code));
                    break;
                case ZPKFileJobResult::NOT_VERIFIED:
                    nzpk_out(
                        "Failed to extract file:%s (its stored data does not verify, error "
                        "%u: %s)\n",
                        shown.c_str(), r.code, zpk::ErrorText(r.code));
                    break;
                default:
                    nzpk_out("Failed to extract file:%s (error %u: %s)\n", shown.c_str(), r.code,
                             zpk::ErrorText(r.code));
                    break;
            }
            ++failed;
        }
        uint32_t failed = 0;

      private:
        const std::vector<std::string>& names_;
        const std::string& out_dir_;
    } report(names, out_dir);
    if (!ZPKExtractFiles(pkg, out_dir.c_str(), jobs.data(), jobs.size(), &report)) {
        const uint32_t code = zpk::GetLastError();
        nzpk_out("Failed to open output directory:%s (error %u: %s)\n", out_dir.c_str(), code,
                 zpk::ErrorText(code));
        return false;
    }
    const uint32_t failed = report.failed;
    if (failed != 0) nzpk_out("%u file(s) failed to extract\n", failed);
    return tables_ok && tree_ok && failed == 0;
}
