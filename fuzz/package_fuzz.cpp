// The package walk: the input is everything behind the 65536-byte program
// image, read by loadPackage (records, string tables, bodies compressed or
// not, the catalogue check, the template set check, the picture checks).
// What a loaded package offers is then used as the wizard uses it.
#include "platform/state.h"
#include "engine/catalogue.h"
#include "fuzz/support.h"
#include "package/format.h"
#include "package/loader.h"
#include "package/pictures.h"
#include "package/texts.h"

static void usePicture(const uint8_t* image, uint32_t size) {
    if (!image) return;
    // The loader kept it, so the painting code reads it without checks.
    volatile uint32_t sum = pictureWidth(image) + pictureHeight(image) + pictureBitCount(image) +
                            pictureColourCount(image) + pictureInfo(image)[0] + picturePixels(image)[0];
    (void)sum;
    (void)size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    resetEverything();
    std::vector<uint8_t> file(IMAGE_LENGTH, 0);
    file.insert(file.end(), data, data + size);
    std::string path = writeFuzzFile("update.exe", file);
    copyText(updater.modulePath, path.c_str(), PATH_CAPACITY);
    if (loadPackage()) {
        char message[MESSAGE_CAPACITY];
        for (uint32_t entry = 0; entry < 40; ++entry) formatMessage(message, sizeof message, entry);
        for (uint32_t number = 0; number <= TEMPLATE_COUNT; ++number) freeDialogTemplate(copyDialogTemplate(number));
        usePicture(updater.billboardImage, updater.billboardImageSize);
        usePicture(updater.backgroundImage, updater.backgroundImageSize);
        FileEntry* entry = updater.firstEntry;
        for (uint32_t i = 0; i < updater.entryCount; ++i, entry = entryAfter(entry)) {
            resolveDestination(entry);
            entryName(entry, 1);
        }
    }
    releasePackage();
    return 0;
}
