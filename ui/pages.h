// The wizard's pages and the two folder dialogs.
//
// Pages by index (the PageTable of the wizard loop), template number and
// string table (= the index):
//   0 Welcome 5   1 Info 3 (left out when table 1 entry 1 is empty)
//   2 Destination 2 (folder 1004, Browse 1005; Next runs the scan)
//   3 Ready 5 (Next is captioned "Update"; asks when read-only files wait)
//   4 Progress 4   5 Finish 6   6 no page (template 8)
// Dialogs: template 9 asks for the folder of moved files (folder 1004,
// Browse 1005); template 7 replaces the common Save dialog's own, as a
// folder picker (the folder in 101, the labels 1009 and 1091).
#ifndef ZORVAT_UI_PAGES_H
#define ZORVAT_UI_PAGES_H

#include <windows.h>

#include <stdint.h>

enum { PAGE_COUNT = 7, PAGE_DESTINATION = 2, PAGE_PROGRESS = 4, PAGE_FINISH = 5 };

struct PageEntry {
    uint32_t templateNumber;
    DLGPROC procedure;
};
extern const PageEntry PAGE_TABLE[PAGE_COUNT];

INT_PTR CALLBACK welcomePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK infoPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK destinationPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK readyPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK progressPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK finishPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);

// Makes targetDir absolute (as far as it fits), enters it and adds its
// trailing backslash, as Next on the destination page does; false when
// the folder cannot be entered.
bool enterTargetFolder();
// The outcome of the update's run: its result message, else 24 when some
// file could not be replaced, else 0 (it completed).
uint32_t runOutcome();

// Shows what stopped the scan: table 6 entry 8, a blank line, then the
// entry whose number is the scan's code, with %s = messageArg.
void reportScanProblem(uint32_t code);
// Shows entry of table 6 with %s = messageArg, composed in a 1024-byte buffer.
void showFormatted(uint32_t entry);
// Set while the folder page's scan runs: keepResponsive keeps the wait
// cursor up while it serves the windows.
extern bool waitCursorShown;

// The folder picker on the old-style common Save dialog, modal over the
// whole wizard (the owner given is not used). path (260 bytes) holds the
// start folder and, after OK, the chosen one; the result is
// GetSaveFileNameA's (non-zero: confirmed), FALSE while a picker is open.
BOOL browseForFolder(HWND owner, char* path);

#endif
