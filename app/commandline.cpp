#include "app/commandline.h"

#include "platform/state.h"

static const char* skipBlanks(const char* position) {
    while (*position == ' ') ++position;
    return position;
}

static char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

static bool isSwitchStart(char c) { return c == '-' || c == '/'; }

// Whether the two characters at position are first and second, in any case.
static bool followedBy(const char* position, char first, char second) {
    return upper(position[0]) == first && position[0] && upper(position[1]) == second;
}

const char* readArgument(const char* position, char* destination, uint32_t capacity) {
    destination[0] = 0;
    position = skipBlanks(position);
    bool quoted = *position == '"';
    if (quoted) ++position;
    uint32_t length = 0;
    for (; *position && (quoted ? *position != '"' : *position != ' '); ++position)
        if (length + 1 < capacity) destination[length++] = *position;
    destination[length] = 0;
    if (quoted && *position == '"') ++position;
    return position;
}

// The value of /DIR or /LOG, position just behind the switch's letters:
// the rest of the word, an optional '=' and blanks, then the argument into
// destination (260 bytes). An empty, missing or cut value leaves
// destination empty and is a fault.
static const char* readPathValue(const char* position, char* destination) {
    while (*position && *position != ' ' && *position != '=' && *position != '"' && !isSwitchStart(*position))
        ++position;
    position = skipBlanks(position);
    if (*position == '=') position = skipBlanks(position + 1);
    destination[0] = 0;
    if (isSwitchStart(*position) || !*position) {
        updater.commandLineFault = 1;
        return position;
    }
    bool quoted = *position == '"';
    const char* start = position + (quoted ? 1 : 0);
    const char* end = readArgument(position, destination, PATH_CAPACITY);
    const char* valueEnd = quoted && end > start && end[-1] == '"' ? end - 1 : end;
    if (valueEnd == start || textLength(destination) != static_cast<uint32_t>(valueEnd - start)) {
        destination[0] = 0;
        updater.commandLineFault = 1;
    }
    return end;
}

// From a stray word on: whether a later word (after a blank or a closing
// quote) is a Q switch.
static bool mentionsQuiet(const char* position) {
    for (char previous = 0; *position; previous = *position++)
        if ((previous == ' ' || previous == '"') && isSwitchStart(position[0]) && upper(position[1]) == 'Q')
            return true;
    return false;
}

void parseCommandLine(const char* line) {
    if (!line || !*line) return;
    const char* position = skipBlanks(line);
    while (isSwitchStart(*position)) {
        ++position;
        char letter = upper(*position);
        if (*position) ++position;
        if (letter == 'D') {
            if (followedBy(position, 'E', 'L')) updater.deleteSelf = 1;
            else if (followedBy(position, 'I', 'R')) position = readPathValue(position + 2, updater.folderArgument);
            else updater.commandLineFault = 1;
        } else if (letter == 'S') {
            position = readArgument(position, updater.modulePath, PATH_CAPACITY);
        } else if (letter == 'L' && followedBy(position, 'O', 'G')) {
            position = readPathValue(position + 2, updater.logPath);
        } else if (letter == 'Q') {
            updater.quiet = 1;
        } else {
            updater.commandLineFault = 1;   // also /?
        }
        while (*position && *position != ' ' && !isSwitchStart(*position)) ++position;
        position = skipBlanks(position);
    }
    if (*position) {
        updater.commandLineFault = 1;
        if (mentionsQuiet(position)) updater.quiet = 1;
    }
}
