// The one program-wide record. Every module of the updater reads and writes
// its fields directly, on the one thread; there is no accessor layer.
// Fields start zero, null or empty except where noted; resetUpdaterState()
// establishes that start.
#ifndef ZORVAT_PLATFORM_STATE_H
#define ZORVAT_PLATFORM_STATE_H

#include <stdint.h>
#include "platform/fileio.h"

enum { PATH_CAPACITY = 260 };      // every path buffer, terminator included
enum { IMAGE_LENGTH = 65536 };     // the program image; the package follows it
enum { STRING_TABLE_COUNT = 8 };
enum { START_PAGE_WIZARD = 0xFFFF };

// Exit codes of the process. Without /Q: EXIT_DONE, or EXIT_FAILED when
// the package cannot be loaded or the background window cannot be made.
// With /Q also the number of the table 6 message that ended the run (5 to
// 34, app/unattended.h), EXIT_BAD_COMMAND_LINE (64, as sysexits' EX_USAGE),
// EXIT_ALREADY_RUNNING (65) and EXIT_RESTART_NEEDED (3010, as Windows
// Installer's ERROR_SUCCESS_REBOOT_REQUIRED: done once Windows restarts).
enum {
    EXIT_DONE = 0,
    EXIT_FAILED = -1,
    EXIT_BAD_COMMAND_LINE = 64,
    EXIT_ALREADY_RUNNING = 65,
    EXIT_RESTART_NEEDED = 3010,
};

// Page results (the frame's button IDs).
enum { PAGE_NEXT = 1, PAGE_CANCEL = 2, PAGE_BACK = 1007 };

typedef void* WindowHandle;        // HWND in the Win32 build
typedef void* InstanceHandle;      // HINSTANCE
struct FileEntry;                  // a catalogue entry, read in place

struct UpdaterState {
    uint32_t imageLength;          // 65536: the package begins at this file offset
    InstanceHandle instance;

    // The eight path buffers, zero-filled at start-up; nothing writes more
    // than PATH_CAPACITY bytes into any of them.
    char modulePath[PATH_CAPACITY];   // file holding the package (own file or /S)
    char volumePath[PATH_CAPACITY];   // payload file now open
    char targetDir[PATH_CAPACITY];    // installed application's folder
    char destPath[PATH_CAPACITY];     // work path: installed file in work
    char sourcePath[PATH_CAPACITY];   // work path: where an old version is read
    char tempPath[PATH_CAPACITY];     // work path: temporary copy or output
    char alternateDir[PATH_CAPACITY]; // folder the user pointed to for moved files
    char messageArg[PATH_CAPACITY];   // replaces %s in messages

    uint32_t deleteSelf;           // /DEL: this is a temporary copy
    uint32_t quiet;                // /Q: no window; every question takes its documented answer
    uint32_t commandLineFault;     // a switch without meaning, a stray word, a missing or cut
                                   // value, or /?: quiet mode ends with EXIT_BAD_COMMAND_LINE
    char folderArgument[PATH_CAPACITY];   // /DIR: the application's folder; empty = none
    char logPath[PATH_CAPACITY];          // /LOG: the run's log file; empty = none
    uint32_t noRestartReplace;     // /NORESTARTREPLACE: a file in use keeps its old version, nothing
                                   // waits for the next start of Windows
    uint32_t displayFlags;         // bit 0: full-screen background with banner;
                                   // bit 1: all-or-nothing update
    uint16_t startPage;            // START_PAGE_WIZARD or a single page to run
    int32_t currentPage;           // page now shown; -1 leaves the wizard
    int32_t pageResult;            // non-zero ends the running page's loop

    WindowHandle hwndBackground;
    WindowHandle hwndFrame;
    WindowHandle hwndPage;
    int32_t screenWidth, screenHeight;
    int32_t screenCenterX, screenCenterY;

    uint8_t* stringTables[STRING_TABLE_COUNT];  // unpacked tables; null = absent
    uint32_t stringTableSizes[STRING_TABLE_COUNT];
    uint8_t* dialogTemplates;                   // DialogTemplateSet blob
    uint32_t dialogTemplatesSize;

    uint8_t* catalogueData;        // unpacked catalogue body (owned)
    uint32_t catalogueSize;
    FileEntry* firstEntry;
    uint32_t entryCount;

    uint32_t regRoot;              // where the application records its folder
    char* regSubkey;
    char* regValue;
    char* iniFile;
    char* iniSection;
    char* iniKey;

    uint8_t* billboardImage;       // whole BMP file images
    uint32_t billboardImageSize;
    uint8_t* backgroundImage;
    uint32_t backgroundImageSize;
    char* bannerText;
    uint8_t* bannerFont;           // a 60-byte LOGFONTA

    uint32_t packageKey;           // mask of the catalogue's known-version checksums

    uint32_t payloadStart;         // file offset of part 0's length field
    uint32_t payloadLength;        // length of the part now open
    uint32_t volumeRemaining;      // bytes of that part after the read position
    uint32_t partOffset;           // payload offset of the part's first byte
    FileHandle volumeHandle;       // payload file now open; NO_FILE = none
    int32_t volumeNumber;          // 0 = the package file itself
    uint32_t payloadOpen;
    uint32_t diskRefused;          // the user gave up inserting a disk: the run ends with message 17

    FileEntry* nextEntry;          // update engine cursor
    int32_t entriesDone;
    uint32_t totalKiB;
    uint32_t doneKiB;
    int32_t resultMessage;         // entry of table 6 the finish page reports

    // The batch of changes in work (engine/update.cpp): its files are
    // prepared, flushed, then committed together; in all-or-nothing mode
    // the batch is the whole update. The records' buffer is the engine's.
    uint32_t batchCount;
    uint32_t batchCursor;          // the next change to commit, or to roll back
    uint32_t batchKiB;             // new versions written for the batch
    uint32_t runPhase;             // RunPhase (engine/update.h)
    uint32_t endAfterBatch;        // a failure while preparing: commit what is ready, then end
    uint32_t rolledBack;           // the run ended with every file as it was (all-or-nothing)
    uint32_t recoveryMessage;      // 37 or 38: the scan finished or undid an interrupted run
    FileHandle journalHandle;      // NO_FILE = no journal open
    uint32_t journalIdentity;      // the loaded update's (engine/journal.cpp); 0 = not yet known
    char journalPath[PATH_CAPACITY];
    uint32_t replaceAtRestart;     // a file in use is left to the next start of Windows (go on, /Q)
    uint32_t restartNeeded;        // some change waits for the next start of Windows
    uint32_t heldUnreadable;       // files the last scan could not read: another program holds them
    int32_t scanResult;
    uint32_t readOnlyFound;
};

extern UpdaterState updater;

// Sets every field to its start value: zeros, empty path buffers,
// imageLength 65536, startPage 0xFFFF, volumeHandle NO_FILE.
void resetUpdaterState();

// Copies text into messageArg, the %s of the messages, cut to 260 bytes.
void setMessageArg(const char* text);

#endif
