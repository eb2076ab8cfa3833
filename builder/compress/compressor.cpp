/*
 * Turns data into the updater's stream format. libdeflate first makes a raw RFC 1951 stream, which
 * is then walked block by block and rewritten: stored blocks get the updater's 4-bit header and
 * lose NLEN, and fixed blocks are copied bit for bit behind a new header. Dynamic blocks keep
 * their code-length sequence under a reordered header, or are re-coded from their tokens through
 * BitWriter when the updater would reject their codes. RawBits reads the raw stream and StreamBits
 * collects the output, and each transcode function consumes one block from the first and appends
 * it to the second. Before it is returned, the result is unpacked by the updater's own Inflater
 * from a memory file and compared with the input.
 */
#include "builder/compress/compressor.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/fileio.h"
#include "platform/memoryfiles.h"
#include "builder/compress/bitwriter.h"
#include "package/inflater.h"

namespace {

// Every check made while walking a raw stream ends here, so a malformed libdeflate stream stops
// the whole transcode with an exception.
[[noreturn]] void badRaw(const std::string& what) {
    throw std::runtime_error("raw DEFLATE stream is invalid: " + what);
}

// ---------------------------------------------------------------------------
// Raw input: bits from the least significant bit of each byte on (RFC 1951
// 3.1.1). Reads past the end give zero bits; taking them is an error.

class RawBits {
public:
    // The reader keeps a reference to data, so the Bytes must outlive it; totalBits bounds skip,
    // so a position exactly at the end is still allowed.
    explicit RawBits(const Bytes& data) : data(data), totalBits(uint64_t(data.size()) * 8) {}

    // The n bits (0-32) from bit position `at`, first bit in bit 0.
    uint32_t peekAt(uint64_t at, unsigned n) const {
        // Gathers up to 8 bytes little-endian into one word; near the end the missing bytes stay
        // zero, which is how reads past the end give zero bits.
        size_t index = static_cast<size_t>(at >> 3);
        uint64_t word = 0;
        if (index + 8 <= data.size()) {
            for (unsigned i = 0; i < 8; ++i) word |= uint64_t(data[index + i]) << (8 * i);
        } else {
            for (unsigned i = 0; index + i < data.size(); ++i) word |= uint64_t(data[index + i]) << (8 * i);
        }
        // For example, at = 13 reads from byte 1 and shifts by 5, putting bit 13 in bit 0; a shift
        // of at most 7 leaves 57 bits, enough for n up to 32.
        word >>= at & 7;   // at least 57 valid bits remain
        return static_cast<uint32_t>(word & ((uint64_t(1) << n) - 1));
    }
    uint32_t peek(unsigned n) const { return peekAt(position, n); }
    // Only moving the position is checked: a peek may run past the end, but consuming those bits
    // throws.
    void skip(uint64_t n) {
        position += n;
        if (position > totalBits) badRaw("it ends inside a block");
    }
    uint32_t take(unsigned n) {
        uint32_t value = peek(n);
        skip(n);
        return value;
    }
    // Position 13 skips 3 bits, and position 16 skips none.
    void alignToByte() { skip((8 - (position & 7)) & 7); }

    const Bytes& data;
    const uint64_t totalBits;
    uint64_t position = 0;   // next bit
};

// ---------------------------------------------------------------------------
// Output: our stream, bits packed the same way.

class StreamBits {
public:
    void writeBits(uint32_t value, unsigned count) {   // count 0-32
        // A count of 32 is masked separately because 1u << 32 is undefined; pending holds under 8
        // old bits plus 32 new ones, so it never overflows 64 bits.
        pending |= uint64_t(value & (count == 32 ? 0xFFFFFFFFu : (1u << count) - 1)) << pendingBits;
        pendingBits += count;
        while (pendingBits >= 8) {
            out.push_back(static_cast<uint8_t>(pending));
            pending >>= 8;
            pendingBits -= 8;
        }
    }
    void alignToByte() {
        // The bits above pendingBits are always zero, so the partial byte goes out padded with
        // zero bits.
        if (pendingBits) out.push_back(static_cast<uint8_t>(pending));
        pending = 0;
        pendingBits = 0;
    }
    // Bytes are appended behind out, so pendingBits must be 0 first; transcodeStoredBlock reaches
    // this after alignToByte and a 16-bit field, which leaves none pending.
    void writeBytes(const uint8_t* bytes, size_t count) {   // on a byte boundary
        out.insert(out.end(), bytes, bytes + count);
    }
    // Bits [from, to) of a raw stream, unchanged.
    void copyBits(const RawBits& in, uint64_t from, uint64_t to) {
        for (uint64_t at = from; at < to;) {
            // Copies in chunks of at most 32 bits, the most writeBits takes; the output may sit at
            // any bit offset from the input.
            unsigned n = static_cast<unsigned>(std::min<uint64_t>(32, to - at));
            writeBits(in.peekAt(at, n), n);
            at += n;
        }
    }
    void copyBits(const BitWriter& block) {
        const Bytes& bytes = block.bytes();
        // Takes exactly bitCount bits, not the block's padding, so the next block follows with no
        // gap; bitCount 19 gives two whole bytes and then 3 bits.
        size_t bits = block.bitCount();
        for (size_t i = 0; i < bits / 8; ++i) writeBits(bytes[i], 8);
        if (bits % 8) writeBits(bytes[bits / 8], static_cast<unsigned>(bits % 8));
    }
    // Kind in bits 0-2 and last in bit 3: a last stored block gives 7 | 8 = 15.
    void writeBlockHeader(unsigned kind, bool last) { writeBits(kind | (last ? 8u : 0u), 4); }
    // The final byte is padded and out is moved away, so this is the last call on the object.
    Bytes finish() {
        alignToByte();
        return std::move(out);
    }

private:
    Bytes out;
    uint64_t pending = 0;     // bits not yet in out, first one in bit 0
    unsigned pendingBits = 0;  // always below 8 between calls
};

// ---------------------------------------------------------------------------
// A canonical code of the raw stream, decoded through one table indexed by
// the next maxLength bits in input order.

enum { MAX_BITS = 15 };

class RawCode {
public:
    // Counting codes per length finds over-subscription: left starts at 1 and doubles at each
    // length; lengths {1, 1} leave 0 (complete), while {1, 1, 1} reach -1 and throw. Length 0
    // marks an unused symbol and is not counted.
    explicit RawCode(const uint8_t* lengthList, size_t count, const char* name) : lengths(lengthList, lengthList + count) {
        unsigned perLength[MAX_BITS + 1] = {};
        for (uint8_t length : lengths) ++perLength[length];
        perLength[0] = 0;
        int64_t left = 1;   // free codes at the current length
        for (unsigned length = 1; length <= MAX_BITS; ++length) {
            left = left * 2 - perLength[length];
            if (left < 0) badRaw(std::string("the ") + name + " code is over-subscribed");
            if (perLength[length]) maxLength = length;
        }
        complete = left == 0;
        if (maxLength == 0) return;   // empty: nothing may be looked up
        // 2^maxLength entries, all 0 at first; entries no code reaches stay 0, which only an
        // incomplete code leaves.
        table.assign(size_t(1) << maxLength, 0);
        unsigned next[MAX_BITS + 2] = {};
        unsigned code = 0;
        for (unsigned length = 1; length <= MAX_BITS; ++length) {
            // The first canonical code of each length, as in RFC 1951 3.2.2; perLength[0] was
            // zeroed, so length 1 starts at code 0.
            code = (code + perLength[length - 1]) << 1;
            next[length] = code;
        }
        for (size_t symbol = 0; symbol < lengths.size(); ++symbol) {
            unsigned length = lengths[symbol];
            if (!length) continue;
            unsigned canonical = next[length]++;
            unsigned reversed = 0;
            // Codes are defined most significant bit first but the input is read from bit 0, so
            // the code is reversed to match what peek returns.
            for (unsigned i = 0; i < length; ++i) reversed |= ((canonical >> i) & 1) << (length - 1 - i);
            // Every index whose low length bits equal the reversed code gets the entry: with
            // maxLength 3, a 1-bit code reversed to 0 fills 0, 2, 4 and 6.
            for (size_t index = reversed; index < table.size(); index += size_t(1) << length)
                table[index] = static_cast<uint16_t>(symbol << 4 | length);
        }
    }

    unsigned decode(RawBits& in) const {
        if (maxLength == 0) badRaw("a symbol is read from an empty code");
        // Peeks maxLength bits, which may include zero bits past the end, but skips only the
        // code's own length, so a short final code still decodes.
        uint16_t entry = table[in.peek(maxLength)];
        if ((entry & 15) == 0) badRaw("a code belongs to no symbol");
        in.skip(entry & 15);
        return entry >> 4;
    }

    bool empty() const { return maxLength == 0; }
    // What the updater takes: complete codes, codes with one 1-bit code and
    // empty ones (into which it never looks for a well-formed stream).
    bool acceptedByUpdater() const { return complete || maxLength <= 1; }

    std::vector<uint8_t> lengths;
    unsigned maxLength = 0;
    bool complete = false;

private:
    std::vector<uint16_t> table;   // symbol << 4 | length; length 0 = no symbol
};

const RawCode& fixedLiteralRawCode() {
    static const RawCode code = [] {
        std::array<uint8_t, 288> lengths;
        // The fixed literal/length lengths of RFC 1951 3.2.6, 286 and 287 included; the
        // function-local static is built once, on first use.
        for (unsigned i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        return RawCode(lengths.data(), lengths.size(), "fixed literal/length");
    }();
    return code;
}

const RawCode& fixedDistanceRawCode() {
    static const RawCode code = [] {
        std::array<uint8_t, 32> lengths;
        // All 32 fixed distance codes are 5 bits, 30 and 31 included, so walkBlockData must reject
        // those two.
        lengths.fill(5);
        return RawCode(lengths.data(), lengths.size(), "fixed distance");
    }();
    return code;
}

// RFC 1951 3.2.5.
const uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t DISTANCE_BASE[30] = {1,    2,    3,    4,    5,    7,    9,    13,   17,   25,
                                    33,   49,   65,   97,   129,  193,  257,  385,  513,  769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t DISTANCE_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Code-length code lengths in raw stream order, and in ours.
const uint8_t RAW_CODE_LENGTH_ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
const uint8_t OUR_CODE_LENGTH_ORDER[19] = {18, 17, 16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Walks a block's symbols up to and including end of block, checking each
// one; the tokens are collected when asked for.
void walkBlockData(RawBits& in, const RawCode& literals, const RawCode& distances, std::vector<Token>* tokens) {
    for (;;) {
        // Symbols 286 and 287 exist in the fixed code and distance codes 30 and 31 in both, so
        // they are checked here rather than by the table.
        unsigned symbol = literals.decode(in);
        if (symbol < 256) {
            if (tokens) tokens->push_back(Token::byte(static_cast<uint8_t>(symbol)));
            continue;
        }
        if (symbol == END_OF_BLOCK) return;
        if (symbol > 285) badRaw("literal/length symbol " + std::to_string(symbol) + " has no meaning");
        // For example, symbol 265 gives base 11 plus 1 extra bit, so length 11 or 12.
        unsigned length = LENGTH_BASE[symbol - 257] + in.take(LENGTH_EXTRA[symbol - 257]);
        unsigned code = distances.decode(in);
        if (code > 29) badRaw("distance code " + std::to_string(code) + " has no meaning");
        unsigned distance = DISTANCE_BASE[code] + in.take(DISTANCE_EXTRA[code]);
        if (tokens) tokens->push_back(Token::match(length, distance));
    }
}

void transcodeStoredBlock(RawBits& in, StreamBits& out, bool last) {
    // NLEN follows LEN in the raw stream; the output writes only LEN, as the updater's format has
    // no complement.
    in.alignToByte();
    uint32_t length = in.take(16);
    uint32_t complement = in.take(16);
    if (complement != (~length & 0xFFFF)) badRaw("a stored block's NLEN does not match LEN");
    // The data's first byte, taken after alignment and both 16-bit fields; skip throws if LEN
    // bytes are not all present.
    size_t start = static_cast<size_t>(in.position / 8);
    in.skip(uint64_t(length) * 8);
    out.writeBlockHeader(BLOCK_STORED, last);
    out.alignToByte();
    out.writeBits(length, 16);
    out.writeBytes(in.data.data() + start, length);
}

void transcodeFixedBlock(RawBits& in, StreamBits& out, bool last) {
    uint64_t start = in.position;
    // Both formats use the same fixed codes, so the body needs no change: it is walked only to
    // check it and find its end, then copied after a 4-bit header where the raw one had 3 bits.
    walkBlockData(in, fixedLiteralRawCode(), fixedDistanceRawCode(), nullptr);
    out.writeBlockHeader(BLOCK_FIXED, last);
    out.copyBits(in, start, in.position);
}

// Codes a block again from its tokens, with codes the updater accepts:
// new dynamic codes or the fixed ones, whichever is shorter.
void recodeBlock(const std::vector<Token>& tokens, StreamBits& out, bool last) {
    // Each encoding is written from bit 0 of its own writer and compared by exact bit count; on a
    // tie the dynamic one is used.
    BitWriter dynamic, fixed;
    dynamic.writeDynamicBlock(tokens, last);
    fixed.writeFixedBlock(tokens, last);
    out.copyBits(dynamic.bitCount() <= fixed.bitCount() ? dynamic : fixed);
}

void transcodeDynamicBlock(RawBits& in, StreamBits& out, bool last) {
    unsigned literalCount = in.take(5) + 257;
    unsigned distanceCount = in.take(5) + 1;
    unsigned codeLengthCount = in.take(4) + 4;
    uint8_t codeLengthLengths[19] = {};
    // Lengths arrive in the raw order; the code-length symbols not read keep length 0.
    for (unsigned j = 0; j < codeLengthCount; ++j) codeLengthLengths[RAW_CODE_LENGTH_ORDER[j]] = static_cast<uint8_t>(in.take(3));
    RawCode codeLengthCode(codeLengthLengths, 19, "code-length");

    // Kept so that the whole length sequence and block data can be copied unchanged if the block
    // turns out copyable.
    uint64_t sequenceStart = in.position;
    std::vector<uint8_t> lengths(literalCount + distanceCount);
    // The literal and distance lengths are one list, so a repeat may run from one into the other;
    // 16 repeats the previous length 3-6 times, 17 writes 3-10 zeros and 18 writes 11-138 (extra
    // 127 gives 138).
    for (size_t i = 0; i < lengths.size();) {
        unsigned symbol = codeLengthCode.decode(in);
        if (symbol < 16) {
            lengths[i++] = static_cast<uint8_t>(symbol);
            continue;
        }
        uint8_t value = 0;
        size_t count;
        if (symbol == 16) {
            if (i == 0) badRaw("a code-length repeat has no previous length");
            value = lengths[i - 1];
            count = 3 + in.take(2);
        } else if (symbol == 17) {
            count = 3 + in.take(3);
        } else {
            count = 11 + in.take(7);
        }
        if (i + count > lengths.size()) badRaw("a code-length repeat runs past the lengths");
        std::fill_n(lengths.begin() + i, count, value);
        i += count;
    }
    RawCode literals(lengths.data(), literalCount, "literal/length");
    RawCode distances(lengths.data() + literalCount, distanceCount, "distance");
    // literalCount is at least 257, so index 256 always exists.
    if (literals.lengths[END_OF_BLOCK] == 0) badRaw("a dynamic block has no end-of-block code");

    // More than 286 literal or 30 distance lengths, or any code the updater does not take, send
    // the block to be re-coded instead of copied.
    bool copyable = literalCount <= 286 && distanceCount <= 30 && codeLengthCode.acceptedByUpdater() &&
                    literals.acceptedByUpdater() && distances.acceptedByUpdater();
    if (!copyable) {
        std::vector<Token> tokens;
        walkBlockData(in, literals, distances, &tokens);
        recodeBlock(tokens, out, last);
        return;
    }
    walkBlockData(in, literals, distances, nullptr);
    unsigned ourCount = 19;
    while (ourCount > 4 && codeLengthLengths[OUR_CODE_LENGTH_ORDER[ourCount - 1]] == 0) --ourCount;
    out.writeBlockHeader(BLOCK_DYNAMIC, last);
    out.writeBits(literalCount - 257, 5);
    out.writeBits(distanceCount - 1, 5);
    out.writeBits(ourCount - 4, 4);
    for (unsigned j = 0; j < ourCount; ++j) out.writeBits(codeLengthLengths[OUR_CODE_LENGTH_ORDER[j]], 3);
    // The codes are unchanged, so the length sequence and the block's symbols are copied as they
    // stand; only the header fields before them differ.
    out.copyBits(in, sequenceStart, in.position);
}

// ---------------------------------------------------------------------------
// The updater's decompressor reads from a file handle: the stream is a
// memory file of this thread (platform/memoryfiles.h) while this object
// lives.

class StreamFile {
public:
    // Only read (no capacity), so the stream's bytes are never written.
    explicit StreamFile(const Bytes& stream) {
        // No capacity is given, so the const_cast buffer is only read.
        file = {"<memory>\\stream", const_cast<uint8_t*>(stream.data()), static_cast<uint32_t>(stream.size()), 0,
                nullptr, nullptr};
        placeMemoryFiles(&file, 1);
        handle = openExisting(file.name, 0);
        if (handle == NO_FILE) {
            // The destructor does not run when the constructor throws, so the file is removed here
            // before throwing.
            placeMemoryFiles(nullptr, 0);
            throw std::runtime_error("cannot open a stream in memory");
        }
    }
    ~StreamFile() {
        // The handle is closed before the file is removed from the thread's list.
        closeFile(handle);
        placeMemoryFiles(nullptr, 0);
    }
    // A copy would close the same handle and remove the files a second time.
    StreamFile(const StreamFile&) = delete;
    StreamFile& operator=(const StreamFile&) = delete;

    FileHandle handle = NO_FILE;

private:
    MemoryFile file;
};

// What one run of the updater's decompressor made of a stream.
struct Unpacked {
    int result;      // the run's result code
    bool overflow;   // the stream unpacks to more than the capacity asked for
    Bytes bytes;     // the output of a successful run without overflow
};

Unpacked unpack(const Bytes& stream, uint32_t capacity) {
    // The memory file's size is 32 bits.
    if (stream.size() > 0xFFFFFFFFu) throw std::runtime_error("a stream is larger than 4 GiB");
    StreamFile file(stream);
    // One spare byte tells "exactly capacity" from "more"; the buffer is
    // never empty, since a null destination would not start the run.
    uint64_t room = uint64_t(capacity) + 1;
    Bytes buffer(static_cast<size_t>(room));
    // The clamp never cuts room for the callers below, since both keep capacity at most
    // 0xFFFFFFFE.
    MemorySink sink(buffer.data(), static_cast<uint32_t>(std::min<uint64_t>(room, 0xFFFFFFFFu)));
    int result;
    {
        Inflater inflater;
        result = inflater.inflate(&sink, file.handle, 0);
    }
    // A destination left null after the run is taken as overflow.
    Unpacked unpacked{result, sink.destination == nullptr, {}};
    if (result == INFLATE_OK && !unpacked.overflow) {
        size_t produced = static_cast<size_t>(sink.destination - buffer.data());
        // With capacity 10, producing 11 bytes fills the spare byte and marks overflow; the bytes
        // are still cut to 10, but callers check overflow first.
        unpacked.overflow = produced > capacity;
        buffer.resize(std::min<size_t>(produced, capacity));
        unpacked.bytes = std::move(buffer);
    }
    return unpacked;
}

std::string resultText(int result) {
    switch (result) {
    // Maps the decompressor's result codes to words for the error messages.
    case INFLATE_BAD_DATA: return "bad data (result 1)";
    case INFLATE_BAD_BLOCK: return "bad block kind or over-subscribed code (result 2)";
    case INFLATE_NO_MEMORY: return "out of memory (result 3)";
    case INFLATE_NOT_STARTED: return "the decompressor did not start";
    default: return "result " + std::to_string(result);
    }
}

}  // namespace

Bytes rawDeflate(const Bytes& data, int level) {
    if (level < MIN_COMPRESSION_LEVEL || level > MAX_COMPRESSION_LEVEL)
        throw std::invalid_argument("compression level " + std::to_string(level) + " is not within 1-12");
    std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
        libdeflate_alloc_compressor(level), libdeflate_free_compressor);
    // The unique_ptr frees the compressor on every path, the throws included.
    if (!compressor) throw std::runtime_error("libdeflate cannot make a compressor");
    Bytes raw(libdeflate_deflate_compress_bound(compressor.get(), data.size()));
    size_t size = libdeflate_deflate_compress(compressor.get(), data.data(), data.size(), raw.data(), raw.size());
    // The buffer has libdeflate's bound for this input size, and a result of 0 means the output
    // did not fit in it.
    if (size == 0) throw std::runtime_error("libdeflate could not compress");
    raw.resize(size);
    return raw;
}

Bytes transcodeRawDeflate(const Bytes& raw) {
    RawBits in(raw);
    StreamBits out;
    bool last;
    do {
        // Each raw block begins with BFINAL in one bit and BTYPE in two, read from bit 0 on;
        // anything after the last block is not read.
        last = in.take(1) != 0;
        switch (in.take(2)) {
        case 0: transcodeStoredBlock(in, out, last); break;
        case 1: transcodeFixedBlock(in, out, last); break;
        case 2: transcodeDynamicBlock(in, out, last); break;
        default: badRaw("block type 3");
        }
    } while (!last);
    return out.finish();
}

Bytes compressStream(const Bytes& data, int level) {
    // Every stream is unpacked by the updater's decoder and compared with data before it is
    // returned.
    Bytes stream = transcodeRawDeflate(rawDeflate(data, level));
    verifyStream(stream, data);
    return stream;
}

void verifyStream(const Bytes& stream, const Bytes& original) {
    // unpack needs one spare byte over the size, and the capacity and the sink length are 32 bits,
    // so the largest size is 0xFFFFFFFE.
    if (original.size() > 0xFFFFFFFEu) throw std::runtime_error("data is larger than a stream can hold");
    Unpacked unpacked = unpack(stream, static_cast<uint32_t>(original.size()));
    std::string failure;
    // Overflow is checked before the result, since an overflowing run has no bytes to compare.
    if (unpacked.overflow) {
        failure = "it unpacks to more than the " + std::to_string(original.size()) + " bytes given";
    } else if (unpacked.result != INFLATE_OK) {
        failure = "the updater cannot unpack it: " + resultText(unpacked.result);
    } else if (unpacked.bytes.size() != original.size()) {
        failure = "it unpacks to " + std::to_string(unpacked.bytes.size()) + " bytes instead of " +
                  std::to_string(original.size());
    } else {
        // The sizes are equal here, so mismatch never reads past original.
        auto mismatch = std::mismatch(unpacked.bytes.begin(), unpacked.bytes.end(), original.begin());
        if (mismatch.first != unpacked.bytes.end())
            failure = "it unpacks to other bytes from offset " +
                      std::to_string(mismatch.first - unpacked.bytes.begin());
    }
    if (!failure.empty()) throw std::runtime_error("compressed stream failed verification: " + failure);
}

Bytes decompressStream(const Bytes& stream, uint32_t unpackedSize) {
    // Same limit as in verifyStream: one spare byte must fit in 32 bits.
    if (unpackedSize == 0xFFFFFFFFu) throw std::runtime_error("an unpacked size of 4 GiB - 1 is not supported");
    Unpacked unpacked = unpack(stream, unpackedSize);
    if (unpacked.overflow)
        throw std::runtime_error("compressed stream unpacks to more than its stated " + std::to_string(unpackedSize) +
                                 " bytes");
    if (unpacked.result != INFLATE_OK)
        throw std::runtime_error("compressed stream does not unpack: " + resultText(unpacked.result));
    if (unpacked.bytes.size() != unpackedSize)
        throw std::runtime_error("compressed stream unpacks to " + std::to_string(unpacked.bytes.size()) +
                                 " bytes, not its stated " + std::to_string(unpackedSize));
    return std::move(unpacked.bytes);
}

// Always the highest compression level, with the same verification as compressStream.
Bytes packStream(const Bytes& data) { return compressStream(data, MAX_COMPRESSION_LEVEL); }
