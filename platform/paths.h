// The path rules that recur across the updater, each bounded by the
// buffer's capacity (callers pass 260): nothing is ever written past it and
// the text always stays terminated; text that does not fit is cut. The
// appending rules return true when all of the text fit and false when it
// was cut: a cut path names some other file, so callers that act on files
// check it.
#ifndef ZORVAT_PLATFORM_PATHS_H
#define ZORVAT_PLATFORM_PATHS_H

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
// Shortens a path longer than limit characters in place to head, "...",
// tail: the tail is the part from the last backslash on; the head runs to
// just after the last of the backslashes, counted from the first, that each
// lie at least 4 characters before the last one and leave the tail room
// within limit (at least the first backslash). A path without two
// backslashes 4 characters apart stays as it is. The result is at most
// limit + 3 characters and never longer than the path was.
void abbreviatePath(char* text, uint32_t limit);
// ASCII letters compared without regard to case; true when equal.
bool sameTextIgnoringCase(const char* a, const char* b);

#endif
