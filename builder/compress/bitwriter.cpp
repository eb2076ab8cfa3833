/*
 * Turns tokens (literal bytes or length/distance matches) into a compressed bit stream.
 * lengthSymbol and distanceSymbol map values to symbols plus extra bits, and limitedHuffmanLengths
 * picks code lengths no longer than a cap. HuffmanCode turns those lengths into canonical codes.
 * BitWriter packs bits from bit 0 of each byte upward, and writes stored, fixed or dynamic blocks,
 * each opened by a 4-bit header. A dynamic block first writes its header, its code lengths
 * run-length coded by encodeCodeLengths, and then its tokens with codes built from those same
 * lengths. expandTokens replays tokens to bytes, so an encoding can be compared with its input.
 */
#include "builder/compress/bitwriter.h"

#include <algorithm>
#include <cassert>

// RFC 1951 3.2.5: length symbols 257-285 and distance codes 0-29.
static const uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                         31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
static const uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Entry i covers the distances from DISTANCE_BASE[i] up to DISTANCE_BASE[i] + 2^DISTANCE_EXTRA[i]
// - 1. For example, code 21 covers 1537 to 2048 with 9 extra bits.
static const uint16_t DISTANCE_BASE[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                           33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                           1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
static const uint8_t DISTANCE_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                           6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The order in which a dynamic header lists the code-length code lengths.
static const uint8_t CODE_LENGTH_ORDER[19] = {18, 17, 16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Scans down from the last entry to the largest base not above length. For example, 20 stops at
// base 19 (index 11), giving symbol 268 with 1 extra bit of value 1.
SymbolBits lengthSymbol(unsigned length) {
    assert(length >= 3 && length <= MAX_MATCH);
    unsigned i = 28;
    while (LENGTH_BASE[i] > length) --i;   // 227-257 take 284; 258 has 285 to itself
    return {257 + i, LENGTH_EXTRA[i], length - LENGTH_BASE[i]};
}

// Same downward scan as lengthSymbol. For example, distance 100 stops at base 97 (index 13),
// giving code 13 with 5 extra bits of value 3.
SymbolBits distanceSymbol(unsigned distance) {
    assert(distance >= 1 && distance <= MAX_DISTANCE);
    unsigned i = 29;
    while (DISTANCE_BASE[i] > distance) --i;
    return {i, DISTANCE_EXTRA[i], distance - DISTANCE_BASE[i]};
}

// Builds canonical codes, so every length must be 0 to 15. Zero lengths are not counted, so unused
// symbols shift no codes. next[length] is the first code of each length, and symbols of equal
// length take consecutive codes in symbol order. For example, lengths {2,1,3,3} give codes 10, 0,
// 110, 111.
HuffmanCode::HuffmanCode(std::vector<uint8_t> lengthList) : lengths(std::move(lengthList)) {
    unsigned count[16] = {};
    for (uint8_t length : lengths) ++count[length];
    count[0] = 0;
    unsigned next[16] = {};
    unsigned code = 0;
    for (unsigned length = 1; length < 16; ++length) {
        code = (code + count[length - 1]) << 1;
        next[length] = code;
    }
    codes.assign(lengths.size(), 0);
    for (size_t symbol = 0; symbol < lengths.size(); ++symbol)
        if (lengths[symbol]) codes[symbol] = static_cast<uint16_t>(next[lengths[symbol]]++);
}

HuffmanCode fixedLiteralCode() {
    std::vector<uint8_t> lengths(288);
    for (unsigned i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    return HuffmanCode(lengths);
}

// All 32 lengths are equal, so each distance symbol's code is its own number in 5 bits.
HuffmanCode fixedDistanceCode() {
    return HuffmanCode(std::vector<uint8_t>(32, 5));
}

// Package-merge: the cheapest 2n - 2 items of the merged lists of leaves and
// packages, repeated maxLength times, give each symbol as many bits as it
// appears in them.
std::vector<uint8_t> limitedHuffmanLengths(const std::vector<uint32_t>& frequencies, unsigned maxLength) {
    std::vector<uint8_t> lengths(frequencies.size(), 0);
    std::vector<unsigned> used;
    for (size_t symbol = 0; symbol < frequencies.size(); ++symbol)
        if (frequencies[symbol]) used.push_back(static_cast<unsigned>(symbol));
    // With no used symbol, every length stays 0. A lone symbol still gets one bit, because a code
    // cannot have length 0.
    if (used.empty()) return lengths;
    if (used.size() == 1) {
        lengths[used[0]] = 1;
        return lengths;
    }
    // maxLength bits must leave room for a distinct code for each used symbol.
    assert((size_t(1) << maxLength) >= used.size());
    // A stable sort, and std::merge taking leaves before packages of equal weight, keep ties in
    // symbol order, so equal input always gives equal lengths.
    std::stable_sort(used.begin(), used.end(),
                     [&](unsigned a, unsigned b) { return frequencies[a] < frequencies[b]; });
    // leafCount counts how often each leaf sits inside the item. Summed over the chosen items, it
    // is the leaf's code length.
    struct Item {
        uint64_t weight;
        std::vector<uint16_t> leafCount;   // per position in used
    };
    std::vector<Item> leaves;
    for (size_t i = 0; i < used.size(); ++i) {
        Item leaf{frequencies[used[i]], std::vector<uint16_t>(used.size(), 0)};
        leaf.leafCount[i] = 1;
        leaves.push_back(std::move(leaf));
    }
    std::vector<Item> list = leaves;
    for (unsigned level = 1; level < maxLength; ++level) {
        std::vector<Item> packages;
        // Pairs neighbours in the current list; an odd last item is dropped.
        for (size_t i = 0; i + 1 < list.size(); i += 2) {
            Item package{list[i].weight + list[i + 1].weight, list[i].leafCount};
            for (size_t k = 0; k < used.size(); ++k) package.leafCount[k] += list[i + 1].leafCount[k];
            packages.push_back(std::move(package));
        }
        std::vector<Item> merged;
        std::merge(leaves.begin(), leaves.end(), packages.begin(), packages.end(), std::back_inserter(merged),
                   [](const Item& a, const Item& b) { return a.weight < b.weight; });
        list = std::move(merged);
    }
    // For example, frequencies 1, 1, 2 give the list a1, b1, c2, ab2, cab4. Its first 2n - 2 = 4
    // items give lengths 2, 2, 1.
    for (size_t i = 0; i < 2 * used.size() - 2; ++i)
        for (size_t k = 0; k < used.size(); ++k) lengths[used[k]] += static_cast<uint8_t>(list[i].leafCount[k]);
    return lengths;
}

// Zero runs use 18 (11 to 138) and 17 (3 to 10). Other values are written once, then repeated with
// 16 (3 to 6 more). Leftovers shorter than 3 are written as plain lengths. For example, eight 5s
// become 5, 16 with extra 3, then 5.
std::vector<CodeLengthSymbol> encodeCodeLengths(const std::vector<uint8_t>& lengths) {
    std::vector<CodeLengthSymbol> sequence;
    size_t i = 0;
    while (i < lengths.size()) {
        uint8_t value = lengths[i];
        size_t run = 1;
        while (i + run < lengths.size() && lengths[i + run] == value) ++run;
        i += run;
        if (value == 0) {
            while (run >= 11) {
                size_t n = std::min<size_t>(run, 138);
                sequence.push_back({18, static_cast<uint8_t>(n - 11)});
                run -= n;
            }
            if (run >= 3) {
                sequence.push_back({17, static_cast<uint8_t>(run - 3)});
                run = 0;
            }
        } else {
            sequence.push_back({value, 0});
            --run;
            while (run >= 3) {
                size_t n = std::min<size_t>(run, 6);
                sequence.push_back({16, static_cast<uint8_t>(n - 3)});
                run -= n;
            }
        }
        for (; run; --run) sequence.push_back({value, 0});
    }
    return sequence;
}

// freeBits counts the unused high bits of the last byte, and each bit goes to position 8 -
// freeBits. For example, writeBits(5, 3) into a fresh byte gives 0x05 and leaves 5 bits free.
void BitWriter::writeBits(uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        if (freeBits == 0) {
            out.push_back(0);
            freeBits = 8;
        }
        out.back() |= static_cast<uint8_t>(((value >> i) & 1) << (8 - freeBits));
        --freeBits;
    }
}

// Huffman codes go out highest bit first, the reverse of writeBits' order, so they are written one
// bit at a time from the top.
void BitWriter::writeHuffman(uint32_t code, unsigned length) {
    for (unsigned i = length; i-- > 0;) writeBits(code >> i, 1);
}

void BitWriter::writeSymbol(const HuffmanCode& code, unsigned symbol) {
    assert(symbol < code.lengths.size() && code.lengths[symbol] != 0);
    writeHuffman(code.codes[symbol], code.lengths[symbol]);
}

// The unused high bits of the last byte stay zero, and the next write starts a new byte.
void BitWriter::alignToByte() {
    freeBits = 0;
}

// The kind sits in the low three bits and the last flag in bit 3, so kind must be below 8.
void BitWriter::writeBlockHeader(unsigned kind, bool last) {
    writeBits(kind | (last ? 8u : 0u), 4);
}

// After alignment, the 16 length bits fill exactly two new bytes and leave freeBits at 0. That is
// why the raw data can be appended directly to out.
void BitWriter::writeStoredBlock(const uint8_t* data, size_t length, bool last) {
    assert(length <= 0xFFFF);
    writeBlockHeader(BLOCK_STORED, last);
    alignToByte();
    writeBits(static_cast<uint32_t>(length), 16);
    out.insert(out.end(), data, data + length);
}

// A token of length 0 is a literal. Each match is written as its length symbol and extra bits,
// then its distance symbol and extra bits. END_OF_BLOCK closes the block.
void BitWriter::writeTokens(const std::vector<Token>& tokens, const HuffmanCode& literals,
                            const HuffmanCode& distances) {
    for (const Token& token : tokens) {
        if (token.length == 0) {
            writeSymbol(literals, token.literal);
            continue;
        }
        SymbolBits length = lengthSymbol(token.length);
        writeSymbol(literals, length.symbol);
        writeBits(length.extraValue, length.extraBits);
        SymbolBits distance = distanceSymbol(token.distance);
        writeSymbol(distances, distance.symbol);
        writeBits(distance.extraValue, distance.extraBits);
    }
    writeSymbol(literals, END_OF_BLOCK);
}

void BitWriter::writeFixedBlock(const std::vector<Token>& tokens, bool last) {
    // The fixed codes are built once, on the first call.
    static const HuffmanCode literals = fixedLiteralCode();
    static const HuffmanCode distances = fixedDistanceCode();
    writeBlockHeader(BLOCK_FIXED, last);
    writeTokens(tokens, literals, distances);
}

// A caller may supply the run sequence, the code-length lengths or the count; empty or negative
// fields are derived here. Code-length lengths are capped at 7 because each is written in 3 bits.
// Trailing zero lengths in the transmission order are dropped, but at least 4 stay. Supplied
// lengthLengths must give a code to every symbol in the sequence.
HuffmanCode BitWriter::writeDynamicHeader(const DynamicHeader& header) {
    assert(header.literalLengths.size() >= 257 && header.literalLengths.size() <= 288);
    assert(header.distanceLengths.size() >= 1 && header.distanceLengths.size() <= 32);
    // The literal and distance lengths are run-length coded as one list, so a run may span both.
    std::vector<CodeLengthSymbol> sequence = header.sequence;
    if (sequence.empty()) {
        std::vector<uint8_t> all = header.literalLengths;
        all.insert(all.end(), header.distanceLengths.begin(), header.distanceLengths.end());
        sequence = encodeCodeLengths(all);
    }
    std::vector<uint8_t> lengthLengths = header.codeLengthLengths;
    if (lengthLengths.empty()) {
        std::vector<uint32_t> frequencies(19, 0);
        for (const CodeLengthSymbol& entry : sequence) ++frequencies[entry.symbol];
        lengthLengths = limitedHuffmanLengths(frequencies, 7);
    }
    assert(lengthLengths.size() == 19);
    int count = header.codeLengthCount;
    if (count < 0) {
        count = 19;
        while (count > 4 && lengthLengths[CODE_LENGTH_ORDER[count - 1]] == 0) --count;
    }
    writeBits(static_cast<uint32_t>(header.literalLengths.size() - 257), 5);
    writeBits(static_cast<uint32_t>(header.distanceLengths.size() - 1), 5);
    writeBits(static_cast<uint32_t>(count - 4), 4);
    for (int j = 0; j < count; ++j) writeBits(lengthLengths[CODE_LENGTH_ORDER[j]], 3);
    HuffmanCode lengthCode(lengthLengths);
    // Extra bits for symbols 16, 17 and 18, in that order.
    static const unsigned EXTRA_BITS[3] = {2, 3, 7};
    for (const CodeLengthSymbol& entry : sequence) {
        writeSymbol(lengthCode, entry.symbol);
        if (entry.symbol >= 16) writeBits(entry.extra, EXTRA_BITS[entry.symbol - 16]);
    }
    return lengthCode;
}

void BitWriter::writeDynamicBlock(const std::vector<Token>& tokens, const std::vector<uint8_t>& literalLengths,
                                  const std::vector<uint8_t>& distanceLengths, bool last) {
    writeBlockHeader(BLOCK_DYNAMIC, last);
    DynamicHeader header;
    header.literalLengths = literalLengths;
    header.distanceLengths = distanceLengths;
    writeDynamicHeader(header);
    writeTokens(tokens, HuffmanCode(literalLengths), HuffmanCode(distanceLengths));
}

void BitWriter::writeDynamicBlock(const std::vector<Token>& tokens, bool last) {
    // Symbols 286-287 and distance codes 30-31 never occur in tokens, so the counts stop at 286
    // and 30.
    std::vector<uint32_t> literalFrequencies(286, 0), distanceFrequencies(30, 0);
    for (const Token& token : tokens) {
        if (token.length == 0) {
            ++literalFrequencies[token.literal];
        } else {
            ++literalFrequencies[lengthSymbol(token.length).symbol];
            ++distanceFrequencies[distanceSymbol(token.distance).symbol];
        }
    }
    // END_OF_BLOCK is counted once so it always gets a code. A block without matches gets all-zero
    // distance lengths, which are trimmed below to a single zero.
    ++literalFrequencies[END_OF_BLOCK];
    std::vector<uint8_t> literalLengths = limitedHuffmanLengths(literalFrequencies, 15);
    std::vector<uint8_t> distanceLengths = limitedHuffmanLengths(distanceFrequencies, 15);
    // Drop unused trailing symbols: at least 257 literal/length and 1 distance
    // lengths stay.
    while (literalLengths.size() > 257 && literalLengths.back() == 0) literalLengths.pop_back();
    while (distanceLengths.size() > 1 && distanceLengths.back() == 0) distanceLengths.pop_back();
    writeDynamicBlock(tokens, literalLengths, distanceLengths, last);
}

// out is a prefix that matches may reach back into. Copying byte by byte lets a match overlap its
// own output: "ab" with length 4, distance 2 becomes "ababab". A distance beyond the bytes present
// yields 0.
std::vector<uint8_t> expandTokens(const std::vector<Token>& tokens, std::vector<uint8_t> out) {
    for (const Token& token : tokens) {
        if (token.length == 0) {
            out.push_back(token.literal);
            continue;
        }
        for (unsigned i = 0; i < token.length; ++i)
            out.push_back(out.size() >= token.distance ? out[out.size() - token.distance] : 0);
    }
    return out;
}

// Every character becomes one literal token, with no matches.
std::vector<Token> literalTokens(const std::string& text) {
    std::vector<Token> tokens;
    for (char c : text) tokens.push_back(Token::byte(static_cast<uint8_t>(c)));
    return tokens;
}
