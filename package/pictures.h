// Pictures of the package: the billboard and the full-screen background,
// each a whole BMP file image (BmpImage):
//   0    14 bytes  BITMAPFILEHEADER, not read
//   14   40 bytes  BITMAPINFOHEADER (biSize 40); with the colour table it is
//                  the BITMAPINFO handed to GDI
//   54   colour table: biClrUsed RGBQUADs, or 2^biBitCount when biClrUsed is
//        0 and biBitCount <= 8, none for 24 bits
//   then the pixel rows, bottom-up, each padded to a multiple of 4 bytes
// The loader checks a picture once (pictureIsSound) and drops one that
// fails, so that the painting code can read the header and the pixels
// without checks of its own.
#ifndef ZORVAT_PACKAGE_PICTURES_H
#define ZORVAT_PACKAGE_PICTURES_H

#include <stdint.h>

enum { BMP_FILE_HEADER_SIZE = 14, BMP_INFO_HEADER_SIZE = 40, BMP_HEADERS_SIZE = 54 };
enum { LARGEST_PICTURE_SIDE = 4096 };

// Whether the image is a picture the updater draws: biSize 40, width and
// height 1 to LARGEST_PICTURE_SIDE (rows bottom-up), 1, 4, 8 or 24 bits
// per pixel, uncompressed, a colour table of at most 2^bits entries (none
// but what biClrUsed says for 24 bits), and the table and every pixel row
// inside size bytes.
bool pictureIsSound(const uint8_t* image, uint32_t size);

// Of a sound picture: its size, bits per pixel, colour table entries, the
// BITMAPINFO (the info header with the table behind it) and the pixels.
int32_t pictureWidth(const uint8_t* image);
int32_t pictureHeight(const uint8_t* image);
uint32_t pictureBitCount(const uint8_t* image);
uint32_t pictureColourCount(const uint8_t* image);
const uint8_t* pictureInfo(const uint8_t* image);
const uint8_t* picturePixels(const uint8_t* image);

#endif
