// Reading back what was written in this session: the piece digests are made by the flush, so a
// checked read of a piece written since then cannot hold it against its old digest; pieces
// nobody wrote are still checked.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/last_error.h"
#include "support/writer_test_util.h"
#include "zpk/package_api.h"

namespace {

using writer_test::AddFromMemory;
using writer_test::RandomBytes;

class ReadUnflushed : public writer_test::ScratchDir {
  protected:
    // Reads `name` whole with the piece checks on.
    static bool ReadChecked(TNZPKArchive* ha, const std::string& name, std::string* out) {
        TNZPKFile* hf = nullptr;
        if (!NZPKOpenFileEx(ha, name.c_str(), ZPK_OPEN_SCOPE_PACKAGE, &hf)) return false;
        out->assign(SFileGetFileSize(hf), '\0');
        uint32_t got = 0;
        const bool ok = SFileReadFile(hf, out->data(), uint32_t(out->size()), &got, nullptr, true);
        SFileCloseFile(hf);
        return ok && got == out->size();
    }
};

TEST_F(ReadUnflushed, FilesAddedSinceTheFlushReadBackChecked) {
    const std::string first = RandomBytes(50000, 1), second = RandomBytes(70000, 2);
    TNZPKArchive* ha = Create("p.zpk");
    ASSERT_NE(ha, nullptr);
    ASSERT_TRUE(AddFromMemory(ha, "first.bin", first, 0, 0));  // stored as it is
    ASSERT_TRUE(Close(ha));

    ha = Open("p.zpk");
    ASSERT_NE(ha, nullptr);
    ASSERT_TRUE(AddFromMemory(ha, "second.bin", second, 0, 0));
    std::string got;
    ASSERT_TRUE(ReadChecked(ha, "second.bin", &got))
        << zpk::GetLastError() << zpk::GetLastErrorReason();
    EXPECT_EQ(got, second);
    ASSERT_TRUE(ReadChecked(ha, "first.bin", &got)) << zpk::GetLastError();
    EXPECT_EQ(got, first);
    ASSERT_TRUE(Close(ha));

    // After the flush every piece has its digest again: both read checked, and a byte changed
    // on disk in a piece nobody rewrote is still caught.
    ha = Open("p.zpk", NZPK_OPEN_READ_ONLY);
    ASSERT_NE(ha, nullptr);
    ASSERT_TRUE(ReadChecked(ha, "second.bin", &got));
    EXPECT_EQ(got, second);
    ASSERT_TRUE(Close(ha, false));
    {
        std::fstream file(Path("p.zpk"), std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(0, std::ios::end);
        const std::streamoff size = file.tellg();
        std::string bytes(size, '\0');
        file.seekg(0);
        file.read(bytes.data(), size);
        const size_t at = bytes.find(first.substr(20000, 64));
        ASSERT_NE(at, std::string::npos);
        file.seekp(static_cast<std::streamoff>(at));
        file.put(static_cast<char>(bytes[at] ^ 0x5A));
    }
    ha = Open("p.zpk");
    ASSERT_NE(ha, nullptr);
    ASSERT_TRUE(AddFromMemory(ha, "third.bin", RandomBytes(1000, 3), 0, 0));
    EXPECT_FALSE(ReadChecked(ha, "first.bin", &got));
    EXPECT_EQ(zpk::GetLastError(), 1392u);
}

TEST_F(ReadUnflushed, ClearedDataIsNotTakenForDataBeforeTheFlush) {
    TNZPKArchive* ha = Create("p.zpk");
    ASSERT_NE(ha, nullptr);
    ASSERT_TRUE(AddFromMemory(ha, "kept.bin", RandomBytes(50000, 4), 0, 0));
    ASSERT_TRUE(Close(ha));
    // The clear writes zeros through the package and marks the pieces missing: its zeros are
    // written since the flush, yet a checked read must not hand them out as the file.
    ha = Open("p.zpk");
    ASSERT_NE(ha, nullptr);
    ASSERT_TRUE(SFileClearFileData(ha, "kept.bin")) << zpk::GetLastError();
    std::string got;
    EXPECT_FALSE(ReadChecked(ha, "kept.bin", &got));
    ASSERT_TRUE(Close(ha));
}

}  // namespace
