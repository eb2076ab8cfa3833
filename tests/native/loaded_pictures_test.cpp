// The picture check the painting code relies on: every header field it
// reads, and every byte it hands to GDI, lies inside the record.
#include <gtest/gtest.h>

#include "platform/state.h"
#include "builder/write/packagewriter.h"
#include "package/format.h"
#include "package/loader.h"
#include "package/pictures.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/testfiles.h"

namespace {

// Returns a copy of the image with value written little-endian into the bytes at through
// at+bytes-1. The caller keeps that range inside the image. For example, changed(image, 22,
// uint32_t(-7)) writes F9 FF FF FF over the height field of the info header.
Bytes changed(Bytes image, size_t at, uint32_t value, int bytes = 4) {
    for (int i = 0; i < bytes; ++i) image[at + i] = static_cast<uint8_t>(value >> (8 * i));
    return image;
}

// Each case is judged by pictureIsSound alone. The sound cases cover the bit depths and sizes the
// check accepts. Each unsound case differs from a sound image in one header field or in its
// length.
TEST(Pictures, SoundAndDamagedHeaders) {
    // An 8-bit 13 by 7 image with a full colour table, the base for the cases below that alter one
    // field or cut the record.
    const Bytes paletted = bmpImage(13, 7, 8);
    struct Case {
        const char* what;
        Bytes image;
        bool sound;
    } cases[] = {
        {"8 bits, full table", paletted, true},
        {"8 bits, 16 colours used", bmpImage(13, 7, 8, 16), true},
        {"1 bit, odd width", bmpImage(33, 3, 1), true},
        {"4 bits", bmpImage(5, 5, 4), true},
        {"24 bits, rows padded", bmpImage(3, 2, 24), true},
        {"the largest side", bmpImage(4096, 1, 1), true},
        {"trailing bytes", concat({paletted, Bytes(10, 0)}), true},
        {"one pixel byte missing", slice(paletted, 0, paletted.size() - 1), false},
        {"colour table cut", slice(paletted, 0, 54 + 100), false},
        {"only the file header", slice(paletted, 0, 14), false},
        {"zero width", changed(paletted, 18, 0), false},
        {"negative width", changed(paletted, 18, 0xFFFFFFF3u), false},
        {"top-down rows", changed(paletted, 22, uint32_t(-7)), false},
        {"wider than 4096", bmpImage(4097, 1, 1), false},
        {"taller than 4096", bmpImage(1, 4097, 1), false},
        {"huge height, tiny record", changed(paletted, 22, 0x7FFFFFFF), false},
        {"16 bits", changed(bmpImage(4, 4, 24), 28, 16, 2), false},
        {"32 bits", changed(bmpImage(4, 4, 24), 28, 32, 2), false},
        {"run-length compressed", changed(paletted, 30, 1), false},
        {"more colours than 8 bits allow", changed(paletted, 46, 257), false},
        {"a colour count that would wrap", changed(paletted, 46, 0x40000001), false},
        {"another header size", changed(paletted, 14, 108), false},
        {"two planes", changed(paletted, 26, 2, 2), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Exactly the record's bytes, so the sanitizer sees any read past them.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.image.size()]);
        std::copy(c.image.begin(), c.image.end(), exact.get());
        EXPECT_EQ(pictureIsSound(exact.get(), static_cast<uint32_t>(c.image.size())), c.sound);
    }
    EXPECT_EQ(pictureWidth(paletted.data()), 13);
    EXPECT_EQ(pictureHeight(paletted.data()), 7);
    EXPECT_EQ(pictureBitCount(paletted.data()), 8u);
    EXPECT_EQ(pictureColourCount(paletted.data()), 256u);
    // The pixels follow the 14-byte file header, the 40-byte info header and 256 four-byte colour
    // entries, so they start 14 + 40 + 1024 bytes in.
    EXPECT_EQ(picturePixels(paletted.data()) - paletted.data(), 54 + 1024);
    // A 24-bit image has no colour table, so its colour count is zero.
    EXPECT_EQ(pictureColourCount(bmpImage(2, 2, 24).data()), 0u);
}

// A damaged picture is dropped at load time, not fatal: the update runs
// without a billboard, or with the gradient instead of the background.
TEST(Pictures, TheLoaderDropsADamagedPictureAndGoesOn) {
    TempFolder folder;
    resetUpdaterState();
    resetScriptedUi();
    PackageWriter w;
    // A height of 0x7FFFFFFF in a small record makes the billboard unsound, like the huge-height
    // case above. The background stays sound.
    w.addBody(TAG_BILLBOARD, changed(bmpImage(8, 8, 8), 22, 0x7FFFFFFF), false);
    w.addBody(TAG_BACKGROUND, bmpImage(8, 8, 24), true);
    w.addPayload(Bytes(4, 0));
    std::string path = folder.file("update.exe");
    writeFile(path, w.finish({}));
    copyText(updater.modulePath, path.c_str(), PATH_CAPACITY);
    EXPECT_TRUE(loadPackage());
    // The dropped billboard leaves neither a pointer nor a size, yet loadPackage still returned
    // true.
    EXPECT_EQ(updater.billboardImage, nullptr);
    EXPECT_EQ(updater.billboardImageSize, 0u);
    ASSERT_NE(updater.backgroundImage, nullptr);
    // The background's size is that of the unpacked image, although its body was stored
    // compressed.
    EXPECT_EQ(updater.backgroundImageSize, bmpImage(8, 8, 24).size());
    releasePackage();
}

}  // namespace
