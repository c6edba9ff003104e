#include "sector_codec.h"

#include <bzlib.h>
#include <libdeflate.h>
#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "byte_order.h"
#include "platform/fail.h"
#include "platform/last_error.h"

namespace {

// ---------------------------------------------------------------------------------------
// Per-thread codec state. Creating a compressor (or a bzip2 / LZMA state with its
// multi-megabyte tables) for every 16 KiB sector would cost more than compressing it, so
// each thread keeps its contexts for its lifetime.

constexpr int kDeflateLevel = 6;
constexpr int kBzip2BlockSize = 9;
constexpr int kBzip2WorkFactor = 30;
constexpr uint32_t kLzmaMinDict = 4096;
constexpr uint32_t kLzmaMaxDict = 16u << 20;
// Enough for the largest dictionary the writer produces plus the decoder's own state; a
// block asking for more is refused instead of being allowed to allocate at will.
constexpr uint64_t kLzmaDecoderMemoryLimit = 64u << 20;
// Work buffers up to this size stay allocated between calls.
constexpr size_t kKeptWorkBufferSize = 1u << 20;
// LZMA coders for dictionaries up to this size stay allocated between calls.
constexpr uint32_t kKeptLzmaDictionary = 1u << 20;
// Deflate spends at least two bits on a match of 258 bytes (one-bit length and distance codes).
constexpr uint64_t kDeflateMaxExpansion = 258 * 8 / 2;
// A growing output starts with room for this many bytes, or for a few times the input (most
// data compresses less than 4:1), and doubles from there.
constexpr uint32_t kFirstGrowingRoom = 64u << 10;
constexpr uint32_t kFirstGrowingRatio = 4;

struct DeflateState {
    libdeflate_compressor* compressor = nullptr;
    libdeflate_decompressor* decompressor = nullptr;
    ~DeflateState() {
        if (compressor != nullptr) libdeflate_free_compressor(compressor);
        if (decompressor != nullptr) libdeflate_free_decompressor(decompressor);
    }
};
thread_local DeflateState t_deflate;

libdeflate_compressor* DeflateCompressor() {
    if (t_deflate.compressor == nullptr) {
        t_deflate.compressor = libdeflate_alloc_compressor(kDeflateLevel);
    }
    return t_deflate.compressor;
}

libdeflate_decompressor* DeflateDecompressor() {
    if (t_deflate.decompressor == nullptr) {
        t_deflate.decompressor = libdeflate_alloc_decompressor();
    }
    return t_deflate.decompressor;
}

// bzip2 has no way to reset a stream, so its states are created per block; their memory
// comes from this per-thread cache instead of the heap, which makes the re-creation cheap.
class BzipArena {
  public:
    ~BzipArena() {
        for (const Block& b : blocks_) std::free(b.memory);
    }

    void* Allocate(size_t size) {
        Block* best = nullptr;
        for (Block& b : blocks_) {
            if (!b.used && b.size >= size && (best == nullptr || b.size < best->size)) best = &b;
        }
        if (best == nullptr) {
            TrimUnused();
            void* memory = std::malloc(size);
            if (memory == nullptr) return nullptr;
            try {
                blocks_.push_back(Block{memory, size, false});
            } catch (const std::bad_alloc&) {
                std::free(memory);
                return nullptr;
            }
            best = &blocks_.back();
        }
        best->used = true;
        return best->memory;
    }

    void Release(void* memory) {
        for (Block& b : blocks_) {
            if (b.memory == memory) {
                b.used = false;
                return;
            }
        }
    }

    static void* BzAlloc(void* opaque, int items, int size) {
        if (items < 0 || size < 0) return nullptr;
        return static_cast<BzipArena*>(opaque)->Allocate(static_cast<size_t>(items) *
                                                         static_cast<size_t>(size));
    }
    static void BzFree(void* opaque, void* memory) {
        static_cast<BzipArena*>(opaque)->Release(memory);
    }

  private:
    struct Block {
        void* memory;
        size_t size;
        bool used;
    };

    // Blocks of sizes no longer asked for (other block sizes of foreign streams) are dropped
    // before the cache grows past a handful of entries.
    void TrimUnused() {
        if (blocks_.size() < 12) return;
        std::vector<Block> kept;
        for (const Block& b : blocks_) {
            if (b.used) {
                kept.push_back(b);
            } else {
                std::free(b.memory);
            }
        }
        blocks_.swap(kept);
    }

    std::vector<Block> blocks_;
};
thread_local BzipArena t_bzipArena;

bz_stream NewBzStream() {
    bz_stream s;
    std::memset(&s, 0, sizeof(s));
    s.bzalloc = &BzipArena::BzAlloc;
    s.bzfree = &BzipArena::BzFree;
    s.opaque = &t_bzipArena;
    return s;
}

// liblzma keeps its coder memory inside the stream and reuses it when a stream is
// initialised again with the same dictionary size.
struct LzmaStream {
    lzma_stream stream = LZMA_STREAM_INIT;
    ~LzmaStream() { lzma_end(&stream); }
    // A coder for a large dictionary (a whole single-unit file) holds many megabytes; it is
    // not worth keeping for the next call, which is most likely a sector again.
    void ReleaseIfLarge(uint32_t dictSize) {
        if (dictSize > kKeptLzmaDictionary) {
            lzma_end(&stream);
            stream = LZMA_STREAM_INIT;
        }
    }
};
thread_local LzmaStream t_lzmaEncoder;
thread_local LzmaStream t_lzmaDecoder;

// Room for a decoder's output: a fixed region the caller made for the expected length, or a
// buffer that is replaced by larger ones as decoded bytes appear, up to the expected length.
class OutputRoom {
  public:
    OutputRoom(uint8_t* data, uint32_t size) : data_(data), room_(size), limit_(size) {}
    OutputRoom(std::unique_ptr<uint8_t[]>* owner, uint32_t* capacity, uint32_t limit)
        : owner_(owner),
          ownerCapacity_(capacity),
          data_(owner->get()),
          room_(owner->get() == nullptr ? 0 : std::min(*capacity, limit)),
          limit_(limit) {}

    uint8_t* data() const { return data_; }
    // Bytes that may be written at data().
    uint32_t room() const { return room_; }
    // The expected length: no stage may produce more.
    uint32_t limit() const { return limit_; }
    bool CanGrow() const { return owner_ != nullptr && room_ < limit_; }

    // At least `size` bytes of room (at most the limit), keeping the first `kept` bytes.
    bool Reserve(uint32_t size, uint32_t kept) {
        size = std::min(size, limit_);
        if (size <= room_) return true;
        if (owner_ == nullptr) return false;
        std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[size]);
        if (bigger == nullptr) return false;
        if (kept != 0) std::memcpy(bigger.get(), data_, std::min(kept, room_));
        *owner_ = std::move(bigger);
        *ownerCapacity_ = size;
        data_ = owner_->get();
        room_ = size;
        return true;
    }
    // Twice the room (a first room in proportion to `inputLength`), keeping `kept` bytes.
    bool Grow(uint32_t kept, uint32_t inputLength) {
        uint64_t next = uint64_t(room_) * 2;
        if (room_ == 0) {
            next =
                std::max<uint64_t>(kFirstGrowingRoom, uint64_t(inputLength) * kFirstGrowingRatio);
        }
        return Reserve(static_cast<uint32_t>(std::min<uint64_t>(next, limit_)), kept);
    }

  private:
    std::unique_ptr<uint8_t[]>* owner_ = nullptr;
    uint32_t* ownerCapacity_ = nullptr;
    uint8_t* data_ = nullptr;
    uint32_t room_ = 0;
    uint32_t limit_ = 0;
};

// A scratch buffer: a copy of overlapping input, or the result of the first of two chained
// methods.
class WorkBuffer {
  public:
    uint8_t* Get(uint32_t size) {
        if (capacity_ < size) {
            buffer_.reset(new (std::nothrow) uint8_t[size]);
            capacity_ = buffer_ == nullptr ? 0 : size;
        }
        return buffer_.get();
    }
    // Room that grows up to `limit` bytes as a decoder writes there; a buffer kept from
    // earlier calls is used as it is.
    OutputRoom Room(uint32_t limit) { return OutputRoom(&buffer_, &capacity_, limit); }
    // Large buffers (whole single-unit files) are not kept around.
    void Trim() {
        if (capacity_ > kKeptWorkBufferSize) {
            buffer_.reset();
            capacity_ = 0;
        }
    }

  private:
    std::unique_ptr<uint8_t[]> buffer_;
    uint32_t capacity_ = 0;
};
thread_local WorkBuffer t_work;
thread_local WorkBuffer t_inputCopy;

struct WorkTrimmer {
    ~WorkTrimmer() {
        t_work.Trim();
        t_inputCopy.Trim();
    }
};

// Callers may hand in overlapping buffers (compressing or decompressing in place); the
// codecs read their input while they write, so such input is copied aside first.
bool Overlaps(const void* a, size_t aLength, const void* b, size_t bLength) {
    const uintptr_t pa = reinterpret_cast<uintptr_t>(a);
    const uintptr_t pb = reinterpret_cast<uintptr_t>(b);
    return pa < pb + bLength && pb < pa + aLength;
}

// `in` itself, or a copy of it in t_inputCopy when it overlaps the output region; null when
// there is no memory for the copy.
const uint8_t* InputApartFrom(const void* out, size_t outLength, const uint8_t* in,
                              uint32_t inLength) {
    if (!Overlaps(out, outLength, in, inLength)) return in;
    uint8_t* copy = t_inputCopy.Get(inLength);
    if (copy != nullptr) std::memcpy(copy, in, inLength);
    return copy;
}

// ---------------------------------------------------------------------------------------
// Methods. A compressor gets `room` bytes (input length - 2) and gains only when its whole
// result fits there.

enum class Step { kGained, kNoGain, kNoMemory };

Step CompressZlib(uint8_t* out, uint32_t* outLength, const uint8_t* in, uint32_t inLength,
                  uint32_t room) {
    libdeflate_compressor* c = DeflateCompressor();
    if (c == nullptr) return Step::kNoMemory;
    const size_t written = libdeflate_zlib_compress(c, in, inLength, out, room);
    if (written == 0) return Step::kNoGain;
    *outLength = static_cast<uint32_t>(written);
    return Step::kGained;
}

Step CompressBzip2(uint8_t* out, uint32_t* outLength, const uint8_t* in, uint32_t inLength,
                   uint32_t room) {
    bz_stream s = NewBzStream();
    const int init = BZ2_bzCompressInit(&s, kBzip2BlockSize, 0, kBzip2WorkFactor);
    if (init == BZ_MEM_ERROR) return Step::kNoMemory;
    if (init != BZ_OK) return Step::kNoGain;
    s.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
    s.avail_in = inLength;
    s.next_out = reinterpret_cast<char*>(out);
    s.avail_out = room;
    int rc = BZ_FINISH_OK;
    while (rc == BZ_FINISH_OK && s.avail_out != 0) rc = BZ2_bzCompress(&s, BZ_FINISH);
    const uint32_t written = s.total_out_lo32;
    const bool done = rc == BZ_STREAM_END && s.total_out_hi32 == 0;
    BZ2_bzCompressEnd(&s);
    if (!done) return Step::kNoGain;
    *outLength = written;
    return Step::kGained;
}

uint32_t LzmaDictionarySize(uint32_t inLength) {
    uint32_t dict = kLzmaMinDict;
    while (dict < inLength && dict < kLzmaMaxDict) dict <<= 1;
    return dict;
}

// The block behind the method byte: 0, the property byte (lc, lp, pb), the dictionary size,
// the uncompressed size (8 bytes), then raw LZMA1 data without an end marker.
Step CompressLzma(uint8_t* out, uint32_t* outLength, const uint8_t* in, uint32_t inLength,
                  uint32_t room) {
    if (room <= ZPK_LZMA_HEADER_SIZE) return Step::kNoGain;
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, LZMA_PRESET_DEFAULT)) return Step::kNoGain;
    options.lc = 3;
    options.lp = 0;
    options.pb = 2;
    options.dict_size = LzmaDictionarySize(inLength);
    options.ext_flags = 0;  // no end marker: the header carries the size
    options.ext_size_low = UINT32_MAX;
    options.ext_size_high = UINT32_MAX;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream* s = &t_lzmaEncoder.stream;
    const lzma_ret init = lzma_raw_encoder(s, filters);
    if (init == LZMA_MEM_ERROR) return Step::kNoMemory;
    if (init != LZMA_OK) return Step::kNoGain;
    s->next_in = in;
    s->avail_in = inLength;
    s->next_out = out + ZPK_LZMA_HEADER_SIZE;
    s->avail_out = room - ZPK_LZMA_HEADER_SIZE;
    lzma_ret rc = LZMA_OK;
    while (rc == LZMA_OK && s->avail_out != 0) rc = lzma_code(s, LZMA_FINISH);
    const uint32_t encoded = static_cast<uint32_t>(s->total_out);
    t_lzmaEncoder.ReleaseIfLarge(options.dict_size);
    if (rc == LZMA_MEM_ERROR) return Step::kNoMemory;
    if (rc != LZMA_STREAM_END) return Step::kNoGain;
    out[0] = 0;
    out[1] = static_cast<uint8_t>((options.pb * 5 + options.lp) * 9 + options.lc);
    StoreLE32(out + 2, options.dict_size);
    StoreLE64(out + 6, inLength);
    *outLength = ZPK_LZMA_HEADER_SIZE + encoded;
    return Step::kGained;
}

// Decoders write into an OutputRoom, never past its limit (the expected length), and report
// what they wrote; false means the data is damaged or does not fit. Room is made only for
// output the input can produce: a zlib stage checks the ratio first, bzip2 and LZMA grow the
// room as they decode.

bool DecompressZlib(OutputRoom& out, uint32_t* outLength, const uint8_t* in, uint32_t inLength,
                    bool* noMemory) {
    const uint32_t expected = out.limit();
    if (expected > MaxZlibOutputLength(inLength)) return false;
    libdeflate_decompressor* d = DeflateDecompressor();
    if (d == nullptr || !out.Reserve(expected, 0)) {
        *noMemory = true;
        return false;
    }
    size_t actual = 0;
    if (libdeflate_zlib_decompress(d, in, inLength, out.data(), expected, &actual) !=
        LIBDEFLATE_SUCCESS) {
        return false;
    }
    *outLength = static_cast<uint32_t>(actual);
    return true;
}

bool DecompressBzip2(OutputRoom& out, uint32_t* outLength, const uint8_t* in, uint32_t inLength,
                     bool* noMemory) {
    if (out.room() == 0 && out.CanGrow() && !out.Grow(0, inLength)) {
        *noMemory = true;
        return false;
    }
    bz_stream s = NewBzStream();
    const int init = BZ2_bzDecompressInit(&s, 0, 0);
    if (init != BZ_OK) {
        *noMemory = init == BZ_MEM_ERROR;
        return false;
    }
    s.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
    s.avail_in = inLength;
    s.next_out = reinterpret_cast<char*>(out.data());
    s.avail_out = out.room();
    int rc = BZ_OK;
    for (;;) {
        if (s.avail_out == 0 && out.CanGrow()) {
            // Output fills the room: it really came out, so doubling the room stays in
            // proportion to it. total_out fits 32 bits, as the room never passes the limit.
            const uint32_t written = s.total_out_lo32;
            if (!out.Grow(written, inLength)) {
                *noMemory = true;
                break;
            }
            s.next_out = reinterpret_cast<char*>(out.data() + written);
            s.avail_out = out.room() - written;
        }
        const unsigned inBefore = s.avail_in;
        const unsigned outBefore = s.avail_out;
        rc = BZ2_bzDecompress(&s);
        if (rc != BZ_OK) break;
        // A stream that stops moving has run out of input or of room before its end.
        if (s.avail_in == inBefore && s.avail_out == outBefore) break;
    }
    const uint32_t written = s.total_out_lo32;
    const bool done = rc == BZ_STREAM_END && s.total_out_hi32 == 0;
    if (rc == BZ_MEM_ERROR) *noMemory = true;
    BZ2_bzDecompressEnd(&s);
    if (!done) return false;
    *outLength = written;
    return true;
}

bool DecompressLzma(OutputRoom& out, uint32_t* outLength, const uint8_t* in, uint32_t inLength,
                    bool* noMemory) {
    if (inLength <= ZPK_LZMA_HEADER_SIZE || in[0] != 0) return false;
    uint32_t props = in[1];
    if (props >= 9 * 5 * 5) return false;
    lzma_options_lzma options;
    std::memset(&options, 0, sizeof(options));
    options.lc = props % 9;
    props /= 9;
    options.lp = props % 5;
    options.pb = props / 5;
    const uint32_t expected = out.limit();
    const uint64_t size = LoadLE64(in + 6);
    if (size != expected) return false;  // the block must hold exactly the expected length
    // Distances never reach back past the start of the output, so a dictionary the size of
    // the output holds every valid block; a larger one in the header would only cost memory.
    options.dict_size = LoadLE32(in + 2);
    if (options.dict_size > expected) options.dict_size = expected;
    if (options.dict_size < LZMA_DICT_SIZE_MIN) options.dict_size = LZMA_DICT_SIZE_MIN;
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options.ext_size_low = static_cast<uint32_t>(size);
    options.ext_size_high = static_cast<uint32_t>(size >> 32);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    const uint64_t usage = lzma_raw_decoder_memusage(filters);
    if (usage == UINT64_MAX || usage > kLzmaDecoderMemoryLimit) return false;
    if (out.room() == 0 && out.CanGrow() && !out.Grow(0, inLength)) {
        *noMemory = true;
        return false;
    }
    lzma_stream* s = &t_lzmaDecoder.stream;
    const lzma_ret init = lzma_raw_decoder(s, filters);
    if (init != LZMA_OK) {
        *noMemory = init == LZMA_MEM_ERROR;
        return false;
    }
    s->next_in = in + ZPK_LZMA_HEADER_SIZE;
    s->avail_in = inLength - ZPK_LZMA_HEADER_SIZE;
    s->next_out = out.data();
    s->avail_out = out.room();
    lzma_ret rc = LZMA_OK;
    while (rc == LZMA_OK) {
        if (s->avail_out == 0 && out.CanGrow()) {
            // As for bzip2: the room grows only with output that really came out.
            const uint32_t written = static_cast<uint32_t>(s->total_out);
            if (!out.Grow(written, inLength)) {
                *noMemory = true;
                break;
            }
            s->next_out = out.data() + written;
            s->avail_out = out.room() - written;
        }
        rc = lzma_code(s, LZMA_FINISH);
    }
    const uint64_t written = s->total_out;
    t_lzmaDecoder.ReleaseIfLarge(options.dict_size);
    if (rc == LZMA_MEM_ERROR) *noMemory = true;
    if (rc != LZMA_STREAM_END) return false;
    *outLength = static_cast<uint32_t>(written);
    return true;
}

using CompressFn = Step (*)(uint8_t*, uint32_t*, const uint8_t*, uint32_t, uint32_t);

struct CompressEntry {
    uint32_t bit;
    CompressFn fn;
};

// The order in which chained methods run; decompression undoes them in reverse.
constexpr CompressEntry kCompressTable[] = {
    {ZPK_COMPRESSION_ZLIB, &CompressZlib},
    {ZPK_COMPRESSION_BZIP2, &CompressBzip2},
};
constexpr uint32_t kChainableMethods = ZPK_COMPRESSION_ZLIB | ZPK_COMPRESSION_BZIP2;

using zpk::Fail;

}  // namespace

bool CompressSectorData(void* output, uint32_t* outputLength, const void* input,
                        uint32_t inputLength, uint32_t mask, uint32_t, uint32_t) {
    if (output == nullptr || outputLength == nullptr || input == nullptr ||
        *outputLength < inputLength) {
        return Fail(zpk::ERROR_INVALID_PARAMETER);
    }
    if (inputLength == 0) {
        *outputLength = 0;
        return true;
    }

    CompressEntry selected[2];
    size_t count = 0;
    if (mask == ZPK_COMPRESSION_LZMA) {
        selected[count++] = CompressEntry{ZPK_COMPRESSION_LZMA, &CompressLzma};
    } else {
        if ((mask & ~kChainableMethods) != 0) return Fail(zpk::ERROR_NOT_SUPPORTED);
        for (const CompressEntry& e : kCompressTable) {
            if ((mask & e.bit) != 0) selected[count++] = e;
        }
    }

    uint8_t* const out = static_cast<uint8_t*>(output);
    const uint8_t* in = static_cast<const uint8_t*>(input);
    WorkTrimmer trimmer;
    in = InputApartFrom(out, *outputLength, in, inputLength);
    if (in == nullptr) return Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
    uint8_t* const finalDest = out + 1;  // behind the method byte
    const uint8_t* current = in;
    uint32_t currentLength = inputLength;
    uint32_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
        if (currentLength < 3) break;  // nothing can be 2 bytes shorter
        uint8_t* dest = finalDest;
        if (i + 1 < count) {
            dest = t_work.Get(inputLength);
            if (dest == nullptr) return Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
        }
        uint32_t produced = 0;
        const Step step =
            selected[i].fn(dest, &produced, current, currentLength, currentLength - 2);
        if (step == Step::kNoMemory) return Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
        if (step == Step::kGained) {
            current = dest;
            currentLength = produced;
            kept |= selected[i].bit;
        }
    }

    if (kept == 0) {
        std::memmove(out, in, inputLength);
        *outputLength = inputLength;
        return true;
    }
    if (current != finalDest) std::memmove(finalDest, current, currentLength);
    out[0] = static_cast<uint8_t>(kept);
    *outputLength = currentLength + 1;
    return true;
}

namespace {

// The decoding behind both entry points: `out` is the caller's region or a growing buffer;
// `outStart`/`outSize` is the memory the output may occupy, for the overlap check.
bool DecompressInto(OutputRoom& out, uint32_t* outputLength, const uint8_t* in,
                    uint32_t inputLength, const void* outStart, size_t outSize) {
    const uint32_t expected = out.limit();
    if (inputLength == 0) {
        *outputLength = 0;
        return true;
    }
    if (inputLength == expected) {  // stored as it is
        if (!out.Reserve(expected, 0)) return Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
        std::memmove(out.data(), in, inputLength);
        *outputLength = expected;
        return true;
    }

    WorkTrimmer trimmer;
    in = InputApartFrom(outStart, outSize, in, inputLength);
    if (in == nullptr) return Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
    const uint32_t method = in[0];
    const uint8_t* body = in + 1;
    const uint32_t bodyLength = inputLength - 1;
    bool noMemory = false;
    uint32_t produced = 0;
    bool ok = false;

    if (method == ZPK_COMPRESSION_LZMA) {
        ok = DecompressLzma(out, &produced, body, bodyLength, &noMemory);
    } else if ((method & ~kChainableMethods) != 0) {
        return Fail(zpk::ERROR_NOT_SUPPORTED);
    } else if (method == 0) {
        // No method: the rest is the data. Only what fits is copied; any other length is
        // still a damaged block.
        const uint32_t copied = bodyLength < expected ? bodyLength : expected;
        if (!out.Reserve(copied, 0)) return Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
        if (copied != 0) std::memmove(out.data(), body, copied);
        produced = copied;
        ok = bodyLength == expected;
    } else if (method == kChainableMethods) {
        // bzip2 was applied last, so it is undone first. The zlib stream in between was kept
        // only for being shorter than the data, so `expected` bytes of room hold it; the work
        // buffer grows towards that only as bzip2 really produces it, and the zlib stage
        // then checks that it can reach the expected length.
        OutputRoom middleRoom = t_work.Room(expected);
        uint32_t middle = 0;
        ok = DecompressBzip2(middleRoom, &middle, body, bodyLength, &noMemory) && middle != 0 &&
             DecompressZlib(out, &produced, middleRoom.data(), middle, &noMemory);
    } else if (method == ZPK_COMPRESSION_BZIP2) {
        ok = DecompressBzip2(out, &produced, body, bodyLength, &noMemory);
    } else {
        ok = DecompressZlib(out, &produced, body, bodyLength, &noMemory);
    }

    if (noMemory) return Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
    if (!ok) return Fail(zpk::ERROR_FILE_CORRUPT, "sector data: does not decompress");
    if (produced == 0 || produced != expected)
        return Fail(zpk::ERROR_FILE_CORRUPT, "sector data: decompressed size differs");
    *outputLength = produced;
    return true;
}

}  // namespace

uint64_t MaxZlibOutputLength(uint32_t inputLength) {
    return uint64_t(inputLength) * kDeflateMaxExpansion;
}

bool DecompressSectorData(void* output, uint32_t* outputLength, const void* input,
                          uint32_t inputLength) {
    if (output == nullptr || outputLength == nullptr || input == nullptr) {
        return Fail(zpk::ERROR_INVALID_PARAMETER);
    }
    const uint32_t expected = *outputLength;
    OutputRoom out(static_cast<uint8_t*>(output), expected);
    return DecompressInto(out, outputLength, static_cast<const uint8_t*>(input), inputLength,
                          output, expected);
}

bool DecompressSectorDataGrowing(std::unique_ptr<uint8_t[]>* output, uint32_t* capacity,
                                 uint32_t expected, const void* input, uint32_t inputLength) {
    if (output == nullptr || capacity == nullptr || input == nullptr) {
        return Fail(zpk::ERROR_INVALID_PARAMETER);
    }
    if (*output == nullptr) *capacity = 0;
    const uint8_t* in = static_cast<const uint8_t*>(input);
    // Input inside the current buffer must survive the buffer being replaced: it is copied
    // aside first (no reader does this; it only has to be safe).
    std::unique_ptr<uint8_t[]> copy;
    if (inputLength != 0 && Overlaps(output->get(), *capacity, in, inputLength)) {
        copy.reset(new (std::nothrow) uint8_t[inputLength]);
        if (copy == nullptr) return Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
        std::memcpy(copy.get(), in, inputLength);
        in = copy.get();
    }
    OutputRoom out(output, capacity, expected);
    uint32_t produced = 0;
    if (!DecompressInto(out, &produced, in, inputLength, nullptr, 0)) return false;
    // An empty block is an empty output, which only an empty file is.
    if (produced != expected)
        return Fail(zpk::ERROR_FILE_CORRUPT, "sector data: decompressed size differs");
    return true;
}

uint32_t ComputeAdler32(uint32_t start, const void* data, size_t length) {
    if (data == nullptr || length == 0) return start;
    return libdeflate_adler32(start, data, length);
}
