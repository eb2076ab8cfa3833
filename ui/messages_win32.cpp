#include <windows.h>

#include "platform/state.h"
#include "platform/userinterface.h"
#include "package/texts.h"
#include "ui/frame.h"
#include "ui/runlog.h"

static_assert(BOX_OK_CANCEL == MB_OKCANCEL && BOX_YES_NO == MB_YESNO &&
                  BOX_ICON_QUESTION == MB_ICONQUESTION && BOX_ICON_INFORMATION == MB_ICONINFORMATION,
              "message box types are the system's values");
static_assert(ANSWER_OK == IDOK && ANSWER_CANCEL == IDCANCEL && ANSWER_YES == IDYES && ANSWER_NO == IDNO,
              "answers are the system's values");

// In quiet mode no box is shown and every question takes the cautious
// answer: No to a yes/no question (a newer installed file is kept), Cancel
// to OK/Cancel; a notice is taken as read.
int showMessage(const char* text, uint32_t type) {
    logLine("Message", text);
    uint32_t buttons = type & (MB_YESNO | MB_OKCANCEL);
    int answer;
    if (updater.quiet) {
        answer = buttons == MB_YESNO ? IDNO : buttons == MB_OKCANCEL ? IDCANCEL : IDOK;
    } else {
        HWND owner = beginModal();
        answer = MessageBoxA(owner, text, lookupString(TEXT_GENERAL_TABLE, TEXT_TITLE), type);
        endModal();
    }
    if (buttons)
        logLine("Answer", answer == IDYES ? "Yes" : answer == IDNO ? "No" : answer == IDOK ? "OK" : "Cancel");
    return answer;
}
