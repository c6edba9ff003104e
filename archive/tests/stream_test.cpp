/*
 * Tests of the path parser, the local file stream and the factory that picks a stream by the kind
 * of path it is given. The path text is first split into kind, names and password digest; the
 * factory then opens a local file itself or hands the split path to the opener registered for that
 * kind. Openers live in a table shared by the whole process, so a test that changes them puts the
 * real ones back. Failure is reported through the last error, so a test clears or marks it where a
 * stale value could pass for a fresh one. New files follow a fixed order: create, write, publish,
 * destroy.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "file_stream.h"
#include "local_stream.h"
#include "platform/last_error.h"
#include "stream_kinds.h"
#include "stream_open.h"
#include "stream_path.h"
#include "support/test_files.h"
#include "zpk/zpk_errors.h"

namespace {

// A scratch folder whose File() also writes the file.
struct StreamTempDir : test_support::TempDir {
    std::string File(const std::string& name, const std::string& content) const {
        std::string p = TempDir::File(name);
        test_support::WriteFileText(p, content);
        return p;
    }
};

// The parser stores the digest as 32 lower-case hex characters, so it is compared as text, not as
// 16 raw bytes.
constexpr const char* kAbcDigest = "900150983cd24fb0d6963f7d28e17f72";    // MD5("abc")
constexpr const char* kEmptyDigest = "d41d8cd98f00b204e9800998ecf8427e";  // MD5("")

TEST(StreamPath, ParseTable) {
    struct Case {
        const char* text;
        bool ok;
        int kind;
        const char* local;
        const char* container;
        const char* option;
        const char* digest;  // null: no password
    } cases[] = {
        {"/data/a.zpk", true, STREAM_KIND_LOCAL_FILE, "/data/a.zpk", "", "", nullptr},
        {"res://x?y", true, STREAM_KIND_BACKUP_CONTAINER, "", "x", "y", nullptr},
        {"res://x", true, STREAM_KIND_BACKUP_CONTAINER, "", "x", "", nullptr},
        {"cus://c.res?o1&o2", true, STREAM_KIND_CUSTOM_RESOURCE, "", "c.res", "o1", nullptr},
        {"apk://z.zip?m.zpk", true, STREAM_KIND_ZIP_MEMBER, "", "z.zip", "m.zpk", nullptr},
        {"apk://file.zip?assets/a.zpk", true, STREAM_KIND_ZIP_MEMBER, "", "file.zip",
         "assets/a.zpk", nullptr},
        {"apk://z.zip", false, STREAM_KIND_NONE, "", "", "", nullptr},
        {"apk://", false, STREAM_KIND_NONE, "", "", "", nullptr},
        {"a.zpk?password=abc", true, STREAM_KIND_LOCAL_FILE, "a.zpk", "", "", kAbcDigest},
        {"a.zpk?password=", true, STREAM_KIND_LOCAL_FILE, "a.zpk", "", "", kEmptyDigest},
        {"a.zpk?x=1&password=abc&y", true, STREAM_KIND_LOCAL_FILE, "a.zpk", "", "", kAbcDigest},
        {"/data/password=1/a.zpk", true, STREAM_KIND_LOCAL_FILE, "/data/password=1/a.zpk", "", "",
         nullptr},
        {"/data/password=1/a.zpk?mypassword=2", true, STREAM_KIND_LOCAL_FILE,
         "/data/password=1/a.zpk", "", "", nullptr},
        // The password pair ends at the next "&"; it never becomes the option text.
        {"res://b.res?password=abc&other", true, STREAM_KIND_BACKUP_CONTAINER, "", "b.res", "",
         kAbcDigest},
        {"apk://z.zip?m.zpk&password=abc", true, STREAM_KIND_ZIP_MEMBER, "", "z.zip", "m.zpk",
         kAbcDigest},
        {"RES://x?y", true, STREAM_KIND_LOCAL_FILE, "RES://x", "", "", nullptr},
        {"", true, STREAM_KIND_LOCAL_FILE, "", "", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A new object for each row keeps the values of an earlier row from leaking in. After a
        // failed parse the kind is none and the strings are empty.
        TStreamPath p;
        EXPECT_EQ(p.Parse(c.text), c.ok);
        EXPECT_EQ(p.kind, c.kind);
        EXPECT_EQ(p.local, c.local);
        EXPECT_EQ(p.container, c.container);
        EXPECT_EQ(p.option, c.option);
        EXPECT_EQ(p.has_password, c.digest != nullptr);
        // Presence is a separate flag because "password=" with nothing behind it still counts as a
        // password, with the digest of zero bytes. Without a password the digest text stays empty.
        EXPECT_EQ(p.password_digest, c.digest ? c.digest : "");
        // The clear password never sits in any member.
        for (const std::string* s : {&p.local, &p.container, &p.option})
            EXPECT_EQ(s->find("password="), c.digest ? std::string::npos : s->find("password="));
    }
}

// The key must be a whole pair name behind the "?". "xpassword" merely ends in the key, and
// "password=abc" without a "?" is an ordinary file name.
TEST(StreamPath, PasswordDigestHelper) {
    std::string d;
    EXPECT_TRUE(FindPasswordDigest("p.zpk?password=abc", &d));
    EXPECT_EQ(d, kAbcDigest);
    EXPECT_FALSE(FindPasswordDigest("p.zpk?xpassword=abc", &d));
    EXPECT_FALSE(FindPasswordDigest("password=abc", &d));
}

// A read that starts inside the file but runs over its end fails and still delivers what there
// was: 10 bytes asked at 6 of 10 give 4 bytes, an end-of-file error and position 10. A read that
// starts at the end gets a different error, so callers can tell the two apart.
TEST(LocalStream, ReadPastEndAndAtEnd) {
    StreamTempDir dir;
    std::string path = dir.File("f.bin", "0123456789");
    TLocalFileStream s;
    ASSERT_TRUE(s.Open(path.c_str(), false));
    EXPECT_TRUE(s.IsReadOnly());
    char buf[16] = {};
    uint64_t pos = 6;  // size - 4
    zpk::SetLastError(0);
    EXPECT_FALSE(s.Read(&pos, buf, 10));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_HANDLE_EOF);
    EXPECT_EQ(std::string(buf, 4), "6789");
    EXPECT_EQ(s.CurrentPosition(), 10u);
    pos = 10;
    EXPECT_FALSE(s.Read(&pos, buf, 1));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
    // Current-position reads continue where the last one ended.
    pos = 2;
    ASSERT_TRUE(s.Read(&pos, buf, 3));
    // A null position means the current one. The read of 3 bytes at 2 ended at 5, so these two
    // bytes are "56".
    ASSERT_TRUE(s.Read(nullptr, buf, 2));
    EXPECT_EQ(std::string(buf, 2), "56");
    // A stream opened without write access refuses writes.
    EXPECT_FALSE(s.Write(&pos, "x", 1));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_ACCESS_DENIED);
}

// Writes move the position and resizing does not: 8 bytes at 0 and 2 more at the current position
// leave it at 10, where it stays when the file is cut to 4.
TEST(LocalStream, WriteSetSizeKeepsPosition) {
    StreamTempDir dir;
    std::string path = dir.File("f.bin", "");
    TLocalFileStream s;
    ASSERT_TRUE(s.Open(path.c_str(), true));
    EXPECT_FALSE(s.IsReadOnly());
    uint64_t pos = 0;
    ASSERT_TRUE(s.Write(&pos, "abcdefgh", 8));
    EXPECT_EQ(s.CurrentPosition(), 8u);
    ASSERT_TRUE(s.Write(nullptr, "ij", 2));
    uint64_t size = 0;
    ASSERT_TRUE(s.GetSize(&size));
    EXPECT_EQ(size, 10u);
    ASSERT_TRUE(s.SetSize(4));
    EXPECT_EQ(s.CurrentPosition(), 10u);  // beyond the new end, unchanged
    ASSERT_TRUE(s.GetSize(&size));
    EXPECT_EQ(size, 4u);
    ASSERT_TRUE(s.SetSize(1 << 20));  // grows sparse
    ASSERT_TRUE(s.GetSize(&size));
    EXPECT_EQ(size, 1u << 20);
}

// The holes of a sparse local file are skipped by what the file system says of them, so a
// search through a file of any claimed size costs its data, not its holes.
TEST(LocalStream, NextDataOffsetSkipsTheHolesOfASparseFile) {
    // The file ends up with "abc" at 0, a hole, "xyz" at 512 MiB and another hole up to 1 GiB.
    StreamTempDir dir;
    const std::string path = dir.File("sparse.bin", "abc");
    constexpr uint64_t kData = uint64_t{512} << 20;
    constexpr uint64_t kSize = uint64_t{1} << 30;
    {
        // The writer lives in its own block so that it is gone before the file is probed and
        // opened for reading.
        TLocalFileStream w;
        ASSERT_TRUE(w.Open(path.c_str(), true));
        ASSERT_TRUE(w.SetSize(kSize));
        uint64_t at = kData;
        ASSERT_TRUE(w.Write(&at, "xyz", 3));
    }
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // 1 MiB lies in the first hole. A file system that doesn't track holes treats the entire file
    // as data and returns the offset it was asked about; the expectations below can't hold there,
    // so the test is skipped.
    const off_t probe = ::lseek(fd, 1 << 20, SEEK_DATA);
    ::close(fd);
    if (probe == (1 << 20)) GTEST_SKIP() << "the file system tells nothing of holes";
    TLocalFileStream s;
    ASSERT_TRUE(s.Open(path.c_str(), false));
    EXPECT_EQ(s.NextDataOffset(0), 0u);
    EXPECT_EQ(s.NextDataOffset(1), 1u);  // inside data: where it was asked
    EXPECT_EQ(s.NextDataOffset(1 << 20), kData);
    EXPECT_EQ(s.NextDataOffset(kData + 1), kData + 1);
    EXPECT_EQ(s.NextDataOffset(kData + (1 << 20)), kSize);  // nothing but a hole to the end
    // An offset beyond the end comes back unchanged instead of being pulled back to the size.
    EXPECT_EQ(s.NextDataOffset(kSize * 2), kSize * 2);
    // The library's stream over it answers the same.
    std::unique_ptr<TFileStream> stream(FileStream_OpenFile(path.c_str(), false));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->NextDataOffset(1 << 20), kData);
}

// A null path is a parameter error for opening and creating alike. A missing folder is reported as
// a missing file, with no separate error for the path.
TEST(LocalStream, NullPathAndMissingFile) {
    TLocalFileStream s;
    EXPECT_FALSE(s.Open(nullptr, false));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(s.Create(nullptr));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(s.Open("/nonexistent/zpk/x.zpk", false));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_NOT_FOUND);
}

TEST(FileStreamFactory, OpenLocalWithOptionsAndReadBack) {
    StreamTempDir dir;
    std::string path = dir.File("a.zpk", "hello world");
    std::unique_ptr<TFileStream> s(FileStream_OpenFile((path + "?password=abc").c_str(), false));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s->GetFileName()), path);  // options stripped
    EXPECT_EQ(s->GetSize(), 11u);
    EXPECT_TRUE(s->IsReadOnly());
    EXPECT_EQ(s->GetFileHandle(), nullptr);
    char buf[5];
    // The length is passed by pointer. 6 + 5 is exactly the size of 11, so this read succeeds in
    // full.
    uint32_t len = 5;
    ASSERT_TRUE(s->Read(6, buf, &len));
    EXPECT_EQ(len, 5u);
    EXPECT_EQ(std::string(buf, 5), "world");
    EXPECT_FALSE(s->Write(0, "x", 1));

    // Through the base interface, then closed: the object stays, operations fail cleanly.
    ZPKFileStreamInterface* base = s.get();
    EXPECT_EQ(base->GetSize(), 11u);
    // Closing does not free the object; the unique_ptr still owns it. Afterwards the call with a
    // status reports an invalid handle, while the plain GetSize can only answer 0.
    EXPECT_TRUE(s->StreamClose());
    uint64_t size = 0;
    EXPECT_FALSE(s->StreamGetSize(&size));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_HANDLE);
    EXPECT_EQ(s->GetSize(), 0u);
    EXPECT_TRUE(s->IsReadOnly());
}

// Writing "ab" at 2 turns "0000" into "00ab", and cutting to 3 bytes leaves "00a".
TEST(FileStreamFactory, WritableLocalStream) {
    StreamTempDir dir;
    std::string path = dir.File("w.zpk", "0000");
    std::unique_ptr<TFileStream> s(FileStream_OpenFile(path.c_str(), true));
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->IsReadOnly());
    uint64_t pos = 2;
    ASSERT_TRUE(s->StreamWrite(&pos, "ab", 2));
    ASSERT_TRUE(s->StreamSetSize(3));
    char buf[3];
    pos = 0;
    ASSERT_TRUE(s->StreamRead(&pos, buf, 3));
    EXPECT_EQ(std::string(buf, 3), "00a");
}

// The error tells which step refused: a zip path without a member, a missing local file, a null
// path, or write access asked of a zip member. The last has its own code, so it is not mistaken
// for a missing container.
TEST(FileStreamFactory, OpenFailures) {
    zpk::SetLastError(0);
    EXPECT_EQ(FileStream_OpenFile("apk://file.zip", false), nullptr);
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_OPEN_FAILED);
    EXPECT_EQ(FileStream_OpenFile("/nonexistent/dir/a.zpk", false), nullptr);
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(FileStream_OpenFile(nullptr, false), nullptr);
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(FileStream_OpenFile("apk://z.zip?m.zpk", true), nullptr);
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_APK_READ_ONLY);
}

TEST(FileStreamFactory, KindsWithoutOpenerFailWith50) {
    // Other tests in this process may have registered the real openers; take them away for
    // this case and put them back afterwards.
    for (int kind :
         {STREAM_KIND_BACKUP_CONTAINER, STREAM_KIND_CUSTOM_RESOURCE, STREAM_KIND_ZIP_MEMBER}) {
        // A null opener removes the entry for that kind.
        FileStream_SetKindOpener(kind, nullptr);
    }
    struct Restore {
        // Done in a destructor so that the real openers return however the test body is left.
        ~Restore() { RegisterArchiveStreamKinds(); }
    } restore;
    for (const char* path : {"res://b.res?password=secret", "cus://c.res", "apk://z.zip?m.zpk"}) {
        SCOPED_TRACE(path);
        // Only one capture of stderr can be active, so it is ended by GetCapturedStderr before the
        // next path starts its own.
        testing::internal::CaptureStderr();
        zpk::SetLastError(0);
        EXPECT_EQ(FileStream_OpenFile(path, false), nullptr);
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_NOT_SUPPORTED);
        std::string message = testing::internal::GetCapturedStderr();
        EXPECT_NE(message.find("not available"), std::string::npos);
        // The first path carries a password, and the message must not print it.
        EXPECT_EQ(message.find("secret"), std::string::npos);
    }
}

// Returns null and sets no error, which makes the factory supply its own code.
TFileStream* FakeCustomOpener(const TStreamPath&, bool) { return nullptr; }
// Builds the name from the parsed container alone, so the test can see what the opener was handed.
// The caller owns the result.
TFileStream* FakeBackupOpener(const TStreamPath& path, bool) {
    return new TFileStream_imp("res://" + path.container);
}

TEST(FileStreamFactory, RegisteredOpenersAreUsed) {
    // The local kind can't be replaced, and a number outside the known kinds is refused.
    ASSERT_FALSE(FileStream_SetKindOpener(STREAM_KIND_LOCAL_FILE, FakeBackupOpener));
    ASSERT_FALSE(FileStream_SetKindOpener(7, FakeBackupOpener));
    ASSERT_TRUE(FileStream_SetKindOpener(STREAM_KIND_BACKUP_CONTAINER, FakeBackupOpener));
    ASSERT_TRUE(FileStream_SetKindOpener(STREAM_KIND_CUSTOM_RESOURCE, FakeCustomOpener));
    std::unique_ptr<TFileStream> s(FileStream_OpenFile("res://b.res?password=abc", false));
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->GetFileName(), "res://b.res");
    // A custom-resource opener that fails without an error of its own gives 10003.
    EXPECT_EQ(FileStream_OpenFile("cus://c.res", true), nullptr);
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_RESERVED_NAME);
    RegisterArchiveStreamKinds();  // the real openers again, for the tests that follow
}

// The password option is cut off before the target is named, so the published file appears at the
// bare path. The stream is destroyed before the second attempt, which must then fail on the file
// itself.
TEST(FileStreamFactory, CreateIsExclusive) {
    StreamTempDir dir;
    std::string path = dir.Path() + "/new.zpk";
    std::unique_ptr<TFileStream> s(FileStream_CreateFile((path + "?password=abc").c_str()));
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->IsReadOnly());
    ASSERT_TRUE(s->Write(0, "nzpk", 4));
    // The new file is written beside its target and appears there only when published.
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_TRUE(s->Publish());
    s.reset();
    // An existing file is left alone: 183, contents kept.
    EXPECT_EQ(FileStream_CreateFile(path.c_str()), nullptr);
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_ALREADY_EXISTS);
    EXPECT_EQ(test_support::ReadFileText(path), "nzpk");
}

// Destroying an unpublished stream removes its temporary file. In the second half the target
// appears after creation, so the clash can only be noticed by Publish; the final count of one
// entry shows that the temporary file is gone there too.
TEST(FileStreamFactory, ANewFileNeverPublishedLeavesNothing) {
    StreamTempDir dir;
    const std::string path = dir.Path() + "/gone.zpk";
    std::unique_ptr<TFileStream> s(FileStream_CreateFile(path.c_str()));
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->Write(0, "half", 4));
    s.reset();
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
    // A file that appears at the target meanwhile is never replaced.
    s.reset(FileStream_CreateFile(path.c_str()));
    ASSERT_NE(s, nullptr);
    test_support::WriteFileText(path, "someone else's");
    EXPECT_FALSE(s->Publish());
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_ALREADY_EXISTS);
    s.reset();
    EXPECT_EQ(test_support::ReadFileText(path), "someone else's");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(FileStreamFactory, CreateOtherKindsAndBadPaths) {
    // A marker value rather than 0, so that an error left untouched can be told from one that was
    // cleared.
    zpk::SetLastError(12345);
    EXPECT_EQ(FileStream_CreateFile("res://b.res"), nullptr);
    EXPECT_EQ(zpk::GetLastError(), 12345u);  // left alone
    // Zeroed first so that the -1 checked below must come from this call.
    errno = 0;
    EXPECT_EQ(FileStream_CreateFile("apk://z.zip"), nullptr);
    EXPECT_EQ(errno, -1);
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_OPEN_FAILED);
}

}  // namespace
