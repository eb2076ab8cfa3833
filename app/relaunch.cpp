#include "app/relaunch.h"

#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/state.h"
#include "package/peheader.h"
#include "package/texts.h"

enum { LAST_COPY_NUMBER = 998 };

// Appends the switch (its blank, name and opening quote), the value and a
// closing quote; nothing when the value is empty. The backslashes that end
// the value are doubled (a folder such as D:\ or C:\App\): before a quote,
// 2n backslashes read back as n, and an odd number would make the quote a
// literal one (app/commandline.h).
static bool appendPathSwitch(char* command, uint32_t capacity, const char* opening, const char* value) {
    if (!value || !*value) return true;
    if (!appendText(command, opening, capacity) || !appendText(command, value, capacity)) return false;
    uint32_t backslashes = 0;
    for (const char* c = value; *c; c = nextCharacter(c)) backslashes = *c == '\\' ? backslashes + 1 : 0;
    for (; backslashes; --backslashes)
        if (!appendText(command, "\\", capacity)) return false;
    return appendText(command, "\"", capacity);
}

bool composeRelaunchCommand(char* command, uint32_t capacity, const char* copyPath, const char* packagePath,
                            const char* folder, const char* log) {
    command[0] = 0;
    if (appendText(command, "\"", capacity) && appendText(command, copyPath, capacity) &&
        appendText(command, "\" /S \"", capacity) && appendText(command, packagePath, capacity) &&
        appendText(command, "\" /DEL", capacity) && appendPathSwitch(command, capacity, " /DIR=\"", folder) &&
        appendPathSwitch(command, capacity, " /LOG=\"", log))
        return true;
    command[0] = 0;
    return false;
}

static bool hasDriveLetter(const char* path) {
    char letter = static_cast<char>(path[0] | 0x20);
    return letter >= 'a' && letter <= 'z' && path[1] == ':';
}

bool isOnDriveOf(const char* folder, const char* programPath) {
    if (folder[0] == '\\' && folder[1] == '\\') return false;
    if (!hasDriveLetter(folder)) return true;
    return hasDriveLetter(programPath) && (folder[0] | 0x20) == (programPath[0] | 0x20);
}

FileHandle createCopyFile(const char* folder, char* copyPath) {
    for (int32_t number = 0; number <= LAST_COPY_NUMBER; ++number) {
        char name[16];
        formatText(name, sizeof name, "_upd%d.exe", emptyString, number);
        copyText(copyPath, folder, PATH_CAPACITY);
        if (!appendPathPart(copyPath, name, PATH_CAPACITY)) break;
        // Created new or not at all: a name that is taken, even by a file
        // that cannot be read, is someone's file and passes to the next.
        FileHandle copy = createNew(copyPath);
        if (copy != NO_FILE) return copy;
    }
    copyPath[0] = 0;
    return NO_FILE;
}

static void putU32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void makeCopyImage(uint8_t* image, uint32_t size) {
    PeFields fields;
    if (!findPeFields(image, size < PE_HEADER_BYTES ? size : uint32_t(PE_HEADER_BYTES), fields)) return;
    if (fields.certificateEntryAt) fillBytes(image + fields.certificateEntryAt, 0, 8);
    putU32(image + fields.checksumAt, peChecksum(image, size, fields.checksumAt));
}
