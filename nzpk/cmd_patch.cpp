// The patch, backup and verification commands: create_patch_from_dir builds a patch package
// from a changed local directory and a base chain, backup writes a package's skeleton into a
// backup container, verify checks every piece and raw-chunk digest of a package.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive_internal.h"
#include "archive/backup_converter.h"
#include "archive/file_stream.h"
#include "archive/pieces.h"
#include "archive/primitives.h"
#include "archive/stream_path.h"
#include "archive/tool_helpers.h"
#include "nzpk/commands.h"
#include "nzpk/nzpk_helpers.h"
#include "platform/dir_list.h"
#include "platform/errors.h"
#include "platform/file_io.h"

namespace {

// The local file behind a package path: the file itself, or the container of a zip member,
// backup or custom resource image. Empty when the path does not parse.
std::string file_behind(const std::string& path) {
    TStreamPath parsed;
    if (!parsed.Parse(path)) return std::string();
    return parsed.kind == STREAM_KIND_LOCAL_FILE ? parsed.local : parsed.container;
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    if (a.empty() || b.empty()) return false;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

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
    TStreamPath out;
    if (!out.Parse(out_path_) || out.kind != STREAM_KIND_LOCAL_FILE || out.local.empty()) {
        nzpk_out("The patch can only be written to a local file:%s\n",
                 StripPathOptions(out_path_).c_str());
        return false;
    }
    out_local_ = out.local;
    for (const std::string& base : base_paths_) {
        const std::string base_file = file_behind(base);
        if (base_file == out.local || same_file(base_file, out.local)) {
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

// The base read-only (the command never writes it), then each patch on it in order.
bool cmd_create_patch_from_dir::open_bases() {
    for (size_t i = 0; i < base_paths_.size(); ++i) {
        const char* path = base_paths_[i].c_str();
        const bool opened = i == 0 ? (base_ = lib()->OpenArchive(path, 0, true)) != nullptr
                                   : base_->OpenPatchArchive(path, 0, true);
        if (!opened) {
            std::fprintf(stderr, "Failed to open file:%s\n", StripPathOptions(path).c_str());
            return false;
        }
    }
    return true;
}

bool cmd_create_patch_from_dir::prepare_output() {
    const std::string& local = out_local_;
    if (file_readable(local) && !delete_file(local)) {
        nzpk_out("Failed to delete file %s\n", local.c_str());
        return false;
    }
    const uint32_t max_files = package_capacity(new_list_);
    patch_ = lib()->CreateArchive(out_path_.c_str(), max_files, NZPK_SECTOR_SIZE);
    if (patch_ != nullptr) return true;
    if (!delete_file(local)) {
        nzpk_out("Failed to delete file %s%u\n", local.c_str(), lib()->GetLastError());
        return false;
    }
    patch_ = lib()->CreateArchive(out_path_.c_str(), max_files, NZPK_SECTOR_SIZE);
    if (patch_ == nullptr) {
        nzpk_out("Failed to create file: %s\n", local.c_str());
        return false;
    }
    return true;
}

bool cmd_create_patch_from_dir::build_patch() {
    for (const std::string& rel : new_list_.files) {
        const std::string local = zpk::JoinLocalPath(new_dir_, rel);
        const int64_t size = get_file_size(local);
        if (size < 0) {
            nzpk_out("Failed to read file:%s\n", printable_name(local).c_str());
            return false;
        }
        const std::string name = velk::ReplaceSeparators(rel, '\\');
        // Only an existing file row of the chain counts; a deletion record or a directory
        // of that name means the file is new.
        ZPKFileEntryInterface* row =
            base_->IsFile(name.c_str()) ? base_->FindFileEntry(name.c_str()) : nullptr;
        bool changed = row == nullptr || size > 0xFFFFFFFFll ||
                       row->GetFileSize() != static_cast<uint32_t>(size);
        if (!changed) {
            uint8_t digest[MD5_DIGEST_SIZE];
            if (!MD5File(digest, local)) {
                nzpk_out("Failed to read file:%s\n", printable_name(local).c_str());
                return false;
            }
            changed = std::memcmp(digest, row->GetMD5(), MD5_DIGEST_SIZE) != 0;
        }
        if (!changed) continue;
        nzpk_out("adding file:%s\t=>\t%s\n", printable_name(local).c_str(),
                 printable_name(rel).c_str());
        nzpk_out("Patch add file [%s] [%s]\n", printable_name(local).c_str(),
                 printable_name(name).c_str());
        if (!patch_->AddFile(local.c_str(), name.c_str(), false)) {
            nzpk_out("Failed to add file %s (error %u)\n", printable_name(local).c_str(),
                     patch_->GetLastError());
            return false;
        }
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
    const bool created = patch_ != nullptr;
    if (ok) ok = build_patch();
    if (patch_ != nullptr && !lib()->CloseArchive(patch_, ok) && ok) {
        nzpk_out("Failed to close archive (error %u)\n", lib()->GetLastError());
        ok = false;
    }
    patch_ = nullptr;
    lib()->CloseArchive(base_, false);
    base_ = nullptr;
    // A half-built patch was made by this command and is no package: remove it.
    if (!ok && created) delete_file(out_local_);
    return ok;
}

// ---- backup ------------------------------------------------------------------------------------

bool cmd_backup_file::execute(int argc, char** argv) {
    if (argc < 4) return false;
    std::string package = argv[2];
    const std::string res = argv[3];
    nzpk_out("Createing res %s=>%s\n", StripPathOptions(package).c_str(),
             StripPathOptions(res).c_str());
    // The password travels only inside the package path's option text.
    if (argc == 5) {
        package += package.find('?') == std::string::npos ? "?password=" : "&password=";
        package += argv[4];
    }
    ZPKCompressedFile* converter = lib()->CreateCompressor();
    if (converter == nullptr) {
        log("Failed to create res");
        return false;
    }
    const bool ok = converter->Compress(package.c_str(), res.c_str(), this);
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

// Reads and checks every piece against the piece digest table; failed piece indices go to
// `failed`. False when the pieces cannot be walked at all.
bool verify_pieces(ZPKArchiveInterface* pkg, TNZPKArchive* ha, std::vector<uint32_t>* failed,
                   uint32_t* total) {
    uint32_t count = 0, size = 0, last = 0;
    if (!SFileGetPieceCount(ha, &count, &size, &last)) {
        nzpk_out("Failed to read the piece geometry (error %u)\n", pkg->GetLastError());
        return false;
    }
    *total = count;
    if (count == 0) return true;
    if (!SFileLoadMd5(ha)) {
        nzpk_out("Failed to read the piece digest table (error %u)\n", pkg->GetLastError());
        return false;
    }
    // The largest piece must lie in bytes the stream really holds, so that a damaged or
    // hostile header cannot ask for a buffer beyond the package itself.
    const uint64_t largest = count > 1 ? size : last;
    if (ha->pStream == nullptr || largest > ha->pStream->GetDataEnd()) {
        nzpk_out("The piece size does not fit the package (error %u)\n", zpk::ERROR_FILE_CORRUPT);
        return false;
    }
    std::vector<uint8_t> buffer(largest);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t length = i + 1 == count ? last : size;
        if (!pkg->ReadPieceVerified(i, buffer.data(), length)) failed->push_back(i);
    }
    return true;
}

std::string row_name(TFileEntry& row) {
    const char* name = row.HasName() ? row.StoredName() : row.GetFileName();
    return printable_name(name != nullptr ? name : "");
}

}  // namespace

bool cmd_verify::execute(int argc, char** argv) {
    if (argc != 3) return false;
    ZPKArchiveInterface* pkg = open_package(argv[2], true);
    if (pkg == nullptr) return false;
    TNZPKArchive* ha = dynamic_cast<TNZPKArchive*>(pkg);
    if (ha == nullptr) {
        lib()->CloseArchive(pkg, false);
        return false;
    }

    std::vector<uint32_t> failed_pieces;
    uint32_t piece_count = 0;
    bool ok = verify_pieces(pkg, ha, &failed_pieces, &piece_count);
    for (uint32_t index : failed_pieces) nzpk_out("Piece %u failed verification\n", index);

    // Name the files whose data lies in a failed piece, and check the raw-chunk digests
    // behind every stored file.
    uint32_t failed_files = 0;
    TFileEntry* rows = ha->Rows();
    const uint32_t limit = std::min(ha->dwFileTableSize, ha->dwMaxFileCount);
    for (uint32_t i = 0; rows != nullptr && i < limit; ++i) {
        TFileEntry& row = rows[i];
        if (!row.IsInUse() || row.IsDirectory() != 0) continue;
        bool bad = false;
        const uint32_t first = row.GetFirstPieceIndex();
        const uint32_t pieces = row.GetPieceCount();
        auto hit = std::lower_bound(failed_pieces.begin(), failed_pieces.end(), first);
        if (pieces != 0 && hit != failed_pieces.end() && *hit - first < pieces) {
            nzpk_out("File failed verification:%s (piece %u)\n", row_name(row).c_str(), *hit);
            bad = true;
        }
        const uint32_t code = VerifyRawData(ha, row.ByteOffset, row.dwCmpSize);
        if (code != 0) {
            nzpk_out("Raw-chunk digests do not match:%s (error %u)\n", row_name(row).c_str(), code);
            bad = true;
        }
        if (bad) ++failed_files;
    }
    lib()->CloseArchive(pkg, false);

    if (!ok) return false;
    if (!failed_pieces.empty() || failed_files != 0) {
        nzpk_out("Verification failed: %zu of %u pieces, %u file(s)\n", failed_pieces.size(),
                 piece_count, failed_files);
        return false;
    }
    nzpk_out("Verified %u pieces and the raw-chunk digests of every file\n", piece_count);
    return true;
}

// ---- open_patch_file ---------------------------------------------------------------------------

// Kept for its command word and usage line; it has no work of its own.
bool cmd_open_patch_file::execute(int, char**) { return true; }
