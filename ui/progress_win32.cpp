// The progress page, which runs the update one catalogue entry per tick of
// its timer, and the finish page, which reports the outcome; the progress
// services the engine calls (setProgress, showCurrentFile, addResultRow).
// A Cancel confirmed on the progress page, or closing the window there,
// stops between files and shows the finish page with message 17 and the
// rows done so far: the user learns the application is half updated. When
// no file is left to do, the run ends as it would have: its own outcome.
#include <windows.h>
#include <commctrl.h>

#include "platform/paths.h"
#include "platform/state.h"
#include "platform/userinterface.h"
#include "engine/catalogue.h"
#include "engine/inuse.h"
#include "engine/scan.h"
#include "engine/update.h"
#include "package/texts.h"
#include "package/volumes.h"
#include "ui/frame.h"
#include "ui/painting.h"
#include "ui/pages.h"
#include "ui/runlog.h"

enum {
    PROGRESS_TIMER_ID = 11,
    FIRST_TICK_MS = 100,
    NEXT_TICK_MS = 1,             // the system's shortest: the next batch as soon as the queue is served
    BATCH_MS = 30,                // steps per tick until this much time has passed or input waits
    RESPONSIVE_MS = 50,           // inside a long step, the windows are served this often
    SHOW_FILE_MS = 100,           // the file in work is shown at most this often
    DRAW_LIST_MS = 250,           // the results list is drawn at most this often while the run goes on
    CURRENT_FILE_LIMIT = 30,      // characters of the path in work
    // Room a report-view row needs beside its text's width (the label's
    // margins, as the list's own autosize counts them).
    RESULTS_ROW_MARGIN = 12,
    OUTCOME_HALF = 1024,          // the finish text: message in one half, the sentence around it in the other
};
enum { TEXT_STOP_QUESTION = 15, TEXT_CANCELLED = 17, TEXT_SOME_NOT_REPLACED = 24 };
enum { FINISH_TABLE = 5, FINISH_OUTCOME_FORMAT = 2, FINISH_NOTHING_TO_DO = 3 };
enum { CAPTION_CANCEL = 5, CAPTION_FINISH = 6 };

static HWND progressWindow;      // the progress page; all progress drawing goes to it
bool waitCursorShown;            // a scan runs: the wait cursor stays through keepResponsive
static uint32_t progressPercent; // 0-100
static UINT_PTR progressTimer;   // 0 = no timer armed
static bool cancelPending;       // the Cancel question is open, or was answered Yes: no step starts
static bool stepRunning;         // inside runUpdateStep: a stop waits for the step's end
static bool stopConfirmed;       // Yes to the question during a step: stop once it has ended
static bool serving;             // keepResponsive is dispatching: it does not run inside itself
static bool listHeld;            // a batch runs: the results list is not redrawn row by row
static DWORD listDrawnAt;        // when the held list was last let go to draw
static DWORD stepStartedAt;      // when the running step began
static DWORD lastServed;         // when keepResponsive last served the windows
static bool barDrawn;            // the bar shows progressPercent
static DWORD fileShownAt;        // when the file in work was last shown; 0 = not yet
static char currentFile[PATH_CAPACITY];   // the file in work, shown or pending
static bool filePending;         // currentFile is not shown yet

void paintProgressBar(HWND window, HDC given);

// Drawing costs more than a small file's whole step (under Wine, many
// calls to its server each): the bar is drawn when its percentage changes,
// and the file in work shown at most every SHOW_FILE_MS. A long file's
// name is shown in time, since long work is served every RESPONSIVE_MS.
void setProgress(uint32_t percent) {
    uint32_t shown = percent <= 100 ? percent : 100;
    bool changed = shown != progressPercent || !barDrawn;
    progressPercent = shown;
    if (progressWindow && changed) {
        paintProgressBar(progressWindow, 0);
        barDrawn = true;
    }
}

// The file in work into control 1008, abbreviated, drawn at once: the
// step that called goes on without a message loop.
static void drawCurrentFile() {
    fileShownAt = GetTickCount();
    filePending = false;
    char* shown;
    if (!allocateZeroed(PATH_CAPACITY, shown)) return;
    copyText(shown, currentFile, PATH_CAPACITY);
    abbreviatePath(shown, CURRENT_FILE_LIMIT);
    SetDlgItemTextA(progressWindow, CONTROL_CURRENT_FILE, shown);
    HWND control = GetDlgItem(progressWindow, CONTROL_CURRENT_FILE);
    if (control) UpdateWindow(control);
    releaseBuffer(shown);
}

void showCurrentFile(const char* path) {
    if (!progressWindow) return;
    copyText(currentFile, path, PATH_CAPACITY);
    filePending = true;
    if (fileShownAt == 0 || GetTickCount() - fileShownAt >= SHOW_FILE_MS) drawCurrentFile();
}

// Letter case as the system folds it for file names (accented letters
// included), not ASCII only.
static bool startsWithIgnoringCase(const char* text, const char* prefix) {
    int length = static_cast<int>(textLength(prefix));
    if (static_cast<int>(textLength(text)) < length) return false;
    return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, text, length, prefix, length) == CSTR_EQUAL;
}

// A results row as the list shows it: the path below targetDir (whole
// when it lies elsewhere), ": ", the status's text. In a new buffer that
// the caller releases; null when there is no memory.
static char* composeResultRow(uint32_t status, const char* path) {
    const char* statusText = lookupString(TEXT_GENERAL_TABLE, status);
    uint32_t capacity = textLength(statusText) + textLength(path) + 16;
    char* row;
    if (!allocateZeroed(capacity, row)) return 0;
    const char* shown = path;
    if (updater.targetDir[0] && startsWithIgnoringCase(path, updater.targetDir)) shown = path + textLength(updater.targetDir);
    copyText(row, shown, capacity);
    appendText(row, ": ", capacity);
    appendText(row, statusText, capacity);
    return row;
}

static void insertResultRow(HWND page, const char* row) {
    HWND list = GetDlgItem(page, CONTROL_RESULTS);
    if (!list) return;
    LVITEMA item;
    fillBytes(&item, 0, sizeof item);
    item.mask = LVIF_TEXT;
    item.iItem = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    item.pszText = const_cast<char*>(row);
    int index = static_cast<int>(SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
    // The column grows to the widest row, so the list scrolls sideways only
    // when a row is wider than the list.
    int width = static_cast<int>(SendMessageA(list, LVM_GETSTRINGWIDTHA, 0, reinterpret_cast<LPARAM>(row))) +
                RESULTS_ROW_MARGIN;
    if (width > static_cast<int>(SendMessageA(list, LVM_GETCOLUMNWIDTH, 0, 0)))
        SendMessageA(list, LVM_SETCOLUMNWIDTH, 0, width);
    // In a batch of steps the list is drawn and scrolled once, at its end.
    if (index >= 0 && !listHeld) SendMessageA(list, LVM_ENSUREVISIBLE, index, FALSE);
}

// Each row the engine reports goes to the log as well; a quiet run has no
// page, and the log is all it shows.
void addResultRow(WindowHandle pageHandle, uint32_t status, const char* path) {
    char* row = composeResultRow(status, path);
    if (!row) return;
    logLine("File", row);
    if (pageHandle) insertResultRow(static_cast<HWND>(pageHandle), row);
    releaseBuffer(row);
}

// The one column starts as wide as the list less a vertical scroll bar,
// which appears once the rows outgrow the height: no row then needs
// sideways scrolling until one is wider than the list (insertResultRow).
static void insertResultsColumn(HWND page) {
    HWND list = GetDlgItem(page, CONTROL_RESULTS);
    if (!list) return;
    RECT area;
    GetClientRect(list, &area);
    LVCOLUMNA column;
    fillBytes(&column, 0, sizeof column);
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_SUBITEM;
    column.fmt = LVCFMT_LEFT;
    column.cx = area.right - GetSystemMetrics(SM_CXVSCROLL);
    SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));
}

static void fillResultsList(HWND page) {
    FileEntry* entry = updater.firstEntry;
    for (uint32_t i = 0; i < updater.entryCount; ++i, entry = entryAfter(entry)) {
        if (entry->entryStatus == 0) continue;
        // A path that does not fit is shown by its name below the folder.
        // The log has these rows from the progress page already.
        bool fits = resolveDestination(entry) != DESTINATION_TOO_LONG;
        char* row = composeResultRow(entry->entryStatus, fits ? updater.destPath : entryName(entry, 0));
        if (!row) continue;
        insertResultRow(page, row);
        releaseBuffer(row);
    }
}

// The bar: control 1009's rectangle with a sunken edge and blocks of half
// its height, two pixels apart (at 96 DPI), drawn off-screen and copied in one BitBlt.
// Block 0 always shows; each next one while its right edge stays left of
// the bar's end and of the percentage's share of the width.
void paintProgressBar(HWND window, HDC given) {
    HDC dc = given ? given : GetDC(window);
    if (!dc) return;
    char percent[8];
    formatText(percent, sizeof percent, "%d%%", emptyString, static_cast<int32_t>(progressPercent));
    SetDlgItemTextA(window, CONTROL_PERCENT, percent);
    RECT bar;
    if (controlRect(window, CONTROL_BAR, &bar)) {
        int width = bar.right - bar.left, height = bar.bottom - bar.top;
        HDC memory = CreateCompatibleDC(dc);
        HBITMAP bitmap = memory ? CreateCompatibleBitmap(dc, width, height) : 0;
        if (bitmap) {
            HGDIOBJ previous = SelectObject(memory, bitmap);
            fillSolidRect(memory, 0, 0, width, height, GetSysColor(COLOR_BTNFACE));
            drawSunkenFrame(memory, 0, 0, width, height, false);
            HBRUSH blocks = CreateSolidBrush(GetSysColor(COLOR_ACTIVECAPTION));
            if (blocks) {
                int side = height / 2, gap = scaledToDisplay(dc, 2);
                int filled = static_cast<int>(progressPercent * static_cast<uint32_t>(width) / 100);
                for (int k = 0;; ++k) {
                    int left = 1 + k * (side + gap), right = left + side;
                    if (k > 0 && (right >= width || right >= filled)) break;
                    RECT block = {left, gap, right, height - gap};
                    FillRect(memory, &block, blocks);
                }
                BitBlt(dc, bar.left, bar.top, width, height, memory, 0, 0, SRCCOPY);
                DeleteObject(blocks);
            }
            SelectObject(memory, previous);
            DeleteObject(bitmap);
        }
        if (memory) DeleteDC(memory);
    }
    if (!given) ReleaseDC(window, dc);
}

uint32_t runOutcome() {
    if (updater.resultMessage != 0) return static_cast<uint32_t>(updater.resultMessage);
    FileEntry* entry = updater.firstEntry;
    for (uint32_t i = 0; i < updater.entryCount; ++i, entry = entryAfter(entry))
        if (entry->entryStatus == STATUS_REPLACE_FAILED) return TEXT_SOME_NOT_REPLACED;
    return 0;
}

// The run is over: the payload closed, and the wizard on to the finish
// page; the progress page alone has none and shows a failure itself.
static void endRun() {
    closePayload();
    uint32_t outcome = runOutcome();
    if (updater.startPage == START_PAGE_WIZARD) return;
    logOutcome(outcome);
    if (outcome != 0) showFormatted(outcome);
}

// Holds the results list's drawing during a batch of steps, or lets it draw
// again with its last row scrolled into view.
static void holdResultsList(HWND page, bool hold) {
    HWND list = GetDlgItem(page, CONTROL_RESULTS);
    listHeld = hold && list;
    if (!list) return;
    SendMessageA(list, WM_SETREDRAW, hold ? FALSE : TRUE, 0);
    if (hold) return;
    int count = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    if (count > 0) SendMessageA(list, LVM_ENSUREVISIBLE, count - 1, FALSE);
    InvalidateRect(list, 0, TRUE);
}

// One step, marked as running so that a Cancel confirmed inside it (from
// keepResponsive) waits for its end.
static int runStep(HWND page) {
    stepRunning = true;
    stepStartedAt = GetTickCount();
    int more = runUpdateStep(page);
    stepRunning = false;
    return more;
}

// A confirmed Cancel or close: no step starts again, and the finish page
// shows message 17 over the rows done so far. Inside a step it only marks
// the stop: the file in work ends old or new, never half-written. When no
// file is left to do (the stop came during or after the step that did the
// last one), the update is not cut short: the stop is dropped, the next
// step ends the run, and the finish page shows the run's own outcome.
static void stopTheRun() {
    if (stepRunning) {
        stopConfirmed = true;
        return;
    }
    stopConfirmed = false;
    if (updater.payloadOpen && !updateWorkRemains()) {
        cancelPending = false;
        return;
    }
    if (updater.payloadOpen) {
        // All-or-nothing puts every file back here, the rows saying so.
        stopUpdate(progressWindow);
        closePayload();
    } else {
        if (updater.resultMessage == 0) updater.resultMessage = TEXT_CANCELLED;
        jumpToPage(PAGE_FINISH);
    }
}

// After a step: a step that ended the run (the last one, or one that
// failed) ends it with its own outcome, even when a stop was confirmed
// during it; otherwise a stop confirmed during it takes effect now. False
// when the run is over.
static bool goOnAfterStep(int more) {
    if (!more) {
        stopConfirmed = false;
        endRun();
    } else if (stopConfirmed) {
        stopTheRun();
    }
    return updater.payloadOpen != 0;
}

// Every step left in one go, when no timer can be had.
static void runRemainingSteps(HWND page) {
    while (goOnAfterStep(runStep(page))) {
    }
}

// Every message but the timer's, whose tick would start a step inside the
// running one: paint, input, the Cancel button's click.
static void serveWindows() {
    MSG message;
    HWND frame = static_cast<HWND>(updater.hwndFrame);
    while (PeekMessageA(&message, 0, 0, WM_TIMER - 1, PM_REMOVE) ||
           PeekMessageA(&message, 0, WM_TIMER + 1, 0xFFFFFFFFu, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));   // for the page loop, after this step
            break;
        }
        if (frame && IsDialogMessageA(frame, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

void keepResponsive() {
    DWORD now = GetTickCount();
    if (serving || now - lastServed < RESPONSIVE_MS) return;
    serving = true;
    lastServed = now;
    // Inside a long file the list is let go, so that it repaints with the
    // rest, and held again for the rest of the batch; a batch of small
    // files keeps it held.
    bool held = listHeld && progressWindow && now - stepStartedAt >= RESPONSIVE_MS;
    if (held) holdResultsList(progressWindow, false);
    serveWindows();
    if (waitCursorShown) SetCursor(LoadCursorA(0, IDC_WAIT));
    if (filePending && progressWindow) drawCurrentFile();   // a long file's name, in time
    if (held) holdResultsList(progressWindow, true);
    serving = false;
}

void noteRecovery(uint32_t message) { logLine("Recovery", lookupString(TEXT_GENERAL_TABLE, message)); }

struct ServedWork {
    void (*work)(void*);
    void* context;
};

static DWORD WINAPI runServedWork(LPVOID parameter) {
    ServedWork* served = static_cast<ServedWork*>(parameter);
    served->work(served->context);
    return 0;
}

// The thread ends the wait; any message wakes it to be served at once
// (Windows 95 has both calls).
void runWhileServing(void (*work)(void*), void* context) {
    ServedWork served = {work, context};
    DWORD id;
    HANDLE thread = serving ? 0 : CreateThread(0, 0, runServedWork, &served, 0, &id);
    if (!thread) {
        work(context);
        return;
    }
    serving = true;
    bool held = listHeld && progressWindow;
    if (held) holdResultsList(progressWindow, false);
    while (MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) serveWindows();
    if (held) holdResultsList(progressWindow, true);
    lastServed = GetTickCount();
    serving = false;
    CloseHandle(thread);
}

static void armTimer(HWND page, UINT milliseconds) {
    progressTimer = SetTimer(page, PROGRESS_TIMER_ID, milliseconds, 0);
    if (!progressTimer) runRemainingSteps(page);
}

// Single-page mode has no destination page: the scan runs here first, on
// the folder in the form that page gives it (a trailing backslash), and
// unless it finds work nothing is updated, which the page says. True when
// the update may run.
static bool scanForSinglePage() {
    addBackslash(updater.targetDir, PATH_CAPACITY);
    logLine("Folder", updater.targetDir);
    uint32_t code = settleHeldFiles(progressWindow, scanInstalledFiles());
    updater.scanResult = static_cast<int32_t>(code);
    if (code == SCAN_WORK_TO_DO) return true;
    logOutcome(code);
    if (code == SCAN_NOTHING_TO_DO)
        showMessage(lookupString(FINISH_TABLE, FINISH_NOTHING_TO_DO), MB_ICONINFORMATION);
    else
        reportScanProblem(code);
    return false;
}


INT_PTR CALLBACK progressPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        bool wizard = updater.startPage == START_PAGE_WIZARD;
        progressWindow = page;
        cancelPending = stopConfirmed = barDrawn = listHeld = false;
        listDrawnAt = 0;
        fileShownAt = 0;
        initPage(page, wizard ? BUTTON_CANCEL | CLOSE_ASKS : BUTTON_CANCEL);
        setButtonCaption(BUTTON_CANCEL, CAPTION_CANCEL);
        insertResultsColumn(page);
        if (!wizard && !scanForSinglePage()) return TRUE;
        if (!openPayload()) {
            // 18 is set: the finish page says it, or the page alone does
            // and keeps only Cancel.
            if (wizard) {
                jumpToPage(PAGE_FINISH);
            } else {
                logOutcome(static_cast<uint32_t>(updater.resultMessage));
                showFormatted(static_cast<uint32_t>(updater.resultMessage));
            }
            return TRUE;
        }
        armTimer(page, FIRST_TICK_MS);
        return TRUE;
    }
    case WM_TIMER: {
        if (!updater.payloadOpen || cancelPending || stepRunning) break;
        KillTimer(page, PROGRESS_TIMER_ID);
        progressTimer = 0;
        // Steps until BATCH_MS have passed or input waits, then the timer
        // again. No timer runs during a step, so the message boxes a step
        // may open cannot start a second one.
        // Drawing the list's visible rows costs more than many small
        // files' steps, so the list stays held from batch to batch and
        // draws a few times a second (under Wine, 1,000 small files took
        // 10.5 s instead of 9.2 s when it drew after every batch). It draws
        // at once when the run ends or a question waits.
        DWORD start = GetTickCount();
        if (!listHeld) holdResultsList(page, true);
        for (;;) {
            if (!goOnAfterStep(runStep(page))) break;
            if (cancelPending || GetTickCount() - start >= BATCH_MS || HIWORD(GetQueueStatus(QS_INPUT)) != 0) {
                armTimer(page, NEXT_TICK_MS);
                break;
            }
        }
        DWORD now = GetTickCount();
        if (!progressTimer || cancelPending || now - listDrawnAt >= DRAW_LIST_MS) {
            holdResultsList(page, false);
            listDrawnAt = now;
        }
        break;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) != IDCANCEL || updater.startPage != START_PAGE_WIZARD) break;
        cancelPending = true;
        if (listHeld) holdResultsList(page, false);   // drawn behind the question
        if (showMessage(lookupString(TEXT_GENERAL_TABLE, TEXT_STOP_QUESTION), MB_YESNO | MB_ICONQUESTION) == IDYES)
            stopTheRun();   // cancelPending stays: no further step
        else
            cancelPending = false;
        return claimCommand(page);
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(page, &paint);
        if (dc) paintProgressBar(page, dc);
        EndPaint(page, &paint);
        break;
    }
    case WM_DESTROY:
        if (progressTimer) KillTimer(page, PROGRESS_TIMER_ID);
        progressTimer = 0;
        filePending = false;   // nothing left for keepResponsive to show on a page that is gone
        listHeld = false;
        break;
    }
    return handleDialogColor(page, message, wParam, lParam);
}

// text, a space, sentence: cut to capacity.
static void appendSentence(char* text, uint32_t capacity, const char* sentence) {
    uint32_t length = textLength(text);
    if (!*sentence || length + 2 >= capacity) return;
    if (length) text[length++] = ' ';
    copyText(text + length, sentence, capacity - length);
}

// The outcome into control 1000: message 17 alone, any other inside table
// 5's entry 2; after a roll-back, the message is followed by the sentence
// that nothing was changed. Each half of the buffer is cut to its 1023
// characters.
static void showOutcome(HWND page) {
    char* text;
    if (!allocateZeroed(2 * OUTCOME_HALF, text)) return;
    char* message = text + OUTCOME_HALF;
    uint32_t result = static_cast<uint32_t>(updater.resultMessage);
    if (result == TEXT_CANCELLED) {
        formatMessage(text, OUTCOME_HALF, result);
        if (updater.rolledBack) appendSentence(text, OUTCOME_HALF, lookupString(TEXT_GENERAL_TABLE, TEXT_UNCHANGED));
    } else {
        formatMessage(message, OUTCOME_HALF, result);
        if (updater.rolledBack) appendSentence(message, OUTCOME_HALF, lookupString(TEXT_GENERAL_TABLE, TEXT_UNCHANGED));
        formatText(text, OUTCOME_HALF, lookupString(FINISH_TABLE, FINISH_OUTCOME_FORMAT), message, 0);
    }
    SetDlgItemTextA(page, CONTROL_TEXT_FIRST, text);
    releaseBuffer(text);
}

// A change waits for the next start of Windows: the finish text asks for a
// restart after the outcome.
static void sayRestartNeeded(HWND page) {
    char* text;
    if (!allocateZeroed(2 * OUTCOME_HALF, text)) return;
    GetDlgItemTextA(page, CONTROL_TEXT_FIRST, text, OUTCOME_HALF);
    appendSentence(text, 2 * OUTCOME_HALF, lookupString(TEXT_GENERAL_TABLE, TEXT_RESTART_NEEDED));
    SetDlgItemTextA(page, CONTROL_TEXT_FIRST, text);
    releaseBuffer(text);
}

// What the scan did with an interrupted run, before the outcome's text.
static void sayRecovery(HWND page) {
    char* text;
    if (!allocateZeroed(2 * OUTCOME_HALF, text)) return;
    copyText(text, lookupString(TEXT_GENERAL_TABLE, updater.recoveryMessage), OUTCOME_HALF);
    GetDlgItemTextA(page, CONTROL_TEXT_FIRST, text + OUTCOME_HALF, OUTCOME_HALF);
    appendSentence(text, 2 * OUTCOME_HALF, text + OUTCOME_HALF);
    SetDlgItemTextA(page, CONTROL_TEXT_FIRST, text);
    releaseBuffer(text);
}

INT_PTR CALLBACK finishPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        uint32_t mask = BUTTON_CANCEL | CANCEL_UNCONFIRMED;
        if (updater.scanResult == SCAN_NOTHING_TO_DO) mask |= BUTTON_BACK;
        initPage(page, mask);
        updater.resultMessage = static_cast<int32_t>(runOutcome());
        uint32_t outcome = static_cast<uint32_t>(updater.resultMessage);
        bool nothingToDo = outcome == 0 && updater.scanResult == SCAN_NOTHING_TO_DO;
        if (outcome != 0) showOutcome(page);
        else if (nothingToDo) SetDlgItemTextA(page, CONTROL_TEXT_FIRST, lookupString(FINISH_TABLE, FINISH_NOTHING_TO_DO));
        if (updater.restartNeeded) sayRestartNeeded(page);
        if (updater.recoveryMessage) sayRecovery(page);
        logOutcome(nothingToDo ? uint32_t(SCAN_NOTHING_TO_DO) : outcome);
        if (GetDlgItem(page, CONTROL_RESULTS)) {
            insertResultsColumn(page);
            fillResultsList(page);
        }
        // Nothing is left to cancel: the button closes the wizard.
        if (*lookupString(TEXT_BUTTON_TABLE, CAPTION_FINISH)) setButtonCaption(BUTTON_CANCEL, CAPTION_FINISH);
        SetFocus(GetDlgItem(static_cast<HWND>(updater.hwndFrame), IDCANCEL));
        return FALSE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
        case IDCANCEL:
            endPage(PAGE_CANCEL);
            return claimCommand(page);
        case CONTROL_BACK:
            jumpToPage(PAGE_DESTINATION);
            return claimCommand(page);
        }
        break;
    }
    return handleDialogColor(page, message, wParam, lParam);
}
