/*
 * Cuts a payload into part 0 and volume parts of full capacity, names each volume file after the
 * package, and builds a volume file by prefixing a part with its u32 length.
 */
#include "builder/write/volumewriter.h"

#include <algorithm>
#include <stdexcept>

std::vector<Bytes> splitPayload(const Bytes& payload, uint32_t firstPartCapacity, uint32_t volumeCapacity) {
    if (payload.size() > 0xFFFFFFFFu) throw std::invalid_argument("a payload of 4 GiB or more cannot be addressed");
    std::vector<Bytes> parts;
    // For a 10-byte payload with firstPartCapacity 4 and volumeCapacity 3, the parts are 4, 3 and
    // 3 bytes; an empty payload gives one empty part 0.
    size_t at = std::min<size_t>(payload.size(), firstPartCapacity);
    parts.emplace_back(payload.begin(), payload.begin() + at);
    // This is checked only when bytes remain, so a payload that fits in part 0 accepts a volume
    // capacity of 0. With bytes left and a capacity of 0, the loop below would never advance.
    if (at < payload.size() && volumeCapacity == 0)
        throw std::invalid_argument("the payload does not fit part 0 and volumes hold nothing");
    while (at < payload.size()) {
        size_t take = std::min<size_t>(payload.size() - at, volumeCapacity);
        parts.emplace_back(payload.begin() + at, payload.begin() + at + take);
        at += take;
    }
    return parts;
}

std::string volumeFileName(const std::string& packagePath, uint32_t k) {
    std::string digits = std::to_string(k);
    if (digits.size() < 2) digits.insert(0, 1, '0');
    size_t dot = packagePath.find_last_of('.');
    size_t separator = packagePath.find_last_of("\\/");
    // The extension is replaced only when the last dot follows the last separator. With k = 3,
    // "out/update.exe" becomes "out/update.D03", while "out.v2/update" becomes
    // "out.v2/update.D03".
    bool replace = dot != std::string::npos && (separator == std::string::npos || separator < dot);
    return packagePath.substr(0, replace ? dot : packagePath.size()) + ".D" + digits;
}

Bytes volumeFile(const Bytes& part) {
    if (part.size() > 0xFFFFFFFFu) throw std::invalid_argument("a part of 4 GiB or more has no length field");
    Bytes file;
    file.reserve(part.size() + 4);
    appendU32(file, static_cast<uint32_t>(part.size()));
    file.insert(file.end(), part.begin(), part.end());
    return file;
}
