"""Pieces shared by the independent checkers (check_*.py) in this directory.

Everything here is written from the stored format alone, with struct, hashlib, zlib, bz2 and
lzma only; nothing calls the library. The cipher constants are frozen copies of
archive/format/format_constants.h: a checker that reads the header compares against these.
"""
import bz2
import hashlib
import lzma
import struct
import zlib

M32 = 0xFFFFFFFF
HEADER_SIZE = 172

# The implementation's frozen constants (archive/format/format_constants.h).
CRYPT_SEED, CRYPT_MUL, CRYPT_ADD, CRYPT_MOD = 0x2545F491, 48271, 12345, 0x7FFFFFFF
KEY_SEED1, KEY_SEED2 = 0x6A09E667, 0xBB67AE85
CIPHER_START, CIPHER_ADDEND = 0x3C6EF372, 0xA54FF53A

# File flags as the block table stores them.
FILE_SECTOR_CRC = 0x04000000
FILE_SINGLE_UNIT = 0x01000000
FILE_FIX_KEY = 0x00020000
FILE_ENCRYPTED = 0x00010000
FILE_COMPRESSED = 0x0000FF00
FILE_COMPRESS = 0x00000200


class Checks:
    """Collects failed checks (each printed as it happens) and counts the passed ones."""

    def __init__(self):
        self.failures = []
        self.passed = 0

    def fail(self, what):
        self.failures.append(what)
        print("FAIL: " + what)

    def check(self, cond, what):
        if cond:
            self.passed += 1
        else:
            self.fail(what)
        return cond


def md5(data):
    return hashlib.md5(data).digest()


def ceil_div(a, b):
    return (a + b - 1) // b


def chunk_digests(data, chunk):
    """The MD5 of every chunk-sized slice of data, joined (raw-chunk digests)."""
    return b"".join(md5(data[i:i + chunk]) for i in range(0, len(data), chunk))


def sector_table_words(size, sector, flags):
    """(sectors, words of the sector offset table) of a compressed multi-sector file: an
    offset per sector plus the end, and one more for the checksum table when it has one."""
    n = ceil_div(size, sector)
    return n, (n + 2 if flags & FILE_SECTOR_CRC else n + 1)


def crypt_table():
    table = [0] * 0x500
    state = CRYPT_SEED
    for i in range(256):
        for region in range(5):
            state = (state * CRYPT_MUL + CRYPT_ADD) % CRYPT_MOD
            first = state
            state = (state * CRYPT_MUL + CRYPT_ADD) % CRYPT_MOD
            second = state
            table[i + 0x100 * region] = ((first << 16) | (second & 0xFFFF)) & M32
    return table


CRYPT = crypt_table()


def key_hash(text):
    a1, a2 = KEY_SEED1, KEY_SEED2
    for ch in text.encode("utf-8"):
        if ord("a") <= ch <= ord("z"):
            ch -= 32
        a1 = (CRYPT[0x300 + ch] ^ ((a1 + a2) & M32)) & M32
        a2 = (ch + a1 + a2 + (a2 << 5) + 3) & M32
    return a1


def decrypt(data, key):
    """Undoes the table cipher over the whole 32-bit words of data; a tail stays as it is."""
    out = bytearray(data)
    v = CIPHER_START
    for i in range(len(data) // 4):
        v = (v + CRYPT[0x400 + (key & 0xFF)]) & M32
        (word,) = struct.unpack_from("<I", data, 4 * i)
        plain = word ^ ((key + v) & M32)
        struct.pack_into("<I", out, 4 * i, plain)
        key = ((((~key) << 21) & M32) + CIPHER_ADDEND) & M32 | (key >> 11)
        v = (plain + v + ((v << 5) & M32) + 3) & M32
    return bytes(out)


def decode_block(block, plain_len):
    """Undoes the method byte of a stored block (sector or single unit) of plain_len bytes.

    A block as long as its plain data is stored as it is. Raises ValueError for a method byte
    or an LZMA header the format does not have; the decoders raise their own errors.
    """
    if len(block) == plain_len:
        return block
    method, body = block[0], block[1:]
    if method == 0x20:
        if len(body) <= 14 or body[0] != 0:
            raise ValueError("bad LZMA block header")
        size = struct.unpack_from("<Q", body, 6)[0]
        if size != plain_len:
            raise ValueError("LZMA size %d, expected %d" % (size, plain_len))
        # The "alone" container is exactly the five property bytes, the size and the data.
        return lzma.decompress(body[1:6] + struct.pack("<Q", size) + body[14:],
                               format=lzma.FORMAT_ALONE)
    if method == 0x02:
        return zlib.decompress(body)
    if method == 0x10:
        return bz2.decompress(body)
    if method == 0x12:
        return zlib.decompress(bz2.decompress(body))
    raise ValueError("unknown method byte 0x%02x" % method)


def parse_header(blob, off=0):
    """The package header at off, field by field."""
    h = blob[off:off + HEADER_SIZE]
    f = {}
    (f["magic"], f["header_size"], f["version"], f["shift"], f["archive_size"], f["bet_pos"],
     f["het_pos"], f["md5_pos"], f["bitmap_pos"], f["het_size"], f["bet_size"], f["md5_size"],
     f["bitmap_size"], f["piece_size"], f["raw_chunk"]) = struct.unpack_from("<4sIHHQQQQQQQQQII", h, 0)
    f["patch_base"] = h[92:108]
    f["patched"] = h[108:124]
    f["md5_bet"] = h[124:140]
    f["md5_het"] = h[140:156]
    f["md5_header"] = h[156:172]
    f["raw"] = h
    return f


def check_tail(checks, blob, hdr, tables_end, name):
    """Checks what a flush writes behind the tables ending at tables_end: the zero fill up to
    the piece boundary, the MD5 piece table there (a digest per piece, then the digest of the
    digests), and the bitmap with every piece verified, last in the file."""
    check = checks.check
    ps = hdr["piece_size"]
    p = ceil_div(tables_end, ps) * ps
    check(blob[tables_end:p] == bytes(p - tables_end), "%s: fill before the piece table is not zero" % name)
    check(hdr["md5_pos"] == p, "%s: piece table at %d, tables end %d" % (name, hdr["md5_pos"], tables_end))
    check(hdr["archive_size"] == p, "%s: covered size %d != %d" % (name, hdr["archive_size"], p))
    n = p // ps
    check(hdr["md5_size"] == (n + 1) * 16, "%s: piece table size %d" % (name, hdr["md5_size"]))
    table = blob[p:p + (n + 1) * 16]
    for i in range(n):
        if table[16 * i:16 * i + 16] != md5(blob[i * ps:(i + 1) * ps]):
            checks.fail("%s: digest of piece %d" % (name, i))
            break
    check(table[16 * n:] == md5(table[:16 * n]), "%s: digest of the piece digests" % name)
    check(hdr["bitmap_pos"] == p + (n + 1) * 16, "%s: bitmap position" % name)
    check(hdr["bitmap_size"] == n, "%s: bitmap size" % name)
    check(blob[hdr["bitmap_pos"]:hdr["bitmap_pos"] + n] == b"\x01" * n, "%s: bitmap not all 1" % name)
    check(len(blob) == hdr["bitmap_pos"] + n,
          "%s: file size %d, expected %d" % (name, len(blob), hdr["bitmap_pos"] + n))


def records(data):
    """The (tag, payload) records of a tagged container: 8-byte length, 4-byte tag, payload."""
    pos = 0
    out = []
    while pos < len(data):
        assert pos + 12 <= len(data), "truncated head"
        length, tag = struct.unpack_from("<QI", data, pos)
        assert pos + 12 + length <= len(data), "record past the end"
        out.append((tag, data[pos + 12:pos + 12 + length]))
        pos += 12 + length
    return out
