#include <windows.h>

#include "platform/state.h"
#include "platform/userinterface.h"
#include "package/texts.h"
#include "ui/frame.h"

static_assert(BOX_OK_CANCEL == MB_OKCANCEL && BOX_YES_NO == MB_YESNO &&
                  BOX_ICON_QUESTION == MB_ICONQUESTION && BOX_ICON_INFORMATION == MB_ICONINFORMATION,
              "message box types are the system's values");
static_assert(ANSWER_OK == IDOK && ANSWER_CANCEL == IDCANCEL && ANSWER_YES == IDYES && ANSWER_NO == IDNO,
              "answers are the system's values");

int showMessage(const char* text, uint32_t type) {
    HWND owner = beginModal();
    int answer = MessageBoxA(owner, text, lookupString(TEXT_GENERAL_TABLE, TEXT_TITLE), type);
    endModal();
    return answer;
}
