// The merge side: the newer package rebuilt from its skeleton, then every diff entry merged
// into its file, each file's pieces verified.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "backup_converter.h"
#include "diff/diff_actions.h"
#include "diff/diff_entry_name.h"
#include "diff/diff_streams.h"
#include "diff/mask_list.h"
#include "diff/work_file.h"
#include "package_files.h"
#include "package_walk.h"
#include "platform/errors.h"
#include "platform/fail.h"
#include "platform/file_io.h"
#include "platform/last_error.h"
#include "zpk/file_stream_interface.h"
#include "zpk/flags.h"
#include "zpk/package_api.h"
#include "zpk/packager_edition.h"

namespace zpk::services {

namespace {

constexpr char kDiffFolder[] = "diff";
constexpr char kUnknownName[] = "unknow";
constexpr uint32_t kReadBlock = 1u << 20;

// The rebuilt package under a temporary name beside the output, removed unless published. The
// name carries the library's temporary tag, so that the next writer of the output removes it
// when a killed run left it.
class RebuiltPackage {
  public:
    RebuiltPackage(std::string output_path, bool replace)
        : output_path_(std::move(output_path)), replace_(replace) {}
    // Closes without saving before removing, since the package may still be open after a failure.
    // An empty path_ means nothing was rebuilt or the file has been published.
    ~RebuiltPackage() {
        Close(false);
        if (!path_.empty()) RemoveFile(path_);
    }
    RebuiltPackage(const RebuiltPackage&) = delete;
    RebuiltPackage& operator=(const RebuiltPackage&) = delete;

    // Rebuilds the package from the backup container at a fresh name beside the output.
    bool Rebuild(const std::string& container) {
        // An early refusal that saves the work of rebuilding; Publish guards again, because the
        // output may appear in the meantime.
        if (!replace_ && FileExists(output_path_)) return Fail(ERROR_ALREADY_EXISTS);
        // Seeded once per thread, so that concurrent runs need no lock and still draw different
        // names.
        static thread_local std::mt19937_64 rng{std::random_device{}()};
        BackupConverter converter;
        // A failed try is repeated under a new name only when a file stands at the candidate name;
        // otherwise the name was not the cause and the failure is returned.
        for (int attempt = 0; attempt < 16; ++attempt) {
            char tag[32];
            std::snprintf(tag, sizeof(tag), ".partial-%016llx",
                          static_cast<unsigned long long>(rng()));
            const std::string candidate = output_path_ + tag;
            if (converter.Rebuild(container, candidate)) {
                path_ = candidate;
                return true;
            }
            if (FileExists(candidate)) continue;  // taken meanwhile: another name
            return false;
        }
        return Fail(ERROR_ALREADY_EXISTS);
    }

    // A work package: nothing of it is published unless the apply succeeds, so it keeps no
    // rollback journal (which would copy whatever the flush cuts off: a container may declare
    // an image of any size, rebuilt sparse).
    bool Open() { return SFileOpenArchive(path_.c_str(), NZPK_OPEN_WORK_PACKAGE, &package_, 0); }
    TNZPKArchive* get() const { return package_; }

    // Answers true when nothing is open, and forgets the handle even when closing fails, so the
    // destructor cannot close it a second time.
    bool Close(bool save) {
        if (package_ == nullptr) return true;
        const bool closed = SFileCloseArchive(package_, save);
        package_ = nullptr;
        return closed;
    }

    // Moves the closed package to the output path: over the old file when asked to replace it,
    // else never over a file that appeared there.
    bool Publish() {
        // On failure path_ stays set, so the destructor still removes the temporary file.
        if (!(replace_ ? RenameReplacing(path_, output_path_)
                       : RenameNoReplace(path_, output_path_))) {
            return false;
        }
        path_.clear();
        // Makes the rename itself durable, as the new name lives in the directory and not in the
        // file.
        SyncParentDirectory(output_path_);
        return true;
    }

  private:
    std::string output_path_;
    bool replace_;
    std::string path_;
    TNZPKArchive* package_ = nullptr;
};

// A merger made for one file and given back to its loader.
class MergerHandle {
  public:
    // A null loader, or one that makes no merger, leaves merger_ null, which the caller must check
    // through get().
    explicit MergerHandle(zpkdiffloader* loader)
        : loader_(loader), merger_(loader != nullptr ? loader->CreateMerger() : nullptr) {}
    ~MergerHandle() {
        if (merger_ != nullptr) loader_->DestroyMerger(merger_);
    }
    MergerHandle(const MergerHandle&) = delete;
    MergerHandle& operator=(const MergerHandle&) = delete;

    ZPKDiffMerger* get() const { return merger_; }

  private:
    zpkdiffloader* loader_;
    ZPKDiffMerger* merger_;
};

// Fills one rebuilt package from one diff package. A file that fails is recorded in the context
// and the run goes on to the next, so one run can list several failures; the run as a whole then
// answers false.
class MergeRun {
  public:
    MergeRun(ZPKDiffLoaderConfigInterface* config, DiffActionContext* context, TNZPKArchive* diff,
             TNZPKArchive* base, TNZPKArchive* output)
        : config_(config),
          context_(context),
          diff_(GetPackageInterface(diff)),
          base_(GetPackageInterface(base)),
          output_handle_(output),
          output_(GetPackageInterface(output)) {}

    bool Run() {
        if (diff_ == nullptr || base_ == nullptr || output_ == nullptr) {
            return Fail(ERROR_INVALID_PARAMETER);
        }
        if (!ReadMaskList()) return false;
        // Failures already in the context do not count against this run, so success is judged by
        // whether the list has grown.
        const size_t failed_before = context_->failed_names.size();
        const bool walked = WalkPackageFiles(
            diff_, kDiffFolder, [this](const std::string& name, ZPKFileEntryInterface*) {
                MergeFile(name);
                return true;
            });
        if (!walked) FailFile(kDiffFolder, "the diff package cannot be listed");
        if (!output_->WriteBitmap()) FailFile(kBackupEntryName, "the bitmap cannot be written");
        return context_->failed_names.size() == failed_before;
    }

  private:
    // Always answers false, so a caller can record and fail in one return.
    bool FailFile(const std::string& name, const char* why) {
        context_->failed_names.push_back(name);
        context_->error_text << name << ": " << why << "\n";
        return false;
    }

    bool ReadMaskList() {
        OpenedFile list(diff_, kMaskListEntryName);
        if (!list) return FailFile(kMaskListEntryName, "cannot be opened");
        // A size no package of this length can hold is refused before anything is allocated.
        const uint32_t size = list.get()->GetFileSize();
        ZPKFileStreamInterface* stream = diff_->GetFileStream();
        if (stream == nullptr || size > stream->GetSize()) {
            return FailFile(kMaskListEntryName, "its size passes the package's");
        }
        std::string text(size, '\0');
        uint32_t done = 0;
        // A list of 2.5 MiB is read as 1 MiB, 1 MiB and 0.5 MiB. A short read is a failure, so the
        // parsed text has no unfilled tail.
        while (done < size) {
            const uint32_t want = std::min(kReadBlock, size - done);
            uint32_t got = 0;
            if (!list.get()->ReadFile(text.data() + done, want, &got, false) || got != want) {
                return FailFile(kMaskListEntryName, "cannot be read");
            }
            done += got;
        }
        masks_ = MaskList::Parse(text);
        return true;
    }

    // Takes one diff entry from its name to verified pieces. The target, both inputs, the plug-in
    // and the compression methods are settled before the output stream is prepared, so a missing
    // one fails the file before any merging starts.
    void MergeFile(const std::string& entry_name) {
        std::string type, name;
        if (!ParseDiffEntryName(entry_name, &type, &name)) {
            FailFile(entry_name.empty() ? kUnknownName : entry_name, "not a diff entry name");
            return;
        }
        // The skeleton must already list the file; merging fills in data and adds no entries.
        ZPKFileEntryInterface* target = output_->FindFileEntry(name.c_str());
        if (target == nullptr || target->IsDirectory() != 0) {
            FailFile(entry_name, "the rebuilt package has no such file");
            return;
        }
        OpenedFile old_file;
        bool in_base = false;
        if (!OpenOldSide(base_, output_, name, &old_file, &in_base)) {
            FailFile(entry_name, "its old side cannot be opened");
            return;
        }
        OpenedFile diff_file(diff_, entry_name);
        if (!diff_file) {
            FailFile(entry_name, "cannot be opened");
            return;
        }
        zpkdiffloader* loader = config_->GetLoader(type);
        if (loader == nullptr) {
            FailFile(entry_name, "no plug-in serves its type");
            return;
        }
        MergerHandle merger(loader);
        if (merger.get() == nullptr) {
            FailFile(entry_name, "the plug-in made no merger");
            return;
        }
        uint32_t methods = 0;
        // Only a compressed file needs its methods from the mask list. Others go on with 0, so a
        // missing line is no failure for them.
        if ((GetEntryFlags(GetEntryHandle(target)) & NZPK_FILE_COMPRESSED) != 0) {
            const std::optional<uint32_t> listed = masks_.Find(name);
            if (!listed) {
                FailFile(entry_name, "has no line in CMaskList.txt");
                return;
            }
            methods = *listed;
        }
        ZPKPatchOutFileStreamImp out;
        if (!out.Prepare(output_handle_, name, methods, target->GetFileSize(), target->GetMD5())) {
            FailFile(entry_name, out.FailureReason());
            return;
        }
        // The old side carries the file's own name only if it was found in the base package;
        // otherwise it goes by the list file's name.
        ZPKPatchInFileStreamImp old_in(old_file.get(), in_base ? name : kListFileName);
        ZPKPatchInDiffStreamImp diff_in(diff_file.get());
        if (!merger.get()->Merge(&old_in, &diff_in, &out)) {
            // The output stream's own reason is the more exact one; the plug-in is blamed only
            // when the stream has none.
            const char* why = out.FailureReason();
            FailFile(entry_name, *why != '\0' ? why : "the plug-in could not rebuild it");
            return;
        }
        if (!out.Finish()) {
            FailFile(entry_name, out.FailureReason());
            return;
        }
        if (!VerifyPieces(target)) FailFile(entry_name, "a piece inside it does not verify");
    }

    // Reads and verifies every piece of the file, which marks it 1 or 2. The first and last
    // may be shared with a neighbour not filled yet, so only a failing piece between them
    // fails the file.
    bool VerifyPieces(ZPKFileEntryInterface* target) {
        // For a file of 5 pieces starting at piece 10, a bad piece 10 or 14 is tolerated, while a
        // bad one from 11 to 13 fails the file. A file of one or two pieces has no inner piece, so
        // a bad piece cannot fail it here.
        const uint32_t first = target->GetFirstPieceIndex();
        const uint32_t count = target->GetPieceCount();
        uint32_t pieces = 0, piece_size = 0, last_size = 0;
        if (count == 0) return true;
        // Compared by subtraction because first + count could overflow: of 10 pieces, first 8 and
        // count 3 is refused, as 3 is more than 2.
        if (!SFileGetPieceCount(output_handle_, &pieces, &piece_size, &last_size) ||
            first >= pieces || count > pieces - first) {
            return false;
        }
        ZPKFileStreamInterface* stream = output_->GetFileStream();
        const uint64_t package_size = stream != nullptr ? stream->GetSize() : 0;
        bool inner_ok = true;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t index = first + i;
            const uint32_t length = index + 1 == pieces ? last_size : piece_size;
            // Checked before the buffer grows, so a damaged piece size cannot demand more memory
            // than the package is long.
            if (length > package_size) return false;
            if (piece_.size() < length) piece_.resize(length);
            const bool verified = output_->ReadPieceVerified(index, piece_.data(), length);
            // The loop goes on after a failure, so that the remaining pieces are read and marked
            // too.
            if (!verified && i != 0 && i + 1 != count) inner_ok = false;
        }
        return inner_ok;
    }

    ZPKDiffLoaderConfigInterface* config_;
    DiffActionContext* context_;
    ZPKArchiveInterface* diff_;
    ZPKArchiveInterface* base_;
    TNZPKArchive* output_handle_;
    ZPKArchiveInterface* output_;
    MaskList masks_;
    // Shared by the pieces of the run's files and only ever grown, which saves an allocation for
    // each piece.
    std::vector<uint8_t> piece_;
};

}  // namespace

// Works in fixed steps: extract the backup container, rebuild the skeleton, merge, save, publish.
// The output path changes only in the last step, and a failure before it leaves the temporary
// package to RebuiltPackage's destructor.
bool ApplyDiffPackage(ZPKDiffLoaderConfigInterface* config, TNZPKArchive* diff,
                      DiffActionContext* context, const std::string& output_path,
                      TNZPKArchive* base, bool replace_existing) {
    if (config == nullptr || diff == nullptr || context == nullptr || output_path.empty() ||
        base == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    auto fail = [context](const char* name, const char* why) {
        context->failed_names.push_back(name);
        context->error_text << name << ": " << why << "\n";
        return false;
    };
    RebuiltPackage rebuilt(output_path, replace_existing);
    {
        ScopedWorkFile container;
        if (!container.ReserveName(".res") ||
            !SFileExtractFile(diff, kBackupEntryName, container.Path().c_str(),
                              ZPK_OPEN_SCOPE_PACKAGE, nullptr)) {
            return fail(kBackupEntryName, "cannot be extracted");
        }
        if (!rebuilt.Rebuild(container.Path())) {
            return fail(kBackupEntryName, "the package cannot be rebuilt from it");
        }
        if (!container.Remove()) return fail(kBackupEntryName, "its work file cannot be removed");
    }
    if (!rebuilt.Open()) return fail(kBackupEntryName, "the rebuilt package cannot be opened");
    MergeRun run(config, context, diff, base, rebuilt.get());
    const bool merged = run.Run();
    // Runs also after a failed merge, then without saving, so the package is closed either way
    // before publishing is considered.
    const bool saved = rebuilt.Close(merged);
    if (!merged) return false;
    if (!saved) return fail(kBackupEntryName, "the rebuilt package cannot be saved");
    if (!rebuilt.Publish())
        return fail(kBackupEntryName, "the rebuilt package cannot be put in place");
    return true;
}

}  // namespace zpk::services
