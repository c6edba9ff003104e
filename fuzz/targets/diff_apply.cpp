// Diff packages applied to a base: the diff package's entries come from the input, the base is
// one of the fixed packages of diff_bases.h, and ApplyDiffPackage rebuilds the newer package
// through our zstd plug-in (its code linked in, never loaded from a path): the skeleton from
// "zpk.res", the compression methods from "CMaskList.txt", every file from its
// "diff\<type>\<name>" frame.
//
// Checked: an apply that succeeds names no failure, publishes the output, and every file it
// merged reads back from the output whole, with the size and MD5 of its entry, from a package
// no larger than the container declared; an apply that fails names what failed and leaves
// nothing at the output or beside it.
//
// Input: a mode byte, then records up to the end.
//   mode bit 0   base package 1 instead of 0
//   mode bit 1   every digest of the "zpk.res" container (and of the package header in it) is
//                set to match before the diff package is written, so that changed bytes get
//                past the digest checks
//   record       u8 kind, then (kinds 2 and 3) u16 name length and the name, then u32 data
//                length and the data (cut to what is left)
//   kind bits 0..1  0 "zpk.res", 1 "CMaskList.txt", 2 "diff\jojoDiff\" + name, 3 the name as
//                   it stands
//   kind bit 2      stored compressed (zlib), bit 3 stored encrypted
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "byte_order.h"
#include "diff/diff_actions.h"
#include "diff/diff_entry_name.h"
#include "diff/diff_loader.h"
#include "diff/diff_loader_config.h"
#include "support/diff_bases.h"
#include "support/fuzz_support.h"
#include "zpk/archive_interface.h"
#include "zpk/flags.h"
#include "zpk/package_api.h"
#include "zpk/packager_edition.h"
#include "zpk/primitives.h"
#include "zpk/tool_helpers.h"
#include "zpk_diff_api.h"

extern "C" ZPKDiffFactory* CreateZPKDiffFactory() noexcept;
extern "C" void DestoryZPKDiffFactory(ZPKDiffFactory* factory) noexcept;

namespace {

using zpk::services::zpkdiffloader;
using zpk::services::ZPKDiffLoaderConfigInterface;

constexpr size_t kMaxRecords = 64;

// The jojoDiff plug-in through its own factory, linked into this program.
class LinkedPluginLoader final : public zpkdiffloader {
  public:
    LinkedPluginLoader() : factory_(CreateZPKDiffFactory()) {}
    ~LinkedPluginLoader() override {
        if (factory_ != nullptr) DestoryZPKDiffFactory(factory_);
    }
    ZPKDiffDiffer* CreateDiffer() override {
        return factory_ != nullptr ? factory_->CreateDiffer() : nullptr;
    }
    ZPKDiffMerger* CreateMerger() override {
        return factory_ != nullptr ? factory_->CreateMerger() : nullptr;
    }
    void DestroyMerger(ZPKDiffMerger* merger) override {
        if (factory_ != nullptr && merger != nullptr) factory_->DestroyMerger(merger);
    }

  private:
    ZPKDiffFactory* factory_;
};

// Serves the type "jojoDiff" (in any case), as a configuration file with one item does.
class LinkedPluginConfig final : public ZPKDiffLoaderConfigInterface {
  public:
    zpkdiffloader* GetLoader(const std::string& type) override {
        return velk::ToLower(type) == "jojodiff" ? &loader_ : nullptr;
    }
    zpkdiffloader* GetDefaultLoader() override { return &loader_; }
    std::string GetDefaultType() override { return "jojoDiff"; }

  private:
    LinkedPluginLoader loader_;
};

struct Entry {
    std::string name;
    std::vector<uint8_t> data;
    uint32_t flags = 0;
};

std::vector<Entry> ReadEntries(zpkfuzz::InputCursor& in, bool fix_digests) {
    std::vector<Entry> entries;
    while (in.RestSize() > 0 && entries.size() < kMaxRecords) {
        const uint8_t kind = in.U8();
        Entry e;
        if ((kind & 3) >= 2) {
            const std::vector<uint8_t> name = in.Bytes(in.U16());
            e.name.assign(name.begin(), name.end());
            if ((kind & 3) == 2) e.name = "diff\\jojoDiff\\" + e.name;
        } else {
            e.name = (kind & 3) == 0 ? zpk::services::kBackupEntryName
                                     : zpk::services::kMaskListEntryName;
        }
        e.data = in.Bytes(in.U32());
        if ((kind & 3) == 0 && fix_digests) zpkfuzz::FixContainerDigests(e.data, true);
        if ((kind & 4) != 0) e.flags |= NZPK_FILE_COMPRESS;
        if ((kind & 8) != 0) e.flags |= NZPK_FILE_ENCRYPTED;
        entries.push_back(std::move(e));
    }
    return entries;
}

const std::string& BasePath(int which) {
    static std::string paths[zpkfuzz::kDiffBaseCount];
    std::string& path = paths[which];
    if (path.empty()) {
        path = zpkfuzz::WorkDir() + "/base" + std::to_string(which) + ".zpk";
        if (!zpkfuzz::WritePackage(path, zpkfuzz::DiffBaseSectorSize(which),
                                   zpkfuzz::DiffBaseFiles(which))) {
            zpkfuzz::Violation("the base package cannot be written");
        }
    }
    return path;
}

// The image size the diff package's backup container declares in its header record (0 when
// it has none).
uint64_t DeclaredImageSize(TNZPKArchive* diff) {
    TNZPKFile* hf = nullptr;
    if (!NZPKOpenFileEx(diff, zpk::services::kBackupEntryName, ZPK_OPEN_SCOPE_PACKAGE, &hf))
        return 0;
    uint8_t head[20] = {};
    uint32_t got = 0;
    SFileReadFile(hf, head, sizeof(head), &got);
    SFileCloseFile(hf);
    return got == sizeof(head) ? LoadLE64(head + 12) : 0;
}

bool FolderIsEmpty(const std::string& folder) {
    std::error_code ec;
    return std::filesystem::is_empty(folder, ec) && !ec;
}

// Every file merged (every file entry of the diff package named as a diff entry) reads back whole
// from the output, with its entry's size and MD5.
void CheckOutput(const std::string& output, TNZPKArchive* diff, const std::vector<Entry>& entries) {
    const uint64_t declared_size = DeclaredImageSize(diff);
    struct stat st {};
    ZPK_FUZZ_CHECK(stat(output.c_str(), &st) == 0);
    ZPK_FUZZ_CHECK(static_cast<uint64_t>(st.st_size) <= declared_size);
    TNZPKArchive* ha = nullptr;
    ZPK_FUZZ_CHECK(SFileOpenArchive(output.c_str(), NZPK_OPEN_READ_ONLY, &ha, 0));
    ZPKArchiveInterface* package = GetPackageInterface(ha);
    std::vector<uint8_t> bytes;
    ZPKArchiveInterface* diff_package = GetPackageInterface(diff);
    for (const Entry& e : entries) {
        // Only entries the writer took are in the diff package, and only its files are merged.
        ZPKFileEntryInterface* diff_row = diff_package->FindFileEntry(e.name.c_str());
        if (diff_row == nullptr || diff_row->IsDirectory() != 0) continue;
        std::string type, name;
        if (!zpk::services::ParseDiffEntryName(e.name, &type, &name)) continue;
        ZPKFileEntryInterface* row = package->FindFileEntry(name.c_str());
        ZPK_FUZZ_CHECK(row != nullptr);
        TNZPKFile* hf = nullptr;
        ZPK_FUZZ_CHECK(NZPKOpenFileEx(ha, name.c_str(), ZPK_OPEN_SCOPE_PACKAGE, &hf));
        const uint32_t size = row->GetFileSize();
        bytes.assign(static_cast<size_t>(size) + 1, 0);
        uint32_t got = 0;
        SFileReadFile(hf, bytes.data(), size + 1, &got);
        SFileCloseFile(hf);
        ZPK_FUZZ_CHECK(got == size);
        uint8_t md5[16];
        CalculateMD5(bytes.data(), size, md5);
        ZPK_FUZZ_CHECK(std::memcmp(md5, row->GetMD5(), 16) == 0);
    }
    SFileCloseArchive(ha, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool prepared = [] {
        zpkfuzz::SilenceStdout();
        // The actions' work files go into the fuzzer's private folder.
        setenv("TMPDIR", zpkfuzz::WorkDir().c_str(), 1);
        for (int i = 0; i < zpkfuzz::kDiffBaseCount; ++i) BasePath(i);
        return true;
    }();
    (void)prepared;
    if (size < 1 || size > (1u << 20)) return 0;
    zpkfuzz::InputCursor in(data, size);
    const uint8_t mode = in.U8();
    const std::vector<Entry> entries = ReadEntries(in, (mode & 2) != 0);

    const std::string diff_path = zpkfuzz::WorkDir() + "/diff.zpk";
    zpkfuzz::RemoveWorkEntry("diff.zpk");
    std::vector<zpkfuzz::PackageFile> files;
    for (const Entry& e : entries) {
        files.push_back({e.name, e.data, e.flags,
                         (e.flags & NZPK_FILE_COMPRESS) != 0 ? ZPK_COMPRESSION_ZLIB : 0u});
    }
    zpkfuzz::WritePackage(diff_path, 4096, files);  // entries the writer refuses are left out

    const std::string out_dir = zpkfuzz::WorkDir() + "/out";
    zpkfuzz::RemoveWorkEntry("out");
    ::mkdir(out_dir.c_str(), 0700);
    const std::string output = out_dir + "/new.zpk";

    TNZPKArchive* diff = nullptr;
    TNZPKArchive* base = nullptr;
    if (SFileOpenArchive(diff_path.c_str(), NZPK_OPEN_READ_ONLY, &diff, 0) &&
        SFileOpenArchive(BasePath(mode & 1).c_str(), NZPK_OPEN_READ_ONLY, &base, 0)) {
        LinkedPluginConfig config;
        zpk::services::DiffActionContext context;
        const bool applied = zpk::services::ApplyDiffPackage(&config, diff, &context, output, base);
        static const bool verbose = std::getenv("ZPK_FUZZ_VERBOSE") != nullptr;
        if (verbose) {
            std::fprintf(stderr, "diff_apply: %s\n%s", applied ? "applied" : "refused",
                         context.error_text.str().c_str());
        }
        if (applied) {
            ZPK_FUZZ_CHECK(context.failed_names.empty());
            CheckOutput(output, diff, entries);
        } else {
            ZPK_FUZZ_CHECK(!context.failed_names.empty());
            ZPK_FUZZ_CHECK(FolderIsEmpty(out_dir));
        }
    }
    SFileCloseArchive(base, false);
    SFileCloseArchive(diff, false);
    return 0;
}
