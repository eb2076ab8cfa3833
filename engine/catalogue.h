// What the engine does with the catalogue's entries on an installation: the
// rotate-add checksum that every file comparison uses, the preserved
// regions' search and masking, and where an entry's file lies. The record
// layout and its load-time checks are the package's (package/catalogue.h).
#ifndef ZORVAT_ENGINE_CATALOGUE_H
#define ZORVAT_ENGINE_CATALOGUE_H

#include <stdint.h>

#include "package/catalogue.h"
#include "platform/fileio.h"
#include "platform/platform.h"   // SHARED_FILE_IN_USE, the verdict resolveDestination reports

// Rotate-add checksum of length bytes continuing from seed (0 = fresh):
// a = rotl(a, 1) + w for each whole little-endian u32 group w, then
// a = rotl(a, 1) + b for each remaining byte b. Since whole groups come
// first, pieces whose lengths are multiples of 4, each seeded with the
// previous result, give the value of one pass.
uint32_t checksumBlock(const void* data, uint32_t length, uint32_t seed);

// Checksum of the whole open file with the entry's preserved regions
// zero-filled, read in 16 KiB pieces. Locates the entry's regions first
// (rewriting their foundOffset for this file). Returns 0 when the buffer
// cannot be allocated; read errors go unreported (the comparison with the
// stored checksum catches them). Leaves the file at its end.
uint32_t checksumFile(FileEntry* entry, FileHandle file);

// Sets foundOffset of each of the count regions to the first occurrence of
// its pattern in the open file, or NOT_FOUND (also when no buffer can be
// had); a region without a pattern keeps its stored offset. Searches a
// 32 KiB window that moves by 16 KiB, testing the first 16384 start
// positions while more of the file remains, so any pattern of up to
// MAX_PATTERN_LENGTH bytes is found wherever it lies. Leaves the file at 0.
// Returns REGIONS_LOCATED, or when some search could not cover the file
// REGIONS_NO_MEMORY (no buffer) or REGIONS_UNREAD (a failed seek or read):
// a NOT_FOUND then proves nothing, and a caller that acts on the offsets
// (masking copies, carrying regions over) must not go on.
enum { REGIONS_LOCATED = 0, REGIONS_NO_MEMORY = 1, REGIONS_UNREAD = 2 };
int locateRegions(uint32_t count, PreservedRegion* regions, FileHandle file);

// The first of the start positions 0 .. starts-1 of data at which the
// pattern's bytes occur, or NOT_FOUND. data must hold starts - 1 +
// patternLength bytes. The one pattern comparison of the system: the region
// search calls it per window, the builder over a whole file.
uint32_t findPattern(const uint8_t* data, uint32_t starts, const uint8_t* pattern, uint32_t patternLength);

// Zero-fills the bytes of buffer (length bytes taken from file offset
// position) that fall inside any located region [foundOffset, foundOffset +
// regionLength); an area running past 4 GiB ends at 0xFFFFFFFF.
void maskRegions(uint32_t count, const PreservedRegion* regions, uint8_t* buffer, uint32_t position,
                 uint32_t length);

// Writes the installed file's full path into destPath: targetDir (any
// destinationKind but DEST_WINDOWS and DEST_SHARED), the Windows folder, or
// for DEST_SHARED the folder findSharedFile decides, then relativePath (for
// DEST_SHARED found in a folder: its file name). Returns DESTINATION_IN_USE
// when the shared file is reported in use (destPath then names the file in
// use: the same choice of folder as when it is not in use), and
// DESTINATION_TOO_LONG when the path does not fit 260 bytes: a cut path
// would name some other file, so destPath is then emptied and must not be
// used.
enum { DESTINATION_OK = 0, DESTINATION_IN_USE = 1, DESTINATION_TOO_LONG = 2 };
int resolveDestination(FileEntry* entry);

// Writes where a moved old version lies into sourcePath: alternateDir,
// alternateSubfolder, relativePath, a backslash between parts where the
// text so far does not end with one. False (sourcePath emptied) when that
// does not fit 260 bytes.
bool resolveAlternateSource(const FileEntry* entry);

#endif
