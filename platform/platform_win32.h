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

#endif
