// The test driver: starts programs under the same Wine prefix, finds their
// windows and does what a user would (click, type, read). Waiting always
// pumps this thread's messages, because other processes may send messages
// to the test's own windows and wait for the answer.
#ifndef ZORVAT_TESTS_WIN32_DRIVER_H
#define ZORVAT_TESTS_WIN32_DRIVER_H

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

struct RunningProgram {
    HANDLE process = nullptr;
    DWORD processId = 0;
    ~RunningProgram();
};

// Starts commandLine; false when the program could not be started.
bool startProgram(const std::string& commandLine, RunningProgram& program);

// Waits for the program's end and gives its exit code; STILL_ACTIVE (259)
// when it did not end within timeoutMs (the program is then killed).
DWORD waitForExit(RunningProgram& program, DWORD timeoutMs);

// Pumps messages for about ms milliseconds.
void pumpMessages(DWORD ms);

// A time limit of a wait, or of how long something may take, as this
// machine needs it: ms times ZORVAT_TEST_TIME_SCALE (a whole number, 1 when
// unset). The emulated 32-bit PC runs programs several times slower than a
// real one; the waits of this driver and of the wizard's are scaled, and so
// is every limit a test sets on the program's time.
DWORD scaledTime(DWORD ms);

// Whether a read-only file in folder can be written, as it can for root
// under Wine: tests of read-only files then skip themselves, and
// scripts/wine-unprivileged.sh runs them as another user.
bool readOnlyFilesAreWritable(const std::string& folder);

// The first visible top-level window of the process whose class is
// className (nullptr: any), waiting up to timeoutMs; null if none came.
HWND waitForWindow(DWORD processId, const char* className, DWORD timeoutMs);

// The text of a window in another process (WM_GETTEXT; GetWindowText
// returns nothing across processes).
std::string windowText(HWND window);

// The message text of a message box (its static control 65535).
std::string messageBoxText(HWND box);

// The Wine-side path of a file of the build tree given by its POSIX path.
std::string windowsPathOf(const std::string& posixPath);

// The Wine-side path of the updater image the tests pad: the build tree's,
// or the copy that ZORVAT_STUB_IMAGE names (a POSIX path), which
// scripts/wine-unprivileged.sh gives a user who cannot reach the tree.
// Defined with the image tests (win32_tests only).
std::string stubImagePath();

#endif
