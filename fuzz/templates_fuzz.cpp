// Dialog template copying: the input is the body of a package's dialogs
// record. The loader checks the set (templateSetFits), then every number
// is copied into its 16384-byte block as the wizard copies it; the
// builder's reader parses and checks each template of the same set, as
// `zorvat inspect` and `zorvat build` do with a vendor's templates.
#include <stdexcept>

#include "platform/state.h"
#include "builder/look/dialogtemplates.h"
#include "builder/write/packagewriter.h"
#include "fuzz/support.h"
#include "package/format.h"
#include "package/loader.h"
#include "package/texts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    resetEverything();
    Bytes set(data, data + size);
    PackageWriter writer;
    writer.addRaw(TAG_DIALOGS, 0, set);
    writer.addPayload({});
    std::string path = writeFuzzFile("update.exe", writer.finish({}));
    copyText(updater.modulePath, path.c_str(), PATH_CAPACITY);
    if (loadPackage()) {
        for (uint32_t number = 0; number <= TEMPLATE_COUNT; ++number) {
            uint8_t* block = static_cast<uint8_t*>(copyDialogTemplate(number));
            if (!block) continue;
            volatile uint8_t last = block[TEMPLATE_BLOCK_SIZE - 1];
            (void)last;
            freeDialogTemplate(block);
        }
    }
    releasePackage();

    std::array<Bytes, TEMPLATE_COUNT> templates = templatesInSet(set);
    for (uint32_t number = 0; number < TEMPLATE_COUNT; ++number) {
        if (templates[number].empty()) continue;
        try {
            DialogTemplate dialog = parseDialogTemplate(templates[number]);
            checkDialogTemplate(number, dialog);
        } catch (const std::runtime_error&) {
        }
    }
    return 0;
}
