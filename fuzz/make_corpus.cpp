// Writes the seed corpus of the fuzz targets with the project's own writers:
//   make_corpus <fuzz/corpus folder>
// Each target gets a folder of small, valid inputs of every form it reads (packages of every
// stored form, a backup, a custom resource file, a zip file holding a package, stored tables,
// sector blocks, headers and stream path texts; diff packages made by the diff action with the
// zstd plug-in, the plug-in's frames, settings files written by the INI writer, list files,
// command lines made from the command-line tables and plug-in configurations). The files are
// rewritten in place; the output is deterministic, so a rerun leaves an unchanged corpus
// unchanged.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive_internal.h"
#include "backup_converter.h"
#include "byte_order.h"
#include "cmd_tables.h"
#include "create_archive.h"
#include "cus_stream.h"
#include "diff/diff_actions.h"
#include "diff/diff_loader_config.h"
#include "file_entry.h"
#include "file_writer.h"
#include "het_bet_tables.h"
#include "memory_streams.h"
#include "open_archive.h"
#include "pack_options.h"
#include "package_header.h"
#include "platform/last_error.h"
#include "sector_codec.h"
#include "services/ini_file.h"
#include "support/diff_bases.h"
#include "support/test_files.h"
#include "table_cipher.h"
#include "tagged_container.h"
#include "zpk/package_api.h"
#include "zpk/packager_edition.h"
#include "zpk/primitives.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

std::string g_out;   // corpus folder
// Holds the packages and other work files between the steps; some builders read what earlier ones
// left here. main removes it at the end.
std::string g_work;  // private scratch folder
// Set by Fail and never cleared; main turns it into the exit code.
bool g_failed = false;

// Reports a failure and lets the run go on, so one seed that cannot be made does not keep the
// others from being written.
void Fail(const std::string& what) {
    std::fprintf(stderr, "make_corpus: %s (last error %u)\n", what.c_str(), zpk::GetLastError());
    g_failed = true;
}

// Writes one seed as <corpus>/<target>/<name>. An error in making the folder is not reported by
// itself, since the write that follows then fails and is. A builder that failed may hand in empty
// bytes; they are written too, and the exit code tells of the failure.
void Put(const std::string& target, const std::string& name, const Bytes& bytes) {
    const fs::path dir = fs::path(g_out) / target;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!test_support::WriteFileBytes((dir / name).string(), bytes))
        Fail("cannot write " + (dir / name).string());
}

// Builds a new vector from copies, so a caller may pass a vector as a part and assign the result
// back to it, as MakeZip and the seed builders do.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Lowest byte first, whatever the byte order of the machine: 0x04034b50 becomes 50 4B 03 04.
Bytes Le32(uint32_t v) {
    return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                 static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
}

// Holds values up to 65535. Callers cast lengths to 16 bits before the call, so names and texts
// must stay below that.
Bytes Le16(uint16_t v) { return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

// Takes the string's own length: zero bytes inside it are kept and no terminating zero is added.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Deterministic noise (does not compress).
Bytes Noise(size_t n, uint32_t seed) {
    Bytes v(n);
    for (size_t i = 0; i < n; ++i) {
        // A linear congruential step; the unsigned product wraps at 32 bits, which is defined. The
        // byte is taken from bits 16 to 23 because the lowest bits of such a generator repeat
        // after a few steps. Seed 1 becomes 0x41C67EA6, so the first byte is 0xC6.
        seed = seed * 1103515245u + 12345u;
        v[i] = static_cast<uint8_t>(seed >> 16);
    }
    return v;
}

// Text that compresses well.
Bytes Prose(size_t n) {
    static const char kLine[] = "The quick brown fox jumps over the lazy dog. 0123456789\n";
    Bytes v(n);
    // The size less one leaves the terminating zero out, so the 56 characters of the line repeat
    // without a gap. Prose(2000) is 35 whole lines and the first 40 characters of another.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(kLine[i % (sizeof(kLine) - 1)]);
    return v;
}

// ---- packages ------------------------------------------------------------------------------

struct FileSpec {
    // The name inside the package, with backslashes between folders.
    const char* name;
    Bytes data;
    // The NZPK_FILE_ flags go to SFileCreateFile, while the compression mask goes to
    // SFileWriteFile; a file without NZPK_FILE_COMPRESS has 0 there.
    uint32_t flags;
    uint32_t compression;
};

// A package written by the library (path may carry "?password=...").
Bytes MakePackage(const std::string& file_name, const std::string& options, uint32_t sector_size,
                  uint32_t max_files, const std::vector<FileSpec>& files) {
    // The plain path, without the options: it names the file to remove and to read back. The
    // options are appended only for the call that creates the package.
    const std::string path = g_work + "/" + file_name;
    std::error_code ec;
    fs::remove(path, ec);
    TNZPKArchive* ha = nullptr;
    if (!ZPKCreateArchive((path + options).c_str(), 0, max_files, &ha, sector_size)) {
        Fail("create " + file_name);
        return {};
    }
    for (const FileSpec& f : files) {
        TNZPKFile* hf = nullptr;
        // A file that cannot be added is reported and left out; the rest of the package is still
        // written and closed.
        if (!SFileCreateFile(ha, f.name, 0, static_cast<uint32_t>(f.data.size()), f.flags, &hf)) {
            Fail(std::string("add ") + f.name);
            if (hf != nullptr) SFileFinishFile(hf);
            continue;
        }
        // An empty file is created and finished without a write, as its vector has no data to
        // point at.
        if (!f.data.empty() &&
            !SFileWriteFile(hf, f.data.data(), static_cast<uint32_t>(f.data.size()),
                            f.compression)) {
            Fail(std::string("write ") + f.name);
        }
        if (!SFileFinishFile(hf)) Fail(std::string("finish ") + f.name);
    }
    // The file is read back only after the close, so the bytes are those of the finished package
    // and not of one still being written.
    if (!SFileCloseArchive(ha, true)) Fail("close " + file_name);
    return test_support::ReadFileBytes(path);
}

// A copy of a package whose rows are changed after writing and stored again by the library's
// own flush: rows that claim what the data does not hold (huge sizes, wrong flags), so that the
// reader's checks of rows against the data get inputs that reach them.
Bytes MakeHostileRows(const std::string& source_file, const std::string& file_name) {
    // Needs a package that MakePackage has already left in the work folder under source_file. The
    // changes are made to a copy, so the source keeps its proper rows.
    const std::string path = g_work + "/" + file_name;
    std::error_code ec;
    fs::copy_file(g_work + "/" + source_file, path, fs::copy_options::overwrite_existing, ec);
    TNZPKArchive* ha = nullptr;
    // A failed copy is tested first, so nothing is opened in that case.
    if (ec || !SFileOpenArchive(path.c_str(), 0, &ha, 0)) {
        Fail("open " + file_name);
        return {};
    }
    // The lambdas below capture nothing, which is what lets them convert to this plain function
    // pointer.
    struct Change {
        const char* name;
        void (*apply)(TFileEntry*);
    };
    // The names must be those of forms.zpk in main; a file renamed there is reported as a missing
    // row. With its 512-byte sectors the 2000 bytes of the first file are 4 sectors, while the
    // claimed size asks for 4194304. The second file holds 700 bytes and claims 268435456, and the
    // last one has 3000 bytes in 6 sectors.
    const Change changes[] = {
        // Sectors of a compressed file: far more than the stored sector table holds.
        {"docs\\readme.txt", [](TFileEntry* e) { e->dwFileSize = 0x7FFFFFF0u; }},
        // A stored file claiming more than its stored bytes.
        {"data\\noise.bin", [](TFileEntry* e) { e->dwFileSize = 0x10000000u; }},
        // A compressed file stored in fewer bytes than its sector table needs.
        {"lzma.txt", [](TFileEntry* e) { e->dwCmpSize = 3; }},
        // A multi-sector file read as one unit.
        {"crc\\bzip2.txt", [](TFileEntry* e) { e->dwFlags |= NZPK_FILE_SINGLE_UNIT; }},
    };
    for (const Change& c : changes) {
        TFileEntry* e = GetFileEntryByName(ha, c.name);
        if (e == nullptr) {
            Fail(std::string("row of ") + c.name);
            continue;
        }
        c.apply(e);
    }
    // The rows were edited directly in memory, past the library's own calls, so the package is
    // marked as changed by hand for the close to store them.
    ha->dwFlags |= NZPK_FLAG_CHANGED;
    if (!SFileCloseArchive(ha, true)) Fail("flush " + file_name);
    return test_support::ReadFileBytes(path);
}

// ---- zip (a minimal writer: stored members, no data descriptors) ---------------------------

uint32_t Crc32(const Bytes& data) {
    // The CRC-32 that zip files use, bit by bit: start with all ones, shift right, invert at the
    // end. The digits "123456789" give 0xCBF43926 and empty data gives 0.
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : data) {
        crc ^= b;
        // Zero minus the lowest bit is all ones when the bit is set and 0 otherwise, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The data goes into the file as it is, without compression.
struct ZipMember {
    std::string name;
    Bytes data;
};

// Collects the local headers with their data in one buffer and the central directory in another,
// in a single pass, then joins them and adds the end record. Sizes and offsets are 32-bit and the
// member count 16-bit, as in a plain zip file.
Bytes MakeZip(const std::vector<ZipMember>& members, const std::string& comment) {
    Bytes out;
    Bytes central;
    for (const ZipMember& m : members) {
        // Taken before the member is appended, because the central directory points at the start
        // of the local header. A header of 30 bytes, the name "readme.txt" and 14 bytes of text
        // put the next member at 54.
        const uint32_t offset = static_cast<uint32_t>(out.size());
        const uint32_t crc = Crc32(m.data);
        const uint32_t size = static_cast<uint32_t>(m.data.size());
        const uint16_t name_len = static_cast<uint16_t>(m.name.size());
        // The size stands twice, as stored and as original, since a stored member has both alike.
        // The time and date are constants, 0x21 being the first day of 1980, so the output does
        // not depend on when the tool runs.
        out = Concat({out, Le32(0x04034b50), Le16(10), Le16(0), Le16(0), Le16(0), Le16(0x21),
                      Le32(crc), Le32(size), Le32(size), Le16(name_len), Le16(0), Text(m.name),
                      m.data});
        // Repeats the checksum, sizes and name of the local header; the two must agree for a
        // reader that compares them.
        central =
            Concat({central, Le32(0x02014b50), Le16(0x031e), Le16(10), Le16(0), Le16(0), Le16(0),
                    Le16(0x21), Le32(crc), Le32(size), Le32(size), Le16(name_len), Le16(0), Le16(0),
                    Le16(0), Le16(0), Le32(0x81a40000u), Le32(offset), Text(m.name)});
    }
    // The directory follows the last member directly, so its offset is the length of everything
    // before it.
    const uint32_t cd_offset = static_cast<uint32_t>(out.size());
    const uint16_t count = static_cast<uint16_t>(members.size());
    // The count stands twice, for this disk and for the whole file, which are the same here. The
    // comment is last and its length comes just before it.
    return Concat({out, central, Le32(0x06054b50), Le16(0), Le16(0), Le16(count), Le16(count),
                   Le32(static_cast<uint32_t>(central.size())), Le32(cd_offset),
                   Le16(static_cast<uint16_t>(comment.size())), Text(comment)});
}

// ---- custom resource file: the package image as segment A ----------------------------------

Bytes MakeCustomResource(const Bytes& image) {
    // One segment covers the whole image; the other keeps the values the header is constructed
    // with. The image need not be a package: main passes 300 bytes of text.
    CusResourceHeader header;
    header.image_size = static_cast<uint32_t>(image.size());
    header.segment_a.file_offset = CUS_HEADER_SIZE;
    header.segment_a.length = static_cast<uint32_t>(image.size());
    header.segment_a.image_start = 0;
    uint8_t head[CUS_HEADER_SIZE];
    header.ToBytes(head);
    return Concat({Bytes(head, head + CUS_HEADER_SIZE), image});
}

// A custom resource file whose image is split over two segments with a hole of zeros.
Bytes MakeSplitCustomResource(const Bytes& image) {
    // The 512 image bytes after the middle belong to neither segment and are not written, whatever
    // they held. The image must therefore have at least 512 bytes after its middle. Of 3000 bytes,
    // segment B takes 0 to 1499 and segment A takes the 988 bytes from 2012 on.
    const uint32_t half = static_cast<uint32_t>(image.size() / 2);
    const uint32_t hole = 512;
    CusResourceHeader header;
    header.image_size = static_cast<uint32_t>(image.size());
    // The first half is given to segment B, so the segments stand in the reverse of their letters,
    // both in the file and in the image.
    header.segment_b.file_offset = CUS_HEADER_SIZE;
    header.segment_b.length = half;
    header.segment_b.image_start = 0;
    // Segment A follows B in the file without a gap; only its image_start skips the hole.
    header.segment_a.file_offset = CUS_HEADER_SIZE + half;
    header.segment_a.length = static_cast<uint32_t>(image.size()) - half - hole;
    header.segment_a.image_start = half + hole;
    uint8_t head[CUS_HEADER_SIZE];
    header.ToBytes(head);
    Bytes out(head, head + CUS_HEADER_SIZE);
    // The same two pieces in the same order as the offsets above; a change to one needs the other.
    out.insert(out.end(), image.begin(), image.begin() + half);
    out.insert(out.end(), image.begin() + half + hole, image.end());
    return out;
}

// ---- backup -----------------------------------------------------------------------------------

// The converter's backup of a package; where the converter cannot make one, a backup of the
// same layout written with the container writer, whose ranges are the package's non-zero
// 512-byte blocks (the image it gives reads the same).
Bytes MakeBackup(const std::string& package_file, const std::string& options) {
    // The package must already be in the work folder. Both ways of making the backup write to this
    // one path.
    const std::string res = g_work + "/" + package_file + ".res";
    {
        // The block ends the converter's life before the fallback below creates a file at the same
        // path.
        zpkcompress converter;
        if (converter.Compress((g_work + "/" + package_file + options).c_str(), res.c_str(),
                               nullptr)) {
            return test_support::ReadFileBytes(res);
        }
        // Only a notice, not a call of Fail: the seed can still be made directly, so the exit code
        // stays unaffected.
        std::fprintf(stderr,
                     "make_corpus: converter backup of %s failed (%u), writing it directly\n",
                     package_file.c_str(), converter.GetLastError());
    }
    const Bytes image = test_support::ReadFileBytes(g_work + "/" + package_file);
    // Offset and length of each run of blocks to keep, in rising order, with at least one zero
    // block between two runs.
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (size_t at = 0; at < image.size(); at += 512) {
        // The last block may be shorter than 512 bytes.
        const size_t end = std::min(image.size(), at + 512);
        bool zero = true;
        for (size_t i = at; i < end && zero; ++i) zero = image[i] == 0;
        if (zero) continue;
        // A block that starts where the last range ends makes that range longer. For 2000 bytes
        // with only the second block zero, the ranges become (0, 512) and (1024, 976): the fourth
        // block adds its 464 bytes to the 512 of the third.
        if (!ranges.empty() && ranges.back().first + ranges.back().second == at) {
            ranges.back().second += end - at;
        } else {
            ranges.emplace_back(at, end - at);
        }
    }
    binary_file_writer w;
    // Each later step runs only while this is true, so the first failure skips the rest and is
    // reported once, after the last step.
    bool ok = w.Create(res);
    // Holds the number of ranges, so the scan above has to be finished before the first record is
    // written.
    const Bytes head = Concat({Le32(static_cast<uint32_t>(image.size())), Le32(0),
                               Le32(static_cast<uint32_t>(ranges.size())), Le32(0)});
    uint8_t digest[16];
    ok = ok && w.BeginRecord(ZPK_BACKUP_TAG_HEADER, head.size(), true) &&
         w.WriteData(head.data(), head.size());
    ok = ok && CalculateMD5(head.data(), head.size(), digest) &&
         w.BeginRecord(ZPK_BACKUP_TAG_HEADER_MD5, 16, false) && w.WriteData(digest, 16);
    // Each range is written as a data record followed at once by the record with its digest.
    for (const auto& [offset, length] : ranges) {
        const Bytes range_head = Concat({Le32(static_cast<uint32_t>(offset)), Le32(0),
                                         Le32(static_cast<uint32_t>(length)), Le32(0)});
        const uint8_t* bytes = image.data() + offset;
        // The record's length counts the 16 bytes of offset and length in front of the data, which
        // go in by a write of their own.
        ok = ok && w.BeginRecord(ZPK_BACKUP_TAG_RANGE, 16 + length, true) &&
             w.WriteData(range_head.data(), 16) && w.WriteData(bytes, length);
        // The digest covers the range's bytes alone, without the 16 bytes before them, unlike the
        // header's digest, which covers the whole header record.
        ok = ok && CalculateMD5(bytes, length, digest) &&
             w.BeginRecord(ZPK_BACKUP_TAG_RANGE_MD5, 16, false) && w.WriteData(digest, 16);
    }
    ok = ok && w.Close();
    if (!ok) Fail("backup of " + package_file);
    return test_support::ReadFileBytes(res);
}

// A plain tagged container: records with and without digests, one of unknown length.
Bytes MakeContainer() {
    // A small file with tags of its own that needs no package, unlike the backups, which share the
    // container form.
    const std::string path = g_work + "/plain.tagged";
    binary_file_writer w;
    bool ok = w.Create(path);
    const Bytes a = Prose(100);
    const Bytes b = Noise(40, 7);
    // The announced 16 bytes are the four 32-bit numbers built below; the two must be changed
    // together.
    ok = ok && w.BeginRecord(1, 16, true);
    const Bytes head = Concat({Le32(3), Le32(0), Le32(2), Le32(0)});
    ok = ok && w.WriteData(head.data(), head.size());
    ok = ok && w.BeginRecord(7, a.size(), true) && w.WriteData(a.data(), a.size());
    ok = ok && w.BeginRecord(0x000102, b.size(), false) && w.WriteData(b.data(), b.size());
    // The record of unknown length is the last one: ten bytes go in and then the container is
    // closed.
    ok = ok && w.BeginRecord(9, TAGGED_RECORD_UNKNOWN_LENGTH, true) && w.WriteData(b.data(), 10);
    ok = ok && w.Close();
    if (!ok) Fail("tagged container");
    return test_support::ReadFileBytes(path);
}

// ---- codec blocks ---------------------------------------------------------------------------

// Decompression seed: selector for the expected length, then the block.
Bytes CodecSeed(const Bytes& data, uint32_t mask) {
    // The length goes in as the size of the data and comes back as that of the block, to which the
    // buffer is then cut. The data must not be empty, because the selector holds its size less
    // one.
    Bytes block(data.size() + 1);
    uint32_t length = static_cast<uint32_t>(data.size());
    if (!CompressSectorData(block.data(), &length, data.data(), length, mask)) {
        Fail("compress");
        return {};
    }
    block.resize(length);
    // The shift leaves the two lowest bits 0, which sets these seeds apart from those of
    // RoundTripSeed, where both are 1. For 4096 bytes the selector is 4095 * 4 = 16380.
    const uint32_t selector = (static_cast<uint32_t>(data.size()) - 1) << 2;
    return Concat({Le32(selector), block});
}

// The compression mask stands above the two set bits, and the data follows uncompressed, since
// here the target does the compressing. A mask of 2 would give 3 | 8 = 11.
Bytes RoundTripSeed(const Bytes& data, uint32_t mask) {
    return Concat({Le32(3u | (mask << 2)), data});
}

// ---- stored tables ----------------------------------------------------------------------------

Bytes HetSeed(uint32_t max_files, uint32_t used) {
    // Fills `used` entries of a table made for max_files, so that used well below max_files gives
    // a sparse table. The hashes are multiples of a constant, the same on each run.
    std::unique_ptr<HetTable> het = CreateHetTable(max_files, ZPK_HET_HASH_BITS, true);
    if (!het) {
        Fail("het table");
        return {};
    }
    for (uint32_t i = 0; i < used; ++i)
        HetInsert(*het, het->MaskHash(0x9E3779B97F4A7C15ull * (i + 1)), i);
    Bytes image;
    // A failure is reported but a seed is still returned, with whatever the image holds. The byte
    // 0 before it marks a HET table; BetSeed puts 1 there.
    if (!BuildHetTableImage(*het, &image)) Fail("het image");
    return Concat({Bytes{0}, image});
}

Bytes BetSeed(uint32_t max_files, uint32_t count) {
    // Makes rows by formula, so each differs from the others and a mixed-up row can be told. Row 2
    // has offset 49152, size 1074 and stored size 622.
    std::vector<BetRow> rows(count);
    for (uint32_t i = 0; i < count; ++i) {
        rows[i].ByteOffset = 16384ull * (i + 1);
        rows[i].dwFileSize = 1000 + 37 * i;
        rows[i].dwCmpSize = 600 + 11 * i;
        // Rows with an odd index are marked as compressed, the others only as existing.
        rows[i].dwFlags = NZPK_FILE_EXISTS | (i % 2 ? NZPK_FILE_COMPRESS : 0);
        for (int k = 0; k < 16; ++k) rows[i].Md5[k] = static_cast<uint8_t>(i * 16 + k);
        // The first row has no parent; all the others share one, so the table holds both a zero
        // and a repeated value.
        rows[i].ParentHash = i == 0 ? 0 : 0x1234567890ull;
        // Cut to the low 56 bits, as the build call below is given a width smaller than that of
        // the whole hash.
        rows[i].NameHash = (0x9E3779B97F4A7C15ull * (i + 1)) & 0x00FFFFFFFFFFFFFFull;
    }
    Bytes image;
    if (!BuildBetTableImage(rows.data(), count, ZPK_HET_HASH_BITS - 8, &image)) Fail("bet image");
    // The image alone is not enough here: the file limit and the hash width go before it.
    return Concat(
        {Bytes{1}, Le32(max_files), Bytes{static_cast<uint8_t>(ZPK_HET_HASH_BITS)}, image});
}

// Package target: kind byte (0 local, 1 zip member, 2 backup, 3 custom resource; 4 = with the
// password "fuzz"; 32 = header digest set by the target; 64 = stored tables in the clear, encrypted
// by the target), then the file bytes.
enum : uint8_t {
    // The four kinds fill the two lowest bits and exclude each other; the values from kPassword on
    // are single bits to be added. A backup with its digest set by the target is 2 | 32 = 34.
    kLocal = 0,
    kZip = 1,
    kBackup = 2,
    kCustom = 3,
    kPassword = 4,
    kFixDigest = 32,
    kClearTables = 64
};
Bytes PackageSeed(uint8_t kind, const Bytes& file) { return Concat({Bytes{kind}, file}); }

// The package with its stored tables decrypted (header at offset 0, no password).
Bytes WithClearTables(Bytes package) {
    // A package too short for a header, such as the empty result of a failed MakePackage, is given
    // back unchanged.
    if (package.size() < ZPK_HEADER_SIZE) return package;
    const uint8_t* h = package.data();
    // Positions and sizes are read from the header into this array before anything is decrypted.
    // The package is changed in place and never resized, so the pointer into it stays valid.
    const struct {
        uint64_t pos, size;
        uint32_t key;
    } tables[] = {
        {LoadLE64(h + ZPK_OFS_HET_POS), LoadLE64(h + ZPK_OFS_HET_SIZE), ZPK_HET_TABLE_KEY},
        {LoadLE64(h + ZPK_OFS_BET_POS), LoadLE64(h + ZPK_OFS_BET_SIZE), ZPK_BET_TABLE_KEY}};
    for (const auto& t : tables) {
        // The position is compared first, so the subtraction after it cannot wrap; adding position
        // and size instead could overflow. A table that does not fit is reported and left as it
        // is, and the other one is still handled.
        if (t.size < STORED_TABLE_PREFIX_SIZE || t.pos > package.size() ||
            t.size > package.size() - t.pos) {
            Fail("tables of the clear-table seed");
            continue;
        }
        // The prefix in front of each table is skipped and stays as stored.
        DecryptDataBlock(package.data() + t.pos + STORED_TABLE_PREFIX_SIZE,
                         t.size - STORED_TABLE_PREFIX_SIZE, t.key);
    }
    return package;
}

// ---- the package manager's readers ----------------------------------------------------------

// The zstd plug-in built beside this program, loaded by its absolute path.
zpk::services::ZPKDiffLoaderConfigDefault& Plugin() {
    // Both statics are set up on the first call, the configuration before the load that uses it.
    // The load is tried once, but each later call reports its failure again, and the configuration
    // is returned either way.
    static zpk::services::ZPKDiffLoaderConfigDefault config(ZPK_FUZZ_PLUGIN_FOLDER);
    static const bool loaded = config.Load();
    if (!loaded) Fail("the zstd plug-in cannot be loaded from " ZPK_FUZZ_PLUGIN_FOLDER);
    return config;
}

// Bytes of a new work file `name`, once `write` has filled it through its path.
template <typename Write>
Bytes WrittenFile(const std::string& name, const Bytes& start, Write write) {
    // With an empty `start` the file does not exist when `write` runs, so the writer has to create
    // it; otherwise the writer edits a file that begins with those bytes. An old file of that name
    // is removed first, so nothing of it can remain.
    const std::string path = g_work + "/" + name;
    std::error_code ec;
    fs::remove(path, ec);
    if (!start.empty() && !test_support::WriteFileBytes(path, start)) Fail("write " + name);
    if (!write(path)) Fail("the writer of " + name);
    return test_support::ReadFileBytes(path);
}

// The low two bits of `kind` tell what the file is; 4 is added when it is compressed and 8 when it
// is encrypted. The name stays empty for kinds 0 and 1.
struct DiffRecord {
    uint8_t kind;
    std::string name;
    Bytes data;
};

// A diff-package seed: the mode byte, then one record per file of the diff package that
// CreateDiffPackage made of `newer` against base `which`.
Bytes DiffPackageSeed(int which, const std::string& newer_name,
                      const std::vector<zpkfuzz::PackageFile>& newer_files, uint8_t mode_bits) {
    // `which` chooses the base files and their sector size, and the new package uses the same
    // sector size. The base is written anew for each seed. newer_name names the work files, so two
    // seeds made of the same files still get packages of their own.
    const std::string base_path = g_work + "/diff_base" + std::to_string(which) + ".zpk";
    const std::string newer_path = g_work + "/" + newer_name + ".zpk";
    const std::string diff_path = g_work + "/" + newer_name + ".diff.zpk";
    std::error_code ec;
    for (const std::string& p : {base_path, newer_path, diff_path}) fs::remove(p, ec);
    if (!zpkfuzz::WritePackage(base_path, zpkfuzz::DiffBaseSectorSize(which),
                               zpkfuzz::DiffBaseFiles(which)) ||
        !zpkfuzz::WritePackage(newer_path, zpkfuzz::DiffBaseSectorSize(which), newer_files)) {
        Fail("packages of the diff seed " + newer_name);
        return {};
    }
    TNZPKArchive* base = nullptr;
    TNZPKArchive* newer = nullptr;
    TNZPKArchive* diff = nullptr;
    zpk::services::DiffActionContext context;
    // The chain stops at the first step that fails, and the handles it did not reach stay null.
    const bool made = SFileOpenArchive(base_path.c_str(), NZPK_OPEN_READ_ONLY, &base, 0) &&
                      SFileOpenArchive(newer_path.c_str(), NZPK_OPEN_READ_ONLY, &newer, 0) &&
                      ZPKCreateArchive(diff_path.c_str(), 0, 64, &diff, 4096) &&
                      zpk::services::CreateDiffPackage(&Plugin(), &context, base, newer, diff);
    SFileCloseArchive(base, false);
    SFileCloseArchive(newer, false);
    // The close stands before the test of `made`, so the diff package is closed even when its
    // making failed. It is opened again below for reading.
    if (!SFileCloseArchive(diff, true) || !made) {
        Fail("diff package " + newer_name + ": " + context.error_text.str());
        return {};
    }
    std::vector<DiffRecord> records;
    TNZPKArchive* ha = nullptr;
    if (!SFileOpenArchive(diff_path.c_str(), NZPK_OPEN_READ_ONLY, &ha, 0)) {
        Fail("open " + diff_path);
        return {};
    }
    ZPK_FIND_DATA fd;
    TZPKSearch* search = SFileFindFirstFile(ha, "*", &fd, nullptr);
    // The first match is already in `fd` when the loop starts, so the search moves on only after
    // the body, also after a continue.
    for (bool more = search != nullptr; more; more = SFileFindNextFile(search, &fd)) {
        const std::string name = fd.cFileName;
        // Folders and the package's own list of names make no record.
        if ((fd.dwFileFlags & NZPK_FILE_DIRECTORY) != 0 || name == "(listfile)") continue;
        DiffRecord r;
        // These 14 characters are cut off the name of a frame: "diff\jojoDiff\docs\readme.txt" is
        // recorded as "docs\readme.txt".
        const std::string prefix = "diff\\jojoDiff\\";
        if (name == zpk::services::kBackupEntryName) {
            r.kind = 0;
        } else if (name == zpk::services::kMaskListEntryName) {
            r.kind = 1;
        } else if (name.compare(0, prefix.size(), prefix) == 0) {
            r.kind = 2;
            r.name = name.substr(prefix.size());
        } else {
            // What is left is a file carried whole, and it keeps its full name.
            r.kind = 3;
            r.name = name;
        }
        // Added to the kind without changing its low two bits: a compressed frame is 2 | 4 = 6.
        if ((fd.dwFileFlags & NZPK_FILE_COMPRESSED) != 0) r.kind |= 4;
        if ((fd.dwFileFlags & NZPK_FILE_ENCRYPTED) != 0) r.kind |= 8;
        TNZPKFile* hf = nullptr;
        if (!NZPKOpenFileEx(ha, name.c_str(), ZPK_OPEN_SCOPE_PACKAGE, &hf)) {
            Fail("open " + name);
            continue;
        }
        r.data.resize(SFileGetFileSize(hf));
        uint32_t got = 0;
        // A short read counts as a failure too. The record is kept all the same, so the seed has
        // one for each file that could be opened.
        if (!r.data.empty() &&
            (!SFileReadFile(hf, r.data.data(), static_cast<uint32_t>(r.data.size()), &got) ||
             got != r.data.size())) {
            Fail("read " + name);
        }
        SFileCloseFile(hf);
        records.push_back(std::move(r));
    }
    if (search != nullptr) SFileFindClose(search);
    SFileCloseArchive(ha, false);
    // The skeleton first, then the list, then the frames, each in name order.
    std::sort(records.begin(), records.end(), [](const DiffRecord& a, const DiffRecord& b) {
        // The flags 4 and 8 are masked out of the key, so a compressed file and an uncompressed
        // one of the same kind sort by name alone.
        return std::make_pair(a.kind & 3, a.name) < std::make_pair(b.kind & 3, b.name);
    });
    // The base number takes the lowest bit and the mode bits stand above it: base 0 with mode 2
    // gives 2, base 1 without a mode gives 1.
    Bytes seed{static_cast<uint8_t>(which | mode_bits)};
    for (const DiffRecord& r : records) {
        seed.push_back(r.kind);
        // Kinds 0 and 1 have fixed names in a diff package, so only the others carry theirs, with
        // a 16-bit length in front.
        if ((r.kind & 3) >= 2)
            seed = Concat({seed, Le16(static_cast<uint16_t>(r.name.size())), Text(r.name)});
        // The data's length is written even when it is 0, so the reader can find the next record.
        seed = Concat({seed, Le32(static_cast<uint32_t>(r.data.size())), r.data});
    }
    return seed;
}

// The newer packages the diff seeds are made of: the base with files changed, added and left
// out; the base unchanged; a package holding none of the base's files.
void PutDiffSeeds() {
    // The files are changed by their position in the base list. A new order there would silently
    // change others than those named beside each line.
    std::vector<zpkfuzz::PackageFile> changed = zpkfuzz::DiffBaseFiles(0);
    changed[0].data = zpkfuzz::Prose(2100, 1);   // docs\readme.txt
    changed[2].data = Text("abcd");              // tiny.txt
    changed[4].data = zpkfuzz::Prose(3100, 8);   // crc\bzip2.txt
    changed[5].data = zpkfuzz::Prose(1400, 12);  // lzma.txt
    changed[6].data = zpkfuzz::Prose(1300, 14);  // enc.txt
    // Done after the changes above, because it moves the later files down by one position.
    changed.erase(changed.begin() + 3);          // single.txt goes
    changed.push_back(
        {"new\\added.txt", zpkfuzz::Prose(800, 21), NZPK_FILE_COMPRESS, ZPK_COMPRESSION_ZLIB});
    changed.push_back({"new\\raw.bin", zpkfuzz::Noise(300, 22), 0, 0});
    Put("diff_apply", "base0_changed", DiffPackageSeed(0, "changed", changed, 0));
    // The same files as in the seed before, with mode bit 2 added; the other name keeps its work
    // files apart.
    Put("diff_apply", "base0_changed_digests_set", DiffPackageSeed(0, "changed2", changed, 2));
    Put("diff_apply", "base0_same", DiffPackageSeed(0, "same", zpkfuzz::DiffBaseFiles(0), 0));

    // Works on a copy of the second base's list, so the DiffBaseFiles(1) that DiffPackageSeed
    // writes as the base stays unchanged.
    std::vector<zpkfuzz::PackageFile> other = zpkfuzz::DiffBaseFiles(1);
    other[0].data = zpkfuzz::Prose(5200, 2);
    other[1].data = zpkfuzz::Noise(3000, 10);
    other.push_back(
        {"bin\\added.txt", zpkfuzz::Prose(4500, 4), NZPK_FILE_COMPRESS, ZPK_COMPRESSION_BZIP2});
    Put("diff_apply", "base1_changed", DiffPackageSeed(1, "other", other, 0));
    Put("diff_apply", "base1_unrelated",
        DiffPackageSeed(
            1, "unrelated",
            {{"fresh.txt", zpkfuzz::Prose(2000, 30), NZPK_FILE_COMPRESS, ZPK_COMPRESSION_ZLIB}},
            0));
}

// A frame of the plug-in's differ for `new_bytes` against `old_bytes`.
Bytes Frame(const Bytes& old_bytes, const Bytes& new_bytes) {
    // The differ is made by the loader and goes back to it. The frame collects in a buffer of our
    // own, so it outlives the differ.
    zpk::services::zpkdiffloader* loader = Plugin().GetDefaultLoader();
    ZPKDiffDiffer* differ = loader->CreateDiffer();
    diff_test::MemoryDiffIn old_in(old_bytes), new_in(new_bytes);
    diff_test::MemoryDiffOut out;
    if (differ == nullptr || !differ->Diff(&old_in, &new_in, &out)) Fail("zstd frame");
    loader->DestroyDiffer(differ);
    return out.bytes;
}

void PutMergerSeeds() {
    struct Pair {
        const char* name;
        Bytes old_bytes, new_bytes;
    };
    // One byte changed in place and five put in at 900 give 2005 bytes, in which everything after
    // the insertion is shifted. A differ has to find the moved part, not just compare position by
    // position.
    Bytes edited = zpkfuzz::Noise(2000, 1);
    edited[100] ^= 0x55;
    edited.insert(edited.begin() + 900, {1, 2, 3, 4, 5});
    const Pair pairs[] = {
        {"prose", zpkfuzz::Prose(3000), zpkfuzz::Prose(3500, 7)},
        {"no_old", {}, zpkfuzz::Prose(1000, 3)},
        {"noise_edited", zpkfuzz::Noise(2000, 1), edited},
        {"empty_new", zpkfuzz::Prose(100), {}},
    };
    // Each pair gives two seeds: one with the finished frame to merge, and one with the new bytes
    // themselves. The old part has its length in front because more follows it, while the last
    // part runs to the end of the seed.
    for (const Pair& p : pairs) {
        const Bytes old_part =
            Concat({Le32(static_cast<uint32_t>(p.old_bytes.size())), p.old_bytes});
        const Bytes frame = Frame(p.old_bytes, p.new_bytes);
        Put("zstd_merger", std::string(p.name) + "_merge", Concat({Bytes{0}, old_part, frame}));
        Put("zstd_merger", std::string(p.name) + "_round_trip",
            Concat({Bytes{1}, old_part, p.new_bytes}));
    }
    // An output with room for one byte less than the frame holds.
    const Bytes old_bytes = zpkfuzz::Prose(3000);
    const Bytes new_bytes = zpkfuzz::Prose(3500, 7);
    // Mode 2 has one more number before the frame, the room for the output: 3499 bytes for a
    // result of 3500.
    Put("zstd_merger", "prose_short_room",
        Concat({Bytes{2}, Le32(static_cast<uint32_t>(old_bytes.size())), old_bytes,
                Le32(static_cast<uint32_t>(new_bytes.size() - 1)), Frame(old_bytes, new_bytes)}));
}

// Settings target: mode, pick, u16 text, then the file.
Bytes SettingsSeed(uint8_t mode, uint8_t pick, const std::string& text, const Bytes& file) {
    // The text has a length and the file has none: it is the rest of the seed. For the text "4096"
    // the two length bytes are 04 00 and the file starts at byte 8.
    return Concat({Bytes{mode, pick}, Le16(static_cast<uint16_t>(text.size())), Text(text), file});
}

void PutSettingsSeeds() {
    using zpk::services::CIniFile;
    // Packager.ini as the options writer leaves it.
    zpk::packager::PackagerOptions options;
    // The key of each rule is also its first field; both are written out here and have to match.
    options.pack_rules["*"] = {"*", NZPK_FILE_COMPRESS, ZPK_COMPRESSION_ZLIB};
    options.pack_rules["txt"] = {"txt", NZPK_FILE_COMPRESS | NZPK_FILE_SECTOR_CRC,
                                 ZPK_COMPRESSION_LZMA};
    options.pack_rules["bin"] = {"bin", NZPK_FILE_ENCRYPTED, 0};
    options.filters = {"_ZERO_", "*.tmp", "thumbs.db"};
    options.max_file_count = 1024;
    const Bytes packager_ini = WrittenFile("Packager.ini", {}, [&](const std::string& path) {
        // The second write changes the file the options writer has just made, so the seed holds
        // entries from both.
        return zpk::packager::SaveOptionsFile(path, options) &&
               CIniFile(path).WriteString("UIOptions", "UpdateRuleAnyTime", "YES");
    });
    // The logger's configuration, hand-kept with comments and LF line ends, then written.
    const Bytes log_config = WrittenFile(
        "LogConfig.ini", Text("; levels per module\n[Default]\nOutputDebugString=EW\n\n"),
        [](const std::string& path) {
            // Three writes into a file that already has text: one into its existing section and
            // two that need new ones.
            CIniFile ini(path);
            return ini.WriteString("Default", "WriteToLogFile", "EWDV") &&
                   ini.WriteString("Velk1xCmds", "WriteToLogFile", "EWDVTC") &&
                   ini.WriteInt("Debug", "OpenMode", -3);
        });
    // The same writes into a UTF-8 file with a byte order mark and into a UTF-16LE one.
    auto written = [](const std::string& name, const Bytes& start) {
        // One set of writes for both encodings, so the two files differ by their starting bytes
        // and what follows from them. A value with letters outside ASCII makes the encodings
        // differ in more than width.
        return WrittenFile(name, start, [](const std::string& path) {
            CIniFile ini(path);
            return ini.WriteString("SectorOptions", "SectorSize", "4096") &&
                   ini.WriteString("Paths", "Plugin Folder",
                                   "/opt/zpk/plugins \xC3\xA9t\xC3\xA9") &&
                   ini.ReplaceSection("FilterOptions", {"Filter01=_ZERO_", "Filter02=*.bak"});
        });
    };
    const Bytes bom = written("bom.ini", {0xEF, 0xBB, 0xBF});
    // The file starts as nothing but the UTF-16LE mark, which is all the writer has to tell the
    // encoding by.
    const Bytes utf16 = written("utf16.ini", {0xFF, 0xFE});

    // The four arguments are the mode, the pick, the text and the file the target works on. The
    // same few files serve several modes.
    Put("settings", "packager_write_back", SettingsSeed(0, 1, "4096", packager_ini));
    Put("settings", "packager_new_key", SettingsSeed(1, 2, "\"quoted value\"", packager_ini));
    Put("settings", "packager_replace",
        SettingsSeed(2, 0, "*=512:2\n  ; note\n\ntxt=512:32", packager_ini));
    Put("settings", "log_config_number", SettingsSeed(3, 1, "\x10\x27\x00\x00", log_config));
    Put("settings", "bom_write_back", SettingsSeed(0, 0, " padded ", bom));
    Put("settings", "utf16_write_back", SettingsSeed(0, 1, "\xC3\xA9t\xC3\xA9", utf16));
    Put("settings", "utf16_new_section", SettingsSeed(5, 0, "Fresh", utf16));
    Put("settings", "utf16_replace", SettingsSeed(2, 1, "a=1\nb=2", utf16));
}

// The first byte is 1 for the private list and 0 for the others. In the first list the byte order
// mark is a string literal of its own: written together with the "5" after it, the last
// hexadecimal escape would take that digit in.
void PutListSeeds() {
    // Pack lists of new and add: priorities, folders, absolute and climbing lines, a byte
    // order mark, LF and CR LF.
    Put("list_files", "pack_list",
        Concat({Bytes{0}, Text("\xEF\xBB\xBF"
                               "5?docs\\readme.txt\r\n3? data/noise.bin\r\n"
                               "folder\\\r\n\r\n0?\"quoted name.txt\"\r\nplain.txt\n")}));
    Put("list_files", "pack_list_absolute",
        Concat({Bytes{0}, Text("2?/etc/hosts\r\n1?/usr/lib/../share/x.dat\r\n/tmp/\r\n")}));
    Put("list_files", "pack_list_climbing",
        Concat({Bytes{0}, Text("a/../b.txt\r\n../up.txt\r\n")}));
    // getprivlist's private file list, written as range files.
    Put("list_files", "private_list",
        Concat({Bytes{1}, Text("docs\\readme.txt|0123456789ABCDEF0123456789abcdef|3\r\n"
                               "tiny.txt|0123456789abcdef0123456789abcdef|65533\r\n\r\n"
                               "after.txt|ignored|1\r\n")}));
    // A package list operand, and package-name lists of clearfile.
    Put("list_files", "base_list", Concat({Bytes{0}, Text("b.zpk ../a.zpk <../src/c.zpk>")}));
    // Has a quoted name, leading and trailing blanks, a line with just a tab, and a last line that
    // ends in LF alone.
    Put("list_files", "name_list",
        Concat({Bytes{0}, Text("\"docs/readme.txt\"\r\n  data\\ \r\n\t\r\nsub/dir/\n")}));
}

// Command lines from the tables: each keyword with each of its operand patterns filled with
// operands of the kinds the working folder of the target offers, and its switches with values
// that meet their rules.
void PutCommandLineSeeds() {
    // Turns a kind from an operand pattern into a name to use for it. Kinds that take a list get a
    // single operand, and a kind not named here becomes "x".
    auto operand = [](std::string_view kind) -> std::string {
        if (kind == "-zpk" || kind == "-zpks") return "a.zpk";
        if (kind == "-unzpk") return "out.zpk";
        if (kind == "-res") return "backup.res";
        if (kind == "-unres") return "new.res";
        if (kind == "-desc") return "res.desc";
        if (kind == "-undesc") return "new.db";
        if (kind == "-dir" || kind == "-dirs") return "dir";
        if (kind == "-undir") return "out/dir";
        if (kind == "-lst" || kind == "-lsts") return "@files.lst";
        if (kind == "-num") return "12";
        return "x";
    };
    // Gives the text that follows the switch's name, with its equals sign, or nothing for a switch
    // that takes no value. When the rule is a choice of words, the first one is used.
    auto value = [](const zpk::packager::OptionCheck& check) -> std::string {
        using zpk::packager::ValueRule;
        switch (check.rule) {
            case ValueRule::kWord:
                return "=" + std::string(check.words[0]);
            case ValueRule::kNotEmpty:
                return "=*.tmp";
            case ValueRule::kEmpty:
                return "";
            case ValueRule::kFileName:
                return "=Name";
            case ValueRule::kReadable:
                return "=x.txt";
            case ValueRule::kCount:
                return "=3";
            case ValueRule::kSize:
                return "=10m";
            case ValueRule::kSizeOrZero:
                return "=0k";
            case ValueRule::kVirtualPath:
                return "=data\\ui";
        }
        // Reached only by a rule value that the switch does not name.
        return "";
    };
    for (const zpk::packager::ActionRule& rule : zpk::packager::ActionTable()) {
        // Counts the patterns of one keyword and starts again for the next, so the seeds are named
        // like "new_0" and "new_1".
        int n = 0;
        for (std::string_view pattern : rule.Patterns()) {
            std::vector<std::string> args{std::string(rule.keyword)};
            size_t start = 0;
            // Cuts the pattern at each bar. For "-zpk|-s" the first round takes "-zpk" and sets
            // start to 5; the second finds no bar, takes "-s" and sets start to 8, past the length
            // of 7. An empty pattern skips the loop and leaves the keyword alone.
            while (start <= pattern.size() && !pattern.empty()) {
                size_t bar = pattern.find('|', start);
                if (bar == std::string_view::npos) bar = pattern.size();
                const std::string_view kind = pattern.substr(start, bar - start);
                if (kind == "-s") {
                    // The kind "-s" stands for all switches of the keyword at once, at that place
                    // in the line. A switch without a check is left out, as there would be no rule
                    // to choose a value by.
                    for (std::string_view sw : rule.Switches()) {
                        const zpk::packager::OptionCheck* check =
                            zpk::packager::FindOptionCheck(sw);
                        if (check != nullptr) args.push_back("-" + std::string(sw) + value(*check));
                    }
                } else {
                    args.push_back(operand(kind));
                }
                start = bar + 1;
            }
            Bytes seed;
            // A zero byte stands between two arguments and none after the last, so an argument may
            // itself hold blanks.
            for (size_t i = 0; i < args.size(); ++i) {
                if (i > 0) seed.push_back(0);
                seed = Concat({seed, Text(args[i])});
            }
            Put("command_line", std::string(rule.keyword) + "_" + std::to_string(n++), seed);
        }
    }
    // Lines the parser turns down: a switch the keyword does not take, a value against its
    // rule, a repeated switch, an operand that does not exist, a package opened by name.
    Put("command_line", "wrong_switch", Text(std::string("get\0a.zpk\0-zip=zlib\0x\0dir", 24)));
    // The length is given because a string made from the literal alone would end at the first zero
    // byte, after "new". It counts the zeros too: 3 + 1 + 9 + 1 + 7 = 21.
    Put("command_line", "wrong_value", Text(std::string("new\0-zip=gzip\0out.zpk", 21)));
    Put("command_line", "repeated",
        Text(std::string("new\0-skip=a\0-skip=A\0-diroff\0-diroff\0out.zpk", 42)));
    Put("command_line", "missing_operand", Text(std::string("add\0a.zpk\0no/such/dir", 21)));
    // A single operand with no keyword before it.
    Put("command_line", "open_package", Text("a.zpk"));
}

// Plug-in configurations written by the INI writer: mode byte (bit 0: named relatively), then
// the file.
void PutDiffConfigSeeds() {
    using zpk::services::CIniFile;
    // The smallest complete file: the count and one item with its three values. The chain stops at
    // the first write that fails, and WrittenFile reports it.
    const Bytes one = WrittenFile("one.ini", {}, [](const std::string& path) {
        CIniFile ini(path);
        return ini.WriteInt("INI", "Count", 1) &&
               ini.WriteString("ITEM0", "DiffDllPath", "plugins/jojodiff.so") &&
               ini.WriteString("ITEM0", "DiffType", "jojoDiff") &&
               ini.WriteString("ITEM0", "MergeDllPath", "plugins/jojodiff.so");
    });
    // Mixes absolute and relative paths, and its first item has different files for diff and
    // merge.
    const Bytes two = WrittenFile("two.ini", {}, [](const std::string& path) {
        CIniFile ini(path);
        return ini.WriteInt("INI", "Count", 2) &&
               ini.WriteString("ITEM0", "DiffDllPath", "/opt/zpk/plugins/jojodiff.so") &&
               ini.WriteString("ITEM0", "DiffType", "jojoDiff") &&
               ini.WriteString("ITEM0", "MergeDllPath", "merge/jojodiff.so") &&
               ini.WriteString("ITEM1", "DiffDllPath", "other.so") &&
               ini.WriteString("ITEM1", "DiffType", "other") &&
               ini.WriteString("ITEM1", "MergeDllPath", "other.so");
    });
    // The count promises three items, but ITEM1 has only its type and there is no ITEM2.
    const Bytes lacking = WrittenFile("lacking.ini", {}, [](const std::string& path) {
        CIniFile ini(path);
        return ini.WriteInt("INI", "Count", 3) && ini.WriteString("ITEM0", "DiffDllPath", "a.so") &&
               ini.WriteString("ITEM0", "DiffType", "a") &&
               ini.WriteString("ITEM0", "MergeDllPath", "a.so") &&
               ini.WriteString("ITEM1", "DiffType", "b");
    });
    Put("diff_config", "one_item", Concat({Bytes{0}, one}));
    // The same bytes as the seed before; only the mode bit differs, so both ways of naming the
    // file are tried on one content.
    Put("diff_config", "one_item_relative_name", Concat({Bytes{1}, one}));
    Put("diff_config", "two_items", Concat({Bytes{0}, two}));
    Put("diff_config", "lacking_value", Concat({Bytes{0}, lacking}));
}

}  // namespace

// Builds the packages first, because the backups, the zip file and the changed copies are made
// from them, then writes the seeds target by target. Gives 2 for a wrong call, 1 when the work
// folder or any seed failed, and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus <corpus folder>\n");
        return 2;
    }
    g_out = argv[1];
    std::string tmpl = (fs::temp_directory_path() / "zpk_corpus_XXXXXX").string();
    // mkdtemp writes the final name over the X's in the string itself, so the string is the
    // folder's path only after this call.
    if (mkdtemp(tmpl.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    g_work = tmpl;

    // Packages of every stored form, kept small: few files, 512-byte sectors where sectors
    // matter, short data.
    const Bytes forms =
        MakePackage("forms.zpk", "", 512, 10,
                    {{"docs\\readme.txt", Prose(2000), NZPK_FILE_COMPRESS, ZPK_COMPRESSION_ZLIB},
                     {"data\\noise.bin", Noise(700, 1), 0, 0},
                     {"tiny.txt", Text("abc"), NZPK_FILE_COMPRESS, ZPK_COMPRESSION_ZLIB},
                     {"single.txt", Prose(900), NZPK_FILE_SINGLE_UNIT | NZPK_FILE_COMPRESS,
                      ZPK_COMPRESSION_ZLIB},
                     {"crc\\bzip2.txt", Prose(3000), NZPK_FILE_SECTOR_CRC | NZPK_FILE_COMPRESS,
                      ZPK_COMPRESSION_BZIP2},
                     {"lzma.txt", Prose(1500), NZPK_FILE_COMPRESS, ZPK_COMPRESSION_LZMA}});
    const Bytes secret = MakePackage(
        "secret.zpk", "?password=fuzz", 512, 4,
        {{"enc.txt", Prose(1200), NZPK_FILE_ENCRYPTED | NZPK_FILE_COMPRESS, ZPK_COMPRESSION_ZLIB},
         {"dir\\fixkey.bin", Noise(600, 2), NZPK_FILE_ENCRYPTED | NZPK_FILE_FIX_KEY, 0}});
    // With 4096-byte sectors the 5000 bytes make two sectors, the second one of 904 bytes.
    const Bytes one =
        MakePackage("one.zpk", "", 4096, 2,
                    {{"one.txt", Prose(5000), NZPK_FILE_COMPRESS, ZPK_COMPRESSION_ZLIB}});
    const Bytes empty = MakePackage("empty.zpk", "", 4096, 2, {});
    // Reads forms.zpk from the work folder, so it has to come after the MakePackage call for it.
    const Bytes backup = MakeBackup("forms.zpk", "");
    const Bytes backup_secret = MakeBackup("secret.zpk", "?password=fuzz");
    // The package is the second member, so its image does not start the file: it begins at byte
    // 95, after 54 bytes of the first member and 41 of its own header and name.
    const Bytes zip =
        MakeZip({{"readme.txt", Text("not a package\n")}, {"package.zpk", one}}, "zip comment");
    const Bytes custom = MakeSplitCustomResource(one);

    // package
    Put("package", "forms_clear_tables",
        PackageSeed(kLocal | kClearTables, WithClearTables(forms)));
    // The changed rows are stored encrypted by the library, so this package too goes through
    // WithClearTables.
    Put("package", "hostile_rows",
        PackageSeed(kLocal | kClearTables,
                    WithClearTables(MakeHostileRows("forms.zpk", "hostile_rows.zpk"))));
    // Kept as stored: WithClearTables works on packages without a password.
    Put("package", "secret", PackageSeed(kLocal | kPassword, secret));
    Put("package", "empty", PackageSeed(kLocal, empty));
    Put("package", "zip_member", PackageSeed(kZip, zip));
    Put("package", "backup", PackageSeed(kBackup | kFixDigest, backup));
    Put("package", "backup_secret", PackageSeed(kBackup | kPassword, backup_secret));
    Put("package", "custom_resource", PackageSeed(kCustom, custom));

    // header: the header alone, and a whole package (bitmap clearing needs its regions)
    if (forms.size() >= ZPK_HEADER_SIZE) {
        // The size is tested first, because a package that failed to be made is empty and has no
        // header to cut out.
        Put("header", "forms_header", Bytes(forms.begin(), forms.begin() + ZPK_HEADER_SIZE));
    }
    if (secret.size() >= ZPK_HEADER_SIZE) {
        Put("header", "secret_header", Bytes(secret.begin(), secret.begin() + ZPK_HEADER_SIZE));
    }
    Put("header", "empty_package", empty);

    // tagged containers and backups
    // Mode byte of the container targets: 0 as stored, 3 with every digest set by the target.
    Put("tagged_container", "backup", Concat({Bytes{0}, backup}));
    // A backup is itself a tagged container, so the same bytes serve this target and the backup
    // target below.
    Put("tagged_container", "backup_secret", Concat({Bytes{3}, backup_secret}));
    Put("tagged_container", "plain", Concat({Bytes{1}, MakeContainer()}));
    Put("backup", "forms", Concat({Bytes{0}, backup}));
    Put("backup", "secret", Concat({Bytes{3}, backup_secret}));

    // custom resource files
    Put("custom_resource", "whole", MakeCustomResource(Prose(300)));
    Put("custom_resource", "split", custom);

    // zip files
    Put("zip_member", "package", zip);
    Put("zip_member", "short", MakeZip({{"package.zpk", Prose(300)}, {"a", Text("x")}}, ""));

    // codec
    Put("codec", "zlib", CodecSeed(Prose(4096), ZPK_COMPRESSION_ZLIB));
    Put("codec", "bzip2", CodecSeed(Prose(4096), ZPK_COMPRESSION_BZIP2));
    Put("codec", "zlib_bzip2",
        CodecSeed(Prose(4096), ZPK_COMPRESSION_ZLIB | ZPK_COMPRESSION_BZIP2));
    Put("codec", "lzma", CodecSeed(Prose(4096), ZPK_COMPRESSION_LZMA));
    // Noise does not get smaller, so this seed holds a block for which compression was asked
    // without gain.
    Put("codec", "stored", CodecSeed(Noise(512, 3), ZPK_COMPRESSION_ZLIB));
    Put("codec", "roundtrip_zlib", RoundTripSeed(Prose(700), ZPK_COMPRESSION_ZLIB));
    Put("codec", "roundtrip_both",
        RoundTripSeed(Prose(700), ZPK_COMPRESSION_ZLIB | ZPK_COMPRESSION_BZIP2));
    Put("codec", "roundtrip_lzma", RoundTripSeed(Prose(700), ZPK_COMPRESSION_LZMA));

    // stored tables
    Put("het_bet", "het_small", HetSeed(4, 3));
    Put("het_bet", "het_sparse", HetSeed(40, 5));
    Put("het_bet", "bet_small", BetSeed(4, 3));
    Put("het_bet", "bet_rows", BetSeed(40, 12));

    // stream paths
    const char* paths[] = {"/tmp/a.zpk",
                           "/tmp/a.zpk?password=secret",
                           "relative/dir/b.zpk?mode=1&password=x&y=z",
                           "res:///tmp/backup.res",
                           "res:///tmp/backup.res?password=p",
                           "cus:///tmp/r.cus?opt",
                           "apk:///tmp/app.zip?assets/package.zpk",
                           "apk:///tmp/app.zip?m&password=",
                           "apk://no-member",
                           "RES://upper/case",
                           "password=in/a/name.zpk",
                           "?password=&password=two",
                           ""};
    int i = 0;
    // The seeds are numbered by position, path0 to path12, so a path put in the middle renames
    // those after it; a new one at the end does not. The last path is empty and gives an empty
    // file.
    for (const char* p : paths) Put("stream_path", "path" + std::to_string(i++), Text(p));

    // the package manager's readers
    PutDiffSeeds();
    PutMergerSeeds();
    PutSettingsSeeds();
    PutListSeeds();
    PutCommandLineSeeds();
    PutDiffConfigSeeds();

    std::error_code ec;
    // Runs after failed seeds as well, since Fail does not end the program. An error in the
    // removal does not change the exit code.
    fs::remove_all(g_work, ec);
    return g_failed ? 1 : 0;
}
