// The patch, backup and verification commands: create_patch_from_dir builds a patch package
// from a changed local directory and a base chain, backup writes a package's skeleton into a
// backup container, verify checks every piece and raw-chunk digest of a package.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "nzpk_helpers.h"
#include "platform/dir_list.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "zpk/compress_interface.h"
#include "zpk/file_jobs.h"
#include "zpk/package_api.h"
#include "zpk/package_check.h"
#include "zpk/package_path.h"
#include "zpk/packager_edition.h"
#include "zpk/primitives.h"
#include "zpk/tool_helpers.h"
#include "zpk/zpk_errors.h"

// ---- create_patch_from_dir -------------------------------------------------------------------

bool cmd_create_patch_from_dir::parse_options(int argc, char** argv) {
    enum class Mode { None, Base, New, Patch } mode = Mode::None;
    for (int i = 2; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "-base") == 0) {
            mode = Mode::Base;
        } else if (std::strcmp(arg, "-new") == 0) {
            mode = Mode::New;
        } else if (std::strcmp(arg, "-patch") == 0) {
            mode = Mode::Patch;
        } else if (arg[0] == '-' || mode == Mode::None) {
            nzpk_out("Unknown option:%s", StripPathOptions(arg).c_str());
            return false;
        } else if (mode == Mode::Base) {
            base_paths_.emplace_back(arg);
        } else if (mode == Mode::New) {
            new_dir_ = arg;
        } else {
            out_path_ = arg;
        }
    }
    return true;
}

// Refuses command lines that would walk without a base, walk the file system root, or
// delete a base to make room for the patch.
bool cmd_create_patch_from_dir::check_options() {
    if (base_paths_.empty()) {
        log("No base package given: name it after -base");
        return false;
    }
    if (new_dir_.empty()) {
        log("No new directory given: name it after -new");
        return false;
    }
    if (out_path_.empty()) {
        log("No output package given: name it after -patch");
        return false;
    }
    out_local_ = LocalPackageFile(out_path_);
    if (out_local_.empty()) {
        nzpk_out("The patch can only be written to a local file:%s\n",
                 StripPathOptions(out_path_).c_str());
        return false;
    }
    for (const std::string& base : base_paths_) {
        const std::string base_file = LocalFileBehind(base);
        if (base_file == out_local_ || SameLocalFile(base_file, out_local_)) {
            nzpk_out("The output package is one of the bases:%s\n",
                     StripPathOptions(out_path_).c_str());
            return false;
        }
    }
    if (!zpk::DirectoryExists(new_dir_)) {
        nzpk_out("The new directory cannot be listed:%s\n", new_dir_.c_str());
        return false;
    }
    return true;
}

namespace {

// The name hash ignores letter case, so a file renamed in case only finds its old row; the
// patch must still carry the new spelling. The two separators count alike, as in the hash. A
// row no list file named answers a pseudo name, which differs: the file is packed again,
// which costs its bytes and loses nothing.
bool same_spelling(const char* stored, const std::string& name) {
    if (stored == nullptr) return false;
    size_t i = 0;
    for (; stored[i] != 0 && i < name.size(); ++i) {
        const char a = stored[i] == '/' ? '\\' : stored[i];
        const char b = name[i] == '/' ? '\\' : name[i];
        if (a != b) return false;
    }
    return stored[i] == 0 && i == name.size();
}

}  // namespace

// The base read-only (the command never writes it), then each patch on it in order.
bool cmd_create_patch_from_dir::open_bases() {
    for (size_t i = 0; i < base_paths_.size(); ++i) {
        const char* path = base_paths_[i].c_str();
        const bool opened = i == 0 ? (base_ = lib()->OpenArchive(path, 0, true)) != nullptr
                                   : base_->OpenPatchArchive(path, 0, true);
        if (!opened) {
            std::fprintf(stderr, "Failed to open file:%s\n",
                         printable_name(StripPathOptions(path)).c_str());
            return false;
        }
    }
    return true;
}

// An existing output is replaced, but only by the complete patch: it stays as it is until the
// close that publishes the new one moves it over the old in one rename, so a run that fails or
// is killed leaves it byte for byte.
bool cmd_create_patch_from_dir::prepare_output() {
    const uint32_t max_files = package_capacity(new_list_);
    remove_stale_temporaries(out_path_);
    TNZPKArchive* created = nullptr;
    if (ZPKCreateArchive(out_path_.c_str(), ZPK_CREATE_REPLACE_EXISTING, max_files, &created,
                         NZPK_SECTOR_SIZE)) {
        patch_ = GetPackageInterface(created);
        return true;
    }
    const uint32_t error = lib()->GetLastError();
    nzpk_out("Failed to create file: %s (error %u: %s)\n", out_local_.c_str(), error,
             zpk::ErrorText(error));
    return false;
}

bool cmd_create_patch_from_dir::build_patch() {
    new_names_.clear();
    for (const std::string& rel : new_list_.files)
        new_names_.push_back(velk::ReplaceSeparators(rel, '\\'));
    std::vector<bool> left_out;
    case_clashes_ = leave_out_unpackable(new_dir_, new_list_, new_names_, &left_out, &unstorable_);
    // The files of a folder too deep to walk are left out too (named by the listing report).
    if (!new_list_.too_deep.empty()) unstorable_ = true;
    // The changed files are found here (in walk order) and added by the library on every
    // core; a file that cannot be read ends the patch after the files before it were added.
    struct changed_file {
        std::string local;
        size_t index;
    };
    std::vector<changed_file> changed_files;
    std::string unreadable;
    bool unreadable_digest = false;
    for (size_t i = 0; i < new_list_.files.size() && unreadable.empty(); ++i) {
        if (left_out[i]) continue;
        const std::string local = zpk::JoinLocalPath(new_dir_, new_list_.files[i]);
        const int64_t size = get_file_size(local);
        if (size < 0) {
            unreadable = local;
            break;
        }
        const std::string& name = new_names_[i];
        // Only an existing file row of the chain counts; a deletion record or a directory
        // of that name means the file is new.
        ZPKFileEntryInterface* row =
            base_->IsFile(name.c_str()) ? base_->FindFileEntry(name.c_str()) : nullptr;
        bool changed = row == nullptr || size > 0xFFFFFFFFll ||
                       row->GetFileSize() != static_cast<uint32_t>(size) ||
                       !same_spelling(row->GetFileName(), name);
        if (!changed) {
            uint8_t digest[MD5_DIGEST_SIZE];
            // The digest's own complaint about a file it cannot open is printed later, after
            // the files before it were added, where the sequential order puts it.
            if (!file_readable(local) || !MD5File(digest, local)) {
                unreadable = local;
                unreadable_digest = true;
                break;
            }
            changed = std::memcmp(digest, row->GetMD5(), MD5_DIGEST_SIZE) != 0;
        }
        if (changed) changed_files.push_back({local, i});
    }
    std::vector<ZPKAddJob> jobs;
    for (const changed_file& c : changed_files)
        jobs.push_back({c.local.c_str(), new_names_[c.index].c_str()});
    class add_report : public ZPKAddReport {
      public:
        add_report(const std::vector<changed_file>& files, const std::vector<std::string>& rels,
                   const std::vector<std::string>& names)
            : files_(files), rels_(rels), names_(names) {}
        bool FileAdded(size_t index, bool ok, uint32_t code) override {
            const changed_file& c = files_[index];
            const std::string local = printable_name(c.local);
            nzpk_out("adding file:%s\t=>\t%s\n", local.c_str(),
                     printable_name(rels_[c.index]).c_str());
            nzpk_out("Patch add file [%s] [%s]\n", local.c_str(),
                     printable_name(names_[c.index]).c_str());
            if (!ok) {
                nzpk_out("Failed to add file %s (error %u: %s)\n", local.c_str(), code,
                         zpk::ErrorText(code));
                failed = true;
            }
            return ok;
        }
        bool failed = false;

      private:
        const std::vector<changed_file>& files_;
        const std::vector<std::string>& rels_;
        const std::vector<std::string>& names_;
    } report(changed_files, new_list_.files, new_names_);
    if (!ZPKAddFiles(patch_, jobs.data(), jobs.size(), false, &report) || report.failed)
        return false;
    if (!unreadable.empty()) {
        uint8_t digest[MD5_DIGEST_SIZE];
        if (unreadable_digest) MD5File(digest, unreadable);  // says why, as it always did
        nzpk_out("Failed to read file:%s\n", printable_name(unreadable).c_str());
        return false;
    }
    // The chain's version tag is that of its newest package.
    patch_->SetPatchBaseTag(base_->GetVersionTag());
    return true;
}

bool cmd_create_patch_from_dir::execute(int argc, char** argv) {
    base_paths_.clear();
    new_dir_.clear();
    out_path_.clear();
    out_local_.clear();
    new_list_ = local_dir_list{};
    new_names_.clear();
    case_clashes_.clear();
    unstorable_ = false;
    if (!parse_options(argc, argv) || !check_options()) return false;

    nzpk_out("base:");
    for (const std::string& base : base_paths_) nzpk_out("\t%s\n", StripPathOptions(base).c_str());
    nzpk_out("\n");
    nzpk_out("new:%s\n", new_dir_.c_str());
    nzpk_out("out:%s\n", StripPathOptions(out_path_).c_str());

    bool ok = open_bases();
    if (ok) {
        list_dir(new_dir_, &new_list_);
        // A patch that misses the files of an unreadable directory would look complete.
        ok = report_dir_listing(new_list_) && prepare_output();
    }
    if (ok) ok = build_patch();
    if (patch_ != nullptr && !lib()->CloseArchive(patch_, ok) && ok) {
        nzpk_out("Failed to close archive (error %u: %s)\n", lib()->GetLastError(),
                 zpk::ErrorText(lib()->GetLastError()));
        ok = false;
    }
    patch_ = nullptr;
    lib()->CloseArchive(base_, false);
    base_ = nullptr;
    // The patch holds everything else; the files left out make the run a failure.
    if (ok) ok = report_case_clashes(new_dir_, new_list_.files, new_names_, case_clashes_);
    return ok && !unstorable_;
}

// ---- backup ------------------------------------------------------------------------------------

bool cmd_backup_file::execute(int argc, char** argv) {
    if (argc < 4) return false;
    const std::string package = argv[2];
    const std::string res = argv[3];
    nzpk_out("Createing res %s=>%s\n", StripPathOptions(package).c_str(),
             StripPathOptions(res).c_str());
    ZPKCompressedFile* converter = lib()->CreateCompressor();
    if (converter == nullptr) {
        log("Failed to create res");
        return false;
    }
    remove_stale_temporaries(res);
    // A password argument reaches the library on its own (not as the path's "password="
    // option, which ends at '&'), and replaces an option the path may carry.
    const bool ok =
        argc == 5 ? ZPKCompressWithPassword(converter, package.c_str(), argv[4], res.c_str(), this)
                  : converter->Compress(package.c_str(), res.c_str(), this);
    if (!ok) {
        log("Failed to create res");
        // The converter's messages name paths without their options.
        nzpk_out("(error %u) %s\n", converter->GetLastError(), converter->GetLastMessage());
    }
    lib()->DestroyCompressor(converter);
    return ok;
}

// ---- verify ------------------------------------------------------------------------------------

namespace {

// Prints what the library's package check finds.
class verify_printer : public ZPKPackageCheckReport {
  public:
    void PiecesUnreadable(uint32_t why, uint32_t code) override {
        static const char* const texts[] = {
            "Failed to read the piece geometry (error %u: %s)\n",
            "Failed to read the piece digest table (error %u: %s)\n",
            "The piece size does not fit the package (error %u: %s)\n",
        };
        if (why < 3) nzpk_out(texts[why], code, zpk::ErrorText(code));
    }
    void PieceFailed(uint32_t index) override { nzpk_out("Piece %u failed verification\n", index); }
    void PiecesMissing(uint32_t first, uint32_t count) override {
        if (count == 1) {
            nzpk_out("Piece %u missing\n", first);
        } else {
            nzpk_out("Pieces %u to %u missing\n", first, first + (count - 1));
        }
    }
    void FileInFailedPiece(const char* name, uint32_t piece) override {
        nzpk_out("File failed verification:%s (piece %u)\n", printable_name(name).c_str(), piece);
    }
    void FileInMissingPiece(const char* name, uint32_t piece) override {
        nzpk_out("File data missing:%s (piece %u)\n", printable_name(name).c_str(), piece);
    }
    void FileRawDataFailed(const char* name, uint32_t code) override {
        nzpk_out("Raw-chunk digests do not match:%s (error %u: %s)\n", printable_name(name).c_str(),
                 code, zpk::ErrorText(code));
    }
};

}  // namespace

bool cmd_verify::execute(int argc, char** argv) {
    if (argc != 3) return false;
    ZPKArchiveInterface* pkg = open_package(argv[2], true);
    if (pkg == nullptr) return false;
    const bool tables_ok = report_damaged_tables(pkg);
    verify_printer printer;
    ZPKPackageCheckResult result;
    const bool checked = ZPKCheckPackage(pkg, &printer, &result);
    lib()->CloseArchive(pkg, false);

    if (!checked || !result.pieces_walked || !tables_ok) return false;
    const uint32_t piece_count = result.piece_count;
    const uint32_t failed_files = result.failed_files;
    const uint32_t failed = result.failed_pieces;
    const uint32_t missing = result.missing_pieces;
    // Missing pieces (cleared, not fetched yet) make an incomplete package, not a damaged one.
    if (missing != 0) {
        if (failed != 0) {
            nzpk_out("Verification failed: %u of %u pieces damaged, %u missing, %u file(s)\n",
                     failed, piece_count, missing, failed_files);
        } else {
            nzpk_out("Verification failed: %u of %u pieces missing, %u file(s)\n", missing,
                     piece_count, failed_files);
        }
        return false;
    }
    if (failed != 0 || failed_files != 0) {
        nzpk_out("Verification failed: %u of %u pieces, %u file(s)\n", failed, piece_count,
                 failed_files);
        return false;
    }
    nzpk_out("Verified %u pieces and the raw-chunk digests of every file\n", piece_count);
    return true;
}

// ---- open_patch_file ---------------------------------------------------------------------------

// Kept for its command word and usage line; it has no work of its own.
bool cmd_open_patch_file::execute(int, char**) { return true; }
