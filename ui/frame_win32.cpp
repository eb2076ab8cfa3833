#include "ui/frame.h"

#include "platform/paths.h"
#include "platform/state.h"
#include "platform/userinterface.h"
#include "package/pictures.h"
#include "package/texts.h"
#include "ui/painting.h"

enum {
    TEXT_NO_MEMORY = 14,         // table 6: not enough memory
    TEXT_CANCEL_QUESTION = 16,   // table 6: do you want to cancel?
    TEXT_CANCELLED = 17,         // table 6: the update was cancelled
    CAPTION_CAPACITY = 1024,     // window title + " - " + page title
    LOGFONT_BYTES = 60,
};

static uint32_t buttonMask;   // the running page's BUTTON_*, CANCEL_UNCONFIRMED and CLOSE_ASKS
static bool commandRunning;   // a command of the wizard is being handled: no other starts inside it
static uint32_t modalDepth;   // message boxes and dialogs of ours now open
static HBRUSH dialogBrush;    // face colour; the stock light grey one when none could be made
static HFONT dialogFont;      // the first dialog's font at normal weight; null until made

static HWND frameWindow() { return static_cast<HWND>(updater.hwndFrame); }

void createDialogBrush() {
    dialogBrush = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    if (!dialogBrush) dialogBrush = static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
}

void releaseDialogGdi() {
    if (dialogBrush && dialogBrush != GetStockObject(LTGRAY_BRUSH)) DeleteObject(dialogBrush);
    dialogBrush = 0;
    if (dialogFont) DeleteObject(dialogFont);
    dialogFont = 0;
}

void applyDialogFont(HWND window) {
    if (!dialogFont) {
        HFONT own = reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0));
        LOGFONTA font;
        if (own && GetObjectA(own, LOGFONT_BYTES, &font) == LOGFONT_BYTES) {
            font.lfWeight = FW_NORMAL;
            dialogFont = CreateFontIndirectA(&font);
        }
        if (!dialogFont) return;   // the children keep their fonts; the next call tries again
    }
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(dialogFont), FALSE);
}

INT_PTR handleDialogColor(HWND, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
        SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<INT_PTR>(dialogBrush);
    }
    return 0;
}

INT_PTR claimCommand(HWND dialog) {
    SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 1);
    return TRUE;
}

// The first result set for a page stands: a Cancel confirmed or a close
// that arrives while the page's own handler waits in a modal loop must not
// be overwritten by what that handler does afterwards.
void endPage(int32_t result) {
    if (updater.pageResult == 0) updater.pageResult = result;
}

void jumpToPage(int32_t page) {
    if (updater.pageResult != 0) return;
    updater.currentPage = page - 1;
    updater.pageResult = PAGE_NEXT;
}

bool beginCommand() {
    if (commandRunning || modalDepth != 0) return false;
    commandRunning = true;
    return true;
}

void endCommand() { commandRunning = false; }

// Framed, the frame is a child of the background: a modal window owned by
// the background disables both. Full screen, the frame is a pop-up owned
// by the background, and disabling an owner leaves its owned pop-ups
// usable: the modal window is owned by the frame, and the background is
// disabled here as well, so that nothing of the wizard takes input.
HWND beginModal() {
    HWND frame = frameWindow();
    HWND background = static_cast<HWND>(updater.hwndBackground);
    bool fullScreen = (updater.displayFlags & 1) != 0;
    if (modalDepth++ == 0 && frame && fullScreen && background) EnableWindow(background, FALSE);
    return frame && fullScreen ? frame : background;
}

void endModal() {
    if (modalDepth == 0 || --modalDepth != 0) return;
    HWND background = static_cast<HWND>(updater.hwndBackground);
    if (frameWindow() && (updater.displayFlags & 1) && background) EnableWindow(background, TRUE);
}

void requestClose() {
    if (buttonMask & CLOSE_ASKS) {
        // Asked as Cancel asks, once nothing else of ours is open.
        if (modalDepth == 0 && !commandRunning) PostMessageA(frameWindow(), WM_COMMAND, IDCANCEL, 0);
        return;
    }
    endPage(PAGE_CANCEL);
}

void enableButtons(uint32_t mask) {
    buttonMask = mask;
    HWND frame = frameWindow();
    EnableWindow(GetDlgItem(frame, CONTROL_BACK), (mask & BUTTON_BACK) != 0);
    EnableWindow(GetDlgItem(frame, IDOK), (mask & BUTTON_NEXT) != 0);
    EnableWindow(GetDlgItem(frame, IDCANCEL), (mask & BUTTON_CANCEL) != 0);
}

void setButtonCaption(uint32_t button, uint32_t entry) {
    int id = button == BUTTON_BACK ? CONTROL_BACK : button == BUTTON_NEXT ? IDOK : button == BUTTON_CANCEL ? IDCANCEL : 0;
    if (id) SetDlgItemTextA(frameWindow(), id, lookupString(TEXT_BUTTON_TABLE, entry));
}

void centreOverParent(HWND dialog) {
    RECT owner = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    HWND parent = GetParent(dialog);
    if (parent) GetWindowRect(parent, &owner);
    RECT own;
    GetWindowRect(dialog, &own);
    int x = owner.left + ((owner.right - owner.left) - (own.right - own.left)) / 2;
    int y = owner.top + ((owner.bottom - owner.top) - (own.bottom - own.top)) / 2;
    SetWindowPos(dialog, 0, x < 0 ? 0 : x, y < 0 ? 0 : y, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
}

void initPage(HWND page, uint32_t mask) {
    HWND frame = frameWindow();
    HWND background = static_cast<HWND>(updater.hwndBackground);
    updater.hwndPage = page;
    applyDialogFont(page);
    RECT area;
    if (controlRect(frame, CONTROL_PAGE_AREA, &area))
        SetWindowPos(page, 0, area.left, area.top, 0, 0, SWP_NOZORDER | SWP_NOSIZE);

    const char* title = lookupString(TEXT_GENERAL_TABLE, TEXT_TITLE);
    uint32_t table = static_cast<uint32_t>(updater.currentPage);
    const char* pageTitle = lookupString(table, 0);
    SetWindowTextA(background, title);
    if (*pageTitle) {
        if (updater.displayFlags & 1) {
            SetWindowTextA(frame, pageTitle);
        } else {
            char* caption;
            if (allocateZeroed(CAPTION_CAPACITY, caption)) {
                // Cut to the buffer, never past it.
                copyText(caption, title, CAPTION_CAPACITY);
                appendText(caption, " - ", CAPTION_CAPACITY);
                appendText(caption, pageTitle, CAPTION_CAPACITY);
                SetWindowTextA(background, caption);
                releaseBuffer(caption);
            }
        }
    }
    for (uint32_t i = 1; i <= 4; ++i) {
        HWND text = GetDlgItem(page, CONTROL_TEXT_FIRST - 1 + i);
        if (text) SetWindowTextA(text, lookupString(table, i));
    }
    setButtonCaption(BUTTON_BACK, 0);
    setButtonCaption(BUTTON_NEXT, 1);
    setButtonCaption(BUTTON_CANCEL, 2);
    if (updater.startPage != START_PAGE_WIZARD) mask |= CANCEL_UNCONFIRMED;
    enableButtons(mask);
}

int32_t runPage(uint32_t templateNumber, DLGPROC procedure, LPARAM parameter) {
    updater.pageResult = 0;
    if (templateNumber == TEMPLATE_NO_PAGE) return PAGE_CANCEL;
    void* copy = copyDialogTemplate(templateNumber);
    if (!copy) {
        // Skipping the page would let the wizard report what never ran.
        showMessage(lookupString(TEXT_GENERAL_TABLE, TEXT_NO_MEMORY), MB_ICONINFORMATION);
        return PAGE_CANCEL;
    }
    HWND frame = frameWindow();
    HWND page = CreateDialogIndirectParamA(static_cast<HINSTANCE>(updater.instance),
                                           static_cast<LPCDLGTEMPLATEA>(copy), frame, procedure, parameter);
    if (!page) {
        freeDialogTemplate(copy);
        return PAGE_CANCEL;
    }
    while (updater.pageResult == 0) {
        MSG message;
        if (GetMessageA(&message, 0, 0, 0) <= 0) {
            // WM_QUIT: posted again, so that the shutdown's loop sees it too
            // and the program ends.
            PostQuitMessage(static_cast<int>(message.wParam));
            updater.pageResult = PAGE_CANCEL;
            break;
        }
        if (IsDialogMessageA(frame, &message) || IsDialogMessageA(page, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    DestroyWindow(page);
    freeDialogTemplate(copy);
    return updater.pageResult;
}

// The billboard centred in its control and cut to it, with a sunken edge
// on the picture's outermost pixels. The clipping stays for the rest of
// the paint. The picture grows with the display's scale, but no larger
// than its control, in its own proportions: the control grows with the
// template's font, and a font that comes in a few sizes only (MS Sans
// Serif) grows it less than the scale. A control smaller than the picture
// cuts it, as at 96 DPI.
// picture: not null.
static void paintBillboard(HWND frame, HDC dc, int controlId, const uint8_t* picture) {
    RECT area;
    if (!controlRect(frame, controlId, &area)) return;
    IntersectClipRect(dc, area.left, area.top, area.right, area.bottom);
    int ownWidth = pictureWidth(picture), ownHeight = pictureHeight(picture);
    int areaWidth = area.right - area.left, areaHeight = area.bottom - area.top;
    // The picture's size times scale / unit: the display's, or the
    // control's where that is less.
    int scale = GetDeviceCaps(dc, LOGPIXELSY), unit = 96;
    if (ownWidth * scale > areaWidth * unit) scale = areaWidth, unit = ownWidth;
    if (ownHeight * scale > areaHeight * unit) scale = areaHeight, unit = ownHeight;
    if (scale < unit) scale = unit;
    int width = ownWidth * scale / unit, height = ownHeight * scale / unit;
    int x = area.left + (areaWidth - width) / 2;
    int y = area.top + (areaHeight - height) / 2;
    drawPicture(dc, x, y, width, height, picture);
    drawSunkenFrame(dc, x, y, x + width, y + height, false);
}

// The frame centred on the screen, kept inside the background window.
static void placeFrame(HWND frame) {
    RECT background, own;
    GetWindowRect(static_cast<HWND>(updater.hwndBackground), &background);
    GetWindowRect(frame, &own);
    int width = own.right - own.left, height = own.bottom - own.top;
    int x = updater.screenCenterX - width / 2, maxX = (background.right - background.left) - width;
    int y = updater.screenCenterY - height / 2, maxY = (background.bottom - background.top) - height;
    if ((x < maxX ? x : maxX) < 0) x = 0;
    else if (x >= maxX) x = maxX;
    if ((y < maxY ? y : maxY) < 0) y = 0;
    else if (y >= maxY) y = maxY;
    SetWindowPos(frame, 0, x, y, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
}

// The frame's own answer to Back, Next and Cancel, when the page left them.
static void frameDefault(uint32_t command) {
    switch (command) {
    case IDOK:
        endPage(PAGE_NEXT);
        break;
    case CONTROL_BACK:
        endPage(PAGE_BACK);
        break;
    case IDCANCEL:
        if (buttonMask & CANCEL_UNCONFIRMED) {
            endPage(PAGE_CANCEL);
        } else if (showMessage(lookupString(TEXT_GENERAL_TABLE, TEXT_CANCEL_QUESTION), MB_YESNO | MB_ICONQUESTION) ==
                   IDYES) {
            showMessage(lookupString(TEXT_GENERAL_TABLE, TEXT_CANCELLED), MB_ICONINFORMATION);
            endPage(PAGE_CANCEL);
        }
        break;
    }
}

// Whether the page's mask lets a frame button act: Enter on a vendor's
// plain push button, or a late click, must not reach a disabled one.
static bool buttonEnabled(uint32_t command) {
    switch (command) {
    case IDOK: return (buttonMask & BUTTON_NEXT) != 0;
    case CONTROL_BACK: return (buttonMask & BUTTON_BACK) != 0;
    case IDCANCEL: return (buttonMask & BUTTON_CANCEL) != 0;
    }
    return true;
}

INT_PTR CALLBACK frameDialogProc(HWND frame, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        placeFrame(frame);
        applyDialogFont(frame);
        PostMessageA(frame, WM_NCACTIVATE, TRUE, 0);
        return TRUE;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(frame, &paint);
        if (dc) {
            frameControl(frame, dc, CONTROL_PANEL, true);
            if (updater.billboardImage) paintBillboard(frame, dc, CONTROL_BILLBOARD, updater.billboardImage);
        }
        EndPaint(frame, &paint);
        break;
    }
    case WM_COMMAND: {
        // A page that has ended takes no further commands (closing the
        // frame also sends Cancel, which must not ask again); only clicks
        // count (a BS_NOTIFY button also reports focus changes); and no
        // command runs inside another or under a modal window of ours.
        uint32_t command = LOWORD(wParam);
        if (updater.pageResult != 0 || HIWORD(wParam) != BN_CLICKED || !buttonEnabled(command)) break;
        if (!beginCommand()) break;
        HWND page = static_cast<HWND>(updater.hwndPage);
        if (!page || SendMessageA(page, WM_COMMAND, wParam, lParam) == 0) frameDefault(command);
        endCommand();
        break;
    }
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_MINIMIZE) {
            ShowWindow(static_cast<HWND>(updater.hwndBackground), SW_MINIMIZE);
        } else if ((wParam & 0xFFF0) == SC_CLOSE) {
            requestClose();
            SetWindowLongPtrA(frame, DWLP_MSGRESULT, 0);
            return TRUE;   // not turned into a Cancel command by the dialog manager
        }
        break;
    }
    return handleDialogColor(frame, message, wParam, lParam);
}
