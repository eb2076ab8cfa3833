/*
 * Backslash and append helpers that keep a path terminated within its capacity, plus an ASCII
 * comparison that ignores case; appendPathPart joins addBackslash and appendText.
 */
#include "app/paths.h"

#include "app/fileio.h"

bool addBackslash(char* path, uint32_t capacity) {
    uint32_t length = textLength(path);
    if (length == 0 || path[length - 1] == '\\') return true;
    // With capacity 260, a 258-byte path takes the backslash and its terminator; a 259-byte one
    // does not.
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
    // True only when the byte after what was copied ends text.
    return text[copied] == 0;
}

bool appendPathPart(char* path, const char* text, uint32_t capacity) {
    bool whole = addBackslash(path, capacity);
    // The text is appended even when the backslash did not fit.
    return appendText(path, text, capacity) && whole;
}

static char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameTextIgnoringCase(const char* a, const char* b) {
    while (*a && lower(*a) == lower(*b)) ++a, ++b;
    return lower(*a) == lower(*b);
}
