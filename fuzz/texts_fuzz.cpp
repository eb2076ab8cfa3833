// String tables and message formatting: the input gives a string table as
// the loader keeps it (one zero byte behind it), the %s text and %d number,
// the capacity of the destination and the entries to look up and format.
#include <vector>

#include "platform/state.h"
#include "fuzz/support.h"
#include "package/texts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    resetEverything();
    FuzzReader in{data, size};
    uint32_t capacity = in.u16() % 1100 + 1;
    int32_t number = static_cast<int32_t>(in.u32());
    uint32_t firstEntry = in.u8();
    std::vector<uint8_t> argument = in.bytes(in.u8());
    argument.push_back(0);
    std::vector<uint8_t> table = in.rest();
    uint32_t tableSize = static_cast<uint32_t>(table.size());
    table.push_back(0);   // the loader's zero byte behind every table
    updater.stringTables[TEXT_GENERAL_TABLE] = table.data();
    updater.stringTableSizes[TEXT_GENERAL_TABLE] = tableSize;
    copyText(updater.messageArg, reinterpret_cast<const char*>(argument.data()), PATH_CAPACITY);

    // An exact destination, so that a write past capacity is reported.
    std::vector<char> destination(capacity);
    for (uint32_t entry = firstEntry; entry < firstEntry + 8; ++entry) {
        formatMessage(destination.data(), capacity, entry);
        formatText(destination.data(), capacity, lookupString(TEXT_GENERAL_TABLE, entry),
                   reinterpret_cast<const char*>(argument.data()), number);
        lookupString(entry % 10, entry);
    }
    updater.stringTables[TEXT_GENERAL_TABLE] = nullptr;
    updater.stringTableSizes[TEXT_GENERAL_TABLE] = 0;
    return 0;
}
