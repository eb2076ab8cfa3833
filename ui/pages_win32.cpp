#include "ui/pages.h"

#include <commdlg.h>

#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/state.h"
#include "platform/userinterface.h"
#include "engine/catalogue.h"
#include "engine/inuse.h"
#include "engine/scan.h"
#include "package/texts.h"
#include "ui/frame.h"
#include "ui/runlog.h"

// Table 6 entries of the pages and dialogs.
enum {
    TEXT_BROWSER_CAPTION = 1,
    TEXT_BROWSER_FOLDER_LABEL = 2,
    TEXT_BROWSER_DRIVE_LABEL = 3,
    TEXT_SCANNING = 4,
    TEXT_BAD_FOLDER = 5,
    TEXT_READ_ONLY_QUESTION = 7,
    TEXT_SCAN_PROBLEM = 8,
    TEXT_FILE_NOT_FOUND = 9,
    TEXT_CANCELLED = 17,
    TEXT_LOCATE_EXPLANATION = 30,
    TEXT_PATH_TOO_LONG = 34,
};
// Table 7: captions.
enum { CAPTION_UPDATE = 3, CAPTION_OK = 4, CAPTION_CANCEL = 5 };

// The record Windows 95 and NT 4 accept: up to lpTemplateName, without the
// fields later versions added (pvReserved, dwReserved, FlagsEx). 76 bytes
// in the 32-bit image; the x86-64 test build's pointers make it longer.
const DWORD OPENFILENAME_SIZE_4 = offsetof(OPENFILENAMEA, lpTemplateName) + sizeof(LPCSTR);
static_assert(sizeof(void*) != 4 || OPENFILENAME_SIZE_4 == 76, "the 76-byte record");

enum {
    TEMPLATE_FOLDER_BROWSER = 7,
    TEMPLATE_LOCATE_FOLDER = 9,
    CONTROL_BROWSER_FOLDER = 101,     // the folder text of the folder picker
    CONTROL_BROWSER_LABEL_1 = 1009,
    CONTROL_BROWSER_LABEL_2 = 1091,
    MESSAGE_BUFFER = 1024,
};

// The end of the wizard: template 8 is no page, so this never runs.
static INT_PTR CALLBACK noPageProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

const PageEntry PAGE_TABLE[PAGE_COUNT] = {
    {5, welcomePageProc}, {3, infoPageProc},     {2, destinationPageProc}, {5, readyPageProc},
    {4, progressPageProc}, {6, finishPageProc}, {TEMPLATE_NO_PAGE, noPageProc},
};

static const uint32_t WIZARD_BUTTONS = BUTTON_BACK | BUTTON_NEXT | BUTTON_CANCEL;

static bool infoPageIsEmpty() { return *lookupString(1, 1) == 0; }

static const char* generalText(uint32_t entry) { return lookupString(TEXT_GENERAL_TABLE, entry); }

void showFormatted(uint32_t entry) {
    char* text;
    if (!allocateZeroed(MESSAGE_BUFFER, text)) return;
    formatMessage(text, MESSAGE_BUFFER, entry);
    showMessage(text, MB_ICONINFORMATION);
    releaseBuffer(text);
}

void reportScanProblem(uint32_t code) {
    char* text;
    if (!allocateZeroed(MESSAGE_BUFFER, text)) return;
    copyText(text, generalText(TEXT_SCAN_PROBLEM), MESSAGE_BUFFER);
    appendText(text, "\n\n", MESSAGE_BUFFER);
    uint32_t used = textLength(text);
    formatMessage(text + used, MESSAGE_BUFFER - used, code);
    showMessage(text, MB_ICONINFORMATION);
    releaseBuffer(text);
}

INT_PTR CALLBACK welcomePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        initPage(page, BUTTON_NEXT | BUTTON_CANCEL);
        return TRUE;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDOK && infoPageIsEmpty()) {
        jumpToPage(PAGE_DESTINATION);
        return claimCommand(page);
    }
    return handleDialogColor(page, message, wParam, lParam);
}

INT_PTR CALLBACK infoPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        initPage(page, WIZARD_BUTTONS);
        return TRUE;
    }
    return handleDialogColor(page, message, wParam, lParam);
}

// targetDir without its trailing backslash into the folder field.
static void showTargetFolder(HWND page) {
    stripBackslash(updater.targetDir);
    SetDlgItemTextA(page, CONTROL_FOLDER, updater.targetDir);
}

bool enterTargetFolder() {
    char* target = updater.targetDir;
    stripBackslash(target);
    char* filePart;
    DWORD length = GetFullPathNameA(target, PATH_CAPACITY, updater.destPath, &filePart);
    if (length > 0 && length < PATH_CAPACITY) copyText(target, updater.destPath, PATH_CAPACITY);
    if (!enterFolder(target)) return false;
    addBackslash(target, PATH_CAPACITY);
    logLine("Folder", target);
    return true;
}

// Next on the destination page: the folder typed in is made absolute and
// entered, then scanned. True when the frame's Next may go on.
static bool checkDestination(HWND page) {
    GetDlgItemTextA(page, CONTROL_FOLDER, updater.targetDir, PATH_CAPACITY);
    if (!enterTargetFolder()) {
        showMessage(generalText(TEXT_BAD_FOLDER), MB_ICONINFORMATION);
        return false;
    }
    SetDlgItemTextA(page, CONTROL_TEXT_FIRST + 1, generalText(TEXT_SCANNING));
    SetDlgItemTextA(page, CONTROL_TEXT_FIRST + 2, emptyString);
    SetDlgItemTextA(page, CONTROL_TEXT_FIRST + 3, emptyString);
    RedrawWindow(page, 0, 0, RDW_UPDATENOW | RDW_ALLCHILDREN);   // the notice shows while the scan runs
    // Checksumming large files takes a while: the wait cursor, and the
    // windows served meanwhile (keepResponsive).
    waitCursorShown = true;
    HCURSOR previous = SetCursor(LoadCursorA(0, IDC_WAIT));
    uint32_t code = scanInstalledFiles();
    waitCursorShown = false;
    SetCursor(previous);
    code = settleHeldFiles(page, code);
    updater.scanResult = static_cast<int32_t>(code);
    if (code == SCAN_WORK_TO_DO) return true;
    if (code == TEXT_CANCELLED) {
        // Cancelled over files in use: nothing was changed, as the finish
        // page says.
        jumpToPage(PAGE_FINISH);
        return false;
    }
    if (code == SCAN_NOTHING_TO_DO) {
        jumpToPage(PAGE_FINISH);
        return false;
    }
    reportScanProblem(code);
    for (uint32_t i = 2; i <= 4; ++i)
        SetDlgItemTextA(page, CONTROL_TEXT_FIRST - 1 + i, lookupString(PAGE_DESTINATION, i));
    return false;
}

INT_PTR CALLBACK destinationPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        initPage(page, WIZARD_BUTTONS);
        showTargetFolder(page);
        addBackslash(updater.targetDir, PATH_CAPACITY);
        SetFocus(GetDlgItem(page, CONTROL_FOLDER));
        return FALSE;
    case WM_COMMAND: {
        uint32_t command = LOWORD(wParam);
        // In single-page mode only Browse does anything of its own.
        if (updater.startPage != START_PAGE_WIZARD && command != CONTROL_BROWSE) break;
        if (command == IDOK) {
            if (checkDestination(page)) break;   // the frame goes on to the next page
            return claimCommand(page);
        }
        if (command == CONTROL_BROWSE) {
            // The page's own button: not inside another command.
            if (HIWORD(wParam) != BN_CLICKED || !beginCommand()) break;
            GetDlgItemTextA(page, CONTROL_FOLDER, updater.targetDir, PATH_CAPACITY);
            browseForFolder(page, updater.targetDir);
            showTargetFolder(page);
            endCommand();
            break;
        }
        if (command == CONTROL_BACK && infoPageIsEmpty()) {
            jumpToPage(0);
            return claimCommand(page);
        }
        break;
    }
    }
    return handleDialogColor(page, message, wParam, lParam);
}

INT_PTR CALLBACK readyPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        initPage(page, WIZARD_BUTTONS);
        setButtonCaption(BUTTON_NEXT, CAPTION_UPDATE);
        SetFocus(GetDlgItem(static_cast<HWND>(updater.hwndFrame), IDOK));
        return FALSE;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDOK && updater.readOnlyFound &&
        showMessage(generalText(TEXT_READ_ONLY_QUESTION), MB_YESNO | MB_ICONQUESTION) == IDNO)
        return claimCommand(page);
    return handleDialogColor(page, message, wParam, lParam);
}

// ---------------------------------------------------------------------------
// The folder of moved files

static void captionOkAndCancel(HWND dialog) {
    SetDlgItemTextA(dialog, IDOK, lookupString(TEXT_BUTTON_TABLE, CAPTION_OK));
    SetDlgItemTextA(dialog, IDCANCEL, lookupString(TEXT_BUTTON_TABLE, CAPTION_CANCEL));
}

// OK of the folder dialog: every unrecognised file that may be sought below
// a folder must be there. True when the folder (with its backslash) stands
// in alternateDir.
static bool acceptAlternateFolder(HWND dialog) {
    GetDlgItemTextA(dialog, CONTROL_FOLDER, updater.alternateDir, PATH_CAPACITY);
    if (!updater.alternateDir[0]) {
        showMessage(generalText(TEXT_BAD_FOLDER), MB_ICONINFORMATION);
        return false;
    }
    addBackslash(updater.alternateDir, PATH_CAPACITY);
    FileEntry* entry = updater.firstEntry;
    for (uint32_t i = 0; i < updater.entryCount; ++i, entry = entryAfter(entry)) {
        if (entry->matchIndex != MATCH_NONE || entry->unmatchedAction != UNMATCHED_SEARCH) continue;
        if (!resolveAlternateSource(entry)) {
            setMessageArg(entryName(entry, 0));
            showFormatted(TEXT_PATH_TOO_LONG);
            return false;
        }
        FileHandle file = openExisting(updater.sourcePath, 0);
        if (file == NO_FILE) {
            setMessageArg(updater.sourcePath);
            showFormatted(TEXT_FILE_NOT_FOUND);
            return false;
        }
        closeFile(file);
    }
    return true;
}

static INT_PTR CALLBACK locateFolderProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        applyDialogFont(dialog);
        SetWindowTextA(dialog, generalText(TEXT_TITLE));
        SetDlgItemTextA(dialog, CONTROL_TEXT_FIRST, generalText(TEXT_LOCATE_EXPLANATION));
        captionOkAndCancel(dialog);
        centreOverParent(dialog);
        return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;
    switch (LOWORD(wParam)) {
    case IDOK:
        if (acceptAlternateFolder(dialog)) EndDialog(dialog, IDOK);
        break;
    case IDCANCEL:
        EndDialog(dialog, IDCANCEL);
        break;
    case CONTROL_BROWSE:
        GetDlgItemTextA(dialog, CONTROL_FOLDER, updater.alternateDir, PATH_CAPACITY);
        browseForFolder(dialog, updater.alternateDir);
        stripBackslash(updater.alternateDir);
        SetDlgItemTextA(dialog, CONTROL_FOLDER, updater.alternateDir);
        break;
    }
    return FALSE;
}

// Modal over the whole wizard, whatever owner the engine names. A quiet
// run cannot ask: it answers as Cancel does.
bool askForAlternateFolder(WindowHandle) {
    if (updater.quiet) return false;
    void* copy = copyDialogTemplate(TEMPLATE_LOCATE_FOLDER);
    if (!copy) return false;
    HWND owner = beginModal();
    INT_PTR result = DialogBoxIndirectParamA(static_cast<HINSTANCE>(updater.instance),
                                             static_cast<LPCDLGTEMPLATEA>(copy), owner, locateFolderProc, 0);
    endModal();
    freeDialogTemplate(copy);
    return result == IDOK;
}

// ---------------------------------------------------------------------------
// The folder picker: the old-style Save dialog with a template of our own
// that keeps the dialog's folder and drive lists and hides its file lists.
// The dialog makes each folder it opens the current directory and tells
// its hook through "commdlg_LBSelChangedNotify"; the hook shows that folder
// in control 101, and OK takes whatever 101 holds.

static UINT selectionChangedMessage;   // registered once per process
static char* browserFolder;            // 260 bytes while the picker is open
static bool hookReady;                 // the hook has seen WM_INITDIALOG

static UINT_PTR CALLBACK folderBrowserHook(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == selectionChangedMessage && selectionChangedMessage != 0) {
        if (hookReady) {
            // The path comes in the ANSI code page already; it is shown as
            // it is (an OEM conversion would mangle accented names).
            char* filePart;
            DWORD length = GetFullPathNameA(".", PATH_CAPACITY, browserFolder, &filePart);
            if (length == 0 || length >= PATH_CAPACITY) browserFolder[0] = 0;
            SetDlgItemTextA(dialog, CONTROL_BROWSER_FOLDER, browserFolder);
        }
        return 0;
    }
    if (message == WM_INITDIALOG) {
        applyDialogFont(dialog);
        SetDlgItemTextA(dialog, CONTROL_BROWSER_FOLDER, browserFolder);
        hookReady = true;
        SetWindowTextA(dialog, generalText(TEXT_BROWSER_CAPTION));
        SetDlgItemTextA(dialog, CONTROL_BROWSER_LABEL_1, generalText(TEXT_BROWSER_FOLDER_LABEL));
        SetDlgItemTextA(dialog, CONTROL_BROWSER_LABEL_2, generalText(TEXT_BROWSER_DRIVE_LABEL));
        captionOkAndCancel(dialog);
        centreOverParent(dialog);
        return TRUE;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
        GetDlgItemTextA(dialog, CONTROL_BROWSER_FOLDER, browserFolder, PATH_CAPACITY);
        if (browserFolder[0]) PostMessageA(dialog, WM_COMMAND, IDABORT, 1);   // ends the dialog with 1
    }
    return 0;
}

BOOL browseForFolder(HWND, char* path) {
    // One picker at a time: its hook works on browserFolder.
    if (browserFolder) return FALSE;
    if (!selectionChangedMessage) selectionChangedMessage = RegisterWindowMessageA("commdlg_LBSelChangedNotify");
    char* fileName;
    OPENFILENAMEA* record;
    if (!allocateZeroed(PATH_CAPACITY, browserFolder)) return FALSE;
    if (!allocateZeroed(PATH_CAPACITY, fileName)) {
        releaseBuffer(browserFolder);
        return FALSE;
    }
    // Zero-filled as the full record, handed over with the size old
    // systems know.
    if (!allocateZeroed(sizeof(OPENFILENAMEA), record)) {
        releaseBuffer(fileName);
        releaseBuffer(browserFolder);
        return FALSE;
    }
    void* copy = copyDialogTemplate(TEMPLATE_FOLDER_BROWSER);
    record->lStructSize = OPENFILENAME_SIZE_4;
    record->hwndOwner = beginModal();
    record->hInstance = static_cast<HINSTANCE>(copy);
    record->lpstrFilter = "*.*\0*.*\0";
    record->nFilterIndex = 1;
    record->lpstrFile = fileName;
    record->nMaxFile = PATH_CAPACITY;
    copyText(browserFolder, path, PATH_CAPACITY);
    record->lpstrInitialDir = browserFolder;
    record->Flags = OFN_ENABLEHOOK | OFN_ENABLETEMPLATEHANDLE;
    record->lpfnHook = folderBrowserHook;
    hookReady = false;
    BOOL chosen = copy ? GetSaveFileNameA(record) : FALSE;
    endModal();
    if (chosen) copyText(path, browserFolder, PATH_CAPACITY);
    freeDialogTemplate(copy);
    releaseBuffer(record);
    releaseBuffer(fileName);
    releaseBuffer(browserFolder);   // null again: the next picker may open
    return chosen;
}
