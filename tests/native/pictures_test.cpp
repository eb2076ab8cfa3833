// Pictures: PNG files (paletted, truecolour, with alpha) and BMP files of
// every accepted form become the plain BmpImage the updater draws; damaged,
// compressed, too deep or too large ones are refused with the reason.
#include <gtest/gtest.h>

#include <png.h>

#include <functional>

#include "builder/look/pictures.h"
#include "tests/support/testfiles.h"

namespace {

// A PNG written by libpng's simplified writer from 8-bit samples.
Bytes pngFile(uint32_t width, uint32_t height, uint32_t format, const Bytes& samples, const Bytes& colourMap = {},
              uint32_t colours = 0) {
    // Zero-initialised, so the opaque pointer starts null, as libpng's simplified writer requires
    // before it will start.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = format;
    image.colormap_entries = colours;
    png_alloc_size_t size = 0;
    const void* map = colourMap.empty() ? nullptr : colourMap.data();
    // The first call passes no buffer and only reports the size the file needs. The converter flag
    // 0 and row stride 0 mean the samples are 8-bit rows packed one after another, width times
    // channels bytes long.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, samples.data(), 0, map));
    Bytes out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, samples.data(), 0, map)) << image.message;
    // The second call sets size to the bytes actually written, so the buffer is trimmed to that.
    out.resize(size);
    return out;
}

// A BMP file as other programs write them: any header size, either row
// order, any colour count.
struct BmpSpec {
    int32_t width, height;   // negative height: top-down
    uint32_t bits;
    std::vector<uint32_t> table;
    Bytes rows;              // as stored, padded
    uint32_t infoSize = 40;
    uint32_t compression = 0;
    uint32_t coloursUsed = 0;
};

// Writes the 14-byte file header, the info header, the colour table and then the rows. The pixel
// offset is 14 + infoSize + 4 per table entry; for 40 bytes and 256 colours that is 14 + 40 + 1024
// = 1078.
Bytes bmpFile(const BmpSpec& spec) {
    Bytes out{'B', 'M'};
    uint32_t offset = 14 + spec.infoSize + 4 * static_cast<uint32_t>(spec.table.size());
    // The file size field: the pixel offset plus the stored rows, padding included.
    appendU32(out, offset + static_cast<uint32_t>(spec.rows.size()));
    appendU32(out, 0);
    appendU32(out, offset);
    appendU32(out, spec.infoSize);
    appendU32(out, static_cast<uint32_t>(spec.width));
    appendU32(out, static_cast<uint32_t>(spec.height));
    // Planes, always 1 here; a test patches it afterwards to make a bad file.
    appendU16(out, 1);
    appendU16(out, spec.bits);
    appendU32(out, spec.compression);
    appendU32(out, static_cast<uint32_t>(spec.rows.size()));
    // Horizontal and vertical resolution in pixels per metre, about 72 dots per inch.
    appendU32(out, 2835);
    appendU32(out, 2835);
    // A colours-used count of 0 stands for a full table for the depth.
    appendU32(out, spec.coloursUsed);
    appendU32(out, 0);
    // Pads a longer header, such as the 124-byte one, with zero fields up to infoSize. For 40 the
    // 54 bytes already written fill it, so nothing is added.
    out.resize(14 + spec.infoSize, 0);   // the longer headers' extra fields
    // Each entry is 0x00RRGGBB written little-endian, which gives the blue, green, red, zero bytes
    // a BMP table holds.
    for (uint32_t rgb : spec.table) appendU32(out, rgb);
    out.insert(out.end(), spec.rows.begin(), spec.rows.end());
    return out;
}

// The colour of pixel (x, y), y counted from the top, in a picture.
uint32_t colourAt(const Picture& p, uint32_t x, uint32_t y) {
    // Rows are stored bottom-up with padded length, so row y from the top is stored row
    // height-1-y. With height 3, y = 0 reads stored row 2.
    const uint8_t* row = p.rows.data() + size_t(p.height - 1 - y) * rowBytes(p.width, p.bitsPerPixel);
    // 24-bit pixels are stored blue, green, red and assembled here as 0xRRGGBB.
    if (p.bitsPerPixel == 24) return uint32_t(row[3 * x + 2]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x];
    uint32_t perByte = 8 / p.bitsPerPixel;
    // Packed pixels fill each byte from its most significant bits. With 1 bit, x = 0 shifts by 7;
    // with 4 bits, x = 2 takes the high nibble of byte 1.
    uint32_t index = (row[x / perByte] >> ((perByte - 1 - x % perByte) * p.bitsPerPixel)) & ((1u << p.bitsPerPixel) - 1);
    // at() throws for an index past the palette, so a bad index fails the test instead of reading
    // out of bounds.
    return p.palette.at(index);
}

// The BmpImage's header fields the updater reads.
void expectPlainBmpImage(const Bytes& image, const Picture& p) {
    // 54 bytes: the 14-byte file header and the 40-byte info header.
    ASSERT_GE(image.size(), 54u);
    EXPECT_EQ(image[0], 'B');
    EXPECT_EQ(getU32(image, 2), image.size());
    EXPECT_EQ(getU32(image, 10), 54 + 4 * p.palette.size());   // the rows right behind the table
    EXPECT_EQ(getU32(image, 14), 40u);
    EXPECT_EQ(getU32(image, 18), p.width);
    EXPECT_EQ(getU32(image, 22), p.height);                   // positive: bottom-up
    EXPECT_EQ(getU16(image, 28), p.bitsPerPixel);
    EXPECT_EQ(getU32(image, 30), 0u);                         // BI_RGB
    EXPECT_EQ(getU32(image, 46), p.palette.size());
    // The total must be exactly the headers, the table and the padded rows, with nothing after
    // them.
    EXPECT_EQ(image.size(), 54 + 4 * p.palette.size() + size_t(rowBytes(p.width, p.bitsPerPixel)) * p.height);
}

TEST(Pictures, PalettedPngKeepsItsPaletteAsEightBits) {
    // 5 x 3, three colours, the second half transparent: laid on the button face.
    Bytes map = {255, 0, 0, 255, 0, 0, 255, 128, 10, 200, 30, 255};
    // Rows from the top: {0,1,2,2,1}, {1,1,1,1,1}, {2,0,0,0,2}.
    Bytes indexes = {0, 1, 2, 2, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 2};
    Picture p = readPng(pngFile(5, 3, PNG_FORMAT_RGBA_COLORMAP, indexes, map, 3), "palette.png");
    EXPECT_EQ(p.bitsPerPixel, 8u);
    ASSERT_EQ(p.palette.size(), 3u);
    EXPECT_EQ(p.palette[0], 0xFF0000u);
    EXPECT_EQ(p.palette[1], 0x6060E0u);   // blue at half alpha over 192 grey
    EXPECT_EQ(p.palette[2], 0x0AC81Eu);
    // Five 1-byte pixels are padded to the next multiple of 4.
    EXPECT_EQ(rowBytes(5, 8), 8u);
    // Rows bottom-up: the first stored row is the picture's last.
    EXPECT_EQ(Bytes(p.rows.begin(), p.rows.begin() + 5), (Bytes{2, 0, 0, 0, 2}));
    EXPECT_EQ(colourAt(p, 0, 0), 0xFF0000u);
    // Every pixel of the middle row holds index 1, the half-transparent blue.
    EXPECT_EQ(colourAt(p, 3, 1), 0x6060E0u);
    expectPlainBmpImage(writeBmp(p), p);
}

TEST(Pictures, TruecolourPngBecomesEightOrTwentyFourBits) {
    // Few colours: 8 bits with a palette.
    Bytes few;
    // Red repeats every 3 pixels and green every 2, so the colours repeat every 6 pixels: exactly
    // 6 distinct ones.
    for (uint32_t i = 0; i < 6 * 4; ++i) few.insert(few.end(), {uint8_t(i % 3 * 100), uint8_t(i % 2 * 200), 7});
    Picture small = readPng(pngFile(6, 4, PNG_FORMAT_RGB, few), "few.png");
    EXPECT_EQ(small.bitsPerPixel, 8u);
    EXPECT_EQ(small.palette.size(), 6u);
    // Pixel 1 has red 100 (0x64), green 200 (0xC8) and blue 7.
    EXPECT_EQ(colourAt(small, 1, 0), 0x64C807u);
    // Pixel (5, 3) is sample 3 x 6 + 5 = 23.
    EXPECT_EQ(colourAt(small, 5, 3), (uint32_t(23 % 3 * 100) << 16) | (23 % 2 * 200) << 8 | 7);
    expectPlainBmpImage(writeBmp(small), small);

    // 7 x 50, 350 colours: 24 bits, blue-green-red, rows padded to 24 bytes.
    Bytes many;
    for (uint32_t y = 0; y < 50; ++y)
        for (uint32_t x = 0; x < 7; ++x) many.insert(many.end(), {uint8_t(y * 5), uint8_t(x * 30), uint8_t(x + y)});
    Picture large = readPng(pngFile(7, 50, PNG_FORMAT_RGB, many), "many.png");
    EXPECT_EQ(large.bitsPerPixel, 24u);
    EXPECT_TRUE(large.palette.empty());
    // 7 x 3 = 21 bytes rounded up to a multiple of 4.
    EXPECT_EQ(rowBytes(7, 24), 24u);
    const uint8_t* bottomRow = large.rows.data();
    // The first stored row is the picture's row 49. Its pixel 1 reads blue x+y = 50, green 30, red
    // 245.
    EXPECT_EQ((Bytes{bottomRow[3], bottomRow[4], bottomRow[5]}), (Bytes{uint8_t(1 + 49), 30, uint8_t(49 * 5)}));
    EXPECT_EQ(bottomRow[21] | bottomRow[22] | bottomRow[23], 0) << "padding is zero";
    // Top-right pixel: red 0, green 6 x 30 = 180 (0xB4), blue 6 + 0.
    EXPECT_EQ(colourAt(large, 6, 0), 0x00B406u);
    expectPlainBmpImage(writeBmp(large), large);
}

TEST(Pictures, AlphaIsLaidOnTheButtonFace) {
    // Pixels from the top left: red at half alpha, fully transparent, opaque, white at alpha 64.
    Bytes rgba = {255, 0, 0, 128,   0, 0, 0, 0,   10, 20, 30, 255,   255, 255, 255, 64};
    Picture p = readPng(pngFile(2, 2, PNG_FORMAT_RGBA, rgba), "alpha.png");
    EXPECT_EQ(colourAt(p, 0, 0), 0xE06060u);   // (255 x 128 + 192 x 127) / 255 = 224, 192 x 127 / 255 = 96
    // Alpha 0 leaves the button face colour unchanged.
    EXPECT_EQ(colourAt(p, 1, 0), BUTTON_FACE_RGB);
    EXPECT_EQ(colourAt(p, 0, 1), 0x0A141Eu);
    EXPECT_EQ(colourAt(p, 1, 1), 0xD0D0D0u);   // (255 x 64 + 192 x 191) / 255 = 208
    // Grey pictures come out as colours too.
    Picture grey = readPng(pngFile(3, 1, PNG_FORMAT_GRAY, {0, 128, 255}), "grey.png");
    EXPECT_EQ(colourAt(grey, 1, 0), 0x808080u);
}

TEST(Pictures, BmpFormsAreBroughtIntoThePlainForm) {
    // Top-down 24 bits, a V5 header: turned bottom-up, 40-byte header.
    BmpSpec topDown{2, -2, 24, {}, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}, 124};
    // The negative height marks the first stored row as the top one: bytes 1-6, then 2 padding
    // bytes.
    Picture p = readBmp(bmpFile(topDown), "top.bmp");
    EXPECT_EQ(p.height, 2u);
    // The first three bytes 1, 2, 3 are blue, green, red.
    EXPECT_EQ(colourAt(p, 0, 0), 0x030201u);
    EXPECT_EQ(colourAt(p, 1, 1), 0x0C0B0Au);
    Bytes plain = writeBmp(p);
    expectPlainBmpImage(plain, p);
    // Reading the plain form back and writing it again gives the same bytes.
    EXPECT_EQ(writeBmp(readBmp(plain, "again.bmp")), plain);

    // 1 bit, 9 wide: two colours kept, the unused bits of the last byte cleared.
    BmpSpec mono{9, 1, 1, {0x000000, 0xFFFFFF}, {0xAA, 0xFF, 0, 0}};
    Picture m = readBmp(bmpFile(mono), "mono.bmp");
    EXPECT_EQ(m.bitsPerPixel, 1u);
    EXPECT_EQ(m.palette.size(), 2u);
    // The second byte holds only pixel 8 in its top bit, so 0xFF keeps just 0x80.
    EXPECT_EQ(m.rows, (Bytes{0xAA, 0x80, 0, 0}));
    // 0xAA's top bit is 1, which is table entry 1 (white); its next bit is 0 (black).
    EXPECT_EQ(colourAt(m, 0, 0), 0xFFFFFFu);
    EXPECT_EQ(colourAt(m, 1, 0), 0u);

    // 4 bits with a table of three colours.
    BmpSpec short4{3, 1, 4, {0x0000FF, 0x00FF00, 0xFF0000}, {0x01, 0x20, 0, 0}, 40, 0, 3};
    // coloursUsed 3 tells the reader the table has three entries instead of 16. Byte 0x20 puts
    // index 2 in pixel 2's high nibble.
    Picture s = readBmp(bmpFile(short4), "short.bmp");
    EXPECT_EQ(s.palette.size(), 3u);
    EXPECT_EQ(colourAt(s, 2, 0), 0xFF0000u);
    expectPlainBmpImage(writeBmp(s), s);
}

TEST(Pictures, DamagedOrUnsupportedPicturesAreRefusedWithTheReason) {
    Bytes png = pngFile(4, 4, PNG_FORMAT_RGB, Bytes(48, 90));
    Bytes badCrc = png;
    badCrc[png.size() - 20] ^= 0x40;   // inside the image data
    Bytes wide = pngFile(4097, 1, PNG_FORMAT_GRAY, Bytes(4097, 1));
    Bytes tall = pngFile(1, 4097, PNG_FORMAT_GRAY, Bytes(4097, 1));
    // A valid 2 x 2, 8-bit file with a full 256-entry table. Each bad case below changes one thing
    // in a copy of it.
    BmpSpec good{2, 2, 8, std::vector<uint32_t>(256, 0), {0, 1, 0, 0, 1, 0, 0, 0}};
    auto bmp = [&](const std::function<void(BmpSpec&)>& change) {
        BmpSpec spec = good;
        change(spec);
        return bmpFile(spec);
    };
    Bytes truncatedBmp = bmpFile(good);
    // Dropping 3 bytes leaves the last padded row short.
    truncatedBmp.resize(truncatedBmp.size() - 3);
    Bytes os2 = bmpFile(good);
    // An info header size of 12 is the short OS/2 form.
    putU32(os2, 14, 12);
    Bytes twoPlanes = bmpFile(good);
    // The planes field sits at offset 26.
    putU16(twoPlanes, 26, 2);
    struct Case {
        const char* name;
        Bytes file;
        const char* message;
    } cases[] = {
        {"PNG cut short", slice(png, 0, png.size() - 30), "truncated"},
        {"PNG with a wrong checksum", badCrc, "damaged or unsupported PNG"},
        {"PNG signature alone", slice(png, 0, 8), "damaged or unsupported PNG"},
        {"PNG too wide", wide, "4097 x 1 pixels"},
        {"PNG too tall", tall, "1 x 4097 pixels"},
        {"BMP cut short", truncatedBmp, "truncated"},
        {"BMP run-length compressed", bmp([](BmpSpec& s) { s.compression = 1; }), "compressed BMP (RLE8)"},
        {"BMP of 32 bits", bmp([](BmpSpec& s) { s.bits = 32, s.table.clear(), s.rows.assign(16, 0); }), "32 bits"},
        {"BMP of 16 bits with bit fields", bmp([](BmpSpec& s) { s.bits = 16, s.compression = 3, s.table.clear(); }),
         "16 bits"},
        {"BMP 5000 wide", bmp([](BmpSpec& s) { s.width = 5000; }), "5000 x 2 pixels"},
        {"BMP of no height", bmp([](BmpSpec& s) { s.height = 0; }), "2 x 0 pixels"},
        {"BMP with more colours than its depth", bmp([](BmpSpec& s) { s.bits = 4, s.coloursUsed = 17; }),
         "counts 17 colours"},
        {"BMP pixel past its table", bmp([](BmpSpec& s) { s.coloursUsed = 1, s.table.resize(1); }),
         "past the colour table of 1"},
        {"BMP table past the end", slice(bmpFile(good), 0, 60), "colour table (truncated)"},
        {"OS/2 BMP", os2, "OS/2"},
        {"BMP of two planes", twoPlanes, "2 planes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A PNG's second signature byte is 'P'; a BMP's is 'M'.
        bool isPng = c.file.size() > 1 && c.file[1] == 'P';
        try {
            if (isPng) readPng(c.file, "art/picture.png");
            else readBmp(c.file, "art/picture.png");
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            // rfind from position 0 matches only at the start, so the message must begin with the
            // file name.
            EXPECT_EQ(std::string(e.what()).rfind("art/picture.png: ", 0), 0u) << e.what();
            // The reason only has to appear somewhere in the message.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(Pictures, FilesAreTakenByWhatTheyHoldNotTheirName) {
    TempFolder folder;
    Bytes rgb(3 * 4, 50);
    // PNG contents under a .bmp name.
    writeFile(folder.file("really-a-png.bmp"), pngFile(2, 2, PNG_FORMAT_RGB, rgb));
    writeFile(folder.file("text.png"), Bytes{'h', 'e', 'l', 'l', 'o'});
    PictureSummary s = summarizeBmpImage(loadPicture(folder.file("really-a-png.bmp")));
    EXPECT_EQ(s.width, 2u);
    // All four pixels share the sample value 50, so one colour.
    EXPECT_EQ(s.distinctColours, 1u);
    try {
        loadPicture(folder.file("text.png"));
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("neither a BMP nor a PNG"), std::string::npos) << e.what();
    }
    // A file that does not exist is refused with the same kind of error.
    EXPECT_THROW(loadPicture(folder.file("absent.png")), std::runtime_error);
}

TEST(Pictures, DefaultBillboardIsAPlainEightBitPicture) {
    Bytes image = defaultBillboard();
    PictureSummary s = summarizeBmpImage(image);
    EXPECT_EQ(s.width, 120u);
    EXPECT_EQ(s.height, 272u);
    EXPECT_EQ(s.bitsPerPixel, 8u);
    EXPECT_LE(s.tableColours, 256u);
    // Every colour in the table is used by some pixel.
    EXPECT_EQ(s.distinctColours, s.tableColours);
    EXPECT_GT(s.distinctColours, 16u);   // drawn, not a flat fill
    // Already in the plain form, so reading and writing it again changes no byte.
    EXPECT_EQ(writeBmp(readBmp(image, "default")), image);
}

}  // namespace
