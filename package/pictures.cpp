/*
 * Reads BITMAPINFOHEADER fields of a BMP file image at fixed offsets. pictureIsSound checks once
 * that the header, the colour table and every pixel row fit the buffer, so the accessors can then
 * run without checks. The offsets count from the image start, so the info fields sit 14 bytes in,
 * behind the file header.
 */
#include "package/pictures.h"

static uint32_t readU16(const uint8_t* bytes) { return bytes[0] | bytes[1] << 8; }
static uint32_t readU32(const uint8_t* bytes) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// BITMAPINFOHEADER fields, from the start of the file image.
enum {
    INFO_SIZE = 14, INFO_WIDTH = 18, INFO_HEIGHT = 22, INFO_PLANES = 26, INFO_BIT_COUNT = 28,
    INFO_COMPRESSION = 30, INFO_COLOURS_USED = 46,
};

int32_t pictureWidth(const uint8_t* image) { return static_cast<int32_t>(readU32(image + INFO_WIDTH)); }
int32_t pictureHeight(const uint8_t* image) { return static_cast<int32_t>(readU32(image + INFO_HEIGHT)); }
uint32_t pictureBitCount(const uint8_t* image) { return readU16(image + INFO_BIT_COUNT); }

// biClrUsed wins when it is set; otherwise 1 bit gives 2 entries, 8 bits 256, and 24 bits none.
uint32_t pictureColourCount(const uint8_t* image) {
    uint32_t used = readU32(image + INFO_COLOURS_USED);
    if (used != 0) return used;
    uint32_t bits = pictureBitCount(image);
    return bits <= 8 ? 1u << bits : 0;
}

const uint8_t* pictureInfo(const uint8_t* image) { return image + BMP_FILE_HEADER_SIZE; }

const uint8_t* picturePixels(const uint8_t* image) {
    return image + BMP_HEADERS_SIZE + 4 * pictureColourCount(image);
}

bool pictureIsSound(const uint8_t* image, uint32_t size) {
    if (!image || size < BMP_HEADERS_SIZE) return false;
    if (readU32(image + INFO_SIZE) != BMP_INFO_HEADER_SIZE || readU16(image + INFO_PLANES) != 1) return false;
    if (readU32(image + INFO_COMPRESSION) != 0) return false;   // BI_RGB only: sizes follow from the header
    int32_t width = pictureWidth(image), height = pictureHeight(image);
    if (width < 1 || width > LARGEST_PICTURE_SIDE || height < 1 || height > LARGEST_PICTURE_SIDE) return false;
    uint32_t bits = pictureBitCount(image);
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return false;
    // These limits keep the colour table at 256 entries at most, which the overflow bound below
    // relies on.
    uint32_t used = readU32(image + INFO_COLOURS_USED);
    if (bits <= 8 && used > (1u << bits)) return false;
    if (bits == 24 && used > 256) return false;
    // Every side is at most 4096 and every count at most 256: no product
    // below can overflow 32 bits (4096 * 24 + 31 and 12292 * 4096 fit).
    uint32_t rowBytes = (static_cast<uint32_t>(width) * bits + 31) / 32 * 4;
    uint32_t needed = BMP_HEADERS_SIZE + 4 * pictureColourCount(image) + rowBytes * static_cast<uint32_t>(height);
    return needed <= size;
}
