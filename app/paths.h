// The path rules that recur across the updater, each bounded by the
// buffer's capacity (callers pass 260): nothing is ever written past it and
// the text always stays terminated; text that does not fit is cut. The
// appending rules return true when all of the text fit and false when it
// was cut: a cut path names some other file, so callers that act on files
// check it.
#ifndef ZORVAT_APP_PATHS_H
#define ZORVAT_APP_PATHS_H

#include <stdint.h>

// Appends "\" unless the path is empty or already ends with one.
bool addBackslash(char* path, uint32_t capacity);
// Removes one final "\" when the path is longer than 3 characters, so that
// a drive root such as C:\ keeps it.
void stripBackslash(char* path);
// Appends text, cut to the capacity.
bool appendText(char* path, const char* text, uint32_t capacity);
// Appends "\" as addBackslash does, then text.
bool appendPathPart(char* path, const char* text, uint32_t capacity);
// ASCII letters compared without regard to case; true when equal.
bool sameTextIgnoringCase(const char* a, const char* b);

#endif
