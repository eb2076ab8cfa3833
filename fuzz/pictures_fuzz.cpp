// The picture checks: pictureIsSound on any bytes, and for a picture it
// passes, every byte the painting code reads (the BITMAPINFO with its
// colour table, every pixel row with its padding), so that AddressSanitizer
// sees a read past the image that the check should have refused.
#include <vector>

#include "fuzz/support.h"
#include "package/pictures.h"

static uint32_t rowBytesOf(uint32_t width, uint32_t bits) { return ((width * bits + 31) / 32) * 4; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    // An exact copy, so that a read one byte past the end is reported.
    std::vector<uint8_t> image(data, data + size);
    uint8_t* bytes = image.empty() ? nullptr : image.data();
    if (!bytes || !pictureIsSound(bytes, static_cast<uint32_t>(size))) return 0;
    uint32_t width = static_cast<uint32_t>(pictureWidth(bytes));
    uint32_t height = static_cast<uint32_t>(pictureHeight(bytes));
    uint32_t bits = pictureBitCount(bytes);
    uint32_t colours = pictureColourCount(bytes);
    const uint8_t* info = pictureInfo(bytes);
    const uint8_t* pixels = picturePixels(bytes);
    volatile uint32_t sum = 0;
    for (uint32_t i = 0; i < BMP_INFO_HEADER_SIZE + colours * 4; ++i) sum = sum + info[i];
    uint64_t pixelBytes = uint64_t(rowBytesOf(width, bits)) * height;
    for (uint64_t i = 0; i < pixelBytes; ++i) sum = sum + pixels[i];
    return 0;
}
