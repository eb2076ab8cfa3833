// The builder's compressor: round trips through the updater's decompressor at
// every level, the size against libdeflate's raw DEFLATE, raw streams with
// codes the updater refuses (they must come out accepted), invalid raw input,
// and verification that catches bad streams.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "builder/compress/bitwriter.h"
#include "builder/compress/compressor.h"

namespace {

using Tokens = std::vector<Token>;

// --- Data ------------------------------------------------------------------

Bytes textData(size_t size, uint32_t seed) {
    // The pick below uses random() % 14, so it reaches exactly the 14 entries here; a word added
    // to this table stays unused unless that modulus grows with it.
    static const char* const words[] = {"update ", "installer ", "the ", "version ", "patch ", "window ", "of ",
                                        "and ",    "folder ",    "copy ", "\r\n",     ", ",     ". ",     "Zorvat "};
    std::mt19937 random(seed);
    Bytes data;
    // Whole words are copied until the last one, which is cut at size, so the result is always
    // exactly size bytes; size 0 returns empty.
    while (data.size() < size) {
        const char* word = words[random() % 14];
        for (; *word && data.size() < size; ++word) data.push_back(static_cast<uint8_t>(*word));
    }
    return data;
}

// Each byte is the low 8 bits of one Mersenne Twister draw. The fixed seed makes the same bytes on
// every run, so a failure can be reproduced.
Bytes randomData(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes data(size);
    for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
    return data;
}

// Records of an executable-like table: a rising offset, a few flag values,
// small numbers and a name field.
Bytes structuredData(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes data;
    for (uint32_t index = 0; data.size() < size; ++index) {
        // The first field rises by 0x24 per record from 0x401000, the second is one of 1, 2, 4 or
        // 8, the third is below 300, and the fourth is the record's index.
        uint32_t fields[4] = {0x401000 + index * 0x24, 1u << (random() % 4), static_cast<uint32_t>(random() % 300), index};
        for (uint32_t field : fields)
            for (int shift = 0; shift < 32; shift += 8) data.push_back(static_cast<uint8_t>(field >> shift));
        // The name field is five letters from 'a' to 'f' and then three zero bytes, so each record
        // is 16 + 8 = 24 bytes.
        for (int i = 0; i < 8; ++i) data.push_back(static_cast<uint8_t>(i < 5 ? 'a' + random() % 6 : 0));
    }
    // The last record is cut to fit: for 65536 bytes, 2731 records make 65544 bytes and the final
    // 8 are dropped.
    data.resize(size);
    return data;
}

Bytes runsData(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes data;
    while (data.size() < size) data.insert(data.end(), 1 + random() % 400, static_cast<uint8_t>(random() % 4));
    data.resize(size);
    return data;
}

// Megabytes of all of the above in pieces, some repeated from far back.
Bytes mixedData(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes data;
    while (data.size() < size) {
        // Pieces are 1000 to 60999 bytes long.
        size_t piece = 1000 + random() % 60000;
        Bytes part;
        switch (random() % 5) {
        case 0: part = textData(piece, random()); break;
        case 1: part = randomData(piece, random()); break;
        case 2: part = structuredData(piece, random()); break;
        case 3: part = runsData(piece, random()); break;
        default:
            // A repeat needs at least piece bytes already made; early on it draws again instead.
            if (data.size() < piece) continue;
            // The copy starts piece bytes back, so its distance equals piece and can exceed 32768.
            part.assign(data.end() - piece, data.end());   // a repeat too far back for one window
            break;
        }
        data.insert(data.end(), part.begin(), part.end());
    }
    // The last piece usually overshoots; the cut makes the result exactly size bytes (2 << 20 is
    // 2097152 for the mixed sample).
    data.resize(size);
    return data;
}

struct Sample {
    const char* name;
    Bytes data;
};

// Built once, on the first call, and shared by every test that uses it; the empty and one-byte
// samples cover the smallest inputs.
const std::vector<Sample>& corpus() {
    static const std::vector<Sample> samples = {
        {"empty", {}},
        {"one byte", {0x5A}},
        {"text of 32768", textData(32768, 1)},
        {"random of 32768", randomData(32768, 2)},
        {"text of 65536", textData(65536, 3)},
        {"random of 65536", randomData(65536, 4)},
        {"structured of 65536", structuredData(65536, 5)},
        {"runs of 100000", runsData(100000, 6)},
        {"one repeated byte of 300000", Bytes(300000, 0xCC)},
        {"mixed of 2 MB", mixedData(2 << 20, 7)},
    };
    return samples;
}

// --- Round trips -----------------------------------------------------------

TEST(CompressorTest, EveryLevelRoundTripsWithinATenthOfAPercentOfRawDeflate) {
    // Every sample is packed at each level, unpacked with its stated size, and compared with the
    // original.
    for (const Sample& sample : corpus()) {
        for (int level = MIN_COMPRESSION_LEVEL; level <= MAX_COMPRESSION_LEVEL; ++level) {
            SCOPED_TRACE(std::string(sample.name) + ", level " + std::to_string(level));
            Bytes stream = compressStream(sample.data, level);
            EXPECT_EQ(decompressStream(stream, static_cast<uint32_t>(sample.data.size())), sample.data);
            size_t raw = rawDeflate(sample.data, level).size();
            // The allowance is a tenth of a percent plus 4 bytes: a 10000-byte raw DEFLATE stream
            // lets the stream reach 10014 bytes.
            EXPECT_LE(stream.size(), raw + raw / 1000 + 4);
        }
    }
}

TEST(CompressorTest, LevelsOutsideOneToTwelveAreRefused) {
    // Bad levels throw std::invalid_argument, unlike bad streams, which throw std::runtime_error.
    for (int level : {-1, 0, 13}) {
        EXPECT_THROW(compressStream(textData(100, 8), level), std::invalid_argument) << level;
    }
}

// --- Raw streams with every kind of code -----------------------------------
// Raw DEFLATE written bit by bit: RFC 1951 framing (3-bit headers, NLEN, the
// RFC's code-length order) around the token coding that both formats share.

const uint8_t RFC_CODE_LENGTH_ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A block's header states literalLengths.size() - 257 and distanceLengths.size() - 1, so the
// vectors must stay within the ranges noted on their fields.
struct RawDynamic {
    std::vector<uint8_t> literalLengths;    // 257-288 entries
    std::vector<uint8_t> distanceLengths;   // 1-32 entries
    std::vector<uint8_t> codeLengthLengths = {};   // 19; empty = made for the lengths
};

class RawWriter {
public:
    // BFINAL, then type 00; LEN and NLEN start at a byte boundary. NLEN is LEN's complement in 16
    // bits: 65535 gives 0.
    void stored(const Bytes& data, bool last) {
        bits.writeBits(last, 1);
        bits.writeBits(0, 2);
        bits.alignToByte();
        bits.writeBits(static_cast<uint32_t>(data.size()), 16);
        bits.writeBits(static_cast<uint32_t>(~data.size() & 0xFFFF), 16);
        for (uint8_t byte : data) bits.writeBits(byte, 8);
    }
    // Type 01 uses the fixed codes, so no code lengths are written.
    void fixed(const Tokens& tokens, bool last) {
        bits.writeBits(last, 1);
        bits.writeBits(1, 2);
        bits.writeTokens(tokens, fixedLiteralCode(), fixedDistanceCode());
    }
    void dynamic(const RawDynamic& block, const Tokens& tokens, bool last) {
        dynamicHeader(block, last);
        bits.writeTokens(tokens, HuffmanCode(block.literalLengths), HuffmanCode(block.distanceLengths));
    }
    // The header and code lengths; the caller writes the symbols.
    void dynamicHeader(const RawDynamic& block, bool last) {
        std::vector<uint8_t> all = block.literalLengths;
        all.insert(all.end(), block.distanceLengths.begin(), block.distanceLengths.end());
        std::vector<CodeLengthSymbol> sequence = encodeCodeLengths(all);
        std::vector<uint8_t> lengthLengths = block.codeLengthLengths;
        // With no code-length lengths given, a code is made from how often each of the 19 symbols
        // occurs in the sequence, limited to 7 bits, the most a 3-bit field can state.
        if (lengthLengths.empty()) {
            std::vector<uint32_t> frequencies(19, 0);
            for (const CodeLengthSymbol& entry : sequence) ++frequencies[entry.symbol];
            lengthLengths = limitedHuffmanLengths(frequencies, 7);
        }
        // Trailing zero lengths in RFC order are dropped, but at least 4 stay. If symbols 14, 1
        // and 15, the last three in that order, have no code, count falls to 16 and 12 is written.
        unsigned count = 19;
        while (count > 4 && lengthLengths[RFC_CODE_LENGTH_ORDER[count - 1]] == 0) --count;
        bits.writeBits(last, 1);
        bits.writeBits(2, 2);
        bits.writeBits(static_cast<uint32_t>(block.literalLengths.size() - 257), 5);
        bits.writeBits(static_cast<uint32_t>(block.distanceLengths.size() - 1), 5);
        bits.writeBits(count - 4, 4);
        // Each of the count code-length lengths takes 3 bits, in RFC order.
        for (unsigned j = 0; j < count; ++j) bits.writeBits(lengthLengths[RFC_CODE_LENGTH_ORDER[j]], 3);
        HuffmanCode lengthCode(lengthLengths);
        // Symbol 16 carries 2 extra bits, 17 carries 3 and 18 carries 7; the index is the symbol
        // minus 16.
        static const unsigned EXTRA_BITS[3] = {2, 3, 7};
        for (const CodeLengthSymbol& entry : sequence) {
            bits.writeSymbol(lengthCode, entry.symbol);
            if (entry.symbol >= 16) bits.writeBits(entry.extra, EXTRA_BITS[entry.symbol - 16]);
        }
    }

    // Public so that tests can write malformed bits that the block helpers would not make.
    BitWriter bits;
};


// "abcd" with back-references: literal/length symbols 97-100, 256, 258
// (length 4) and 263 (length 9); distance codes 2 (3) and 3 (4).
Tokens sampleTokens() {
    // Expanded, these tokens give 17 bytes: "abc", the overlapping length-9 copy from 3 back
    // making "abcabcabcabc", then 'd', then "abcd" copied from 4 back.
    Tokens tokens = literalTokens("abc");
    tokens.push_back(Token::match(9, 3));
    tokens.push_back(Token::byte('d'));
    tokens.push_back(Token::match(4, 4));
    return tokens;
}

// Lengths for count symbols, all 0 except the ones listed.
std::vector<uint8_t> lengthsOf(size_t count, std::initializer_list<std::pair<unsigned, uint8_t>> entries) {
    // Each listed symbol must be below count; a symbol listed twice keeps its last length.
    std::vector<uint8_t> lengths(count, 0);
    for (auto& entry : entries) lengths[entry.first] = entry.second;
    return lengths;
}

// Complete: 97, 98, 99, 100, 256, 258 and 263 with 2, 2, 3, 3, 3, 4, 4 bits.
std::vector<uint8_t> sampleLiteralLengths(size_t count = 264) {
    // The code is complete: 1/4 + 1/4 + 3/8 + 2/16 = 1. The default of 264 entries is the least
    // that still reaches symbol 263.
    return lengthsOf(count, {{97, 2}, {98, 2}, {99, 3}, {100, 3}, {256, 3}, {258, 4}, {263, 4}});
}

// Thousands of tokens over many symbols, so that new dynamic codes pay off.
Tokens manyTokens() {
    // The fixed seed makes the same tokens on each run; literals are 40 byte values from 'A'.
    std::mt19937 random(9);
    Tokens tokens;
    size_t produced = 0;
    while (produced < 20000) {
        // Matches begin only after 100 bytes, run 3 to 102 bytes, and reach back at most as far as
        // the bytes already made, so every distance points into the output.
        if (produced > 100 && random() % 3 == 0) {
            unsigned length = 3 + random() % 100;
            tokens.push_back(Token::match(length, 1 + random() % std::min<size_t>(produced, 30000)));
            produced += length;
        } else {
            tokens.push_back(Token::byte(static_cast<uint8_t>('A' + random() % 40)));
            ++produced;
        }
    }
    return tokens;
}

// Literal/length lengths made for tokens, padded with zero lengths to count.
std::vector<uint8_t> literalLengthsFor(const Tokens& tokens, size_t count) {
    // Symbols 0 to 285 are counted; END_OF_BLOCK gets one count so that every block can end.
    std::vector<uint32_t> frequencies(286, 0);
    for (const Token& token : tokens)
        ++frequencies[token.length ? lengthSymbol(token.length).symbol : token.literal];
    ++frequencies[END_OF_BLOCK];
    std::vector<uint8_t> lengths = limitedHuffmanLengths(frequencies, 15);
    // A count below 286 also cuts, which drops only zeros when the tokens use no symbol at or past
    // count; the plain tokens with 257 rely on this.
    lengths.resize(count, 0);
    return lengths;
}

std::vector<uint8_t> distanceLengthsFor(const Tokens& tokens, size_t count) {
    // Only match tokens have distances; literal tokens add nothing here.
    std::vector<uint32_t> frequencies(30, 0);
    for (const Token& token : tokens)
        if (token.length) ++frequencies[distanceSymbol(token.distance).symbol];
    std::vector<uint8_t> lengths = limitedHuffmanLengths(frequencies, 15);
    lengths.resize(count, 0);
    return lengths;
}

// write fills a RawWriter with a whole raw stream; tokens, once expanded, are the bytes the stream
// must give.
struct RawCase {
    const char* name;
    std::function<void(RawWriter&)> write;
    Tokens tokens;   // what the stream unpacks to, expanded
};

TEST(CompressorTest, RawStreamsWithAnyValidCodesComeOutAcceptedByTheUpdater) {
    const Tokens sample = sampleTokens();
    const Tokens many = manyTokens();
    const Tokens plain = literalTokens("no back-references at all");
    // The codes in the first group are taken by the updater as they are, the
    // others only after coding the block again.
    const RawCase cases[] = {
        {"complete codes", [&](RawWriter& w) {
             // Two 1-bit distance codes, for codes 2 and 3, make the distance code complete.
             w.dynamic({sampleLiteralLengths(), lengthsOf(4, {{2, 1}, {3, 1}})}, sample, true);
         }, sample},
        {"distance code of one 1-bit code", [&](RawWriter& w) {
             Tokens tokens = literalTokens("abc");
             tokens.push_back(Token::match(9, 3));
             // One 1-bit distance code uses half the space; the literal/length lengths 2, 2, 2, 3,
             // 3 sum to 3/4 + 2/8 = 1.
             w.dynamic({lengthsOf(264, {{97, 2}, {98, 2}, {99, 2}, {256, 3}, {263, 3}}), lengthsOf(3, {{2, 1}})},
                       tokens, true);
         }, [] { Tokens t = literalTokens("abc"); t.push_back(Token::match(9, 3)); return t; }()},
        {"empty distance code", [&](RawWriter& w) {
             // A single zero length states one distance code with no code in use, which serves
             // because plain has no matches.
             w.dynamic({literalLengthsFor(plain, 257), {0}}, plain, true);
         }, plain},
        {"codes of 15 bits", [&](RawWriter& w) {
             // 97..110 get 1..14 bits, then 256 and 263 share the last two 15-bit codes.
             std::vector<uint8_t> lengths(264, 0);
             // Lengths 1 to 14 fill 1 - 2^-14 of the space, and the two 15-bit codes fill the
             // remaining 2^-14; 'n' (110) gets 14 bits.
             for (unsigned i = 0; i < 14; ++i) lengths[97 + i] = static_cast<uint8_t>(i + 1);
             lengths[256] = lengths[263] = 15;
             Tokens tokens = literalTokens("abcn");
             tokens.push_back(Token::match(9, 3));
             w.dynamic({lengths, lengthsOf(3, {{2, 1}})}, tokens, true);
         }, [] { Tokens t = literalTokens("abcn"); t.push_back(Token::match(9, 3)); return t; }()},
        {"zero run from literal/length into distance lengths", [&](RawWriter& w) {
             // Symbols 264 to 285 add 22 zero lengths and distance codes 0 and 1 add 2 more, so 24
             // zeros sit across the boundary of the two tables.
             w.dynamic({sampleLiteralLengths(286), lengthsOf(30, {{2, 1}, {3, 1}})}, sample, true);
         }, sample},
        {"stored blocks of 0 and 65535 bytes between coded ones", [&](RawWriter& w) {
             w.stored({}, false);
             // After the fixed block the writer is inside a byte, so the next stored block must
             // align before LEN.
             w.fixed(literalTokens("x"), false);   // ends inside a byte
             // 65535 is the most that a 16-bit LEN can state.
             w.stored(Bytes(65535, 0x33), false);
             w.dynamic({sampleLiteralLengths(), lengthsOf(4, {{2, 1}, {3, 1}})}, sample, false);
             w.stored({}, false);
             // Length 258 from 1 back repeats the last byte, the 'd' of the sample tokens, 258
             // times.
             w.fixed({Token::match(258, 1)}, true);
         }, [] {
             Tokens t = literalTokens("x");
             Tokens run(65535, Token::byte(0x33));
             t.insert(t.end(), run.begin(), run.end());
             Tokens s = sampleTokens();
             t.insert(t.end(), s.begin(), s.end());
             t.push_back(Token::match(258, 1));
             return t;
         }()},

        {"incomplete literal/length code", [&](RawWriter& w) {
             // Seven 3-bit codes: one of the eight is free.
             w.dynamic({lengthsOf(264, {{97, 3}, {98, 3}, {99, 3}, {100, 3}, {256, 3}, {258, 3}, {263, 3}}),
                        lengthsOf(4, {{2, 1}, {3, 1}})},
                       sample, true);
         }, sample},
        {"incomplete distance code of 2 bits", [&](RawWriter& w) {
             // Two 2-bit codes fill 2/4 of the distance code space.
             w.dynamic({sampleLiteralLengths(), lengthsOf(4, {{2, 2}, {3, 2}})}, sample, true);
         }, sample},
        {"incomplete code-length code", [&](RawWriter& w) {
             // The lengths use code-length symbols 0-4, 16, 17 and 18: eight
             // 4-bit codes fill half the space.
             RawDynamic block{sampleLiteralLengths(), lengthsOf(4, {{2, 1}, {3, 1}})};
             // Eight codes of 4 bits fill 8/16 of the code-length code space.
             block.codeLengthLengths = lengthsOf(19, {{0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}, {16, 4}, {17, 4}, {18, 4}});
             w.dynamicHeader(block, true);
             w.bits.writeTokens(sample, HuffmanCode(block.literalLengths), HuffmanCode(block.distanceLengths));
         }, sample},
        {"288 literal/length lengths, the last two used by the code", [&](RawWriter& w) {
             // Eight 3-bit codes make the code complete; symbol 287 has a code though no token
             // uses it.
             w.dynamic({lengthsOf(288, {{97, 3}, {98, 3}, {99, 3}, {100, 3}, {256, 3}, {258, 3}, {263, 3}, {287, 3}}),
                        lengthsOf(4, {{2, 1}, {3, 1}})},
                       sample, true);
         }, sample},
        {"287 literal/length lengths, many tokens", [&](RawWriter& w) {
             w.dynamic({literalLengthsFor(many, 287), distanceLengthsFor(many, 30)}, many, true);
         }, many},
        {"32 distance lengths", [&](RawWriter& w) {
             // Thirty-two 5-bit codes fill the space exactly, counting codes 30 and 31, which no
             // token uses.
             w.dynamic({sampleLiteralLengths(), std::vector<uint8_t>(32, 5)}, sample, true);
         }, sample},
        {"31 distance lengths, many tokens", [&](RawWriter& w) {
             // This block is not final, so the empty stored block after it ends the stream.
             w.dynamic({literalLengthsFor(many, 286), distanceLengthsFor(many, 31)}, many, false);
             w.stored({}, true);
         }, many},
    };
    for (const RawCase& c : cases) {
        SCOPED_TRACE(c.name);
        RawWriter raw;
        c.write(raw);
        Bytes expected = expandTokens(c.tokens);
        // Each raw stream is coded again into the updater's format and checked against the
        // expanded tokens.
        Bytes stream = transcodeRawDeflate(raw.bits.bytes());
        EXPECT_NO_THROW(verifyStream(stream, expected));
    }
}

TEST(CompressorTest, InvalidRawStreamsAreRefused) {
    const Tokens sample = sampleTokens();
    const std::vector<uint8_t> distances = lengthsOf(4, {{2, 1}, {3, 1}});
    const std::pair<const char*, std::function<void(RawWriter&)>> cases[] = {
        {"block type 3", [&](RawWriter& w) { w.bits.writeBits(7, 3); }},
        {"NLEN that is not the complement of LEN", [&](RawWriter& w) {
             // A final stored block whose NLEN of 0 is not the complement of LEN 1.
             w.bits.writeBits(1, 3);
             w.bits.alignToByte();
             w.bits.writeBits(0x0001, 16);
             w.bits.writeBits(0x0000, 16);
             w.bits.writeBits('a', 8);
         }},
        {"stored block longer than the input", [&](RawWriter& w) {
             w.bits.writeBits(1, 3);
             w.bits.alignToByte();
             // LEN states 11 bytes but only 10 follow.
             w.bits.writeBits(11, 16);
             w.bits.writeBits(~11u & 0xFFFF, 16);
             for (int i = 0; i < 10; ++i) w.bits.writeBits('a', 8);
         }},
        {"no final block", [&](RawWriter& w) { w.fixed(sample, false); }},
        {"over-subscribed literal/length code", [&](RawWriter& w) {
             // Three 1-bit codes would need 3/2 of the code space.
             RawDynamic block{lengthsOf(264, {{97, 1}, {98, 1}, {256, 1}}), distances};
             w.dynamicHeader(block, true);
             w.bits.writeBits(0, 16);
         }},
        {"no end-of-block code", [&](RawWriter& w) {
             // Symbol 256 has no length, so no block could end.
             RawDynamic block{lengthsOf(264, {{97, 1}, {98, 1}}), distances};
             w.dynamicHeader(block, true);
             w.bits.writeBits(0, 16);
         }},
        {"literal/length symbol 286 in a fixed block", [&](RawWriter& w) {
             // A final fixed block whose symbol 286 has a place in the fixed code but names no
             // length.
             w.bits.writeBits(3, 3);
             w.bits.writeSymbol(fixedLiteralCode(), 286);
             w.bits.writeSymbol(fixedLiteralCode(), END_OF_BLOCK);
         }},
        {"distance code 30 in a fixed block", [&](RawWriter& w) {
             w.fixed(literalTokens("ab"), false);
             w.bits.writeBits(3, 3);
             // Symbol 258 is a length, so a distance must follow, and distance code 30 is one no
             // stream may use.
             w.bits.writeSymbol(fixedLiteralCode(), 258);
             w.bits.writeSymbol(fixedDistanceCode(), 30);
             w.bits.writeSymbol(fixedLiteralCode(), END_OF_BLOCK);
         }},
        {"length symbol with an empty distance code", [&](RawWriter& w) {
             RawDynamic block{sampleLiteralLengths(), {0}};
             w.dynamicHeader(block, true);
             HuffmanCode code(block.literalLengths);
             // Symbol 263 starts a match, but the block has no distance code to read.
             for (unsigned symbol : {97u, 98u, 99u, 263u, 256u}) w.bits.writeSymbol(code, symbol);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        RawWriter raw;
        c.second(raw);
        EXPECT_THROW(transcodeRawDeflate(raw.bits.bytes()), std::runtime_error);
    }
}

TEST(CompressorTest, RawStreamCutAnywhereIsRefused) {
    Bytes raw = rawDeflate(textData(5000, 10), 6);
    // Cuts at 0 and 1 bytes, at half and one byte short each leave the stream unfinished.
    for (size_t size : {size_t(0), size_t(1), raw.size() / 2, raw.size() - 1}) {
        EXPECT_THROW(transcodeRawDeflate(Bytes(raw.begin(), raw.begin() + size)), std::runtime_error) << size;
    }
}

// --- Verification ----------------------------------------------------------

TEST(CompressorTest, VerificationCatchesStreamsThatDoNotGiveTheOriginal) {
    const Bytes original = textData(100000, 11);
    const Bytes stream = compressStream(original, 9);
    EXPECT_NO_THROW(verifyStream(stream, original));

    auto flipped = [&](size_t at) {
        Bytes bad = stream;
        // XOR with 0x10 flips one bit of the byte.
        bad[at] ^= 0x10;
        return bad;
    };
    auto changedOriginal = [&](size_t at) {
        Bytes other = original;
        other[at] ^= 1;
        return other;
    };
    // Each case pairs a stream with the bytes it is checked against; the last two give stream
    // bytes with nothing to compare or no stream at all.
    const std::pair<const char*, std::pair<Bytes, Bytes>> cases[] = {
        {"a bit flipped early", {flipped(40), original}},
        {"a bit flipped in the middle", {flipped(stream.size() / 2), original}},
        {"cut in half", {Bytes(stream.begin(), stream.begin() + stream.size() / 2), original}},
        {"original with one byte changed", {stream, changedOriginal(original.size() - 1)}},
        {"original one byte longer", {stream, [&] { Bytes o = original; o.push_back('!'); return o; }()}},
        {"original one byte shorter", {stream, Bytes(original.begin(), original.end() - 1)}},
        {"original empty", {stream, {}}},
        {"block kind 4", {{0x0C, 0x00, 0x00}, {}}},
        {"no stream at all", {{}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_THROW(verifyStream(c.second.first, c.second.second), std::runtime_error);
    }
}

TEST(CompressorTest, DecompressionWantsTheStatedSize) {
    const Bytes original = structuredData(70000, 12);
    const Bytes stream = compressStream(original, 4);
    EXPECT_EQ(decompressStream(stream, 70000), original);
    // Zero, one byte short, one byte long and twice the size are each refused; only the exact
    // 70000 is accepted.
    for (uint32_t stated : {0u, 69999u, 70001u, 140000u}) {
        EXPECT_THROW(decompressStream(stream, stated), std::runtime_error) << stated;
    }
    EXPECT_THROW(decompressStream(Bytes(stream.begin(), stream.begin() + stream.size() / 2), 70000),
                 std::runtime_error);
}

TEST(CompressorTest, FailureMessagesSayWhatWentWrong) {
    const Bytes stream = compressStream(textData(1000, 13), 6);
    // A call that throws nothing yields "no error", which holds none of the sought phrases, so the
    // expectation fails.
    auto messageOf = [](const std::function<void()>& action) {
        try {
            action();
        } catch (const std::runtime_error& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    // The stream gives 1000 bytes, so stating 999 overruns and stating 1001 falls short; each gets
    // its own message.
    EXPECT_NE(messageOf([&] { decompressStream(stream, 999); }).find("more than its stated 999 bytes"), std::string::npos);
    EXPECT_NE(messageOf([&] { decompressStream(stream, 1001); }).find("unpacks to 1000 bytes, not its stated 1001"),
              std::string::npos);
    // The seed 14 gives other text of the same 1000-byte length, so the difference is in content
    // and not in size.
    EXPECT_NE(messageOf([&] { verifyStream(stream, textData(1000, 14)); }).find("other bytes from offset"),
              std::string::npos);
}

}  // namespace
