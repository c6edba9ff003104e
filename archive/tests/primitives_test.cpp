/*
 * Checks the small building blocks under the package code: MD5 digests and their hex text, string
 * copies, counted memory blocks, the scoped lock and the intrusive list. Each test builds its own
 * objects and compares them with known or hand-worked values, so the tests can run in any order.
 * The exception is the process-wide memory tracker, whose counters are compared as differences.
 * Digests are turned into hex text before most comparisons, and the list tests read a list through
 * a helper that walks it in both directions.
 */
#include "zpk/primitives.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/last_error.h"
#include "support/test_files.h"
#include "tlist.h"
#include "zpk_lock.h"

namespace {

std::string Hex(const uint8_t d[16]) { return MD5ToHexString(d); }

// Both members are string literals. The length of the message is taken with strlen, so a text with
// a zero byte inside cannot be listed.
struct Md5Vector {
    const char* text;
    const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
const Md5Vector kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890"
     "123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(MD5, Rfc1321VectorsThroughEveryEntry) {
    MD5Context ctx;  // one context reused for every message
    for (const auto& v : kRfc1321) {
        SCOPED_TRACE(v.text);
        size_t len = std::strlen(v.text);
        uint8_t a[16], b[16], c[16];
        ASSERT_TRUE(CalculateMD5(v.text, len, a));
        ASSERT_TRUE(MD5Buffer(b, v.text, len));
        // Init has to wipe what the previous message left in the shared context, or the digests
        // from the second vector on would be wrong.
        ASSERT_TRUE(ctx.Init());
        // Feed in uneven pieces to exercise the incremental path.
        for (size_t i = 0; i < len; i += 7)
            ASSERT_TRUE(ctx.Update(v.text + i, std::min<size_t>(7, len - i)));
        ASSERT_TRUE(ctx.Final(c));
        EXPECT_EQ(Hex(a), v.digest);
        EXPECT_EQ(Hex(b), v.digest);
        EXPECT_EQ(Hex(c), v.digest);
        EXPECT_TRUE(VerifyMD5(v.text, len, a));
    }
}

TEST(MD5, VerifyAcceptsAbsentDigestAndRejectsWrongOne) {
    const uint8_t zero[16] = {};
    EXPECT_TRUE(VerifyMD5("anything", 8, zero));
    EXPECT_TRUE(VerifyMD5(nullptr, 0, zero));
    uint8_t d[16];
    ASSERT_TRUE(CalculateMD5("abc", 3, d));
    // The change is in the last byte, so a comparison that stopped early would accept the digest.
    d[15] ^= 1;
    EXPECT_FALSE(VerifyMD5("abc", 3, d));
}

TEST(MD5, HexTextAlwaysHas32DigitsAndATerminator) {
    // The twelve bytes not listed are zero. Small values such as 0x01 must keep their leading
    // zero, or the text would come out shorter than 32 digits.
    uint8_t d[16] = {0x00, 0x01, 0x0a, 0xff};
    char out[33];
    // Filling the buffer first means that the terminator found below must have been written by
    // MD5ToHex.
    std::memset(out, 'x', sizeof(out));
    MD5ToHex(d, out);
    EXPECT_EQ(std::strlen(out), 32u);
    EXPECT_STREQ(out, "00010aff000000000000000000000000");
}

TEST(MD5, FileDigestAndUnopenableFile) {
    const test_support::TempDir scratch("zpk_md5_");
    ASSERT_FALSE(scratch.Path().empty());
    const std::string& dir = scratch.Path();
    std::string path = dir + "/f.bin";
    std::string data(200000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + 7);
    ASSERT_TRUE(test_support::WriteFileText(path, data));
    uint8_t want[16], got[16];
    ASSERT_TRUE(CalculateMD5(data.data(), data.size(), want));
    ASSERT_TRUE(MD5File(got, path));
    EXPECT_EQ(Hex(got), Hex(want));

    uint8_t untouched[16];
    std::memset(untouched, 0x5a, 16);
    // A failed open prints a message, which is captured to be checked. The part of the path from
    // the question mark on must not appear in it.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(MD5File(untouched, dir + "/missing?password=secret"));
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, dir + "/missing can't be opened.\n");
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_NOT_FOUND);
    // On failure the caller's digest buffer keeps its old contents.
    for (uint8_t b : untouched) EXPECT_EQ(b, 0x5a);
}

TEST(HexText, UpperCaseNeverPastTheOutput) {
    const uint8_t bytes[] = {0xde, 0xad, 0xbe, 0xef};
    char out[16];
    EXPECT_STREQ(BytesToHexUpper(bytes, 4, out, sizeof(out)), "DEADBEEF");
    char small[6];
    std::memset(small, 'x', sizeof(small));
    BytesToHexUpper(bytes, 4, small, sizeof(small));
    EXPECT_STREQ(small, "DEAD");  // two pairs fit with the terminator
    // The text ends at index 4, and the spare byte behind it is cleared too. A third pair would
    // need 7 bytes with the terminator.
    EXPECT_EQ(small[5], '\0');
}

TEST(DuplicateTextTest, CopiesAndGivesEmptyForNull) {
    char* a = DuplicateText("hello");
    // Null gives an allocated empty string, so the caller can free the result in the same way in
    // each case.
    char* b = DuplicateText(nullptr);
    char* c = DuplicateText("");
    EXPECT_STREQ(a, "hello");
    EXPECT_STREQ(b, "");
    EXPECT_STREQ(c, "");
    std::free(a);
    std::free(b);
    std::free(c);
}

TEST(MemoryTracker, CountersOfTheWorkedExample) {
    TMemoryTracker tracker;
    void* a = tracker.Alloc(100);
    void* b = tracker.Alloc(50);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
    // Free relies on a header in front of the block, so filling all 100 bytes must leave that
    // header intact.
    std::memset(a, 1, 100);
    tracker.Free(a);
    auto c = tracker.Snapshot();
    EXPECT_EQ(c.total_allocated, 150u);
    EXPECT_EQ(c.total_freed, 100u);
    EXPECT_EQ(c.in_use, 50u);
    EXPECT_EQ(c.largest_request, 100u);
    // The peak stays at 100 + 50 = 150 after the first block is freed, while in_use falls to 50.
    EXPECT_EQ(c.peak_in_use, 150u);
    tracker.Free(b);
    tracker.Free(nullptr);
    EXPECT_EQ(tracker.Snapshot().in_use, 0u);
}

TEST(MemoryTracker, ForeignBlockAndOverflowChangeNothing) {
    TMemoryTracker tracker;
    // A block that looks like ours but carries another tag: left alone, no counter moves.
    alignas(16) uint8_t fake[64] = {};
    fake[0] = 0xCD;
    fake[1] = 0xAC;  // tag 0xACCD, not 0xABCD
    // The size field of the imitation block. If the tag were not checked, these 10 bytes would be
    // counted as freed.
    fake[8] = 10;
    tracker.Free(fake + TMemoryTracker::kBlockHeaderSize);
    auto c = tracker.Snapshot();
    EXPECT_EQ(c.total_freed, 0u);
    EXPECT_EQ(c.in_use, 0u);
    EXPECT_EQ(fake[8], 10);

    zpk::SetLastError(0);
    // Adding a header of h bytes would wrap the size round to h - 5, a tiny block for a huge
    // request. The overflow has to be noticed before anything is allocated or counted.
    EXPECT_EQ(tracker.Alloc(SIZE_MAX - 4), nullptr);
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(tracker.Snapshot().total_allocated, 0u);
}

TEST(MemoryTracker, GlobalTrackerCountsTrackedBlocks) {
    // Other code in the process may have used this tracker already, so the test looks at changes
    // and not at absolute values.
    auto before = GetMemoryTracker().Snapshot();
    void* p = TrackedAlloc(4096);
    ASSERT_NE(p, nullptr);
    auto during = GetMemoryTracker().Snapshot();
    EXPECT_EQ(during.total_allocated - before.total_allocated, 4096u);
    EXPECT_GE(during.peak_in_use, during.in_use);
    TrackedFree(p);
    EXPECT_EQ(GetMemoryTracker().Snapshot().in_use, before.in_use);
    EXPECT_EQ(&GetMemoryTracker(), &GetMemoryTracker());
}

TEST(ScopedLock, HoldsTheSectionForItsLifetime) {
    zpk::CriticalSection cs;
    {
        ZPKScopedLock lock(&cs);
        ZPKScopedLock again(&cs);  // recursive: the library re-enters its own locks
    }
    EXPECT_TRUE(cs.TryEnter());
    cs.Leave();
    // A null section is accepted: the guard then has nothing to enter or to leave.
    ZPKScopedLock none(nullptr);
}

// The links are part of the item, so the list allocates nothing and a node pointer can be cast
// straight back to its item.
struct Item : TLISTNODE {
    explicit Item(int v) : value(v) {}
    int value;
};

// Gives the values as one string, for example "312". The head is a marker without a value: the
// walk ends on coming back to it and must not cast it to Item.
std::string Order(const TLISTNODE& head) {
    std::string s;
    for (const TLISTNODE* p = head.next; p != &head; p = p->next)
        s += std::to_string(static_cast<const Item*>(p)->value);
    // Walk backwards too: both directions must agree.
    std::string back;
    for (const TLISTNODE* p = head.prev; p != &head; p = p->prev)
        back.insert(0, std::to_string(static_cast<const Item*>(p)->value));
    EXPECT_EQ(s, back);
    return s;
}

TEST(TList, PushRemoveSpliceAndUnlinkOnDestruction) {
    // The heads are declared before the items and so are destroyed after them, which lets each
    // item unlink itself from a list that still exists.
    TLISTNODE a, b;
    EXPECT_TRUE(TListIsEmpty(&a));
    Item i1(1), i2(2), i3(3), i4(4);
    TListPushBack(&a, &i1);
    TListPushBack(&a, &i2);
    TListPushFront(&a, &i3);
    EXPECT_EQ(Order(a), "312");
    TListPushBack(&a, &i3);  // moving a node that is already in the list
    EXPECT_EQ(Order(a), "123");
    TListRemove(&i2);
    EXPECT_EQ(Order(a), "13");
    // A removed node points to itself, so unlinking it again on destruction does not touch its
    // former neighbours.
    EXPECT_EQ(i2.next, &i2);
    EXPECT_EQ(i2.prev, &i2);

    TListSplice(&a, &b);  // empty b leaves a unchanged
    EXPECT_EQ(Order(a), "13");
    TListPushBack(&b, &i2);
    TListPushBack(&b, &i4);
    // The nodes of b move to the end of a in their own order, 13 followed by 24, and b is left
    // empty.
    TListSplice(&a, &b);
    EXPECT_EQ(Order(a), "1324");
    EXPECT_TRUE(TListIsEmpty(&b));
    EXPECT_EQ(TListCount(&a), 4u);
    {
        // The destructor takes the item out of the list at the end of the block. Otherwise the
        // list would keep a pointer to a dead stack object.
        Item tmp(9);
        TListPushFront(&a, &tmp);
        EXPECT_EQ(Order(a), "91324");
    }
    EXPECT_EQ(Order(a), "1324");
}

}  // namespace
