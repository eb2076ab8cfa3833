/*
 * Walks narrow paths one character at a time through nextCharacter, so a lead byte and its second
 * byte are never split. nameStart, extensionStart and endsWithBackslash locate separators, and the
 * appending and shortening helpers build on them. Appends are cut at capacity and report whether
 * all of the text fit. The file also compares text without regard to ASCII case, skips a command
 * line's program name, and finds a whole "xyz=" line in a byte buffer.
 */
#include "platform/paths.h"

#include "platform/fileio.h"
#include "platform/platform.h"

const char* nextCharacter(const char* text) {
    if (!*text) return text;
    // A lead byte directly before the terminator advances only one byte, so a walk stops at the
    // terminator rather than stepping past it.
    return isLeadByte(static_cast<uint8_t>(*text)) && text[1] ? text + 2 : text + 1;
}

uint32_t nameStart(const char* path) {
    const char* start = path;
    for (const char* c = path; *c; c = nextCharacter(c))
        if (*c == '\\') start = c + 1;
    return static_cast<uint32_t>(start - path);
}

uint32_t extensionStart(const char* path) {
    const char* dot = 0;
    const char* c = path;
    for (; *c; c = nextCharacter(c)) {
        // A backslash clears dot, so a dot in a folder name gives no extension: "a.b\c" yields 5,
        // its length.
        if (*c == '\\') dot = 0;
        else if (*c == '.') dot = c;
    }
    return static_cast<uint32_t>((dot ? dot : c) - path);
}

uint32_t previousCharacter(const char* text, uint32_t at) {
    uint32_t start = 0;
    // start is left at the last character that begins before at; with "ab" followed by a two-byte
    // character at bytes 2 and 3, at 4 gives 2.
    for (uint32_t i = 0; i < at && text[i]; i = static_cast<uint32_t>(nextCharacter(text + i) - text)) start = i;
    return start;
}

bool endsWithBackslash(const char* path) {
    uint32_t length = textLength(path);
    // The length check is needed because an empty path also has nameStart 0, equal to its length.
    return length > 0 && nameStart(path) == length;
}

bool addBackslash(char* path, uint32_t capacity) {
    uint32_t length = textLength(path);
    if (length == 0 || endsWithBackslash(path)) return true;
    // The backslash and the terminator need length + 2 bytes in all.
    if (length + 1 >= capacity) return false;
    path[length] = '\\';
    path[length + 1] = 0;
    return true;
}

void stripBackslash(char* path) {
    uint32_t length = textLength(path);
    if (length > 3 && endsWithBackslash(path)) path[length - 1] = 0;
}

bool appendText(char* path, const char* text, uint32_t capacity) {
    uint32_t length = textLength(path);
    if (length >= capacity) return false;
    uint32_t copied = copyText(path + length, text, capacity - length);
    // All of text fit only when the byte after the copied count is text's terminator.
    return text[copied] == 0;
}

bool appendPathPart(char* path, const char* text, uint32_t capacity) {
    bool whole = addBackslash(path, capacity);
    // appendText runs even when the backslash did not fit, and the result is still false, so a cut
    // path is reported.
    return appendText(path, text, capacity) && whole;
}

void abbreviatePath(char* text, uint32_t limit) {
    uint32_t length = textLength(text);
    if (length <= limit) return;
    uint32_t first = length, last = length;
    for (const char* c = text; *c; c = nextCharacter(c)) {
        if (*c != '\\') continue;
        if (first == length) first = static_cast<uint32_t>(c - text);
        last = static_cast<uint32_t>(c - text);
    }
    // Traced: "C:\aa\bb\cc\name.txt" (20) with limit 15 gives first 2, last 11 and tail 9. The
    // backslashes at 2 and 5 pass, and the one at 8 is too close to last, so the result is
    // "C:\aa\...\name.txt" (18).
    if (first == length || last < first + 4) return;
    uint32_t tailLength = length - last;
    uint32_t headEnd = first + 1;
    for (const char* c = text + first; c + 4 <= text + last; c = nextCharacter(c)) {
        if (*c != '\\') continue;
        uint32_t p = static_cast<uint32_t>(c - text);
        if (p + tailLength >= limit) break;   // the run of qualifying backslashes ends
        headEnd = p + 1;
    }
    // headEnd <= last - 3, so the tail only ever moves towards the start.
    copyBytes(text + headEnd, "...", 3);
    moveBytes(text + headEnd + 3, text + last, tailLength + 1);
}

static char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameTextIgnoringCase(const char* a, const char* b) {
    for (;;) {
        // A two-byte character is compared whole: its second byte may be a
        // letter's code, and two such characters differ however it is cased.
        const char* nextA = nextCharacter(a);
        if (nextA - a == 2) {
            if (a[0] != b[0] || a[1] != b[1]) return false;
        } else if (lower(*a) != lower(*b)) {
            return false;
        }
        // Reached only when the characters matched, so a terminator here means both texts end
        // together.
        if (!*a) return true;
        b += nextA - a;
        a = nextA;
    }
}

const char* skipProgramName(const char* line) {
    if (*line == '"') {
        ++line;
        while (*line && *line != '"') ++line;
        if (*line == '"') ++line;
    } else {
        // Unsigned: bytes of 0x80 and above belong to the name.
        while (static_cast<uint8_t>(*line) > ' ') ++line;
    }
    while (*line == ' ' || *line == '\t') ++line;
    return line;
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
        // Requiring a line break or the text's end after the path keeps a longer path that shares
        // this prefix from matching.
        if (end == size || text[end] == '\r' || text[end] == '\n') return static_cast<int32_t>(at);
    }
    return -1;
}
