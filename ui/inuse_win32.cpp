// The files-in-use dialog (template 10): the files another program holds,
// each with the programs that hold it where Windows can tell, and the
// choices of engine/inuse.h. Controls: 1000 the explanation (table 6 entry
// 42, or 43 when going on is not offered), 1014 the list, IDRETRY Try
// Again, IDIGNORE Continue, 1015 Close Programs (shown only when the
// holders are known), IDCANCEL. A package made before the template existed
// asks the same in a message box: Retry, Ignore (Continue), Abort (Cancel).
#include <windows.h>

#include "platform/paths.h"
#include "platform/state.h"
#include "platform/userinterface.h"
#include "engine/inuse.h"
#include "package/texts.h"
#include "ui/frame.h"
#include "ui/runlog.h"

enum {
    TEXT_HELD_EXPLANATION = 42,
    TEXT_HELD_UNREADABLE = 43,
    TEXT_HELD_CAPTION = 44,
    CAPTION_CANCEL = 5,
    CAPTION_TRY_AGAIN = 7,
    CAPTION_CONTINUE = 8,
    CAPTION_CLOSE_PROGRAMS = 9,
    CONTROL_HELD_LIST = 1014,
    TEMPLATE_FILES_IN_USE = 10,
    LINE_CAPACITY = PATH_CAPACITY + HOLDERS_CAPACITY + 4,
    BOX_TEXT_CAPACITY = 4096,
};

// A line of the list and of the log: the path, and " (programs)" when known.
static void composeHeldLine(const HeldFile* held, char* line) {
    copyText(line, held->path, LINE_CAPACITY);
    if (!held->programs[0]) return;
    appendText(line, " (", LINE_CAPACITY);
    appendText(line, held->programs, LINE_CAPACITY);
    appendText(line, ")", LINE_CAPACITY);
}

static uint32_t listedCount() { return heldCount < MOST_HELD_LISTED ? heldCount : uint32_t(MOST_HELD_LISTED); }

void noteHeldFiles() {
    char line[LINE_CAPACITY];
    for (uint32_t i = 0; i < listedCount(); ++i) {
        composeHeldLine(heldFiles + i, line);
        logLine("In use", line);
    }
}

static bool goingOnOffered;

static INT_PTR CALLBACK filesInUseProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        applyDialogFont(dialog);
        SetWindowTextA(dialog, lookupString(TEXT_GENERAL_TABLE, TEXT_HELD_CAPTION));
        SetDlgItemTextA(dialog, CONTROL_TEXT_FIRST,
                        lookupString(TEXT_GENERAL_TABLE, goingOnOffered ? TEXT_HELD_EXPLANATION : TEXT_HELD_UNREADABLE));
        SetDlgItemTextA(dialog, IDRETRY, lookupString(TEXT_BUTTON_TABLE, CAPTION_TRY_AGAIN));
        SetDlgItemTextA(dialog, IDIGNORE, lookupString(TEXT_BUTTON_TABLE, CAPTION_CONTINUE));
        SetDlgItemTextA(dialog, HELD_CLOSE_PROGRAMS, lookupString(TEXT_BUTTON_TABLE, CAPTION_CLOSE_PROGRAMS));
        SetDlgItemTextA(dialog, IDCANCEL, lookupString(TEXT_BUTTON_TABLE, CAPTION_CANCEL));
        if (!goingOnOffered) ShowWindow(GetDlgItem(dialog, IDIGNORE), SW_HIDE);
        if (!heldHoldersKnown) ShowWindow(GetDlgItem(dialog, HELD_CLOSE_PROGRAMS), SW_HIDE);
        HWND list = GetDlgItem(dialog, CONTROL_HELD_LIST);
        char line[LINE_CAPACITY];
        int widest = 0;
        HDC dc = GetDC(list);
        HGDIOBJ previous = dc ? SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(list, WM_GETFONT, 0, 0))) : 0;
        for (uint32_t i = 0; i < listedCount(); ++i) {
            composeHeldLine(heldFiles + i, line);
            SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
            SIZE extent;
            if (dc && GetTextExtentPoint32A(dc, line, static_cast<int>(textLength(line)), &extent) && extent.cx > widest)
                widest = extent.cx;
        }
        if (dc) {
            SelectObject(dc, previous);
            ReleaseDC(list, dc);
        }
        // Long paths scroll sideways rather than being cut.
        SendMessageA(list, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(widest + 8), 0);
        centreOverParent(dialog);
        return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;
    uint32_t command = LOWORD(wParam);
    if (command == IDRETRY || command == IDCANCEL || (command == IDIGNORE && goingOnOffered) ||
        (command == HELD_CLOSE_PROGRAMS && heldHoldersKnown))
        EndDialog(dialog, static_cast<INT_PTR>(command == IDRETRY    ? HELD_TRY_AGAIN
                                               : command == IDIGNORE ? HELD_GO_ON
                                               : command == IDCANCEL ? HELD_CANCEL
                                                                     : HELD_CLOSE_PROGRAMS));
    return TRUE;
}

// The same question in a message box, for a package without the template.
static uint32_t askInMessageBox(bool mayGoOn) {
    char* text;
    if (!allocateZeroed(BOX_TEXT_CAPACITY, text)) return HELD_CANCEL;
    copyText(text, lookupString(TEXT_GENERAL_TABLE, mayGoOn ? TEXT_HELD_EXPLANATION : TEXT_HELD_UNREADABLE),
             BOX_TEXT_CAPACITY);
    appendText(text, "\r\n", BOX_TEXT_CAPACITY);
    char line[LINE_CAPACITY];
    for (uint32_t i = 0; i < listedCount(); ++i) {
        composeHeldLine(heldFiles + i, line);
        appendText(text, "\r\n", BOX_TEXT_CAPACITY);
        appendText(text, line, BOX_TEXT_CAPACITY);
    }
    int answer = showMessage(text, (mayGoOn ? MB_ABORTRETRYIGNORE : MB_RETRYCANCEL) | MB_ICONEXCLAMATION);
    releaseBuffer(text);
    if (answer == IDRETRY) return HELD_TRY_AGAIN;
    return answer == IDIGNORE ? HELD_GO_ON : HELD_CANCEL;
}

uint32_t askAboutHeldFiles(WindowHandle, bool mayGoOn) {
    if (updater.quiet) return mayGoOn ? HELD_GO_ON : HELD_CANCEL;
    goingOnOffered = mayGoOn;
    void* copy = copyDialogTemplate(TEMPLATE_FILES_IN_USE);
    if (!copy) return askInMessageBox(mayGoOn);
    HWND owner = beginModal();
    INT_PTR result = DialogBoxIndirectParamA(static_cast<HINSTANCE>(updater.instance),
                                             static_cast<LPCDLGTEMPLATEA>(copy), owner, filesInUseProc, 0);
    endModal();
    freeDialogTemplate(copy);
    uint32_t choice = result > 0 ? static_cast<uint32_t>(result) : uint32_t(HELD_CANCEL);
    logLine("Answer", choice == HELD_TRY_AGAIN ? "Try again" : choice == HELD_GO_ON ? "Continue"
                      : choice == HELD_CANCEL  ? "Cancel"
                                               : "Close programs");
    return choice;
}
