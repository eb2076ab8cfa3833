/*
 * Reads and writes the BMP pictures the builder packs, and draws the default billboard. readBmp
 * checks a BMP file against what the updater can draw and turns it into a Picture whose rows are
 * bottom-up and padded to 4 bytes, with colours as 0xRRGGBB. writeBmp turns a Picture back into
 * the plain 40-byte-header form and passes the result through pictureIsSound before returning it.
 * pictureFromPixels builds a Picture from top-down 0xRRGGBB pixels, and defaultBillboard draws
 * such pixels and hands them to pictureFromPixels and then writeBmp. summarizeBmpImage reads a
 * stored picture again, refuses any layout other than the plain one, and counts its colours for
 * listings.
 */
#include "builder/look/pictures.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

namespace {

// Values of the info header's compression field at byte 30; only RGB is accepted, the others name
// the refusal.
enum {
    COMPRESSION_RGB = 0,
    COMPRESSION_RLE8 = 1,
    COMPRESSION_RLE4 = 2,
    COMPRESSION_BITFIELDS = 3,
    COMPRESSION_JPEG = 4,
    COMPRESSION_PNG = 5,
};

// Every refusal names the file, so a message reads "name: what is wrong".
[[noreturn]] void refuse(const std::string& fileName, const std::string& what) {
    throw std::runtime_error(fileName + ": " + what);
}

int32_t getI32(const Bytes& in, size_t at) { return static_cast<int32_t>(getU32(in, at)); }

// The index of pixel x in a row of a 1, 4 or 8-bit picture.
uint32_t pixelIndex(const uint8_t* row, uint32_t x, uint32_t bits) {
    if (bits == 8) return row[x];
    uint32_t perByte = 8 / bits;
    uint32_t shift = (perByte - 1 - x % perByte) * bits;
    return (row[x / perByte] >> shift) & ((1u << bits) - 1);
}

uint32_t colourAt(const Picture& picture, const uint8_t* row, uint32_t x) {
    // A 24-bit row stores blue, green, red, which this puts back together as 0xRRGGBB, the same
    // form as the palette entries.
    if (picture.bitsPerPixel == 24) return uint32_t(row[3 * x + 2]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x];
    return picture.palette[pixelIndex(row, x, picture.bitsPerPixel)];
}

}  // namespace

// Bits are rounded up to whole 32-bit words, in 64 bits so a wide row cannot overflow: 120 pixels
// at 24 bits is 2880 bits, 360 bytes; 5 pixels at 4 bits is 20 bits, 4 bytes.
uint32_t rowBytes(uint32_t width, uint32_t bitsPerPixel) {
    return static_cast<uint32_t>((uint64_t(width) * bitsPerPixel + 31) / 32 * 4);
}

Bytes writeBmp(const Picture& picture) {
    uint32_t colours = static_cast<uint32_t>(picture.palette.size());
    // The rows follow the colour table directly, the layout summarizeBmpImage demands of a stored
    // picture.
    uint32_t bitsOffset = BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_SIZE + 4 * colours;
    Bytes out;
    out.push_back('B');
    out.push_back('M');
    // The file size assumes rows already hold the padded stride for every row, as readBmp and
    // pictureFromPixels make them.
    appendU32(out, bitsOffset + static_cast<uint32_t>(picture.rows.size()));
    appendU32(out, 0);
    appendU32(out, bitsOffset);
    appendU32(out, BMP_INFO_HEADER_SIZE);
    appendU32(out, picture.width);
    appendU32(out, picture.height);   // positive: bottom-up
    appendU16(out, 1);
    appendU16(out, picture.bitsPerPixel);
    appendU32(out, COMPRESSION_RGB);
    appendU32(out, static_cast<uint32_t>(picture.rows.size()));
    appendU32(out, 0);
    appendU32(out, 0);
    appendU32(out, colours);
    // Zero important colours means all of them count.
    appendU32(out, 0);
    // Each palette entry is written little-endian as blue, green, red and a zero byte.
    for (uint32_t rgb : picture.palette) appendU32(out, rgb & 0xFFFFFF);   // blue, green, red, 0
    out.insert(out.end(), picture.rows.begin(), picture.rows.end());
    // The updater's loader drops a picture its check refuses: the writer
    // never makes one.
    if (!pictureIsSound(out.data(), static_cast<uint32_t>(out.size())))
        throw std::logic_error("the picture writer made a picture the updater would not draw");
    return out;
}

Picture readBmp(const Bytes& file, const std::string& fileName) {
    // At least 18 bytes are needed to read the info header size at byte 14.
    if (file.size() < BMP_FILE_HEADER_SIZE + 4 || file[0] != 'B' || file[1] != 'M') refuse(fileName, "not a BMP file");
    uint32_t infoSize = getU32(file, 14);
    if (infoSize == 12) refuse(fileName, "an OS/2 BMP (12-byte header); save it as a Windows BMP or as a PNG");
    // Of the accepted headers, only the fields of the first 40 bytes are read; the rest is skipped
    // when the colour table is located.
    if (infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 108 && infoSize != 124)
        refuse(fileName, "a BMP with an unknown header of " + std::to_string(infoSize) + " bytes");
    if (file.size() < BMP_FILE_HEADER_SIZE + infoSize) refuse(fileName, "the BMP file ends inside its header");
    int32_t width = getI32(file, 18), height = getI32(file, 22);
    uint32_t planes = getU16(file, 26), bits = getU16(file, 28), compression = getU32(file, 30);
    uint32_t coloursUsed = getU32(file, 46);
    uint32_t bitsOffset = getU32(file, 10);
    if (planes != 1) refuse(fileName, "a BMP with " + std::to_string(planes) + " planes; it must have 1");
    if (compression == COMPRESSION_RLE8 || compression == COMPRESSION_RLE4)
        refuse(fileName, std::string("a compressed BMP (") + (compression == 1 ? "RLE8" : "RLE4") +
                             "), which the updater cannot draw; save it uncompressed or as a PNG");
    if (compression == COMPRESSION_JPEG || compression == COMPRESSION_PNG)
        refuse(fileName, std::string("a BMP holding a ") + (compression == 4 ? "JPEG" : "PNG") +
                             " image, which the updater cannot draw; save it uncompressed or as a PNG");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24)
        refuse(fileName, "a BMP of " + std::to_string(bits) +
                             " bits per pixel; the updater draws 1, 4, 8 and 24 bits: save it with 24 bits or as a PNG");
    if (compression != COMPRESSION_RGB)
        refuse(fileName, "a BMP with compression " + std::to_string(compression) + "; it must be uncompressed");
    // A negative height marks a top-down file; width has no such meaning and must be positive.
    if (width < 1 || width > LARGEST_PICTURE_SIDE || height == 0 || height < -LARGEST_PICTURE_SIDE || height > LARGEST_PICTURE_SIDE)
        refuse(fileName, "a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                             " pixels; each side must be 1 to " + std::to_string(int(LARGEST_PICTURE_SIDE)));

    Picture picture;
    picture.width = static_cast<uint32_t>(width);
    picture.height = static_cast<uint32_t>(height < 0 ? -height : height);
    picture.bitsPerPixel = bits;
    uint32_t tableEntries = 0;
    if (bits <= 8) {
        // A colours-used count of 0 means the full table of 2 to the power of bits entries.
        if (coloursUsed > (1u << bits))
            refuse(fileName, "its header counts " + std::to_string(coloursUsed) + " colours, more than " +
                                 std::to_string(1u << bits) + " at " + std::to_string(bits) + " bits per pixel");
        tableEntries = coloursUsed ? coloursUsed : 1u << bits;
    }
    size_t tableStart = BMP_FILE_HEADER_SIZE + infoSize;
    size_t tableEnd = tableStart + 4 * size_t(tableEntries);
    if (tableEnd > file.size()) refuse(fileName, "the file ends inside its colour table (truncated)");
    // The rows may start after a gap behind the table, but not inside it or past the file's end;
    // the bound also keeps the subtraction below from wrapping.
    if (bitsOffset < tableEnd || bitsOffset > file.size())
        refuse(fileName, "its pixel rows start at byte " + std::to_string(bitsOffset) +
                             ", inside the header or colour table, or past the end");
    for (uint32_t i = 0; i < tableEntries; ++i) picture.palette.push_back(getU32(file, tableStart + 4 * i) & 0xFFFFFF);

    uint32_t stride = rowBytes(picture.width, bits);
    uint64_t needed = uint64_t(stride) * picture.height;
    if (needed > file.size() - bitsOffset)
        refuse(fileName, "the file ends inside its pixel rows (truncated): they need " + std::to_string(needed) +
                             " bytes, " + std::to_string(file.size() - bitsOffset) + " are there");
    picture.rows.assign(needed, 0);
    // Only the bytes holding pixels are copied, so the padding up to stride stays zero: 5 pixels
    // at 4 bits use 3 of 4 bytes.
    uint32_t usedBytes = static_cast<uint32_t>((uint64_t(picture.width) * bits + 7) / 8);
    for (uint32_t y = 0; y < picture.height; ++y) {
        // Rows are kept bottom-up; a top-down file (negative height) is turned over.
        uint32_t source = height < 0 ? picture.height - 1 - y : y;
        const uint8_t* from = file.data() + bitsOffset + size_t(source) * stride;
        std::copy(from, from + usedBytes, picture.rows.begin() + size_t(y) * stride);
        // Bits past the last pixel are cleared too: 20 bits leave 4 spare, so the last byte is
        // masked with 0xF0.
        if (bits < 8 && (picture.width * bits) % 8) {   // the unused low bits of the last byte
            uint8_t& last = picture.rows[size_t(y) * stride + usedBytes - 1];
            last &= static_cast<uint8_t>(0xFF << (8 - (picture.width * bits) % 8));
        }
        // A table shortened by colours-used can leave indexes with no colour, so every pixel of
        // the source row is checked.
        if (bits <= 8)
            for (uint32_t x = 0; x < picture.width; ++x)
                if (pixelIndex(from, x, bits) >= tableEntries)
                    refuse(fileName, "a pixel uses colour " + std::to_string(pixelIndex(from, x, bits)) +
                                         ", past the colour table of " + std::to_string(tableEntries));
    }
    return picture;
}

Picture pictureFromPixels(uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels) {
    Picture picture;
    picture.width = width;
    picture.height = height;
    std::unordered_map<uint32_t, uint32_t> index;
    // Colours are numbered in order of first sight, bottom row first; the scan stops once 257 are
    // found, which already settles 24 bits.
    for (uint32_t y = height; y-- > 0 && index.size() <= 256;)
        for (uint32_t x = 0; x < width && index.size() <= 256; ++x)
            if (index.emplace(pixels[size_t(y) * width + x] & 0xFFFFFF, uint32_t(index.size())).second)
                picture.palette.push_back(pixels[size_t(y) * width + x] & 0xFFFFFF);
    picture.bitsPerPixel = index.size() <= 256 ? 8 : 24;
    // A 24-bit picture has no table, so the partial palette from the scan is dropped.
    if (picture.bitsPerPixel == 24) picture.palette.clear();
    uint32_t stride = rowBytes(width, picture.bitsPerPixel);
    picture.rows.assign(size_t(stride) * height, 0);
    for (uint32_t row = 0; row < height; ++row) {
        const uint32_t* source = pixels.data() + size_t(height - 1 - row) * width;   // bottom row first
        uint8_t* out = picture.rows.data() + size_t(row) * stride;
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t rgb = source[x] & 0xFFFFFF;
            if (picture.bitsPerPixel == 8) {
                // Every colour is in index here, because with 256 or fewer the scan saw all
                // pixels.
                out[x] = static_cast<uint8_t>(index[rgb]);
            } else {
                out[3 * x] = rgb & 0xFF;
                out[3 * x + 1] = (rgb >> 8) & 0xFF;
                out[3 * x + 2] = rgb >> 16;
            }
        }
    }
    return picture;
}

Bytes defaultBillboard() {
    // 120 x 272 pixels, the billboard area of the default frame at 96 dpi: a
    // deep blue that lightens towards teal, soft rings spreading from the
    // top right, and a white arrow coming down into a tray, the sign of
    // something being brought in. 32 shades of the gradient, each also in a
    // lighter tone for the rings, are dithered 4 x 4 so the bands do not
    // show; with the arrow's colours that stays well below 256 colours, an
    // 8-bit picture that 256-colour displays show as it is.
    const uint32_t width = 120, height = 272, shades = 32;
    // Ordered-dither thresholds 0 to 15, one for each cell of a 4 x 4 block.
    static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    auto shade = [&](uint32_t level, bool light) {
        // Level 0 gives red 10, green 26, blue 92; level 31 gives 20, 136, 162; the lighter ring
        // tone adds 22, 30 and 34.
        double t = double(level) / (shades - 1);
        int red = int(10 + 10 * t), green = int(26 + 110 * t), blue = int(92 + 70 * t);
        if (light) red += 22, green += 30, blue += 34;
        return uint32_t(red) << 16 | uint32_t(green) << 8 | uint32_t(std::min(blue, 255));
    };
    auto insideArrow = [](int x, int y) {
        // Shaft 14 wide from y 150 to 190, head from 186 to 214, tip at x 60.
        if (x >= 53 && x < 67 && y >= 150 && y < 190) return true;
        // The head narrows one pixel per side per row: 56 wide at y 186, 2 wide at y 213.
        int half = 214 - y;
        return y >= 186 && y < 214 && x >= 60 - half && x < 60 + half;
    };
    auto insideTray = [](int x, int y) {
        // Two 6-pixel sides from y 200 to 232 and a bottom from x 26 to 94, y 226 to 232.
        bool sides = (x >= 26 && x < 32) || (x >= 88 && x < 94);
        return (sides && y >= 200 && y < 232) || (x >= 26 && x < 94 && y >= 226 && y < 232);
    };
    std::vector<uint32_t> pixels(size_t(width) * height);
    for (int y = 0; y < int(height); ++y)
        for (int x = 0; x < int(width); ++x) {
            // The row's place in the 32 shades; its fraction times 16 against the threshold picks
            // the next shade, so a fraction of 0.5 lifts the 8 cells whose thresholds are below 8.
            double position = double(y) / (height - 1) * (shades - 1);
            uint32_t level = uint32_t(position);
            if (level + 1 < shades && (position - level) * 16 > bayer[y % 4][x % 4]) ++level;
            // Rings centre on the point 150, -20, outside the picture to the top right; each is 3
            // pixels wide, every 34 pixels, out to 200.
            double distance = std::hypot(x - 150.0, y + 20.0);
            bool ring = std::fmod(distance, 34.0) < 3.0 && distance < 200;
            uint32_t colour = shade(level, ring);
            // The shadow is the shapes moved 2 pixels right and down, set first so the arrow and
            // tray painted after it cover its overlap.
            if (insideArrow(x - 2, y - 2) || insideTray(x - 2, y - 2)) colour = 0x0A1A40;   // shadow
            if (insideArrow(x, y)) colour = 0xFFFFFF;
            if (insideTray(x, y)) colour = 0xF0E060;
            pixels[size_t(y) * width + x] = colour;
        }
    return writeBmp(pictureFromPixels(width, height, pixels));
}

PictureSummary summarizeBmpImage(const Bytes& image) {
    // readBmp does the general checks; what follows refuses the BMP forms it accepts but the
    // updater would draw wrongly.
    Picture picture = readBmp(image, "the picture");
    // The updater takes the colour table at byte 54 and the rows right
    // behind it: only the plain form of a BmpImage is drawn right.
    uint32_t infoSize = getU32(image, 14);
    if (infoSize != BMP_INFO_HEADER_SIZE) throw std::runtime_error("its info header is not 40 bytes");
    if (getI32(image, 22) < 0) throw std::runtime_error("its rows are stored top-down");
    if (getU32(image, 10) != BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_SIZE + 4 * picture.palette.size())
        throw std::runtime_error("its pixel rows do not follow the colour table");
    PictureSummary summary;
    summary.width = picture.width;
    summary.height = picture.height;
    summary.bitsPerPixel = picture.bitsPerPixel;
    summary.tableColours = static_cast<uint32_t>(picture.palette.size());
    // Distinct colours are counted from the pixels themselves, so a table with unused entries
    // shows more table colours than distinct ones.
    std::unordered_set<uint32_t> seen;
    uint32_t stride = rowBytes(picture.width, picture.bitsPerPixel);
    for (uint32_t y = 0; y < picture.height; ++y)
        for (uint32_t x = 0; x < picture.width; ++x)
            seen.insert(colourAt(picture, picture.rows.data() + size_t(y) * stride, x));
    summary.distinctColours = static_cast<uint32_t>(seen.size());
    return summary;
}
