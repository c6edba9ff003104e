// Damaged packages: a fixed-seed run of byte flips and truncations over a small package, each
// opened and read through every path (reads, verification, pieces, raw chunks). Nothing may
// crash, hang or trip the sanitizers; failures are expected and only their absence of harm is
// checked.
#include <gtest/gtest.h>

#include <random>

#include "clear_data.h"
#include "file_ops.h"
#include "file_verify.h"
#include "support/writer_test_util.h"

using namespace writer_test;
using namespace writer_test::flags;

namespace {

class MutationTest : public ScratchDir {
  protected:
    void BuildPackage(const std::string& name, const std::string& options) {
        TNZPKArchive* ha = Create(name + options, 16, 4096);
        ASSERT_NE(ha, nullptr);
        ASSERT_TRUE(AddFromMemory(ha, "p\\plain.bin", RandomBytes(9000, 1), 0, 0));
        ASSERT_TRUE(AddFromMemory(ha, "p\\zlib.txt", TextBytes(12000, 2), kCmp, 0x02));
        ASSERT_TRUE(AddFromMemory(ha, "q\\enc.txt", TextBytes(9000, 3),
                                  kCmp | kEnc | NZPK_FILE_SECTOR_CRC, 0x12));
        ASSERT_TRUE(AddFromMemory(ha, "q\\lzma.txt", TextBytes(7000, 4), kCmp, 0x20));
        ASSERT_TRUE(AddFromMemory(ha, "single.txt", TextBytes(5000, 5),
                                  kCmp | kEnc | NZPK_FILE_SINGLE_UNIT | NZPK_FILE_FIX_KEY, 0x02));
        ASSERT_TRUE(AddFromMemory(ha, "tiny", "ab", 0, 0));
        ASSERT_TRUE(Close(ha));
    }

    // Opens the damaged copy and exercises every read path; the package is never flushed.
    void Exercise(const std::string& path, uint32_t open_flags, bool write_paths) {
        TNZPKArchive* ha = nullptr;
        if (!SFileOpenArchive(path.c_str(), open_flags, &ha, 0)) {
            ExpectReasonIfCorrupt("open");
            return;
        }
        ++opened_;
        std::vector<uint8_t> buf(4096);
        for (uint32_t i = 0; i < ha->dwFileTableSize && i < ha->dwMaxFileCount; ++i) {
            TFileEntry* row = &ha->Rows()[i];
            if (!row->IsInUse()) continue;
            const char* name = row->GetFileName();
            if (name == nullptr) continue;
            const std::string copy(name);
            TNZPKFile* hf = nullptr;
            if (NZPKOpenFileEx(ha, copy.c_str(), ZPK_OPEN_SCOPE_CHAIN, &hf)) {
                for (int step = 0; step < 64; ++step) {
                    uint32_t got = 0;
                    const bool ok = SFileReadFile(hf, buf.data(), uint32_t(buf.size()), &got,
                                                  nullptr, step % 2 == 0);
                    if (!ok) ExpectReasonIfCorrupt("read");
                    if (!ok || got == 0) break;
                }
                SFileCloseFile(hf);
            }
            VerifyFile(ha, copy.c_str(), 0, nullptr, ZPK_VERIFY_OPTION_MD5);
            SFileVerifyFilePieceMD5(ha, copy.c_str(), nullptr);
            VerifyRawData(ha, row->ByteOffset, row->dwCmpSize);
        }
        SFileVerifyAll(ha, nullptr);
        SFileVerifyAllRawData(ha);
        uint32_t size = 0;
        SFileGetBitmap(ha, &size);
        if (write_paths) ExerciseWrites(ha);
        // Some of the changed copies are flushed too, and must open again or fail cleanly.
        const bool flushed = write_paths && (opened_ % 2 == 0) && SFileCloseArchive(ha, true);
        if (!write_paths || opened_ % 2 != 0) SFileCloseArchive(ha, false);
        if (flushed) {
            TNZPKArchive* again = nullptr;
            if (SFileOpenArchive(path.c_str(), open_flags, &again, 0)) {
                ++reopened_;
                SFileVerifyAll(again, nullptr);
                SFileCloseArchive(again, false);
            }
        }
    }

    // The write paths on a damaged package: they may fail, never harm.
    void ExerciseWrites(TNZPKArchive* ha) {
        SFileChangeFileName(ha, "q\\enc.txt", "r\\renamed.txt");
        SFileChangeFileName(ha, "single.txt", "s\\single.txt");
        SFileDeleteFile(ha, "p\\plain.bin");
        AddFromMemory(ha, "new\\file.txt", TextBytes(6000, 9), kCmp | kEnc, 0x02);
        SFileClearFileData(ha, "p");
        SFileClearFileData(ha, "q\\lzma.txt");
        ClearPackageData(ha, false);
    }

    // A refusal as corrupt data or as no package says which check failed.
    void ExpectReasonIfCorrupt(const char* step) {
        const uint32_t e = zpk::GetLastError();
        if (e != zpk::ERROR_FILE_CORRUPT && e != zpk::ERROR_BAD_FORMAT) return;
        ++refused_corrupt_;
        EXPECT_STRNE(zpk::GetLastErrorReason(), "") << step << " refused with " << e;
    }

    int opened_ = 0;
    int reopened_ = 0;
    int refused_corrupt_ = 0;
};

TEST_F(MutationTest, FlippedAndTruncatedPackagesNeverHarm) {
    for (const char* options : {"", "?password=mutate"}) {
        const std::string name = std::string("m") + (options[0] ? "p" : "") + ".zpk";
        BuildPackage(name, options);
        const std::string original = ReadFileText(Path(name));
        ASSERT_FALSE(original.empty());
        // The tables and the tail after the data are where most damage matters.
        TNZPKArchive* probe = Open(name + options);
        ASSERT_NE(probe, nullptr);
        const uint64_t tables = probe->Header.HetTablePos64;
        Close(probe, false);

        std::mt19937 rng(20261217u);
        const std::string damaged = Path("damaged.zpk") + options;
        const int kRounds = 1500;
        opened_ = 0;
        reopened_ = 0;
        refused_corrupt_ = 0;
        for (int round = 0; round < kRounds; ++round) {
            std::string bytes = original;
            const uint32_t kind = rng() % 8;
            if (kind == 0) {
                bytes.resize(rng() % bytes.size());
            } else {
                const int flips = 1 + int(rng() % 4);
                for (int f = 0; f < flips; ++f) {
                    uint64_t at = 0;
                    switch (rng() % 3) {
                        case 0:
                            at = rng() % 172;
                            break;
                        case 1:
                            at = tables + rng() % (bytes.size() - tables);
                            break;
                        default:
                            at = rng() % bytes.size();
                            break;
                    }
                    bytes[at] = static_cast<char>(bytes[at] ^ (1u << (rng() % 8)));
                }
            }
            WriteFileText(Path("damaged.zpk"), bytes);
            Exercise(damaged, round % 3 == 0 ? NZPK_OPEN_CHECK_SECTOR_CRC : 0, round % 4 == 1);
        }
        // Many damaged copies still open (damage in file data is found later, by reads).
        EXPECT_GT(opened_, 0) << options;
        EXPECT_GT(reopened_, 0) << options;
        EXPECT_GT(refused_corrupt_, 0) << options;
    }
}

}  // namespace
