#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/stored_file_fixture.h"
#include "zpk/archive_interface.h"
#include "zpk/packager_edition.h"

using stored_fixture::CompressibleBytes;
using stored_fixture::RandomBytes;
using namespace stored_fixture::flags;

namespace {

class RewriteFileTest : public stored_fixture::StoredFileTest {
  protected:
    // Rewrites `name` with `content`, `mask` for compressed sectors, in steps as callers write.
    static bool Rewrite(TNZPKArchive* ha, const std::string& name, const std::string& content,
                        uint32_t mask) {
        TNZPKFile* hf = nullptr;
        bool ok = SFileRewriteFile(ha, name.c_str(), &hf);
        for (size_t done = 0; ok && done < content.size();) {
            const size_t n = std::min<size_t>(5000, content.size() - done);
            ok = SFileWriteFile(hf, content.data() + done, uint32_t(n), mask);
            done += n;
        }
        const uint32_t error = zpk::GetLastError();
        if (hf != nullptr && !SFileFinishFile(hf)) return false;
        zpk::SetLastError(error);
        return ok;
    }

    std::string Contents(TNZPKArchive* ha, const std::string& name) {
        TNZPKFile* hf = nullptr;
        std::string out;
        EXPECT_TRUE(NZPKOpenFileEx(ha, name.c_str(), 0, &hf)) << name;
        if (hf != nullptr) {
            EXPECT_TRUE(ReadAll(hf, &out)) << name;
            SFileCloseFile(hf);
        }
        return out;
    }

    const std::vector<stored_fixture::FileSpec> files_ = {
        {"a\\text.txt", CompressibleBytes(30000, 1), E | C | CRC, ZPK_COMPRESSION_ZLIB},
        {"a\\secret.bin", CompressibleBytes(20000, 2), E | C | ENC, ZPK_COMPRESSION_LZMA},
        {"b\\fixed.bin", CompressibleBytes(9000, 3), E | C | ENC | FIX, ZPK_COMPRESSION_BZIP2},
        {"b\\plain.bin", RandomBytes(7000, 4), E, 0},
        {"c\\tail.txt", CompressibleBytes(12000, 5), E | C, ZPK_COMPRESSION_ZLIB},
    };
};

// The same contents with the methods the reads saw give back the very bytes the writer wrote:
// the file a diff merge rebuilds is the newer package's, byte for byte.
TEST_F(RewriteFileTest, TheSameContentsGiveTheSameBytes) {
    Build("p.zpk", files_);
    const std::string before = stored_fixture::ReadFileText(Path("p.zpk"));
    // Opened apart from the fixture: it is closed with saving below.
    TNZPKArchive* ha = nullptr;
    ASSERT_TRUE(SFileOpenArchive(Path("p.zpk").c_str(), 0, &ha, 0));
    for (const auto& f : files_) {
        SCOPED_TRACE(f.name);
        TNZPKFile* hf = nullptr;
        ASSERT_TRUE(NZPKOpenFileEx(ha, f.name.c_str(), 0, &hf));
        std::string content;
        ASSERT_TRUE(ReadAll(hf, &content));
        uint32_t methods = 0;
        ASSERT_TRUE(GetFileMethodsSeen(hf, &methods));
        SFileCloseFile(hf);
        EXPECT_EQ(content, f.content);
        if (f.flags & C) EXPECT_EQ(methods & ~f.compression, 0u) << methods;
        ASSERT_TRUE(Rewrite(ha, f.name, content, methods)) << zpk::GetLastError();
    }
    ASSERT_TRUE(SFileCloseArchive(ha, true)) << zpk::GetLastError();
    EXPECT_TRUE(stored_fixture::ReadFileText(Path("p.zpk")) == before);
    uint32_t methods = 0;
    EXPECT_FALSE(GetFileMethodsSeen(nullptr, &methods));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_HANDLE);
}

// Contents whose stored form would grow past the entry's extent fail with 112 and leave the
// next entry's bytes alone; the row keeps its old stored size.
TEST_F(RewriteFileTest, AStoredFormThatWouldGrowFailsAndLeavesTheNeighbourAlone) {
    Build("p.zpk", files_);
    TNZPKArchive* ha = Open("p.zpk");
    ASSERT_NE(ha, nullptr);
    const std::string neighbour = Contents(ha, "a\\secret.bin");
    const std::string size_text = std::to_string(files_[0].content.size());
    // Random bytes do not compress: the stored form is far larger than the text's.
    EXPECT_FALSE(Rewrite(ha, "a\\text.txt", RandomBytes(30000, 9), ZPK_COMPRESSION_ZLIB));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_DISK_FULL);
    EXPECT_EQ(Contents(ha, "a\\secret.bin"), neighbour);
    EXPECT_EQ(Contents(ha, "b\\plain.bin"), files_[3].content);
    // The fence is gone with the handle: an ordinary add works again.
    TNZPKFile* hf = nullptr;
    ASSERT_TRUE(SFileCreateFile(ha, "d\\new.txt", 0, 5, E, &hf));
    ASSERT_TRUE(SFileWriteFile(hf, "12345", 5, 0));
    ASSERT_TRUE(SFileFinishFile(hf));
}

TEST_F(RewriteFileTest, RefusesWhatIsNoFileOfThisPackage) {
    Build("p.zpk", files_);
    TNZPKArchive* ha = Open("p.zpk");
    ASSERT_NE(ha, nullptr);
    const struct {
        const char* name;
        uint32_t code;
    } cases[] = {{"missing.txt", zpk::ERROR_FILE_NOT_FOUND},
                 {"a", zpk::ERROR_INVALID_PARAMETER},
                 {"", zpk::ERROR_INVALID_PARAMETER}};
    for (const auto& c : cases) {
        TNZPKFile* hf = nullptr;
        EXPECT_FALSE(SFileRewriteFile(ha, c.name, &hf)) << c.name;
        EXPECT_EQ(zpk::GetLastError(), c.code) << c.name;
        EXPECT_EQ(hf, nullptr);
    }
    // Another file being written: 32, and the handle given back must be finished.
    TNZPKFile* writing = nullptr;
    ASSERT_TRUE(SFileCreateFile(ha, "d\\new.txt", 0, 5, E, &writing));
    TNZPKFile* hf = nullptr;
    EXPECT_FALSE(SFileRewriteFile(ha, "b\\plain.bin", &hf));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_SHARING_VIOLATION);
    ASSERT_NE(hf, nullptr);
    SFileFinishFile(hf);
    ASSERT_TRUE(SFileWriteFile(writing, "12345", 5, 0));
    ASSERT_TRUE(SFileFinishFile(writing));
    Close(ha);

    TNZPKArchive* ro = Open("p.zpk", NZPK_OPEN_READ_ONLY);
    ASSERT_NE(ro, nullptr);
    hf = nullptr;
    EXPECT_FALSE(SFileRewriteFile(ro, "b\\plain.bin", &hf));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_ACCESS_DENIED);
}

}  // namespace
