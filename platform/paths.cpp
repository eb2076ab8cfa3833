#include "platform/paths.h"

#include "platform/fileio.h"

bool addBackslash(char* path, uint32_t capacity) {
    uint32_t length = textLength(path);
    if (length == 0 || path[length - 1] == '\\') return true;
    if (length + 1 >= capacity) return false;
    path[length] = '\\';
    path[length + 1] = 0;
    return true;
}

void stripBackslash(char* path) {
    uint32_t length = textLength(path);
    if (length > 3 && path[length - 1] == '\\') path[length - 1] = 0;
}

bool appendText(char* path, const char* text, uint32_t capacity) {
    uint32_t length = textLength(path);
    if (length >= capacity) return false;
    uint32_t copied = copyText(path + length, text, capacity - length);
    return text[copied] == 0;
}

bool appendPathPart(char* path, const char* text, uint32_t capacity) {
    bool whole = addBackslash(path, capacity);
    return appendText(path, text, capacity) && whole;
}

void abbreviatePath(char* text, uint32_t limit) {
    uint32_t length = textLength(text);
    if (length <= limit) return;
    uint32_t first = length, last = length;
    for (uint32_t i = 0; i < length; ++i) {
        if (text[i] != '\\') continue;
        if (first == length) first = i;
        last = i;
    }
    if (first == length || last < first + 4) return;
    uint32_t tailLength = length - last;
    uint32_t headEnd = first + 1;
    for (uint32_t p = first; p + 4 <= last; ++p) {
        if (text[p] != '\\') continue;
        if (p + tailLength >= limit) break;   // the run of qualifying backslashes ends
        headEnd = p + 1;
    }
    // headEnd <= last - 3, so the tail only ever moves towards the start.
    copyBytes(text + headEnd, "...", 3);
    moveBytes(text + headEnd + 3, text + last, tailLength + 1);
}

static char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameTextIgnoringCase(const char* a, const char* b) {
    while (*a && lower(*a) == lower(*b)) ++a, ++b;
    return lower(*a) == lower(*b);
}
