// The path rules that recur across the updater, each bounded by the
// buffer's capacity (callers pass 260): nothing is ever written past it and
// the text always stays terminated; text that does not fit is cut. The
// appending rules return true when all of the text fit and false when it
// was cut: a cut path names some other file, so callers that act on files
// check it.
//
// Paths are walked a character at a time, never a byte: in the double-byte
// code pages (932, 936, 949, 950) a lead byte (isLeadByte, platform.h)
// starts a two-byte character whose second byte may be 0x5C, the
// backslash's code, so a byte compare would split the kanji 95 5C (code
// page 932) into half a character and a separator. The ASCII bytes below 0x40 that the
// rules look for (".", ":", "/", blank, quote) are never a second byte.
#ifndef ZORVAT_PLATFORM_PATHS_H
#define ZORVAT_PLATFORM_PATHS_H

#include <stdint.h>

// The character after the one at text: two bytes on from a lead byte
// followed by a second byte, one otherwise; text itself at the terminator.
const char* nextCharacter(const char* text);
inline char* nextCharacter(char* text) { return const_cast<char*>(nextCharacter(static_cast<const char*>(text))); }
// Where the path's last part begins: just after its last backslash, 0 when
// it has none (the path's length when it ends with a backslash).
uint32_t nameStart(const char* path);
// Whether the path's last character is a backslash (not a second byte 5C).
bool endsWithBackslash(const char* path);
// Where the last part's extension begins: its last ".", or the path's
// length when the last part has none (the rule "replace extension").
uint32_t extensionStart(const char* path);
// The offset of the character that ends at offset at (at > 0): where a path
// cut one character shorter ends.
uint32_t previousCharacter(const char* text, uint32_t at);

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
// ASCII letters compared without regard to case (a character's second byte
// as it stands); true when equal.
bool sameTextIgnoringCase(const char* a, const char* b);
// The arguments of a command line: behind the program name (quoted, or up
// to the first blank or tab) and the blanks behind it, as the C runtime
// reads it before it calls WinMain.
const char* skipProgramName(const char* line);

// Where our line "xyz=<shortPath>" starts in the text of WININIT.INI: the
// first one that is a whole line (it begins the text or follows a line
// break, and a line break or the text's end follows the path). -1 when
// there is none.
int32_t findRenameLine(const uint8_t* text, uint32_t size, const char* shortPath);

#endif
