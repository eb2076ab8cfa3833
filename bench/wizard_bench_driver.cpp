// Times an update under Wine as its user meets it, and how well its window
// answers meanwhile. The update runs its progress page alone (start_page =
// 4), so no page needs a click: the driver starts it, waits for the page,
// and then keeps sending the page a WM_NULL, which is answered only when
// the page's thread serves its messages (the same moments it can repaint
// and take Cancel). It stops when the results list holds ROWS rows.
//
// Usage: wizard_bench_driver UPDATE.EXE ROWS
// Prints: "update <seconds> s (first row after <seconds> s: start and scan),
// longest unanswered <ms> ms" (seconds from the program's start), or a
// reason and exit code 2.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <commctrl.h>

#include "tests/win32/driver.h"
#include "tests/win32/wizard.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: wizard_bench_driver UPDATE.EXE ROWS\n");
        return 2;
    }
    int rows = std::atoi(argv[2]);
    WizardRun wizard;
    DWORD started = GetTickCount();
    if (!wizard.start(std::string("\"") + argv[1] + "\"") || !wizard.waitForPage("Updating", 60000)) {
        std::printf("the progress page did not come\n");
        return 2;
    }
    // The page and its list are found once, and the rows counted every
    // ROWS_EVERY_MS: Wine's server serves both programs on one thread, so
    // a driver that asked for the rows at every probe would slow the update
    // it measures (finding the windows costs a dozen requests each time).
    const DWORD ROWS_EVERY_MS = 50;
    HWND page = wizard.page();
    HWND list = wizard.resultsList();
    DWORD lastAnswer = GetTickCount(), longest = 0, finished = 0, firstRow = 0, rowsCountedAt = 0;
    for (;;) {
        DWORD_PTR result = 0;
        if (!SendMessageTimeoutA(page, WM_NULL, 0, 0, SMTO_NORMAL, 600000, &result)) {
            std::printf("the page stopped answering\n");
            return 2;
        }
        DWORD now = GetTickCount();
        if (now - lastAnswer > longest) longest = now - lastAnswer;
        lastAnswer = now;
        if (now - rowsCountedAt >= ROWS_EVERY_MS) {
            rowsCountedAt = now;
            int shown = list ? static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0)) : -1;
            if (shown > 0 && firstRow == 0) firstRow = now;
            if (shown >= rows) {
                finished = now;
                break;
            }
        }
        Sleep(2);
    }
    std::printf("update %.2f s (first row after %.2f s: start and scan), longest unanswered %lu ms\n",
                (finished - started) / 1000.0, (firstRow - started) / 1000.0, static_cast<unsigned long>(longest));
    wizard.clickFrame(IDCANCEL);   // the page alone: Cancel ends it without a question
    wizard.waitForEnd(20000);
    return 0;
}
