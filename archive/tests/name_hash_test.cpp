// Name hashes: lookup3's published vectors, case and separator folding, pseudo names and
// the golden values that pin down this format's own constants.
#include "name_hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "format_constants.h"

namespace {

// Holds the name hashing to three kinds of evidence: fixed vectors, a second plain implementation
// and stored golden numbers. HashOfMappedCopy folds a copy of the name and feeds it to
// Lookup3HashLittle2 with seeds 2 and 1; HashName64 must give the same value while folding as it
// goes. GetNameHash is then checked against HashName64: a pseudo name gives its own number,
// another name gives the 64-bit hash with the top bit set. The key hash and the cipher table are
// pinned by values of their own.
struct Lookup3Case {
    const char* text;
    uint32_t initC;
    uint32_t initB;
    uint32_t wantC;
    uint32_t wantB;
};

TEST(Lookup3, PublishedHashLittle2Vectors) {
    // With no text lookup3 skips its mixing, so the first three rows can be worked by hand: b and
    // c start at 0xdeadbeef + length + initC, then initB is added to c. For the third row that
    // gives 0xbd5b7dde for b and 0x9c093ccd for c.
    const Lookup3Case cases[] = {
        {"", 0, 0, 0xdeadbeef, 0xdeadbeef},
        {"", 0, 0xdeadbeef, 0xbd5b7dde, 0xdeadbeef},
        {"", 0xdeadbeef, 0xdeadbeef, 0x9c093ccd, 0xbd5b7dde},
        {"Four score and seven years ago", 0, 0, 0x17770551, 0xce7226e6},
        {"Four score and seven years ago", 0, 1, 0xe3607cae, 0xbd371de4},
        {"Four score and seven years ago", 1, 0, 0xcd628161, 0x6cbea4b3},
    };
    for (const Lookup3Case& c : cases) {
        // Both words go in as seeds and come back as hash halves, so each case works on its own
        // copies.
        uint32_t pc = c.initC;
        uint32_t pb = c.initB;
        Lookup3HashLittle2(c.text, std::strlen(c.text), &pc, &pb);
        EXPECT_EQ(pc, c.wantC) << '"' << c.text << "\" " << c.initC << ',' << c.initB;
        EXPECT_EQ(pb, c.wantB) << '"' << c.text << "\" " << c.initC << ',' << c.initB;
    }
}

// The name hash as first defined: map a copy of the name, then hash the copy.
uint64_t HashOfMappedCopy(const std::string& name) {
    std::string mapped = name;
    for (char& ch : mapped) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        if (ch == '/') ch = '\\';
    }
    // These seeds are part of the hash value: HashName64 has to start from the same pair, or the
    // comparisons below fail.
    uint32_t primary = 2;
    uint32_t secondary = 1;
    Lookup3HashLittle2(mapped.data(), mapped.size(), &primary, &secondary);
    // The secondary word is the high half; the low 32 bits are zero after the shift, so the
    // addition cannot carry.
    return (static_cast<uint64_t>(secondary) << 32) + primary;
}

TEST(HashName64, FoldingOnTheFlyMatchesHashOfMappedCopyForEveryTailLength) {
    std::string name;
    // Every length from 0 to 40 covers all tail lengths of the 12-byte blocks; the long
    // names go past the 263 bytes a fixed copy buffer would have held.
    for (int len = 0; len <= 40; ++len) {
        name.assign(static_cast<size_t>(len), 'x');
        // The repeated 12-character pattern puts both letter cases, both separators and a byte
        // above 0x7F into the blocks, so a slip in folding or a sign-extended char shows up at
        // some length.
        for (int i = 0; i < len; ++i) name[i] = "AbC/dE\\fG.h\x80\xff"[i % 12];
        EXPECT_EQ(HashName64(name.c_str()), HashOfMappedCopy(name)) << "length " << len;
        EXPECT_EQ(HashName64(name.data(), name.size()), HashOfMappedCopy(name));
    }
    for (size_t len : {263u, 264u, 300u, 5000u}) {
        std::string longName(len, 'Q');
        // The slash in the middle makes folding matter far behind the first blocks; with 263 bytes
        // it sits at index 131.
        longName[len / 2] = '/';
        EXPECT_EQ(HashName64(longName.c_str()), HashOfMappedCopy(longName)) << len;
    }
}

TEST(HashName64, CaseAndSeparatorVariantsHashAlike) {
    const char* groups[][4] = {
        {"Data/Sub/File.TXT", "data\\sub\\file.txt", "DATA/SUB\\FILE.txt", "dAtA\\sUb/fIlE.TxT"},
        {"(listfile)", "(LISTFILE)", "(ListFile)", "(lIsTfIlE)"},
        {"a/b/c/d/e/f/g/h/i/j/k/l/m", "A\\B\\C\\D\\E\\F\\G\\H\\I\\J\\K\\L\\M",
         "a\\B/c\\D/e\\F/g\\H/i\\J/k\\L/m", "A/b\\C/d\\E/f\\G/h\\I/j\\K/l\\M"},
    };
    for (const auto& group : groups) {
        const uint64_t first = HashName64(group[0]);
        for (const char* variant : group) EXPECT_EQ(HashName64(variant), first) << variant;
        for (const char* variant : group) {
            EXPECT_NE(GetNameHash(variant) & ZPK_NAME_HASH_TOP_BIT, 0u) << variant;
        }
    }
    // Only ASCII letters fold; other bytes and other separators keep names apart.
    EXPECT_NE(HashName64("data\\file.txt"), HashName64("data\\file_txt"));
    EXPECT_NE(HashName64("data\\file.txt"), HashName64("data:file.txt"));
    EXPECT_NE(HashName64("\xc3\x84"), HashName64("\xc3\xa4"));  // non-ASCII letters differ
    EXPECT_NE(HashName64("a"), HashName64("b"));
}

// Null is no name and hashes to 0, while the empty name is a real one: with no bytes and seeds 2
// and 1 the halves are 0xdeadbeef + 2 and 0xdeadbeef + 2 + 1, giving 0xdeadbef1deadbef2.
TEST(HashName64, NullAndEmpty) {
    EXPECT_EQ(HashName64(nullptr), 0u);
    EXPECT_EQ(GetNameHash(nullptr), 0u);
    EXPECT_EQ(HashName64(""), HashOfMappedCopy(""));
    EXPECT_NE(HashName64(""), 0u);
}

TEST(GetNameHash, PseudoNamesStandForTheirNumber) {
    struct Case {
        const char* text;
        bool pseudo;
        uint64_t hash;
    };
    // A pseudo name is ".File" in any letter case, decimal digits and a closing dot. Text behind
    // that dot is ignored, and a missing number counts as 0.
    const Case cases[] = {
        {".File42.", true, 42},
        {".file12.", true, 12},
        {".File12.txt", true, 12},
        {".FILE7.anything\\at/all", true, 7},
        {".File.", true, 0},
        {".File18446744073709551615.", true, UINT64_MAX},
        {".File18446744073709551616.", false, 0},  // does not fit 64 bits
        {".File12", false, 0},
        {".File1a.", false, 0},
        {".Fil12.", false, 0},
        {"File12.", false, 0},
        {"", false, 0},
        {"x\\.File12.", false, 0},
    };
    for (const Case& c : cases) {
        uint64_t hash = 0xABCDEF;
        EXPECT_EQ(IsPseudoFileName(c.text, &hash), c.pseudo) << c.text;
        EXPECT_EQ(IsPseudoFileName(c.text), c.pseudo) << c.text;
        if (c.pseudo) {
            EXPECT_EQ(hash, c.hash) << c.text;
            // The parsed number is returned as it stands: ".File42." gives 42, not 42 with the top
            // bit set.
            EXPECT_EQ(GetNameHash(c.text), c.hash) << c.text;
        } else {
            EXPECT_EQ(hash, 0xABCDEFu) << c.text;  // untouched
            EXPECT_EQ(GetNameHash(c.text), HashName64(c.text) | ZPK_NAME_HASH_TOP_BIT) << c.text;
        }
    }
    EXPECT_FALSE(IsPseudoFileName(nullptr));
}

TEST(NameHelpers, PlainNameAndInternalName) {
    const char* plain[][2] = {
        {"a\\b\\c.dat", "c.dat"}, {"a/b/c.dat", "c.dat"}, {"a\\b/c.dat", "c.dat"},
        {"c.dat", "c.dat"},       {"dir\\", ""},          {"", ""},
    };
    // The result is the part behind the last separator of either kind; a name ending in a
    // separator yields an empty string, not null.
    for (const auto& p : plain) EXPECT_STREQ(GetPlainName(p[0]), p[1]) << p[0];
    EXPECT_EQ(GetPlainName(nullptr), nullptr);

    EXPECT_TRUE(IsInternalZPKFileName("(listfile)"));
    EXPECT_TRUE(IsInternalZPKFileName("(LISTFILE)"));
    EXPECT_TRUE(IsInternalZPKFileName("(ListFile)"));
    EXPECT_FALSE(IsInternalZPKFileName("(listfile)x"));
    EXPECT_FALSE(IsInternalZPKFileName("(listfil"));
    EXPECT_FALSE(IsInternalZPKFileName("dir\\(listfile)"));
    EXPECT_FALSE(IsInternalZPKFileName(""));
    EXPECT_FALSE(IsInternalZPKFileName(nullptr));
}

TEST(HashNameForKey, FoldsToUpperCaseAndRefusesUnknownTypes) {
    EXPECT_EQ(HashNameForKey("c.dat", ZPK_HASH_TYPE_FILE_KEY),
              HashNameForKey("C.DAT", ZPK_HASH_TYPE_FILE_KEY));
    EXPECT_NE(HashNameForKey("c.dat", ZPK_HASH_TYPE_FILE_KEY), HashNameForKey("c.dat", 0));
    EXPECT_NE(HashNameForKey("c.dat", ZPK_HASH_TYPE_FILE_KEY),
              HashNameForKey("c.dau", ZPK_HASH_TYPE_FILE_KEY));
    // With no characters to mix in, the first seed comes back unchanged.
    EXPECT_EQ(HashNameForKey("", ZPK_HASH_TYPE_FILE_KEY), zpk::format::kKeyHashSeed1);
    EXPECT_EQ(HashNameForKey(nullptr, ZPK_HASH_TYPE_FILE_KEY), 0u);
    EXPECT_EQ(HashNameForKey("c.dat", 0x400), 0u);  // the cipher region is no hash type
    EXPECT_EQ(HashNameForKey("c.dat", 0x301), 0u);
}

// Golden values. These pin the format's own constants: if one of these fails, packages
// written before the change can no longer be read. Do not update them; undo the change.
TEST(FormatGolden, CryptTable) {
    InitializeCryptTable();
    InitializeCryptTable();  // a second call changes nothing
    const uint32_t* t = GetCryptTable();
    EXPECT_EQ(t[0x000], 0x80208b48u);
    EXPECT_EQ(t[0x001], 0xf4137f79u);
    EXPECT_EQ(t[0x100], 0x748927e7u);
    EXPECT_EQ(t[0x300], 0xe763cdb0u);
    EXPECT_EQ(t[0x400], 0xad0eb51cu);
    EXPECT_EQ(t[0x4FF], 0x769935ceu);
    // FNV-1a over all 1280 words, little-endian bytes.
    uint32_t fnv = 2166136261u;
    for (uint32_t i = 0; i < ZPK_CRYPT_TABLE_WORDS; ++i) {
        for (int k = 0; k < 4; ++k) {
            // Shifting takes the low byte first on hosts of either byte order, so the golden sum
            // does not depend on the machine.
            fnv ^= (t[i] >> (8 * k)) & 0xFF;
            fnv *= 16777619u;
        }
    }
    EXPECT_EQ(fnv, 0x51e75a4au);
}

TEST(FormatGolden, KeyHashAndNameHash) {
    EXPECT_EQ(HashNameForKey("(listfile)", ZPK_HASH_TYPE_FILE_KEY), 0x9c1308f6u);
    EXPECT_EQ(HashNameForKey("c.dat", ZPK_HASH_TYPE_FILE_KEY), 0x9da97be0u);
    EXPECT_EQ(HashName64("Data\\Sub\\File.txt"), 0xfb376d32df8e131bull);
    EXPECT_EQ(HashName64("(listfile)"), 0x3bc43bb0b2f3866aull);
    // This is the hash above with bit 63 set: the leading 0x3b becomes 0xbb.
    EXPECT_EQ(GetNameHash("(listfile)"), 0xbbc43bb0b2f3866aull);
}

}  // namespace
