// The diff side: the newer package's skeleton, then one diff entry per new or changed file,
// then the list of compression methods.
#include <cstdint>
#include <string>

#include "backup_converter.h"
#include "diff/diff_actions.h"
#include "diff/diff_entry_name.h"
#include "diff/diff_streams.h"
#include "diff/entry_rewrite.h"
#include "diff/mask_list.h"
#include "diff/work_file.h"
#include "diff/zpkdiffdiff.h"
#include "package_files.h"
#include "package_walk.h"
#include "platform/errors.h"
#include "platform/fail.h"
#include "zpk/flags.h"
#include "zpk/package_api.h"
#include "zpk/packager_edition.h"

namespace zpk::services {

namespace {

// Packing's rule for the entry budget: fewer than this many free entries left ...
constexpr uint32_t kFreeEntriesKept = 260;
// ... and the maximum grows by this many.
constexpr uint32_t kEntryGrowth = 1024;

// One diff run over a base, a newer and an output package, none of which it owns. Each product is
// first written to a work file and then handed to AddLocalFile, while failures gather in the
// context's names and text. AddMaskList has to come after DiffFiles, which fills the list it
// writes.
class DiffRun {
  public:
    DiffRun(ZPKDiffLoaderConfigInterface* config, DiffActionContext* context, TNZPKArchive* base,
            TNZPKArchive* newer, TNZPKArchive* output)
        : config_(config),
          context_(context),
          base_(GetPackageInterface(base)),
          newer_(GetPackageInterface(newer)),
          output_(output) {}

    // The constructor's lookups may have given null interfaces, and the other methods use them
    // unchecked, so this has to be asked first.
    bool Valid() const {
        return base_ != nullptr && newer_ != nullptr && GetPackageInterface(output_) != nullptr;
    }

    bool AddSkeleton() {
        ScopedWorkFile container;
        BackupConverter converter;
        // Only a name is reserved, because Backup refuses a target that already exists.
        if (!container.ReserveName(".res") ||
            !converter.Backup(newer_->GetArchivePath(), container.Path())) {
            context_->error_text << "Failed to create compressed file\n";
            return FailFile(kBackupEntryName, "the newer package cannot be backed up");
        }
        return AddLocalFile(container.Path(), kBackupEntryName);
    }

    // Walks the newer package only, so a file that exists just in the base gets no entry here.
    bool DiffFiles() {
        if (WalkPackageFiles(newer_, "", [this](const std::string& name, ZPKFileEntryInterface*) {
                return DiffFile(name);
            })) {
            return true;
        }
        context_->error_text << "Failed to add diff tag info\n";
        return false;
    }

    bool AddMaskList() {
        ScopedWorkFile list;
        if (!list.Create(".txt")) return FailFile(kMaskListEntryName, "no work file");
        const std::string& text = context_->mask_list;
        if (!list.File().WriteAt(0, text.data(), text.size())) {
            return FailFile(kMaskListEntryName, "the work file cannot be written");
        }
        // Closed first, as AddLocalFile takes the list by its path and not through this handle.
        list.File().Close();
        return AddLocalFile(list.Path(), kMaskListEntryName);
    }

  private:
    // Records the failure for the report and answers false, so that callers can return the result
    // directly.
    bool FailFile(const std::string& name, const char* why) {
        context_->failed_names.push_back(name);
        context_->error_text << name << ": " << why << "\n";
        return false;
    }

    // Adds a work file to the output (compressed as the archive's add-file operation stores
    // it, plus `extra_flags`), keeping the entry budget ahead of the add.
    bool AddLocalFile(const std::string& local_path, const std::string& name,
                      uint32_t extra_flags = 0) {
        // The sum is taken in 64 bits so that it cannot wrap. With a maximum of 1024, a table of
        // 762 gives 762 + 2 + 260 = 1024 and nothing grows; 763 gives 1025 and raises the maximum
        // to 2048 before the add.
        const uint32_t maximum = GetArchiveMaxFileCount(output_);
        if (uint64_t{GetFileTableSize(output_)} + 2 + kFreeEntriesKept > maximum &&
            !SFileSetMaxFileCount(output_, maximum + kEntryGrowth)) {
            return FailFile(name, "the diff package's entry count cannot grow");
        }
        if (!SFileAddLocalFile(output_, local_path.c_str(), name.c_str(),
                               NZPK_FILE_COMPRESSED | extra_flags, false)) {
            return FailFile(name, "cannot be added to the diff package");
        }
        return true;
    }

    // Leaves a file out when the base stores the same one, otherwise runs the plug-in and adds the
    // result under a name that carries the diff type. True means handled or not needed; a false
    // has already been recorded through FailFile.
    bool DiffFile(const std::string& name) {
        // The list file gets no diff entry of its own, since the skeleton carries it.
        if (name == kListFileName) return true;
        OpenedFile new_file(newer_, name);
        if (!new_file) return FailFile(name, "cannot be opened in the newer package");
        OpenedFile old_file;
        bool in_base = false;
        if (!OpenOldSide(base_, newer_, name, &old_file, &in_base)) {
            return FailFile(name, "its old side cannot be opened");
        }
        // For a file that is new to the package, old_file holds no earlier version of it, so the
        // comparison counts only with in_base set.
        if (in_base &&
            SameStoredFile(old_file.get()->GetFileEntry(), new_file.get()->GetFileEntry())) {
            return true;
        }

        zpkdiffloader* loader = config_->GetDefaultLoader();
        if (loader == nullptr) return FailFile(name, "no plug-in serves the default type");
        ScopedWorkFile diff_data;
        if (!diff_data.Create(".diff")) return FailFile(name, "no work file");
        {
            // The stream takes over the open file, and diff_data is used afterwards only for its
            // path. The inner scope ends the streams and the differ before the entries are closed
            // and the diff data is added.
            WZPKDiffOutDiffFileStreamImp out(std::move(diff_data.File()));
            // A file missing from the base is diffed against an old side that goes by the list
            // file's name.
            ZPKDiffInFileStreamImp old_in(old_file.get(), in_base ? name : kListFileName);
            ZPKDiffInFileStreamImp new_in(new_file.get(), name);
            zpkdiffdiff differ(loader);
            if (!differ.run(&old_in, &new_in, &out)) {
                return FailFile(name, "the plug-in could not diff it");
            }
            // Close writes the bytes still gathered in memory, so a write error can show up here
            // although the differ succeeded.
            if (!out.Close()) return FailFile(name, "its diff data cannot be written");
        }
        const uint32_t new_flags = GetEntryFlags(GetEntryHandle(new_file.get()->GetFileEntry()));
        // Only files stored compressed get a line in the mask list, and new_file must still be
        // open for the query.
        if ((new_flags & NZPK_FILE_COMPRESSED) != 0) {
            uint32_t methods = 0;
            if (!GetSeenCompressionMethods(new_file.get(), &methods)) {
                return FailFile(name, "its compression methods are not known");
            }
            AppendMaskLine(&context_->mask_list, methods, name);
        }
        new_file.Close();
        old_file.Close();
        // The diff data of an encrypted file holds its new bytes: it is stored encrypted too.
        return AddLocalFile(diff_data.Path(), MakeDiffEntryName(config_->GetDefaultType(), name),
                            new_flags & NZPK_FILE_ENCRYPTED);
    }

    ZPKDiffLoaderConfigInterface* config_;
    DiffActionContext* context_;
    ZPKArchiveInterface* base_;
    ZPKArchiveInterface* newer_;
    TNZPKArchive* output_;
};

}  // namespace

// Runs the three steps in order and stops at the first that fails; entries already added to the
// output are not taken out here.
bool CreateDiffPackage(ZPKDiffLoaderConfigInterface* config, DiffActionContext* context,
                       TNZPKArchive* base, TNZPKArchive* newer, TNZPKArchive* output) {
    if (config == nullptr || context == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    DiffRun run(config, context, base, newer, output);
    if (!run.Valid()) return Fail(ERROR_INVALID_PARAMETER);
    // Lines left from an earlier run with the same context would otherwise end up in this
    // package's list.
    context->mask_list.clear();
    return run.AddSkeleton() && run.DiffFiles() && run.AddMaskList();
}

}  // namespace zpk::services
