// The library facade and the plain functions that make it.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/last_error.h"
#include "support/facade_fixture.h"
#include "zpk/primitives.h"
#include "zpk/zpk_lib.h"

namespace {

// The destructor releases the facade, so a failed ASSERT, which returns from the test at once,
// still gives it back. Keep a holder uncopied: two holders of one pointer would each release it.
struct LibHolder {
    ZPKLibInterface* lib = ZPKDllCreateInterface(0);
    ~LibHolder() { ZPKDllReleaseInterface(lib); }
};

TEST(Facade, VersionCheckAcceptsOnlyItsOwnVersion) {
    // 0 and 2 sit on either side of the accepted 1 and both fail, so the check is an exact match
    // and not a lower or upper bound.
    EXPECT_TRUE(ZPKDllVerifyApiCompatable(ZPK_API_VERSION));
    EXPECT_TRUE(ZPKDllVerifyApiCompatable(1));
    EXPECT_FALSE(ZPKDllVerifyApiCompatable(2));
    EXPECT_FALSE(ZPKDllVerifyApiCompatable(0));
}

TEST(Facade, ReleaseDeletesAndClearsThePointer) {
    ZPKLibInterface* lib = ZPKDllCreateInterface(7);
    ASSERT_NE(lib, nullptr);
    // Release sets the caller's own variable to null, which is why the second call below gets a
    // null pointer and not a stale one.
    ZPKDllReleaseInterface(lib);
    EXPECT_EQ(lib, nullptr);
    ZPKDllReleaseInterface(lib);  // a cleared pointer is fine
    EXPECT_EQ(lib, nullptr);
    EXPECT_EQ(ZPKDllEntry(nullptr, 1, nullptr), 1);
}

TEST(Facade, NormalizePathTurnsSlashesAndTrimsSeparators) {
    // Separators of either kind are cut from both ends, and slashes left inside become backslashes
    // one for one. A string of five separators and nothing else gives an empty result, not a
    // failure.
    struct Case {
        const char* in;
        const char* out;
    } const cases[] = {
        {"/a/b/", "a\\b"}, {"a//b", "a\\\\b"},  // runs are kept here
        {"///\\\\", ""},   {"", ""},           {"\\x\\y.txt", "x\\y.txt"}, {"a\\b\\\\", "a\\b"},
    };
    LibHolder h;
    for (const Case& c : cases) {
        char buf[32];
        ASSERT_EQ(h.lib->NormalizePath(c.in, buf, sizeof(buf)), buf) << c.in;
        EXPECT_STREQ(buf, c.out) << c.in;
    }
}

TEST(Facade, NormalizePathHonoursTheBufferSize) {
    LibHolder h;
    // The size test applies to the trimmed result: "/a/b/" has five characters, but what is left
    // needs three plus the terminator, exactly 4. "abcd" needs 5 and is refused below.
    char exact[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(h.lib->NormalizePath("/a/b/", exact, 4), exact);
    EXPECT_STREQ(exact, "a\\b");
    char small[4] = {'x', 'x', 'x', 'x'};
    zpk::SetLastError(0);
    EXPECT_EQ(h.lib->NormalizePath("abcd", small, 4), nullptr);
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::memcmp(small, "xxxx", 4), 0) << "nothing written on refusal";
    EXPECT_FALSE(ZPKNormalizePath(nullptr, 4, "a"));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
}

TEST(Facade, SmallOperations) {
    LibHolder h;
    EXPECT_TRUE(h.lib->CloseArchive(nullptr, true));
    EXPECT_TRUE(h.lib->CloseArchive(nullptr, false));
    ASSERT_NE(h.lib->GetVersion(), nullptr);
    EXPECT_STREQ(h.lib->GetVersion(), "");
    // The code is set through the library's internal function and read through the facade, so both
    // must use the same stored value.
    zpk::SetLastError(1392);
    EXPECT_EQ(h.lib->GetLastError(), 1392u);
    // Releasing null service objects is ignored.
    h.lib->DestroyHeaderHandler(nullptr);
    h.lib->DestroyCompressor(nullptr);
    h.lib->DestroyArchiveManager(nullptr);
    h.lib->DestroyMergeFile(nullptr);
}

TEST(Facade, OptionFiveRaisesTheGlobalFlag) {
    LibHolder h;
    // The flag is reached through free functions and does not belong to the holder, so it is put
    // to 0 before and after. A leftover 1 would fail the first pass of the loop.
    ZPKDllSetGlobalFlag(0);
    for (uint32_t option : {0u, 1u, 2u, 3u, 4u, 6u, 100u}) {
        h.lib->SetOption(option);
        EXPECT_EQ(ZPKDllGetGlobalFlag(), 0) << option;
    }
    h.lib->SetOption(5);
    EXPECT_EQ(ZPKDllGetGlobalFlag(), 1);
    ZPKDllSetGlobalFlag(0);
}

TEST(Facade, MaxMemoryUsedIsTheTrackersPeak) {
    LibHolder h;
    void* p = TrackedAlloc(4096);
    ASSERT_NE(p, nullptr);
    // Only a lower bound can be checked here, as earlier allocations may already have pushed the
    // peak above 4096.
    const uint64_t peak = h.lib->GetMaxMemoryUsed();
    EXPECT_GE(peak, 4096u);
    TrackedFree(p);
    EXPECT_EQ(h.lib->GetMaxMemoryUsed(), peak) << "a peak never goes down";
}

}  // namespace

namespace {

using facade_fixture::PackageTest;

TEST_F(PackageTest, FacadeOpensCreatesAndClosesPackages) {
    const std::string path = Path("f.zpk");
    EXPECT_EQ(lib_->OpenArchive(path.c_str(), 0, false), nullptr);
    EXPECT_EQ(lib_->GetLastError(), zpk::ERROR_FILE_NOT_FOUND);
    ZPKArchiveInterface* pkg = lib_->CreateArchive(path.c_str(), 8, 16384);
    ASSERT_NE(pkg, nullptr);
    // Two packages made for one target at once: the first to be saved wins, the other's
    // close fails and nothing is replaced.
    ZPKArchiveInterface* rival = lib_->CreateArchive(path.c_str(), 8, 16384);
    ASSERT_NE(rival, nullptr);
    EXPECT_TRUE(lib_->CloseArchive(pkg, true));
    EXPECT_FALSE(lib_->CloseArchive(rival, true)) << "never over a file";
    EXPECT_EQ(lib_->GetLastError(), zpk::ERROR_ALREADY_EXISTS);
    // The saved file now blocks creation at once. The rival got further only because no file
    // existed yet when it was made, so its conflict showed up at close.
    EXPECT_EQ(lib_->CreateArchive(path.c_str(), 8, 16384), nullptr);
    EXPECT_EQ(lib_->GetLastError(), zpk::ERROR_ALREADY_EXISTS);
    pkg = lib_->OpenArchive(path.c_str(), 42, true);
    ASSERT_NE(pkg, nullptr);
    EXPECT_EQ(pkg->GetUserData(), 42u);
    uint32_t max_count = 0;
    ASSERT_TRUE(pkg->GetArchiveTableSize(&max_count, 1));
    // The table has two rows more than the count asked for at creation: 8 + 2 = 10.
    EXPECT_EQ(max_count, 10u);
    EXPECT_TRUE(lib_->CloseArchive(pkg, false));
    const std::string junk = WriteLocal("junk.zpk", std::string(3000, 'j'));
    EXPECT_EQ(lib_->OpenArchive(junk.c_str(), 0, true), nullptr);
    EXPECT_EQ(lib_->GetLastError(), zpk::ERROR_BAD_FORMAT);
}

TEST_F(PackageTest, FacadeHandsOutAndTakesBackServiceObjects) {
    zpk_header_handler_interface* h = lib_->CreateHeaderHandler();
    ASSERT_NE(h, nullptr);
    lib_->DestroyHeaderHandler(h);
    ZPKCompressedFile* c = lib_->CreateCompressor();
    ASSERT_NE(c, nullptr);
    lib_->DestroyCompressor(c);
    ZPKArchieveManagerInterFace* m = lib_->CreateArchiveManager();
    ASSERT_NE(m, nullptr);
    lib_->DestroyArchiveManager(m);
    ZPKMergeFile* merge = lib_->CreateMergeFile();
    ASSERT_NE(merge, nullptr);
    lib_->DestroyMergeFile(merge);
}

}  // namespace
