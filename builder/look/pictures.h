// The billboard and background pictures. The updater keeps each as a whole
// BMP file and hands its info header and colour table to GDI as they stand,
// so the builder writes every picture in one plain form, the BmpImage:
//
//   0   BITMAPFILEHEADER, 14 bytes: "BM" | u32 file size | u32 0 | u32 offset
//       of the pixel rows
//   14  BITMAPINFOHEADER, 40 bytes: u32 40 | i32 width | i32 height (> 0: rows
//       bottom-up) | u16 planes 1 | u16 bits per pixel (1, 4, 8 or 24) |
//       u32 compression 0 (BI_RGB) | u32 size of the rows | i32 0 | i32 0 |
//       u32 colours in the table (0 for 24 bits) | u32 0
//   54  colour table: 4 bytes per colour (blue, green, red, 0)
//   then the rows, bottom row first, each padded to a multiple of 4 bytes;
//   24-bit pixels are blue, green, red.
//
// The colour table of 1, 4 and 8-bit pictures holds exactly the colours the
// header counts (at most 2 to the bits), and no pixel indexes past it.
// Width and height are 1 to 4096. What comes in (a BMP in any of the
// uncompressed forms of those depths, top-down or bottom-up, with a longer
// info header; or a PNG) is checked and rewritten in this form; anything
// else is refused with the file's name and the reason.
#ifndef ZORVAT_BUILDER_PICTURES_H
#define ZORVAT_BUILDER_PICTURES_H

#include <cstdint>
#include <string>
#include <vector>

#include "builder/write/packagewriter.h"
#include "package/pictures.h"   // the updater's own check, sizes and limits
// The colour transparent pixels are laid on: the classic button face, the
// colour of the dialogs the pictures appear in.
const uint32_t BUTTON_FACE_RGB = 0xC0C0C0;

struct Picture {
    uint32_t width = 0, height = 0;
    uint32_t bitsPerPixel = 0;         // 1, 4, 8 or 24
    std::vector<uint32_t> palette;     // 0xRRGGBB per colour; empty for 24 bits
    Bytes rows;                        // bottom row first, each padded to 4 bytes
};

uint32_t rowBytes(uint32_t width, uint32_t bitsPerPixel);

// The BmpImage of a picture.
Bytes writeBmp(const Picture& picture);

// A BMP file checked and brought into the BmpImage's form; throws
// std::runtime_error naming fileName and the problem.
Picture readBmp(const Bytes& file, const std::string& fileName);

// A PNG decoded with libpng: a paletted picture keeps its palette as an
// 8-bit picture; any other becomes 8 bits with a palette when it has at most
// 256 colours, 24 bits otherwise; alpha is laid on BUTTON_FACE_RGB. Throws
// std::runtime_error naming fileName and the problem.
Picture readPng(const Bytes& file, const std::string& fileName);

// A picture file, BMP or PNG by its first bytes, as a BmpImage.
Bytes loadPicture(const std::string& path);

// A picture from 0xRRGGBB pixels, top row first: 8 bits with a palette (in
// the order the colours first appear) when there are at most 256 colours,
// otherwise 24 bits.
Picture pictureFromPixels(uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels);

// The picture drawn into the frame when the project names no billboard:
// made here, from code.
Bytes defaultBillboard();

// What a BmpImage holds, for listings; checked as strictly as readBmp
// checks files, and for the form above (throws std::runtime_error).
struct PictureSummary {
    uint32_t width = 0, height = 0, bitsPerPixel = 0;
    uint32_t tableColours = 0;      // entries of the colour table
    uint32_t distinctColours = 0;   // colours the pixels use
};
PictureSummary summarizeBmpImage(const Bytes& image);

#endif
