#include "app/relaunch.h"

#include "platform/fileio.h"
#include "platform/paths.h"

bool composeRelaunchCommand(char* command, uint32_t capacity, const char* copyPath, const char* packagePath) {
    copyText(command, copyPath, capacity);
    if (appendText(command, " /S \"", capacity) && appendText(command, packagePath, capacity) &&
        appendText(command, "\" /DEL", capacity) && textLength(copyPath) < capacity)
        return true;
    command[0] = 0;
    return false;
}

int32_t findRenameLine(const uint8_t* text, uint32_t size, const char* shortPath) {
    static const char KEY[] = "xyz=";
    uint32_t keyLength = 4, pathLength = textLength(shortPath);
    if (size < keyLength + pathLength) return -1;
    for (uint32_t at = 0; at + keyLength + pathLength <= size; ++at) {
        if (at > 0 && text[at - 1] != '\n') continue;
        uint32_t i = 0;
        while (i < keyLength && text[at + i] == static_cast<uint8_t>(KEY[i])) ++i;
        if (i < keyLength) continue;
        uint32_t j = 0;
        while (j < pathLength && text[at + keyLength + j] == static_cast<uint8_t>(shortPath[j])) ++j;
        if (j < pathLength) continue;
        uint32_t end = at + keyLength + pathLength;
        if (end == size || text[end] == '\r' || text[end] == '\n') return static_cast<int32_t>(at);
    }
    return -1;
}
