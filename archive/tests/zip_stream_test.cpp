#include "zip_stream.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "file_stream.h"
#include "platform/last_error.h"
#include "stream_kinds.h"
#include "stream_open.h"
#include "support/test_files.h"
#include "zpk/zpk_errors.h"

extern char** environ;

namespace {

using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;

// Runs Info-ZIP's zip in `dir` with the given arguments (no shell); true on exit code 0.
bool RunZip(const std::string& dir, std::vector<std::string> args) {
    // After the three inserts the vector reads zip, -q, -X and then the caller's arguments, with
    // the program name in the argv[0] position. -X leaves extra file attributes out of the
    // archive.
    args.insert(args.begin(), "zip");
    args.insert(args.begin() + 1, "-q");
    args.insert(args.begin() + 2, "-X");
    std::vector<char*> argv;
    // argv points into the strings held by args, so args must not be changed from here until the
    // spawn has returned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The directory change happens in the child alone. Member names can thus be given relative to
    // `dir` while the test process keeps its own working directory.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid;
    int rc = posix_spawnp(&pid, "zip", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    // A child killed by a signal counts as a failure too, because WIFEXITED is false for it.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Repeatable filler bytes: the same n and seed give the same result, so a test can regenerate
// expected data instead of keeping it. The 32-bit seed wraps on overflow and bits 16 to 23 become
// the output. With seed 7 the first state is 3429651764, which gives byte 108.
std::vector<uint8_t> Random(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        v[i] = static_cast<uint8_t>(seed >> 16);
    }
    return v;
}

using StreamPtr = std::unique_ptr<TFileStream>;

// Takes ownership of the opened stream. A refused open shows up as a null pointer, which the tests
// check as false.
StreamPtr Open(const std::string& path, bool writable = false) {
    return StreamPtr(FileStream_OpenFile(path.c_str(), writable));
}

class ZipStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterArchiveStreamKinds();
        // 70000 bytes is more than a 16-bit size could express.
        payload_ = Random(70000, 7);
        WriteFileBytes(dir_.File("image.zpk"), payload_);
        // Compressible, so that zip's default method really deflates it.
        WriteFileBytes(dir_.File("text.txt"), std::vector<uint8_t>(50000, 'a'));
        std::filesystem::create_directory(dir_.File("assets"));
        WriteFileBytes(dir_.File("assets/a.zpk"), Random(5000, 3));
        ASSERT_TRUE(
            RunZip(dir_.Path(), {"-0", "stored.zip", "text.txt", "image.zpk", "assets/a.zpk"}));
        ASSERT_TRUE(RunZip(dir_.Path(), {"mixed.zip", "text.txt"}));
        // The second run adds to the existing mixed.zip, so that archive holds a deflated text.txt
        // and a stored image.zpk. Reaching the latter means getting past a member that cannot be
        // served.
        ASSERT_TRUE(RunZip(dir_.Path(), {"-0", "mixed.zip", "image.zpk"}));
    }

    std::string Apk(const std::string& zip, const std::string& member) const {
        return "apk://" + dir_.File(zip) + "?" + member;
    }

    TempDir dir_;
    std::vector<uint8_t> payload_;
};

// A program that never creates the facade still reaches zip members through the C-style
// functions (a fresh process, so that no earlier test has registered anything).
TEST(StreamKindsTest, ServedWithoutTheFacade) {
    // The threadsafe style starts the test binary again for the child and runs this test from its
    // beginning. The child therefore builds its own directory and zip before it reaches the
    // statement in EXPECT_EXIT.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const std::vector<uint8_t> payload = Random(3000, 11);
    WriteFileBytes(dir.File("image.zpk"), payload);
    ASSERT_TRUE(RunZip(dir.Path(), {"-0", "stored.zip", "image.zpk"}));
    const std::string apk = "apk://" + dir.File("stored.zip") + "?image.zpk";
    EXPECT_EXIT(
        {
            StreamPtr s = Open(apk);
            std::_Exit(s && s->GetSize() == payload.size() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(ZipStreamTest, StoredMemberIsServedAsItLies) {
    struct Case {
        const char* zip;
        const char* member;
        std::vector<uint8_t> expected;
    };
    // Random(5000, 3) repeats the call that SetUp used for assets/a.zpk, so both yield the same
    // bytes.
    std::vector<Case> cases = {{"stored.zip", "image.zpk", payload_},
                               {"stored.zip", "assets/a.zpk", Random(5000, 3)},
                               {"mixed.zip", "image.zpk", payload_}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zip) + " " + c.member);
        StreamPtr s = Open(Apk(c.zip, c.member));
        ASSERT_TRUE(s) << zpk::GetLastError();
        EXPECT_EQ(s->GetSize(), c.expected.size());
        EXPECT_EQ(std::string(s->GetFileName()), Apk(c.zip, c.member));
        EXPECT_TRUE(s->IsReadOnly());
        EXPECT_EQ(s->GetFileHandle(), nullptr);
        std::vector<uint8_t> got(c.expected.size());
        uint32_t len = static_cast<uint32_t>(got.size());
        ASSERT_TRUE(s->Read(0, got.data(), &len));
        EXPECT_TRUE(got == c.expected);
        // A read in the middle, through the positioned slot.
        uint64_t pos = 1000;
        uint8_t part[10];
        ASSERT_TRUE(s->StreamRead(&pos, part, sizeof(part)));
        EXPECT_EQ(std::memcmp(part, c.expected.data() + 1000, 10), 0);
        // At size - 1, two bytes reach past the end.
        len = 2;
        EXPECT_FALSE(s->Read(c.expected.size() - 1, part, &len));
        // The length is set again before each Read because it is passed by pointer. With the
        // 70000-byte member, this one-byte read at offset 69999 is the last that fits.
        len = 1;
        EXPECT_TRUE(s->Read(c.expected.size() - 1, part, &len));
        EXPECT_EQ(part[0], c.expected.back());
        EXPECT_FALSE(s->Write(0, part, 1));
        EXPECT_FALSE(s->StreamSetSize(10));
    }
}

TEST_F(ZipStreamTest, MembersThatCannotBeServedAreRefused) {
    // -0 keeps the member stored, so encryption is the one reason left to refuse it.
    ASSERT_TRUE(RunZip(dir_.Path(), {"-0", "-P", "pw", "secret.zip", "image.zpk"}));
    // Each row pairs a path and access mode with the exact code expected. The two name rows show
    // that a member name must match in case and in full length: neither IMAGE.zpk nor the prefix
    // image finds image.zpk.
    struct Case {
        std::string path;
        bool writable;
        uint32_t code;
    } cases[] = {
        {Apk("mixed.zip", "text.txt"), false, zpk::ERROR_NOT_SUPPORTED},    // deflated
        {Apk("secret.zip", "image.zpk"), false, zpk::ERROR_NOT_SUPPORTED},  // encrypted
        {Apk("stored.zip", "IMAGE.zpk"), false, zpk::ERROR_FILE_NOT_FOUND},
        {Apk("stored.zip", "image"), false, zpk::ERROR_FILE_NOT_FOUND},
        {Apk("stored.zip", "image.zpk"), true, zpk::ERROR_APK_READ_ONLY},
        {Apk("missing.zip", "image.zpk"), false, zpk::ERROR_FILE_NOT_FOUND},
        {Apk("image.zpk", "x"), false, zpk::ERROR_FILE_CORRUPT},              // not a zip file
        {"apk://" + dir_.File("stored.zip"), false, zpk::ERROR_OPEN_FAILED},  // no "?"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Cleared first so that a code left by the previous row cannot satisfy the check below.
        zpk::SetLastError(0);
        EXPECT_FALSE(Open(c.path, c.writable));
        EXPECT_EQ(zpk::GetLastError(), c.code);
    }
}

TEST_F(ZipStreamTest, EndRecordIsFoundBehindLongComments) {
    const std::vector<uint8_t> base = ReadFileBytes(dir_.File("stored.zip"));
    ASSERT_GE(base.size(), 22u);
    // 65535 is the longest comment that the record's 16-bit length field can describe.
    for (size_t comment_len : {size_t{0}, size_t{2000}, size_t{65535}}) {
        SCOPED_TRACE(comment_len);
        std::vector<uint8_t> bytes = base;
        // A comment full of end-record signatures whose lengths do not fit must not mislead.
        std::vector<uint8_t> comment(comment_len, 'c');
        // Each planted signature is followed by 'c' bytes, so its length field reads 0x6363, or
        // 25443. A record at comment offset i would end at i + 25465. That overshoots the
        // 2000-byte comment, and matches the end of the 65535-byte one just for i = 40070, which
        // is no multiple of 997. An empty comment skips the loop.
        for (size_t i = 0; i + 4 <= comment.size(); i += 997) {
            comment[i] = 'P', comment[i + 1] = 'K', comment[i + 2] = 5, comment[i + 3] = 6;
        }
        // The real end record closes the file, so its little-endian comment length is the last two
        // bytes: 2000 becomes D0 07. This must be patched before the comment is appended, since
        // the indexes count from the end.
        bytes[bytes.size() - 2] = static_cast<uint8_t>(comment_len);
        bytes[bytes.size() - 1] = static_cast<uint8_t>(comment_len >> 8);
        bytes.insert(bytes.end(), comment.begin(), comment.end());
        WriteFileBytes(dir_.File("comment.zip"), bytes);
        StreamPtr s = Open(Apk("comment.zip", "image.zpk"));
        ASSERT_TRUE(s) << zpk::GetLastError();
        EXPECT_EQ(s->GetSize(), payload_.size());

        // Repeats the check on the stream class directly, without going through
        // FileStream_OpenFile.
        AndroidZipFileStream raw;
        ASSERT_TRUE(raw.Open(Apk("comment.zip", "image.zpk").c_str(), false));
        uint64_t size = 0;
        ASSERT_TRUE(raw.GetSize(&size));
        EXPECT_EQ(size, payload_.size());
    }
}

// Truncated and damaged zip files: every cut and every single-byte change of a small stored
// zip either fails with a code or serves a member whose bytes lie inside the file.
TEST_F(ZipStreamTest, TruncatedAndHostileZipFilesFailCleanly) {
    WriteFileBytes(dir_.File("small.bin"), Random(300, 5));
    ASSERT_TRUE(RunZip(dir_.Path(), {"-0", "small.zip", "small.bin"}));
    const std::vector<uint8_t> good = ReadFileBytes(dir_.File("small.zip"));
    const std::string path = dir_.File("hostile.zip");
    const std::string apk = Apk("hostile.zip", "small.bin");

    // Covers lengths from an empty file up to one byte short of the whole.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        WriteFileBytes(path, std::vector<uint8_t>(good.begin(), good.begin() + cut));
        zpk::SetLastError(0);
        EXPECT_FALSE(Open(apk)) << cut;
        EXPECT_NE(zpk::GetLastError(), 0u) << cut;
    }
    for (size_t at = 0; at < good.size(); ++at) {
        // A change may hit a byte that already has this value or that does not matter for reading,
        // so a successful open is accepted as long as the size and reads below hold.
        for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x7F}}) {
            std::vector<uint8_t> bytes = good;
            bytes[at] = value;
            WriteFileBytes(path, bytes);
            zpk::SetLastError(0);
            StreamPtr s = Open(apk);
            if (!s) {
                EXPECT_NE(zpk::GetLastError(), 0u) << at;
                continue;
            }
            const uint64_t size = s->GetSize();
            // Checked with ASSERT before the buffer is allocated, so a damaged size field cannot
            // lead to a huge allocation or a truncated 32-bit length.
            ASSERT_LE(size, bytes.size());
            // The spare byte leaves room for the over-long read below and keeps the buffer
            // non-empty when the size is 0.
            std::vector<uint8_t> buf(static_cast<size_t>(size) + 1);
            uint32_t len = static_cast<uint32_t>(size);
            EXPECT_TRUE(s->Read(0, buf.data(), &len));
            len = static_cast<uint32_t>(size) + 1;
            EXPECT_FALSE(s->Read(0, buf.data(), &len));
        }
    }
}

TEST_F(ZipStreamTest, Zip64AndMultiPartMarkersAreRefused) {
    const std::vector<uint8_t> good = ReadFileBytes(dir_.File("stored.zip"));
    // Without a comment the end record is exactly the last 22 bytes. The offsets in the table
    // count from its start: 4 is the disk number, 10 the total entry count and 16 the directory
    // offset. All ones in the latter two is the zip64 marker, and disk numbers start at 0, so 1
    // means a second part.
    const size_t eocd = good.size() - 22;
    struct Case {
        const char* name;
        size_t offset;
        std::vector<uint8_t> value;
    } cases[] = {
        {"entry count all ones", eocd + 10, {0xFF, 0xFF}},
        {"directory offset all ones", eocd + 16, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"second disk", eocd + 4, {1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good;
        std::copy(c.value.begin(), c.value.end(), bytes.begin() + c.offset);
        WriteFileBytes(dir_.File("z64.zip"), bytes);
        zpk::SetLastError(0);
        EXPECT_FALSE(Open(Apk("z64.zip", "image.zpk")));
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_NOT_SUPPORTED);
    }
}

}  // namespace

// ---- packages served through the streams ------------------------------------------------------

#include "cus_stream.h"
#include "open_archive.h"
#include "support/writer_test_util.h"

namespace {

class PackageThroughStreams : public writer_test::ScratchDir {
  protected:
    void SetUp() override {
        writer_test::ScratchDir::SetUp();
        RegisterArchiveStreamKinds();
        TNZPKArchive* ha = Create("p.zpk");
        ASSERT_NE(ha, nullptr);
        noise_ = writer_test::RandomBytes(30000, 4);
        ASSERT_TRUE(writer_test::AddFromMemory(ha, "a\\b.txt", writer_test::TextBytes(20000, 1),
                                               NZPK_FILE_COMPRESS | NZPK_FILE_ENCRYPTED, 0x02));
        ASSERT_TRUE(writer_test::AddFromMemory(ha, "noise.bin", noise_, 0, 0));
        // The package has to be closed before the tests zip or copy it from disk.
        ASSERT_TRUE(Close(ha, true));
    }

    // Opens the package at `path`, checks that it is read-only and reads its files back.
    void CheckPackage(const std::string& path, uint32_t flags) {
        TNZPKArchive* ha = nullptr;
        ASSERT_TRUE(SFileOpenArchive(path.c_str(), flags, &ha, 0)) << zpk::GetLastError();
        // Recorded before the reads, because a failing ASSERT leaves at once and would drop the
        // handle.
        open_.push_back(ha);
        EXPECT_TRUE(ha->IsReadOnly());
        std::string text;
        std::string noise;
        ASSERT_TRUE(writer_test::ReadWhole(ha, "a\\b.txt", &text)) << zpk::GetLastError();
        EXPECT_EQ(text, writer_test::TextBytes(20000, 1));
        ASSERT_TRUE(writer_test::ReadWhole(ha, "noise.bin", &noise)) << zpk::GetLastError();
        EXPECT_EQ(noise, noise_);
    }

    std::string noise_;
};

TEST_F(PackageThroughStreams, PackageStoredInAZipOpensAsAMember) {
    ASSERT_TRUE(RunZip(dir_, {"-0", "bundle.zip", "p.zpk"}));
    const std::string apk = "apk://" + Path("bundle.zip") + "?p.zpk";
    CheckPackage(apk, NZPK_OPEN_READ_ONLY);
    // Zip members are never opened for writing.
    TNZPKArchive* w = nullptr;
    EXPECT_FALSE(SFileOpenArchive(apk.c_str(), 0, &w, 0));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_APK_READ_ONLY);
    // A deflated copy cannot be served.
    ASSERT_TRUE(RunZip(dir_, {"-9", "deflated.zip", "p.zpk"}));
    TNZPKArchive* ha = nullptr;
    // zip falls back to storing when deflating gains nothing, so this check depends on the package
    // shrinking at least a little.
    EXPECT_FALSE(SFileOpenArchive(("apk://" + Path("deflated.zip") + "?p.zpk").c_str(),
                                  NZPK_OPEN_READ_ONLY, &ha, 0));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_NOT_SUPPORTED);
}

TEST_F(PackageThroughStreams, PackageInACustomResourceFileOpensFromItsSegments) {
    const std::string image = writer_test::ReadFileText(Path("p.zpk"));
    // The image in two segments, E then C, stored in the file in the other order.
    const uint32_t half = static_cast<uint32_t>(image.size() / 2);
    // Takes the odd byte when the size is odd: an image of 1001 bytes splits into 500 and 501.
    const uint32_t rest = static_cast<uint32_t>(image.size()) - half;
    CusResourceHeader h;
    h.image_size = static_cast<uint32_t>(image.size());
    // The three values are file offset, length and image offset. For the 1001-byte image, C lies
    // right after the header and supplies image bytes 500 to 1000, while E starts 501 bytes later
    // in the file and supplies bytes 0 to 499.
    h.segment_c = {CUS_HEADER_SIZE, rest, half};
    h.segment_e = {CUS_HEADER_SIZE + rest, half, 0};
    // Sized to the full header up front because ToBytes writes into the string's existing storage.
    std::string file(CUS_HEADER_SIZE, '\0');
    h.ToBytes(reinterpret_cast<uint8_t*>(file.data()));
    // The second half goes first, matching the file offsets set in the header above.
    file += image.substr(half) + image.substr(0, half);
    writer_test::WriteFileText(Path("p.cus"), file);
    // Asked for writing, the stream still answers read-only, and so does the package.
    CheckPackage("cus://" + Path("p.cus"), 0);
}

}  // namespace
