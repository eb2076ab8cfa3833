// Started from a removable disk, the updater does not run from the disk the
// user is about to swap: it copies its 64 KiB image to the temporary folder
// as _upd<N>.exe (the first free N of 0-998), starts the copy with
//   "<copy>" /S "<package path>" /DEL [/DIR="<folder>"] [/LOG="<log>"]
// (the wizard's /DIR and /LOG, as full paths, so that the copy shows that
// folder and writes that log; backslashes that end them doubled, as the
// copy's reading of quotes needs: app/commandline.h) and ends. A quiet run
// never relaunches: it asks for no disk, and its exit code must be the
// update's own. Both paths are quoted: the temporary folder may hold
// blanks (a TEMP of the user's choosing, a volume without short names),
// and the copy would take an unquoted name's first word for its own and
// the rest for arguments it ignores. The copy (deleteSelf) reads the
// package from the disk by path, asks for each further disk when a volume
// is missing, and schedules its own deletion at the next restart of
// Windows: on NT with MoveFileExA(MOVEFILE_DELAY_UNTIL_REBOOT), on 9x with
// a line NUL=<short path of the copy> in the [Rename] section of
// WININIT.INI, written under the key "xyz" and renamed to NUL in the file
// itself.
//
// The copy is the image as a program of its own (makeCopyImage): no
// certificate table, the checksum of its own bytes.
//
// What never happens: a copy is never started without its whole image (a
// copy that could not be read or written whole is deleted and the program
// runs in place); a command line that would not fit 260 bytes is never
// cut (the program runs in place); no file is ever replaced to make the
// copy (each name is created new, and a taken one passes to the next
// number); no copy is made on the disk the program runs from (a temporary
// folder there, as Windows 95 gives when TMP and TEMP are unset, means the
// program runs in place); WININIT.INI changes by three bytes of our own
// line and keeps its length.
#ifndef ZORVAT_APP_RELAUNCH_H
#define ZORVAT_APP_RELAUNCH_H

#include <stdint.h>

#include "platform/fileio.h"

// Win32 only. True when the copy was started (the process ends with 0);
// false when the program runs in place.
bool relaunchFromTemp(int showCommand);
// Win32 only. Failures are silent: the copy then stays behind.
void scheduleSelfDelete();

// The copy's command line into command (capacity bytes), quotes counted:
// false, with command empty, when it would not fit. folder and log may be
// null or empty: their switch is left out.
bool composeRelaunchCommand(char* command, uint32_t capacity, const char* copyPath, const char* packagePath,
                            const char* folder, const char* log);

// Whether folder may lie on the drive of programPath (X:\...): it names the
// same drive letter, or no drive at all (a relative path or a bare "\TEMP"
// is on the current drive, which may be that one). A UNC folder is not.
bool isOnDriveOf(const char* folder, const char* programPath);

// Creates the first free name _upd<N>.exe (N = 0-998) in folder, new and
// open for writing; its path into copyPath (260 bytes). NO_FILE when no
// name could be created or none fits.
FileHandle createCopyFile(const char* folder, char* copyPath);

// Makes the image read from the package file (size bytes) a program of its
// own: a signed update's header names a certificate table that lies past
// the copy's end, which signature checks take for a malformed file (hashing
// it for a trust decision fails with ERROR_BAD_EXE_FORMAT), so the entry is
// cleared; and the checksum is set for the copy's bytes (the update's
// covers the whole update file). Bytes that are no PE header stay as they
// are.
void makeCopyImage(uint8_t* image, uint32_t size);

#endif
