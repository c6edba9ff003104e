// Opening, flushing and closing packages: header search and checks, tables, rows, tree,
// bitmap and piece table at open, each damage refused with its code; flush layout and
// flush/close results.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "add_file.h"
#include "create_archive.h"
#include "dir_tree.h"
#include "file_entry.h"
#include "file_handle.h"
#include "file_ops.h"
#include "file_verify.h"
#include "flush_archive.h"
#include "name_hash.h"
#include "open_archive.h"
#include "package_journal.h"
#include "sector_reader.h"
#include "support/table_fixture.h"
#include "table_cipher.h"
#include "zpk/package_api.h"
#include "zpk/packager_edition.h"

namespace {

using table_fixture::BuildOptions;
using table_fixture::BuildPackageFile;
using table_fixture::FileSpec;
using table_fixture::OpenError;
using table_fixture::PatchHeader;
using table_fixture::ReadAll;
using table_fixture::TempDir;
using table_fixture::WriteAll;

// Takes packages through their life on disk: build or create one, perhaps damage or change it,
// then open it again and compare error codes, rows and bytes. The first tests use BuildPackageFile
// and expect numbers that follow from the sample files, whose sizes are 13, 20000 and 0. Damage
// goes in either as edits to the finished file, through PatchHeader and the Rewrite helpers, or as
// row edits before the tables are saved. The round trips at the end use ZPKCreateArchive and
// SFileAddFileEx instead, and read the data back.
std::vector<FileSpec> SampleFiles() {
    return {{"a.txt", "hello package"},
            {"dir\\b.bin", std::string(20000, 'b')},
            {"dir\\sub\\c.dat", std::string()}};
}

// Reads the file afresh on each call, so it shows what is on disk now and not what an open handle
// holds. The file must reach far enough behind `offset` for a whole header; this is not checked
// here.
ZPKPackageHeader HeaderOf(const std::string& path, uint64_t offset = 0) {
    std::vector<uint8_t> bytes = ReadAll(path);
    ZPKPackageHeader h;
    ZPKHeaderFromBytes(bytes.data() + offset, &h);
    return h;
}

// Decrypts a stored table of the package at `path` (header at 0, default keys), lets `change`
// edit the clear image, and stores it again; with `fix_digest` the header's table digest is
// updated so the stored bytes stay intact in the header's eyes.
void RewriteTable(const std::string& path, bool het,
                  const std::function<void(std::vector<uint8_t>&)>& change, bool fix_digest) {
    std::vector<uint8_t> bytes = ReadAll(path);
    ZPKPackageHeader h;
    ZPKHeaderFromBytes(bytes.data(), &h);
    const uint64_t pos = het ? h.HetTablePos64 : h.BetTablePos64;
    const uint64_t size = het ? h.HetTableSize64 : h.BetTableSize64;
    const uint32_t key = het ? ZPK_HET_TABLE_KEY : ZPK_BET_TABLE_KEY;
    std::vector<uint8_t> image(bytes.begin() + pos, bytes.begin() + pos + size);
    // The first 12 bytes of a stored table are in the clear and the cipher starts behind them, so
    // the same 12 bytes are left out when encrypting again. The image must stay longer than that.
    DecryptDataBlock(image.data() + 12, image.size() - 12, key);
    change(image);
    EncryptDataBlock(image.data() + 12, image.size() - 12, key);
    // The edited image may have grown. It may overwrite what follows the table, but must end
    // before the piece table. A failed assertion leaves this helper only; the calling test runs
    // on.
    ASSERT_LE(pos + image.size(), h.MD5TablePos64);
    std::memcpy(bytes.data() + pos, image.data(), image.size());
    // The table goes to disk before the header is patched: PatchHeader edits the file itself, and
    // writing `bytes` afterwards would put the old header back.
    WriteAll(path, bytes);
    PatchHeader(path, 0, [&](ZPKPackageHeader& hh) {
        uint64_t& stored_size = het ? hh.HetTableSize64 : hh.BetTableSize64;
        stored_size = image.size();
        // Without this the header keeps the digest of the old bytes, which is how a test asks for
        // a stale digest.
        if (fix_digest)
            CalculateMD5(image.data(), image.size(), het ? hh.MD5_HetTable : hh.MD5_BetTable);
    });
}

// Edits the BET rows and stores the table again with matching digests.
void RewriteBetRows(const std::string& path,
                    const std::function<void(std::vector<BetRow>&)>& change) {
    RewriteTable(
        path, false,
        [&](std::vector<uint8_t>& image) {
            // Parsed with the largest file count allowed instead of the package's own maximum, so
            // that limit does not get in the way of editing.
            std::unique_ptr<BetTable> bet =
                ParseBetTableImage(image.data(), image.size(), ZPK_MAX_FILE_COUNT_LIMIT, 64);
            // An assertion inside the lambda returns from the lambda alone; RewriteTable would
            // then store the image as it was.
            ASSERT_TRUE(bet);
            std::vector<BetRow> rows;
            for (uint32_t i = 0; i < bet->dwEntryCount; ++i) rows.push_back(bet->GetRow(i));
            change(rows);
            // The table is built anew from the rows instead of being patched in place, as changed
            // values may need another image size. RewriteTable records the new size in the header.
            ASSERT_TRUE(
                BuildBetTableImage(rows.data(), static_cast<uint32_t>(rows.size()), 56, &image));
        },
        true);
}

// The list is circular with dir->Children as its head, so the walk ends on coming back to the
// head; a head that points to itself gives an empty result. The order is that of the list, which
// the callers compare.
std::vector<TFileEntry*> ChildrenOf(TFileEntry* dir) {
    std::vector<TFileEntry*> out;
    for (TLISTNODE* n = dir->Children.next; n != &dir->Children; n = n->next) {
        out.push_back(static_cast<list_TFileEntry*>(n)->pEntry);
    }
    return out;
}

TEST(OpenArchive, OpensABuiltPackage) {
    TempDir dir;
    const std::string path = dir.File("p.zpk");
    ASSERT_TRUE(BuildPackageFile(path, SampleFiles()));
    TNZPKArchive* ha = nullptr;
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), NZPK_OPEN_READ_ONLY, &ha, 77));
    // From here on the guard closes the package, also when an ASSERT leaves the test early.
    table_fixture::PackagePtr guard(ha);
    EXPECT_TRUE(IsValidZPKHandle(ha));
    EXPECT_EQ(ha->dwUserData, 77u);
    EXPECT_EQ(ha->dwMaxFileCount, 32u);
    EXPECT_EQ(ha->dwSectorSize, 16384u);
    EXPECT_EQ(ha->HeaderPos, 0u);
    EXPECT_TRUE(ha->dwFlags & NZPK_FLAG_READ_ONLY);
    EXPECT_EQ(ha->dwFileFlags1, 0x80010200u);
    // a.txt, dir\b.bin, dir\sub\c.dat and the rows "", "dir", "dir/sub".
    EXPECT_EQ(ha->dwFileTableSize, 6u);

    TFileEntry* a = GetFileEntryByName(ha, "a.txt");
    TFileEntry* b = GetFileEntryByName(ha, "DIR/B.BIN");
    TFileEntry* root = GetFileEntryByName(ha, "");
    TFileEntry* d = GetFileEntryByName(ha, "dir");
    // The four rows are checked together before use, since a failed lookup gives null.
    ASSERT_TRUE(a && b && root && d);
    // The data starts one 16384-byte piece into the package. a.txt takes 13 bytes there, and the
    // next file moves up to the following multiple, 32768, instead of sitting right behind it.
    EXPECT_EQ(a->ByteOffset, 16384u);
    EXPECT_EQ(a->dwFileSize, 13u);
    EXPECT_EQ(b->ByteOffset, 32768u);
    // Stored without compression, so the stored size equals the file size.
    EXPECT_EQ(b->dwCmpSize, 20000u);
    EXPECT_TRUE(d->dwFlags & NZPK_FILE_DIRECTORY);
    // The root lists the file and then the directory. The file inside "dir" hangs below d and must
    // not show up here; d's own two children are b.bin and the row "dir/sub".
    EXPECT_EQ(ChildrenOf(root), (std::vector<TFileEntry*>{a, d}));
    EXPECT_EQ(ChildrenOf(d).size(), 2u);
    // No list file: the rows carry pseudo names.
    EXPECT_EQ(std::string(a->GetFileName()), ".File" + std::to_string(a->FileNameHash) + ".");

    const ZPKPackageHeader& h = ha->Header;
    EXPECT_EQ(h.ArchieveSize % 16384, 0u);
    // The piece table begins where the counted package size ends, so neither it nor the bitmap is
    // part of ArchieveSize.
    EXPECT_EQ(h.MD5TablePos64, h.ArchieveSize);
    EXPECT_EQ(ha->dwBitmapSize, h.BitmapSize64);
    ASSERT_NE(ha->pbBitmap, nullptr);
    // The bitmap holds one byte for each piece, not one bit; 1 marks a piece as present, and a
    // freshly built package has them all.
    for (uint32_t i = 0; i < ha->dwBitmapSize; ++i) EXPECT_EQ(ha->pbBitmap[i], 1);
    EXPECT_EQ(ha->PieceMD5Table.size(), h.MD5TableSize64);
}

TEST(OpenArchive, HeaderBehindOtherBytes) {
    TempDir dir;
    const std::string path = dir.File("p.zpk");
    BuildOptions opt;
    opt.header_offset = 1024;
    ASSERT_TRUE(BuildPackageFile(path, SampleFiles(), opt));
    TNZPKArchive* ha = nullptr;
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), NZPK_OPEN_READ_ONLY, &ha, 0)) << zpk::GetLastError();
    table_fixture::PackagePtr guard(ha);
    EXPECT_EQ(ha->HeaderPos, 1024u);
    TFileEntry* a = GetFileEntryByName(ha, "a.txt");
    ASSERT_NE(a, nullptr);
    // Row positions count from the header; the piece table and bitmap from the file start.
    EXPECT_EQ(a->ByteOffset, 16384u);
    // The header position is added to the row's offset: 1024 + 16384 = 17408 is where the data
    // lies in the file, as the memcmp below confirms on the raw bytes.
    EXPECT_EQ(a->GetFileOffset(), 1024u + 16384);
    const std::vector<uint8_t> bytes = ReadAll(path);
    EXPECT_EQ(ha->Header.MD5TablePos64 % 16384, 0u);
    // The bitmap is the last thing in the file. If its position counted from the header, this sum
    // would come out 1024 bytes short.
    EXPECT_EQ(ha->Header.BitmapPos64 + ha->Header.BitmapSize64, bytes.size());
    EXPECT_EQ(0, std::memcmp(bytes.data() + 1024 + 16384, "hello package", 13));
}

// One way to break a package. `options` steers the build and `apply` edits the finished file, so a
// case can bring its damage in before or after the tables are saved; `expected` is the error code
// the open has to give.
struct Damage {
    const char* what;
    std::function<void(const std::string& path)> apply;
    uint32_t expected;
    BuildOptions options = BuildOptions();
};

TEST(OpenArchive, EachDamageFailsWithItsCode) {
    auto flip = [](uint64_t offset_of_byte) {
        // Captured by value, because the returned lambda runs long after this call has ended. The
        // same holds for the helpers below.
        return [offset_of_byte](const std::string& p) {
            std::vector<uint8_t> bytes = ReadAll(p);
            bytes[offset_of_byte] ^= 0x40;
            WriteAll(p, bytes);
        };
    };
    auto header = [](std::function<void(ZPKPackageHeader&)> change) {
        return [change](const std::string& p) { PatchHeader(p, 0, change); };
    };
    auto in_het = [](uint64_t at) {
        return [at](const std::string& p) {
            std::vector<uint8_t> bytes = ReadAll(p);
            // The table's position is looked up when the damage is applied, as it depends on how
            // much file data lies before it. The digest in the header stays as it was.
            bytes[HeaderOf(p).HetTablePos64 + at] ^= 0x01;
            WriteAll(p, bytes);
        };
    };
    auto in_bet = [](uint64_t at) {
        return [at](const std::string& p) {
            std::vector<uint8_t> bytes = ReadAll(p);
            bytes[HeaderOf(p).BetTablePos64 + at] ^= 0x01;
            WriteAll(p, bytes);
        };
    };
    BuildOptions cycle;
    // Editing the parent hash in memory before the save gives tables that are intact as bytes, so
    // the refusal has to come from the check of the tree itself.
    cycle.before_save = [](TNZPKArchive* ha) {
        // "dir" becomes a child of "dir/sub", which is its own child.
        GetFileEntryByName(ha, "dir")->ParentHash = GetNameHash("dir/sub");
    };
    BuildOptions orphan;
    orphan.before_save = [](TNZPKArchive* ha) {
        GetFileEntryByName(ha, "a.txt")->ParentHash = GetNameHash("missing");
    };
    BuildOptions under_file;
    under_file.before_save = [](TNZPKArchive* ha) {
        GetFileEntryByName(ha, "dir\\b.bin")->ParentHash = GetNameHash("a.txt");
    };
    // The codes follow the kind of damage: no signature or a table position past the file end is a
    // bad format, a failed digest or impossible size is corruption, and rows that form no tree
    // have their own code. HET position 0 counts as corrupt, since it lies inside the file.
    const std::vector<Damage> cases = {
        {"no signature anywhere", flip(0), zpk::ERROR_BAD_FORMAT},
        {"header digest", flip(100), zpk::ERROR_FILE_CORRUPT},
        {"HET position past the end",
         header([](ZPKPackageHeader& h) { h.HetTablePos64 = 1ull << 40; }), zpk::ERROR_BAD_FORMAT},
        {"BET position past the end", header([](ZPKPackageHeader& h) { h.BetTablePos64 = ~0ull; }),
         zpk::ERROR_BAD_FORMAT},
        {"bitmap shorter than the piece count",
         header([](ZPKPackageHeader& h) { h.BitmapSize64 -= 1; }), zpk::ERROR_FILE_CORRUPT},
        {"piece table shorter than the piece count",
         header([](ZPKPackageHeader& h) { h.MD5TableSize64 -= 16; }), zpk::ERROR_FILE_CORRUPT},
        {"piece table not whole digests",
         header([](ZPKPackageHeader& h) { h.MD5TableSize64 -= 3; }), zpk::ERROR_FILE_CORRUPT},
        {"piece size 0", header([](ZPKPackageHeader& h) { h.dwMD5PieceSize = 0; }),
         zpk::ERROR_FILE_CORRUPT},
        {"sector shift above 15", header([](ZPKPackageHeader& h) { h.wSectorSize = 16; }),
         zpk::ERROR_FILE_CORRUPT},
        {"piece table digest",
         [](const std::string& p) {
             std::vector<uint8_t> bytes = ReadAll(p);
             bytes[HeaderOf(p).MD5TablePos64 + 3] ^= 1;
             WriteAll(p, bytes);
         },
         zpk::ERROR_FILE_CORRUPT},
        {"HET stored one byte short", header([](ZPKPackageHeader& h) { h.HetTableSize64 -= 1; }),
         zpk::ERROR_FILE_CORRUPT},
        {"HET stored one byte long", header([](ZPKPackageHeader& h) { h.HetTableSize64 += 1; }),
         zpk::ERROR_FILE_CORRUPT},
        {"HET stored size 0", header([](ZPKPackageHeader& h) { h.HetTableSize64 = 0; }),
         zpk::ERROR_FILE_CORRUPT},
        {"HET stored size huge", header([](ZPKPackageHeader& h) { h.HetTableSize64 = 1ull << 62; }),
         zpk::ERROR_FILE_CORRUPT},
        {"HET position 0", header([](ZPKPackageHeader& h) { h.HetTablePos64 = 0; }),
         zpk::ERROR_FILE_CORRUPT},
        {"HET header bytes damaged", in_het(16), zpk::ERROR_FILE_CORRUPT},
        {"HET signature damaged", in_het(0), zpk::ERROR_FILE_CORRUPT},
        {"BET header bytes damaged", in_bet(20), zpk::ERROR_FILE_CORRUPT},
        {"BET stored one byte long", header([](ZPKPackageHeader& h) { h.BetTableSize64 += 1; }),
         zpk::ERROR_FILE_CORRUPT},
        {"BET rows above the HET maximum (stale digest)",
         [](const std::string& p) {
             // Offset 12 + 4 lies in the part that is encrypted on disk, so the edit has to go
             // through RewriteTable. The sample package allows 32 files, so 33 is the first value
             // too high.
             RewriteTable(
                 p, false, [](std::vector<uint8_t>& i) { i[12 + 4] = 33; }, false);
         },
         zpk::ERROR_FILE_CORRUPT},
        {"row data beyond the file end",
         [](const std::string& p) {
             RewriteBetRows(p, [](std::vector<BetRow>& rows) {
                 for (BetRow& r : rows) {
                     // The size 20000 picks out dir\b.bin. Its stored size becomes almost 4 GiB,
                     // far more than the file holds, while the table digest is renewed so that the
                     // row check is what must refuse it.
                     if (r.dwFileSize == 20000) r.dwCmpSize = 0xFFFFFF00u;
                 }
             });
         },
         zpk::ERROR_FILE_CORRUPT},
        {"row offset beyond the file end",
         [](const std::string& p) {
             // This offset is 2^64 - 5, so adding a size can wrap around: with 13 bytes the end
             // would come out as 8 and look harmless. The range check has to hold without trusting
             // that sum.
             RewriteBetRows(p, [](std::vector<BetRow>& rows) { rows[0].ByteOffset = ~0ull - 4; });
         },
         zpk::ERROR_FILE_CORRUPT},
        {"directory cycle", [](const std::string&) {}, zpk::ERROR_BROKEN_DIRECTORY_TREE, cycle},
        {"parent names no row", [](const std::string&) {}, zpk::ERROR_BROKEN_DIRECTORY_TREE,
         orphan},
        {"parent is a file", [](const std::string&) {}, zpk::ERROR_BROKEN_DIRECTORY_TREE,
         under_file},
    };
    int n = 0;
    for (const Damage& c : cases) {
        // A new directory and a new package for each case keep one damage from hiding another.
        TempDir dir;
        const std::string path = dir.File("p" + std::to_string(n++) + ".zpk");
        ASSERT_TRUE(BuildPackageFile(path, SampleFiles(), c.options)) << c.what;
        c.apply(path);
        EXPECT_EQ(OpenError(path), c.expected) << c.what;
        // The second open, now writable, works on the same file. It must find the damage as
        // before, so a refused open may not have repaired or altered the package.
        EXPECT_EQ(OpenError(path, 0), c.expected) << c.what << " (writable)";
    }
}

TEST(OpenArchive, FilesThatAreNoPackage) {
    TempDir dir;
    const std::string empty = dir.File("empty.zpk");
    WriteAll(empty, {});
    EXPECT_EQ(OpenError(empty), zpk::ERROR_BAD_FORMAT);
    const std::string text = dir.File("text.zpk");
    WriteAll(text, std::vector<uint8_t>(2000, 'x'));
    EXPECT_EQ(OpenError(text), zpk::ERROR_BAD_FORMAT);
    // A signature 100 bytes before the end: read short, the rest zero, refused as corrupt.
    const std::string tail = dir.File("tail.zpk");
    // Behind offset 512 there are 100 bytes left, fewer than the 172 of a header.
    std::vector<uint8_t> bytes(612, 0);
    std::memcpy(bytes.data() + 512, "nzpk", 4);
    WriteAll(tail, bytes);
    EXPECT_EQ(OpenError(tail), zpk::ERROR_FILE_CORRUPT);
    EXPECT_EQ(OpenError(dir.File("missing.zpk")), zpk::ERROR_FILE_NOT_FOUND);
    TNZPKArchive* ha = reinterpret_cast<TNZPKArchive*>(1);
    EXPECT_FALSE(SFileOpenArchive("", 0, &ha, 0));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(SFileOpenArchive(text.c_str(), 0, nullptr, 0));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
}

TEST(OpenArchive, PasswordsKeyTheTables) {
    TempDir dir;
    // Expected 0 means that the package opens. A value ends at '&', so "abc&x=1" gives the same
    // key as "abc". An empty value is still a password, and differs from having none whichever
    // side leaves it out.
    const struct {
        const char* build_with;
        const char* open_with;
        uint32_t expected;
    } cases[] = {
        {"?password=abc", "?password=abc", 0},
        {"?password=abc", "", zpk::ERROR_WRONG_PASSWORD},
        {"?password=abc", "?password=abd", zpk::ERROR_WRONG_PASSWORD},
        {"?password=abc", "?password=abc&x=1", 0},
        {"?password=", "?password=", 0},
        {"?password=", "", zpk::ERROR_WRONG_PASSWORD},
        {"", "?password=", zpk::ERROR_WRONG_PASSWORD},
        {"", "", 0},
        // Only an exact "password" key behind the first "?" keys a package.
        {"?mypassword=abc", "", 0},
        {"?mypassword=abc", "?password=abc", zpk::ERROR_WRONG_PASSWORD},
        {"?x=1&password=abc", "?password=abc", 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string path = dir.File("p" + std::to_string(n++) + ".zpk");
        BuildOptions opt;
        opt.path_options = c.build_with;
        ASSERT_TRUE(BuildPackageFile(path, SampleFiles(), opt));
        EXPECT_EQ(OpenError(path + c.open_with), c.expected)
            << c.build_with << " / " << c.open_with;
    }
}

// The open's error with the password given apart from the path (0 when it opened).
uint32_t OpenErrorWithPassword(const std::string& path, const char* password) {
    TNZPKArchive* ha = nullptr;
    // The error is read straight after the failed call, before another call can replace it.
    if (!SFileOpenArchiveWithPassword(path.c_str(), password, NZPK_OPEN_READ_ONLY, &ha, 0))
        return zpk::GetLastError();
    // Closed without a flush, so the same package can be tried with several passwords in turn.
    SFileCloseArchive(ha, false);
    return 0;
}

TEST(OpenArchive, APasswordGivenApartOpensWhateverBytesItHolds) {
    TempDir dir;
    // 300 bytes, of which the option syntax would keep the first 150. The string must outlive the
    // array below, which holds a pointer into it.
    const std::string long_one = std::string(150, 'p') + std::string(150, '&');
    const char* const passwords[] = {
        "a&b",
        "k=v&password=z",
        "x?y",
        "100%#/ \\",
        "\xC3\x84\xE2\x82\xAC \xE6\x97\xA5",
        long_one.c_str(),
    };
    int n = 0;
    for (const char* password : passwords) {
        const std::string path = dir.File("k" + std::to_string(n++) + ".zpk");
        ASSERT_TRUE(BuildPackageFile(path, SampleFiles()));
        TNZPKArchive* ha = nullptr;
        ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, &ha, 0));
        // The password is set on an open, unkeyed package; the flush in the close that follows has
        // to write the tables under the new key even though no file was changed.
        SetArchivePassword(ha, password);  // as `Packager encrypt` keys it
        ASSERT_TRUE(SFileCloseArchive(ha, true));
        EXPECT_EQ(OpenErrorWithPassword(path, password), 0u) << password;
        // The path's own option is not read when a password is given apart.
        EXPECT_EQ(OpenErrorWithPassword(path + "?password=other", password), 0u) << password;
        EXPECT_EQ(OpenErrorWithPassword(path, "other"), zpk::ERROR_WRONG_PASSWORD) << password;
        EXPECT_EQ(OpenError(path), zpk::ERROR_WRONG_PASSWORD) << password;
        // The option syntax ends a value at '&': that is why the password goes apart.
        const bool carried = std::strchr(password, '&') == nullptr;
        // For "a&b" the option would be read as "a", which is another key, so the open is refused.
        // "x?y" gets through, because the options begin at the first '?' and a later one is part
        // of the value.
        EXPECT_EQ(OpenError(path + "?password=" + password),
                  carried ? 0u : zpk::ERROR_WRONG_PASSWORD)
            << password;
    }
    // Keyed through the option syntax, opened apart: the same key. An empty password is the
    // option with an empty value, not "no password".
    const std::string optioned = dir.File("o.zpk");
    BuildOptions opt;
    opt.path_options = "?password=abc";
    ASSERT_TRUE(BuildPackageFile(optioned, SampleFiles(), opt));
    EXPECT_EQ(OpenErrorWithPassword(optioned, "abc"), 0u);
    const std::string empty = dir.File("e.zpk");
    opt.path_options = "?password=";
    ASSERT_TRUE(BuildPackageFile(empty, SampleFiles(), opt));
    EXPECT_EQ(OpenErrorWithPassword(empty, ""), 0u);
    // A null password is a caller's error here; it does not mean opening without a password.
    EXPECT_EQ(OpenErrorWithPassword(optioned, nullptr), zpk::ERROR_INVALID_PARAMETER);
}

TEST(OpenArchive, APasswordLikeFolderNameIsNoPassword) {
    TempDir dir;
    const std::string folder = dir.File("password=1");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string path = folder + "/a.zpk";
    ASSERT_TRUE(BuildPackageFile(path, SampleFiles()));
    // The folder name holds the text "password=1" but no '?' stands before it, so it remains part
    // of the path.
    EXPECT_EQ(OpenError(path), 0u);
    // With an explicit option the package is opened as keyed, which fails because it was built
    // without a password. The value runs on past the slash to the end of the string.
    EXPECT_EQ(OpenError(path + "?password=1/a.zpk"), zpk::ERROR_WRONG_PASSWORD);
    // A package once keyed with such a path's tail opens with that text as explicit password.
    const std::string keyed = folder + "/k.zpk";
    BuildOptions opt;
    opt.path_options = "?password=1/k.zpk";
    ASSERT_TRUE(BuildPackageFile(keyed, SampleFiles(), opt));
    EXPECT_EQ(OpenError(keyed + "?password=1/k.zpk"), 0u);
}

TEST(OpenArchive, NoListFileGivesPseudoNamesAndReadOnly) {
    TempDir dir;
    const std::string path = dir.File("p.zpk");
    ASSERT_TRUE(BuildPackageFile(path, SampleFiles()));
    TNZPKArchive* ha = nullptr;
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), NZPK_OPEN_NO_LISTFILE, &ha, 0));
    table_fixture::PackagePtr guard(ha);
    // Read-only was not asked for; it comes with leaving out the list file.
    EXPECT_TRUE(ha->IsReadOnly());
    for (uint32_t i = 0; i < ha->dwFileTableSize; ++i) {
        uint64_t hash = 0;
        EXPECT_TRUE(IsPseudoFileName(ha->pFileTable[i].GetFileName(), &hash));
        EXPECT_EQ(hash, ha->pFileTable[i].FileNameHash);
    }
    // Set by hand, because a flush with nothing to write succeeds even on a read-only package and
    // the refusal would not be reached.
    ha->dwFlags |= NZPK_FLAG_CHANGED;
    EXPECT_FALSE(SFileFlushArchive(ha));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_ACCESS_DENIED);
    // Taken back so that the guard closes the package in the state in which it was opened.
    ha->dwFlags &= ~NZPK_FLAG_CHANGED;
}

TEST(OpenArchive, ForceVersion0IsReadOnly) {
    TempDir dir;
    const std::string path = dir.File("p.zpk");
    ASSERT_TRUE(BuildPackageFile(path, SampleFiles()));
    TNZPKArchive* ha = nullptr;
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), NZPK_OPEN_FORCE_VERSION_0, &ha, 0));
    EXPECT_TRUE(ha->IsReadOnly());
    EXPECT_EQ(ha->Header.HeaderSize, 172u);
    EXPECT_TRUE(SFileCloseArchive(ha, true));  // read-only and unchanged: nothing to write
}

TEST(FlushArchive, WithoutChangesNothingIsWritten) {
    TempDir dir;
    const std::string path = dir.File("p.zpk");
    ASSERT_TRUE(BuildPackageFile(path, SampleFiles()));
    const std::vector<uint8_t> before = ReadAll(path);
    TNZPKArchive* ha = nullptr;
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, &ha, 0));
    EXPECT_FALSE(ha->IsReadOnly());
    EXPECT_TRUE(SFileFlushArchive(ha));
    EXPECT_TRUE(SFileCloseArchive(ha, true));
    // Comparing the whole file also catches a rewrite that would store equal tables at another
    // place.
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_FALSE(SFileFlushArchive(nullptr));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_HANDLE);
    // Closing null counts as success, unlike flushing null just above, so cleanup code need not
    // test the handle first.
    EXPECT_TRUE(SFileCloseArchive(nullptr, true));
}

TEST(FlushArchive, TablesRewrittenAfterChangesReopenTheSame) {
    TempDir dir;
    const std::string path = dir.File("p.zpk");
    ASSERT_TRUE(BuildPackageFile(path, SampleFiles()));
    TNZPKArchive* ha = nullptr;
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, &ha, 0));
    TFileEntry* a = GetFileEntryByName(ha, "a.txt");
    ASSERT_TRUE(ChangeEntryName(ha, a, "renamed.txt"));
    // Dropping both files leaves a.txt, now renamed, as the one row with data; the directory rows
    // stay.
    DropFileEntry(ha, GetFileEntryByName(ha, "dir\\b.bin"));
    DropFileEntry(ha, GetFileEntryByName(ha, "dir\\sub\\c.dat"));
    ASSERT_TRUE(SaveFileTables(ha));
    EXPECT_FALSE(ha->dwFlags & NZPK_FLAG_CHANGED);
    ASSERT_TRUE(CommitPackageChange(ha));  // what a flush does last
    // Taken before the close, since the handle must not be used after it.
    const uint64_t het_pos = ha->Header.HetTablePos64;
    // The tables are already written and committed, so the close is told not to flush.
    SFileCloseArchive(ha, false);

    ASSERT_TRUE(SFileOpenArchive(path.c_str(), NZPK_OPEN_READ_ONLY, &ha, 0));
    table_fixture::PackagePtr guard(ha);
    EXPECT_EQ(GetFileEntryByName(ha, "a.txt"), nullptr);
    TFileEntry* renamed = GetFileEntryByName(ha, "renamed.txt");
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(renamed->ByteOffset, 16384u);
    TFileEntry* deleted = GetFileEntryByName(ha, "dir\\b.bin");
    // A dropped row does not vanish: it is still found by its name after reopening, told apart by
    // its flags. SFileDeleteFile leaves the same value in the round trip below.
    ASSERT_NE(deleted, nullptr);
    EXPECT_EQ(deleted->dwFlags, 0x82000000u);
    // The dropped rows' data no longer counts: the tables now start behind a.txt's data.
    EXPECT_EQ(het_pos, 16384u + 13 + 16);
    EXPECT_EQ(ha->Header.HetTablePos64, het_pos);
}

TEST(FlushArchive, TablesEndingOnAPieceBoundaryGetNoZeroFill) {
    // Find a file size for which HET, BET and their digests end exactly at a piece boundary.
    auto digests = [](uint64_t n) { return 16 * ((n + 16383) / 16384); };
    std::unique_ptr<HetTable> het = CreateHetTable(32, 64, true);
    std::vector<uint8_t> het_image, bet_image;
    ASSERT_TRUE(BuildHetTableImage(*het, &het_image));
    uint32_t size = 0;
    uint64_t end = 0;
    // The end mostly moves by one byte for each step, but another digest or a larger BET image can
    // make it jump over a boundary. The range spans more than two pieces, so a later boundary can
    // still be hit.
    for (uint32_t s = 16000; s < 3 * 16384 && size == 0; ++s) {
        BetRow rows[2];  // the file's row, then the root directory's
        rows[0].ByteOffset = 16384;
        rows[0].dwFileSize = rows[0].dwCmpSize = s;
        // Rebuilt for each size, as the image length may change with the values in the rows.
        ASSERT_TRUE(BuildBetTableImage(rows, 2, 56, &bet_image));
        // The layout in file order: the first piece, the file data, HET and BET, with the data and
        // both tables followed by their digests.
        const uint64_t e = 16384 + s + digests(s) + het_image.size() + digests(het_image.size()) +
                           bet_image.size() + digests(bet_image.size());
        if (e % 16384 == 0) {
            size = s;
            end = e;
        }
    }
    // Guards the test itself: without a matching size the checks below would prove nothing about
    // the boundary.
    ASSERT_NE(size, 0u);
    TempDir dir;
    const std::string path = dir.File("p.zpk");
    ASSERT_TRUE(BuildPackageFile(path, {{"f.bin", std::string(size, 'q')}}));
    const ZPKPackageHeader h = HeaderOf(path);
    // First make sure that the real package has the layout worked out above; otherwise the next
    // two checks would miss the boundary case.
    EXPECT_EQ(h.BetTablePos64 + h.BetTableSize64 + digests(h.BetTableSize64), end);
    // A fill that rounded up without testing for an exact fit would add a whole piece and give end
    // + 16384.
    EXPECT_EQ(h.ArchieveSize, end);
    EXPECT_EQ(h.MD5TablePos64, end);
    EXPECT_EQ(OpenError(path), 0u);
}

TEST(DumpHeader, PrintsHeaderAndRows) {
    TempDir dir;
    const std::string path = dir.File("p.zpk");
    ASSERT_TRUE(BuildPackageFile(path, SampleFiles()));
    TNZPKArchive* ha = nullptr;
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), NZPK_OPEN_READ_ONLY, &ha, 0));
    table_fixture::PackagePtr guard(ha);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(DumpHeader(ha));
    // The capture has to be fetched before `out` can be used in a check, and this also ends the
    // redirection.
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string zeros(32, '0');
    // rfind with position 0 matches at the start only, so this tests that the output begins with
    // these lines.
    EXPECT_EQ(out.rfind("Header\nMAX_FILE:32\nHeaderSize:172\nwFormatVersion:0\n", 0), 0u) << out;
    EXPECT_NE(out.find("wSectorSize:(512*2^5)\n"), std::string::npos);
    EXPECT_NE(out.find("dwMD5PieceSize:16384\ndwRawChunkSize:16384\n"), std::string::npos);
    EXPECT_NE(out.find("MD5_PatchBaseTag:" + zeros + "\nMD5_PatchedTag:" + zeros + "\n"),
              std::string::npos);
    TFileEntry* a = GetFileEntryByName(ha, "a.txt");
    // Two digits for each of the 16 digest bytes, plus the terminating zero.
    char hex[33];
    BytesToHexUpper(a->md5, 16, hex, sizeof(hex));
    // Without a list file the rows have no stored name, so the dump shows "(null)" instead of the
    // pseudo name.
    const std::string row = "isdir[0]FileName[(null)] size[13] compSize[13] name_hash[" +
                            std::to_string(a->FileNameHash) + "] md5[" + hex + "] offset 16384\n";
    EXPECT_NE(out.find(row), std::string::npos) << out;
    EXPECT_NE(out.find("isdir[1]FileName[(null)] size[0] compSize[0]"), std::string::npos);
}

}  // namespace

// ---- round trips through the writer ----

namespace roundtrip {

// Returns a marker text on failure, so that the caller's comparison with the expected data fails
// and prints which step went wrong. An empty file counts as read without a read call.
std::string ReadWhole(TNZPKArchive* ha, const char* name) {
    TNZPKFile* hf = nullptr;
    if (!NZPKOpenFileEx(ha, name, ZPK_OPEN_SCOPE_CHAIN, &hf)) return "<open failed>";
    std::string out(SFileGetFileSize(hf), '\0');
    uint32_t got = 0;
    const bool ok = out.empty() || SFileReadFile(hf, out.data(), uint32_t(out.size()), &got);
    SFileCloseFile(hf);
    return ok ? out : "<read failed>";
}

bool AddText(TNZPKArchive* ha, const TempDir& dir, const char* name, const std::string& text,
             uint32_t flags) {
    // The same local file is overwritten by each call, so the add must have taken in the data by
    // the time it returns; a writer that put off reading until the flush would store the last text
    // under every name.
    const std::string local = dir.File("src.bin");
    WriteAll(local, std::vector<uint8_t>(text.begin(), text.end()));
    return SFileAddFileEx(ha, local.c_str(), name, flags, 0x02, ZPK_COMPRESSION_NEXT_SAME);
}

// Gives the same text for the same length and seed, so a test can rebuild the expected data
// instead of keeping it.
std::string Pattern(size_t n, int seed) {
    std::string s(n, '\0');
    uint32_t x = 2463534242u + seed;
    for (char& c : s) {
        // A xorshift step: a state of 0 would stay 0 for good, so the seed must not bring the sum
        // above to zero.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // About six of seven characters are 'a', which leaves the text easy to compress yet not
        // uniform.
        c = static_cast<char>('a' + (x % 7 == 0 ? x % 26 : 0));
    }
    return s;
}

}  // namespace roundtrip

TEST(FlushRoundTrip, CreatedPackageReopensWithNamesTreeAndData) {
    using namespace roundtrip;
    TempDir dir;
    const std::string path = dir.File("made.zpk");
    TNZPKArchive* ha = nullptr;
    ASSERT_TRUE(ZPKCreateArchive(path.c_str(), 0, 100, &ha, 4096)) << zpk::GetLastError();
    const struct {
        const char* name;
        std::string data;
        uint32_t flags;
    } files[] = {
        {"readme.txt", "plain words", 0},
        {"data\\packed.bin", Pattern(50000, 1), NZPK_FILE_COMPRESS},
        {"data\\deep\\secret.bin", Pattern(9000, 2), NZPK_FILE_COMPRESS | NZPK_FILE_ENCRYPTED},
        {"empty", "", 0},
    };
    for (const auto& f : files) ASSERT_TRUE(AddText(ha, dir, f.name, f.data, f.flags)) << f.name;
    ASSERT_TRUE(SFileCloseArchive(ha, true)) << zpk::GetLastError();

    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, &ha, 0)) << zpk::GetLastError();
    table_fixture::PackagePtr guard(ha);
    // 100 files were asked for and two rows come on top, the same two that are left when 0 is
    // asked for in the last test.
    EXPECT_EQ(ha->dwMaxFileCount, 102u);
    // 136 slots for 102 rows keep a quarter of the hash table free.
    EXPECT_EQ(ha->pHetTable->dwHashTableSize, 136u);
    EXPECT_EQ(ha->dwSectorSize, 4096u);
    for (const auto& f : files) {
        TFileEntry* row = GetFileEntryByName(ha, f.name);
        ASSERT_NE(row, nullptr) << f.name;
        EXPECT_STREQ(row->StoredName(), f.name);  // named from "(listfile)"
        EXPECT_EQ(row->dwNameState, ZPK_NAME_CONFIRMED);
        // File data starts on a 16384-byte boundary even though the sector size chosen here is
        // 4096.
        EXPECT_EQ(row->ByteOffset % 16384, 0u);
        EXPECT_EQ(ReadWhole(ha, f.name), f.data) << f.name;
    }
    // The test added no directories; the row for "data/deep" came with the file below it, and the
    // slash finds it because separators fold.
    TFileEntry* deep = GetFileEntryByName(ha, "data/deep");
    ASSERT_NE(deep, nullptr);
    EXPECT_TRUE(deep->dwFlags & NZPK_FILE_DIRECTORY);
    EXPECT_EQ(ChildrenOf(deep),
              std::vector<TFileEntry*>{GetFileEntryByName(ha, "data\\deep\\secret.bin")});
    EXPECT_TRUE(SFileVerifyAll(ha, nullptr));
}

TEST(FlushRoundTrip, ChangesAreFlushedAndReopen) {
    using namespace roundtrip;
    TempDir dir;
    const std::string path = dir.File("made.zpk");
    TNZPKArchive* ha = nullptr;
    ASSERT_TRUE(ZPKCreateArchive(path.c_str(), 0, 20, &ha, 16384));
    ASSERT_TRUE(AddText(ha, dir, "keep.txt", Pattern(30000, 3), NZPK_FILE_COMPRESS));
    ASSERT_TRUE(AddText(ha, dir, "drop.txt", Pattern(100, 4), 0));
    ASSERT_TRUE(SFileCloseArchive(ha, true));

    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, &ha, 0));
    ASSERT_TRUE(SFileDeleteFile(ha, "drop.txt"));
    // Added in the same session as the deletion, so a single flush has to carry both changes.
    ASSERT_TRUE(AddText(ha, dir, "new\\file.txt", "fresh", 0));
    EXPECT_TRUE(ha->dwFlags & NZPK_FLAG_LISTFILE_CHANGED);
    ASSERT_TRUE(SFileFlushArchive(ha)) << zpk::GetLastError();
    EXPECT_FALSE(ha->dwFlags & (NZPK_FLAG_CHANGED | NZPK_FLAG_LISTFILE_CHANGED));
    // A second flush finds nothing to do.
    const std::vector<uint8_t> after_flush = ReadAll(path);
    ASSERT_TRUE(SFileCloseArchive(ha, true));
    EXPECT_EQ(ReadAll(path), after_flush);

    ASSERT_TRUE(SFileOpenArchive(path.c_str(), NZPK_OPEN_READ_ONLY, &ha, 0));
    table_fixture::PackagePtr guard(ha);
    EXPECT_EQ(ReadWhole(ha, "keep.txt"), Pattern(30000, 3));
    EXPECT_EQ(ReadWhole(ha, "new\\file.txt"), "fresh");
    TFileEntry* dropped = GetFileEntryByName(ha, "drop.txt");
    ASSERT_NE(dropped, nullptr);
    EXPECT_EQ(dropped->dwFlags, 0x82000000u);
    EXPECT_STREQ(GetFileEntryByName(ha, "keep.txt")->StoredName(), "keep.txt");
    EXPECT_TRUE(SFileVerifyAll(ha, nullptr));
}

TEST(FlushRoundTrip, AFailedListFileSaveFailsTheFlushButTheTablesAreWritten) {
    using namespace roundtrip;
    TempDir dir;
    const std::string path = dir.File("full.zpk");
    TNZPKArchive* ha = nullptr;
    // Room for two rows: the root and one file; none is left for the list file.
    ASSERT_TRUE(ZPKCreateArchive(path.c_str(), 0, 0, &ha, 4096)) << zpk::GetLastError();
    ASSERT_TRUE(AddText(ha, dir, "only.txt", "the only file", 0));
    // Cleared first, so that the code checked below must come from this flush.
    zpk::SetLastError(0);
    EXPECT_FALSE(SFileFlushArchive(ha));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_DISK_FULL);
    // The two flags part here: the tables were written and their flag is gone, while the list file
    // is still owed. That is why the close below tries again and fails with the same code.
    EXPECT_TRUE(ha->dwFlags & NZPK_FLAG_LISTFILE_CHANGED);
    EXPECT_FALSE(ha->dwFlags & NZPK_FLAG_CHANGED);
    EXPECT_FALSE(SFileCloseArchive(ha, true));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_DISK_FULL);
    // A new package whose saving failed is not put in place.
    EXPECT_FALSE(std::filesystem::exists(path));
}
