// What the Win32 backend adds, outside the image, for the builder on
// Windows (zorvat.exe), which runs the updater's code on the system's file
// calls.
#ifndef ZORVAT_PLATFORM_PLATFORM_WIN32_H
#define ZORVAT_PLATFORM_PLATFORM_WIN32_H

#include <stdint.h>

// The code page whose lead bytes isLeadByte knows; 0 (the updater's case)
// is the system's ANSI code page. The builder sets the users' code page
// while it holds file names to the updater's path walk, which on a vendor's
// machine may run another ANSI code page than the users'.
extern uint32_t leadByteCodePage;

// The Restart Manager's functions, found at run time in the system
// folder's rstrtmgr.dll (Windows Vista and later): the image's imports stay
// those of Windows 95. Tests fill the table with fakes and set loaded, and
// the platform then never looks for the library.
struct RestartManagerCalls {
    bool loaded;     // looked for (the functions may still be null: none)
    unsigned long(__stdcall* startSession)(unsigned long* session, unsigned long flags, wchar_t* key);
    unsigned long(__stdcall* endSession)(unsigned long session);
    unsigned long(__stdcall* registerResources)(unsigned long session, unsigned files, const wchar_t** names,
                                                unsigned applications, void* processes, unsigned services,
                                                const wchar_t** serviceNames);
    unsigned long(__stdcall* getList)(unsigned long session, unsigned* needed, unsigned* count, void* processes,
                                      unsigned long* reasons);
    unsigned long(__stdcall* shutdown)(unsigned long session, unsigned long flags, void* callback);
    unsigned long(__stdcall* restart)(unsigned long session, unsigned long flags, void* callback);
};
extern RestartManagerCalls restartManager;

#endif
