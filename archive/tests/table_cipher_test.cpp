// Table cipher: round trips, partial words, alignment, file keys, key recovery and the
// golden block that pins the cipher's constants.
#include "table_cipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "byte_order.h"
#include "name_hash.h"
#include "support/test_files.h"

namespace {

// The terminating zero of a literal is not taken along, so the vector is as long as the visible
// text, and the length checks below count on that.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The cipher works on whole 32-bit words: ten bytes are two words and a tail of two bytes, and the
// tail stays plain. The two words are compared separately, so a cipher that changed only the first
// would be caught.
TEST(TableCipher, TenBytesRestoreFirstEightAndNeverTouchTheLastTwo) {
    const std::vector<uint8_t> plain = Bytes("ABCDEFGHij");
    std::vector<uint8_t> buf = plain;
    EncryptDataBlock(buf.data(), buf.size(), 0xCAFEBABE);
    EXPECT_NE(std::memcmp(buf.data(), plain.data(), 4), 0);
    EXPECT_NE(std::memcmp(buf.data() + 4, plain.data() + 4, 4), 0);
    EXPECT_EQ(buf[8], 'i');
    EXPECT_EQ(buf[9], 'j');
    DecryptDataBlock(buf.data(), buf.size(), 0xCAFEBABE);
    EXPECT_EQ(buf, plain);
}

TEST(TableCipher, RoundTripsForManyKeysAndLengths) {
    for (uint32_t key : {0u, 1u, 0xFFFFFFFFu, 0x12345678u, 0x80000000u}) {
        for (size_t len : {0u, 1u, 3u, 4u, 5u, 64u, 4099u, 16384u}) {
            // Mixing key and length into the seed gives the pairs different data that is still the
            // same on each run, so a failure can be repeated.
            const std::vector<uint8_t> plain =
                test_support::RandomByteVector(len, key ^ static_cast<uint32_t>(len));
            std::vector<uint8_t> buf = plain;
            EncryptDataBlock(buf.data(), buf.size(), key);
            // Short buffers are left out because they may rightly stay unchanged: 0, 1 and 3 bytes
            // hold no whole word. Of the lengths above, 64, 4099 and 16384 are compared; 4099 is
            // 1024 words and a tail of three bytes.
            if (len >= 16) {
                EXPECT_NE(buf, plain);
            }
            DecryptDataBlock(buf.data(), buf.size(), key);
            EXPECT_EQ(buf, plain) << key << ' ' << len;
        }
    }
    EncryptDataBlock(nullptr, 16, 1);  // harmless
    DecryptDataBlock(nullptr, 16, 1);
}

// The result may depend on the bytes and the key but not on the address. 1027 bytes are 256 words
// and a tail of three, and shifts 1 to 3 cover the ways a 4-byte word can be misaligned.
TEST(TableCipher, UnalignedBufferGivesTheSameWords) {
    const std::vector<uint8_t> plain = test_support::RandomByteVector(1027, 7);
    std::vector<uint8_t> aligned = plain;
    EncryptDataBlock(aligned.data(), aligned.size(), 0x5150);
    for (size_t shift = 1; shift < 4; ++shift) {
        std::vector<uint8_t> storage(plain.size() + shift);
        std::memcpy(storage.data() + shift, plain.data(), plain.size());
        EncryptDataBlock(storage.data() + shift, plain.size(), 0x5150);
        EXPECT_EQ(0, std::memcmp(storage.data() + shift, aligned.data(), plain.size()));
        DecryptDataBlock(storage.data() + shift, plain.size(), 0x5150);
        EXPECT_EQ(0, std::memcmp(storage.data() + shift, plain.data(), plain.size()));
    }
}

// Golden value: pins the cipher's start value, key addend and cipher region. If this fails,
// encrypted packages written before the change can no longer be read.
TEST(FormatGolden, EncryptedBlockOfKnownText) {
    // 44 bytes are exactly 11 words, so no plain tail ends up in the golden text, which has 88 hex
    // digits.
    std::vector<uint8_t> buf = Bytes("The quick brown fox jumps over the lazy dog.");
    ASSERT_EQ(buf.size(), 44u);
    EncryptDataBlock(buf.data(), buf.size(), 0x12345678);
    static const char kGolden[] =
        "b52eeaad8e0af18cb11fbdfe249ec8674aaff3c3691e984bcd56c68387d6c09f108c8ecab0c93c9327b16929";
    std::string hex;
    for (uint8_t b : buf) {
        static const char digits[] = "0123456789abcdef";
        // High half first, so the text reads in file order: byte 0xb5 becomes "b5".
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    EXPECT_EQ(hex, kGolden);
    // The file key of a known name, through the key hash.
    EXPECT_EQ(ComputeFileKey("dir\\c.dat", 0, 0, 0), 0x9da97be0u);
}

// Folders before the last slash or backslash and the case of the letters do not change the key.
// Without the fix-key flag, offset and size do not either, which is why the first three calls all
// give the plain hash.
TEST(ComputeFileKey, UsesThePlainNameAndTheFixKeyAdjustment) {
    const uint32_t base = HashNameForKey("c.dat", ZPK_HASH_TYPE_FILE_KEY);
    EXPECT_EQ(ComputeFileKey("a\\b\\c.dat", 0x4000, 1000, 0), base);
    EXPECT_EQ(ComputeFileKey("c.dat", 0x8000, 5, 0), base);
    EXPECT_EQ(ComputeFileKey("x/y\\C.DAT", 0, 0, 0), base);

    const uint32_t flags = 0x80010000 | ZPK_FILE_FIX_KEY_FLAG;
    const uint32_t atFirst = ComputeFileKey("a\\b\\c.dat", 0x4000, 1000, flags);
    const uint32_t atSecond = ComputeFileKey("a\\b\\c.dat", 0x8000, 1000, flags);
    EXPECT_NE(atFirst, atSecond);
    // The adjustment adds the offset first and then applies the size by exclusive or; swapping the
    // two steps would give other keys. Here that is (base + 0x4000) ^ 1000.
    EXPECT_EQ(atFirst, (base + 0x4000u) ^ 1000u);
    // Only the low 32 bits of offset and size take part.
    EXPECT_EQ(ComputeFileKey("c.dat", 0x100004000ull, 0x1000003E8ull, flags), atFirst);
}

// A sector offset table of `sectors` sectors, encrypted as the writer stores it.
std::vector<uint8_t> EncryptedSectorTable(uint32_t key, uint32_t sectors, uint32_t sectorLength) {
    // A table has one entry more than it has sectors, the last being the end of the data. The
    // first entry is the table's own size, and this known plain word is what makes the key
    // recoverable: 5 sectors give 4 * 6 = 24.
    const uint32_t tableSize = 4 * (sectors + 1);
    std::vector<uint8_t> table(tableSize);
    uint32_t offset = tableSize;
    for (uint32_t i = 0; i <= sectors; ++i) {
        StoreLE32(table.data() + 4 * i, offset);
        // Sectors shrink by 7 bytes each, so the offsets are not evenly spaced. With 16000 and at
        // most 300 sectors the step stays positive, and the second entry is at most 1204 + 16000 =
        // 17204, leaving its upper 16 bits clear.
        offset += sectorLength - 7 * i;
    }
    // The table is stored under the file key minus one, so the guess has to add the one back to
    // return the file key itself.
    EncryptDataBlock(table.data(), table.size(), key - 1);
    return table;
}

TEST(GuessKeyFromSectorTable, RecoversTheFileKey) {
    for (const char* name : {"a\\b\\c.dat", "(listfile)", "sound\\x.wav", "q"}) {
        for (uint32_t flags : {0u, ZPK_FILE_FIX_KEY_FLAG}) {
            const uint32_t key = ComputeFileKey(name, 0x123400, 77777, flags);
            for (uint32_t sectors : {1u, 5u, 300u}) {
                const std::vector<uint8_t> table = EncryptedSectorTable(key, sectors, 16000);
                EXPECT_EQ(GuessKeyFromSectorTable(table.data(), 4 * (sectors + 1)), key)
                    << name << ' ' << sectors;
                // The overload that takes the two encrypted words must agree with the one that
                // takes the table. memcpy loads them without any demand on the buffer's alignment.
                uint32_t w0, w1;
                std::memcpy(&w0, table.data(), 4);
                std::memcpy(&w1, table.data() + 4, 4);
                EXPECT_EQ(GuessKeyFromSectorTable(w0, w1, 4 * (sectors + 1)), key);
            }
        }
    }
}

TEST(GuessKeyFromSectorTable, GivesZeroWhenTheSecondWordIsTooLarge) {
    // A table whose second plain word has upper bits set is no sector offset table.
    std::vector<uint8_t> table(8);
    // The first word is right for one sector, 4 * (1 + 1) = 8, so only the second word can make
    // the guess fail. Zero is the answer for "no key found", also for a null table.
    StoreLE32(table.data(), 8);
    StoreLE32(table.data() + 4, 0x12345678);
    EncryptDataBlock(table.data(), table.size(), 0x0BADF00D);
    EXPECT_EQ(GuessKeyFromSectorTable(table.data(), 8), 0u);
    EXPECT_EQ(GuessKeyFromSectorTable(nullptr, 8), 0u);
}

// Heap copy of exactly `n` bytes, so that a read past the end is caught by the sanitizer.
std::unique_ptr<uint8_t[]> ExactCopy(const std::vector<uint8_t>& v) {
    // A vector may own more memory than its size, which would hide a small overrun; this array
    // ends exactly at the last byte.
    auto p = std::make_unique<uint8_t[]>(v.size());
    std::memcpy(p.get(), v.data(), v.size());
    return p;
}

TEST(GuessKeyFromSectorData, RecoversKeysOfKnownContents) {
    struct Case {
        const char* what;
        std::vector<uint8_t> plain;
    };
    std::vector<uint8_t> wav = Bytes("RIFF....WAVEfmt ");
    wav.resize(100, 0x11);
    // The size field of a RIFF file counts what follows its first 8 bytes, here 100 - 8 = 92. It
    // lies in the second word, so the dots put there before must be replaced.
    StoreLE32(wav.data() + 4, static_cast<uint32_t>(wav.size()) - 8);
    std::vector<uint8_t> exe = {0x4D, 0x5A, 0x90, 0x00, 0x03, 0x00, 0x00, 0x00};
    exe.resize(512, 0);
    std::vector<uint8_t> xml = Bytes("<?xml version=\"1.0\"?><a/>");
    std::vector<uint8_t> shortXml = Bytes("<?xml ve");  // exactly two words
    const Case cases[] = {{"wav", wav}, {"exe", exe}, {"xml", xml}, {"short xml", shortXml}};
    for (const Case& c : cases) {
        for (uint32_t key : {0x1u, 0xDEADBEEFu, 0x7F00FF00u}) {
            std::vector<uint8_t> sector = c.plain;
            EncryptDataBlock(sector.data(), sector.size(), key);
            auto exact = ExactCopy(sector);
            EXPECT_EQ(GuessKeyFromSectorData(exact.get(), static_cast<uint32_t>(sector.size())),
                      key)
                << c.what;
        }
    }
}

TEST(GuessKeyFromSectorData, ShortOrUnknownSectorsGiveZero) {
    // Fewer than two whole words: nothing to match, and nothing read past the end.
    for (size_t len : {0u, 1u, 4u, 5u, 7u}) {
        std::vector<uint8_t> sector = Bytes(std::string("<?xml ve").substr(0, len));
        EncryptDataBlock(sector.data(), sector.size(), 0x1234);
        // An empty vector may have a null data pointer, so a one-byte stand-by buffer is copied
        // instead; the length passed on is still 0.
        auto exact = ExactCopy(sector.empty() ? std::vector<uint8_t>{0} : sector);
        EXPECT_EQ(GuessKeyFromSectorData(exact.get(), static_cast<uint32_t>(len)), 0u) << len;
    }
    // Long enough to be examined, but its beginning matches none of the known contents, so no key
    // may be reported.
    std::vector<uint8_t> text = Bytes("plain old text, nothing known here at all.....");
    EncryptDataBlock(text.data(), text.size(), 0x4242);
    EXPECT_EQ(GuessKeyFromSectorData(text.data(), static_cast<uint32_t>(text.size())), 0u);
    EXPECT_EQ(GuessKeyFromSectorData(nullptr, 100), 0u);
}

}  // namespace
