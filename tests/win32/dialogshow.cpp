// Shows one default dialog as the wizard will show it, for a screenshot
// (scripts/dialog-screenshots.sh runs it under Xvfb): the templates,
// billboard and texts come from a package read by the updater's loader;
// the frame's panel and billboard and the progress bar are painted the way
// the wizard paints them, so the picture shows the finished look.
//
// Usage: dialogshow SHOT READY DONE
//   SHOT   frame-welcome, frame-info, frame-destination, frame-ready,
//          frame-progress, frame-finish, fullscreen-welcome, folder-picker,
//          locate, files-in-use
//   READY  written once the dialog is up and painted: "x y width height",
//          the screen rectangle to capture
//   DONE   the program ends when this file appears (or after 60 s)
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/state.h"
#include "package/loader.h"
#include "package/texts.h"
#include "tests/win32/dialog_preview.h"

namespace {

// Kept from the command line for the timer code and the dialog procedures, which get no context.
std::string shot, readyFile, doneFile;
HWND captured = nullptr;        // the window whose rectangle is captured; null: the screen
// How far paintProgressBar fills the bar; it matches the "42%" that fillPage writes on the
// progress page.
int progressPercent = 42;
// WAIT_TIMER fires once, 500 ms after showing, to write READY; POLL_TIMER then checks every 100 ms
// for DONE.
enum { WAIT_TIMER = 1, POLL_TIMER = 2 };
// Table 6 holds the general texts, with the title at entry 0; table 7 holds the button captions.
enum { TABLE_GENERAL = 6, TABLE_BUTTONS = 7 };

bool fileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Uses the captured window's outer rectangle, caption and border included, or the whole screen
// when none is set; a host at 40,30 that is 500 by 400 pixels gives "40 30 500 400".
void writeReady() {
    RECT r = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (captured) GetWindowRect(captured, &r);
    char text[64];
    std::snprintf(text, sizeof text, "%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
    HANDLE file = CreateFileA(readyFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
    CloseHandle(file);
}

// A one-pixel sunken edge, filled with the face colour when asked.
void sunken(HDC dc, RECT r, bool filled) {
    // Shadow on the left and top, highlight on the right and bottom, all inside r. LineTo leaves
    // out its end point, so each stroke starts where the last stopped and the last runs to left -
    // 1 to reach the left column.
    if (filled) FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    HPEN shadow = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
    HPEN light = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNHIGHLIGHT));
    HGDIOBJ old = SelectObject(dc, shadow);
    MoveToEx(dc, r.left, r.bottom - 1, nullptr);
    LineTo(dc, r.left, r.top);
    LineTo(dc, r.right - 1, r.top);
    SelectObject(dc, light);
    LineTo(dc, r.right - 1, r.bottom - 1);
    LineTo(dc, r.left - 1, r.bottom - 1);
    // The old pen goes back in before both pens are deleted, as a GDI object should not be deleted
    // while selected.
    SelectObject(dc, old);
    DeleteObject(shadow);
    DeleteObject(light);
}

// The billboard centred in its area, clipped to it, with its edge.
void paintBillboard(HWND frame, HDC dc) {
    // The billboard is a whole BMP file in memory: a 14-byte file header, a 40-byte info header,
    // the colour table, then the pixels.
    const uint8_t* image = updater.billboardImage;
    if (!image) return;
    const BITMAPINFO* info = reinterpret_cast<const BITMAPINFO*>(image + 14);
    const BITMAPINFOHEADER& h = info->bmiHeader;
    // biClrUsed, or 2 to the bit count when it is zero, and none above 8 bits; a 4-bit picture
    // with biClrUsed 0 has 16 entries, so its pixels start at 14 + 40 + 64 = 118.
    uint32_t colours = h.biBitCount <= 8 ? (h.biClrUsed ? h.biClrUsed : 1u << h.biBitCount) : 0;
    const uint8_t* bits = image + 14 + 40 + 4 * colours;
    RECT area = controlRect(frame, 1011);
    // A picture larger than the area gets a negative margin and the clip cuts both sides: 120
    // pixels in a 100-pixel area start 10 pixels left of it.
    int x = area.left + (area.right - area.left - h.biWidth) / 2;
    int y = area.top + (area.bottom - area.top - h.biHeight) / 2;
    SaveDC(dc);
    IntersectClipRect(dc, area.left, area.top, area.right, area.bottom);
    StretchDIBits(dc, x, y, h.biWidth, h.biHeight, 0, 0, h.biWidth, h.biHeight, bits, info, DIB_RGB_COLORS, SRCCOPY);
    // The edge goes round the picture, not the area, and is clipped with it.
    sunken(dc, RECT{x, y, x + static_cast<int>(h.biWidth), y + static_cast<int>(h.biHeight)}, false);
    RestoreDC(dc, -1);
}

// Paints what the wizard paints on its frame: the panel over control 1012, filled and sunken, and
// the billboard over 1011; both controls only give rectangles.
INT_PTR CALLBACK frameProcedure(HWND frame, UINT message, WPARAM, LPARAM) {
    if (message == WM_INITDIALOG) return TRUE;
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(frame, &paint);
        sunken(dc, controlRect(frame, 1012), true);
        paintBillboard(frame, dc);
        EndPaint(frame, &paint);
        return TRUE;
    }
    return FALSE;
}

// Blocks half the bar's height wide, 2 pixels apart, up to the percentage.
void paintProgressBar(HWND page, HDC dc) {
    RECT bar = controlRect(page, 1009);
    sunken(dc, bar, true);
    // One step is block + 2. For a bar 200 by 16 at 42%: block 8, blocks at 1, 11, ... 71; the one
    // at 81 would end at 89, past 84 (42% of 200), so 8 blocks are drawn.
    int height = bar.bottom - bar.top, width = bar.right - bar.left, block = height / 2;
    HBRUSH brush = CreateSolidBrush(GetSysColor(COLOR_ACTIVECAPTION));
    for (int k = 0;; ++k) {
        int left = 1 + k * (block + 2);
        // The first block is drawn whatever the percentage; later ones stop at the bar's end or
        // the percentage.
        if (k > 0 && (left + block >= width || left + block >= progressPercent * width / 100)) break;
        RECT r = {bar.left + left, bar.top + 2, bar.left + left + block, bar.bottom - 2};
        FillRect(dc, &r, brush);
    }
    DeleteObject(brush);
}

INT_PTR CALLBACK pageProcedure(HWND page, UINT message, WPARAM, LPARAM) {
    if (message == WM_INITDIALOG) return TRUE;
    // Only the progress page has control 1009; other pages return FALSE and get the dialog's
    // default painting.
    if (message == WM_PAINT && GetDlgItem(page, 1009)) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(page, &paint);
        paintProgressBar(page, dc);
        EndPaint(page, &paint);
        return TRUE;
    }
    return FALSE;
}

void addRows(HWND page, const char* const* rows, int count) {
    HWND list = GetDlgItem(page, 1013);
    LVCOLUMNA column = {};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_SUBITEM;
    column.fmt = LVCFMT_LEFT;
    // As the wizard makes it: the list's width less a vertical scroll bar,
    // so short rows show no sideways bar.
    RECT area;
    GetClientRect(list, &area);
    // The column is the list's client width less a vertical scroll bar's width.
    column.cx = area.right - GetSystemMetrics(SM_CXVSCROLL);
    SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));
    for (int i = 0; i < count; ++i) {
        LVITEMA item = {};
        item.mask = LVIF_TEXT;
        item.iItem = i;
        item.pszText = const_cast<char*>(rows[i]);
        SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
    }
}

// The page of a shot inside a frame, with its texts as the wizard sets them.
void fillPage(HWND frame, HWND page, uint32_t number, uint32_t table) {
    // The frame's default captions go in first so that the page-specific captions below replace
    // them.
    fillPageTexts(page, table);
    fillFrameButtons(frame);
    const char* const rows[] = {"readme.txt: Updated", "sample.exe: Updated", "settings.dat: Updated",
                                "whatsnew.txt: Added", "oldnotes.txt: Deleted"};
    if (number == 2) SetDlgItemTextA(page, 1004, "C:\\Program Files\\Sample");
    if (number == 3)
        SetDlgItemTextA(page, 1000,
                        "Sample 3\r\n\r\nWhat is new:\r\n- Faster start-up\r\n- A new settings file\r\n"
                        "- Many small fixes\r\n\r\nPlease read the licence in license.txt.");
    // The ready shot (table 3) gives the Next button table 7 entry 3 in place of its default
    // caption.
    if (table == 3) SetDlgItemTextA(frame, IDOK, lookupString(TABLE_BUTTONS, 3));
    if (number == 4) {
        SetDlgItemTextA(page, 1008, "C:\\Program Files\\...\\sample.exe");
        SetDlgItemTextA(page, 1010, "42%");
        SetDlgItemTextA(frame, IDCANCEL, lookupString(TABLE_BUTTONS, 5));
        addRows(page, rows, 2);
    }
    if (number == 6) {
        // The finish page's button says Finish (table 7 entry 6), as the wizard's does.
        SetDlgItemTextA(frame, IDCANCEL, lookupString(TABLE_BUTTONS, 6));
        addRows(page, rows, 5);
    }
    // Next is off on the progress and finish pages; Back also, and on the welcome shots too, which
    // use table 0.
    EnableWindow(GetDlgItem(frame, IDOK), number != 4 && number != 6);
    EnableWindow(GetDlgItem(frame, 1007), number != 4 && number != 6 && table != 0);
}

LRESULT CALLBACK hostProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Only the full-screen host, a popup, paints a background; the captioned host lies under its
    // frame and is left to DefWindowProcA.
    if (message == WM_PAINT && GetWindowLongA(window, GWL_STYLE) & WS_POPUP) {
        // The full-screen background: a blue field and the banner.
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT r;
        GetClientRect(window, &r);
        for (int y = 0; y < r.bottom; ++y) {
            RECT row = {0, y, r.right, y + 1};
            // Blue falls off with the square of y: in a client 480 high, row 0 is 255, row 240 is
            // 255 - 63 = 192 and row 479 is 2.
            HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255 - y * y * 255 / (r.bottom * r.bottom)));
            FillRect(dc, &row, brush);
            DeleteObject(brush);
        }
        LOGFONTA font = {};
        // A negative height asks for a 36-pixel character height rather than cell height.
        font.lfHeight = -36;
        font.lfWeight = FW_BOLD;
        font.lfCharSet = DEFAULT_CHARSET;
        font.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
        lstrcpyA(font.lfFaceName, "Arial");
        HFONT banner = CreateFontIndirectA(&font);
        HGDIOBJ old = SelectObject(dc, banner);
        SetBkMode(dc, TRANSPARENT);
        const char* text = lookupString(TABLE_GENERAL, 0);
        SetTextColor(dc, RGB(0, 0, 0));
        // Black first, 4 pixels down and right, then white over it, for a drop shadow.
        TextOutA(dc, 14, 14, text, lstrlenA(text));
        SetTextColor(dc, RGB(255, 255, 255));
        TextOutA(dc, 10, 10, text, lstrlenA(text));
        SelectObject(dc, old);
        DeleteObject(banner);
        EndPaint(window, &paint);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Shows the frame shots and waits; true when shown.
bool showFrame(uint32_t frameNumber, uint32_t pageNumber, uint32_t table) {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = hostProcedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.lpszClassName = "ZorvatPreview";
    RegisterClassA(&windowClass);
    // Frame 1 gets a popup host covering the screen with the frame centred and the whole screen
    // captured; frame 0 sits at the captioned host's client origin and the host is captured.
    bool fullScreen = frameNumber == 1;
    int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
    DWORD style = fullScreen ? WS_POPUP : WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    std::string title = lookupString(TABLE_GENERAL, 0);
    if (!fullScreen) title += std::string(" - ") + lookupString(table, 0);
    // Created without WS_VISIBLE; it shows only after the page is filled, so the first paint
    // already has the texts.
    HWND host = CreateWindowExA(0, "ZorvatPreview", title.c_str(), style, 0, 0, screenWidth, screenHeight, nullptr,
                                nullptr, GetModuleHandleA(nullptr), nullptr);
    HWND frame = createFromTemplate(frameNumber, host, frameProcedure);
    if (!frame) return false;
    RECT r;
    GetWindowRect(frame, &r);
    if (fullScreen) {
        SetWindowTextA(frame, lookupString(table, 0));
        SetWindowPos(frame, nullptr, (screenWidth - (r.right - r.left)) / 2, (screenHeight - (r.bottom - r.top)) / 2,
                     0, 0, SWP_NOZORDER | SWP_NOSIZE);
        captured = nullptr;
    } else {
        // The window fits around the frame, the frame at its client origin.
        AdjustWindowRectEx(&r, style, FALSE, 0);
        // r has grown by the caption and borders of style, so the host's client area holds exactly
        // the frame.
        SetWindowPos(host, nullptr, 40, 30, r.right - r.left, r.bottom - r.top, SWP_NOZORDER);
        SetWindowPos(frame, nullptr, 0, 0, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
        captured = host;
    }
    HWND page = createFromTemplate(pageNumber, frame, pageProcedure);
    if (!page) return false;
    placePage(frame, page);
    fillPage(frame, page, pageNumber, table);
    ShowWindow(host, SW_SHOWNORMAL);
    UpdateWindow(host);
    // Owned windows stay above their owner; Wine without a window manager
    // needs reminding once the owner shows.
    if (fullScreen) SetWindowPos(frame, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    // READY waits 500 ms so that the windows have painted before the picture is taken.
    SetTimer(host, WAIT_TIMER, 500, nullptr);
    DWORD start = GetTickCount();
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_TIMER && message.hwnd == host) {
            if (message.wParam == WAIT_TIMER) {
                KillTimer(host, WAIT_TIMER);
                writeReady();
                SetTimer(host, POLL_TIMER, 100, nullptr);
            } else if (fileExists(doneFile) || GetTickCount() - start > 60000) {
                break;
            }
            continue;
        }
        // Keyboard messages for the frame or the page go through their dialog handling; the rest
        // are dispatched as usual.
        if (!IsDialogMessageA(frame, &message) && !IsDialogMessageA(page, &message)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    // The frame and page go with the host, as its children or owned windows.
    DestroyWindow(host);
    return true;
}

// The modal dialogs wait on timers of their own.
void centre(HWND dialog) {
    RECT r;
    GetWindowRect(dialog, &r);
    SetWindowPos(dialog, nullptr, (GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left)) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top)) / 2, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
}

// The first WAIT_TIMER tick makes the dialog the captured window, writes READY, starts polling and
// returns false; later ticks return true once DONE exists or 60 s have passed since start.
bool waitTick(HWND dialog, UINT_PTR timer, DWORD start) {
    if (timer == WAIT_TIMER) {
        KillTimer(dialog, WAIT_TIMER);
        captured = dialog;
        writeReady();
        SetTimer(dialog, POLL_TIMER, 100, nullptr);
        return false;
    }
    return fileExists(doneFile) || GetTickCount() - start > 60000;
}

// Set by showModal just before a dialog runs; the procedures read it as the start of their
// 60-second limit.
DWORD modalStart;

INT_PTR CALLBACK locateProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        SetWindowTextA(dialog, lookupString(TABLE_GENERAL, 0));
        SetDlgItemTextA(dialog, 1000, lookupString(TABLE_GENERAL, 30));
        SetDlgItemTextA(dialog, 1004, "C:\\Old Sample");
        SetDlgItemTextA(dialog, IDOK, lookupString(TABLE_BUTTONS, 4));
        SetDlgItemTextA(dialog, IDCANCEL, lookupString(TABLE_BUTTONS, 5));
        centre(dialog);
        SetTimer(dialog, WAIT_TIMER, 500, nullptr);
        return TRUE;
    }
    // A true tick ends the dialog with IDCANCEL, which showModal does not look at.
    if (message == WM_TIMER && waitTick(dialog, wParam, modalStart)) EndDialog(dialog, IDCANCEL);
    return FALSE;
}

// Two files in use, one with the programs that hold it, and every button
// shown, as on a system that names the holders.
INT_PTR CALLBACK filesInUseProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        SetWindowTextA(dialog, lookupString(TABLE_GENERAL, 44));
        SetDlgItemTextA(dialog, 1000, lookupString(TABLE_GENERAL, 42));
        SetDlgItemTextA(dialog, IDRETRY, lookupString(TABLE_BUTTONS, 7));
        SetDlgItemTextA(dialog, IDIGNORE, lookupString(TABLE_BUTTONS, 8));
        SetDlgItemTextA(dialog, 1015, lookupString(TABLE_BUTTONS, 9));
        SetDlgItemTextA(dialog, IDCANCEL, lookupString(TABLE_BUTTONS, 5));
        HWND list = GetDlgItem(dialog, 1014);
        SendMessageA(list, LB_ADDSTRING, 0,
                     reinterpret_cast<LPARAM>("C:\\Program Files\\Sample\\sample.exe (Sample 3, Sample Viewer)"));
        SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("C:\\Program Files\\Sample\\Data\\settings.dat"));
        centre(dialog);
        SetTimer(dialog, WAIT_TIMER, 500, nullptr);
        return TRUE;
    }
    if (message == WM_TIMER && waitTick(dialog, wParam, modalStart)) EndDialog(dialog, IDCANCEL);
    return FALSE;
}

// Retitles the save dialog and its controls from tables 6 and 7 and writes the current folder into
// 101.
UINT_PTR CALLBACK pickerHook(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        SetWindowTextA(dialog, lookupString(TABLE_GENERAL, 1));
        SetDlgItemTextA(dialog, 1009, lookupString(TABLE_GENERAL, 2));
        SetDlgItemTextA(dialog, 1091, lookupString(TABLE_GENERAL, 3));
        SetDlgItemTextA(dialog, IDOK, lookupString(TABLE_BUTTONS, 4));
        SetDlgItemTextA(dialog, IDCANCEL, lookupString(TABLE_BUTTONS, 5));
        char current[MAX_PATH] = {};
        GetCurrentDirectoryA(sizeof current, current);
        SetDlgItemTextA(dialog, 101, current);
        centre(dialog);
        SetTimer(dialog, WAIT_TIMER, 500, nullptr);
        return TRUE;
    }
    // Posted, not sent, so that the picker gets IDABORT with lParam 1 after the hook has returned.
    if (message == WM_TIMER && waitTick(dialog, wParam, modalStart)) PostMessageA(dialog, WM_COMMAND, IDABORT, 1);
    return 0;
}

// Template 9 is the locate dialog, 10 the files-in-use dialog, any other the folder picker, which
// takes its template from memory through hInstance and OFN_ENABLETEMPLATEHANDLE. True once the
// template copies, whatever the dialog does.
bool showModal(uint32_t number) {
    void* block = copyDialogTemplate(number);
    if (!block) return false;
    modalStart = GetTickCount();
    if (number == 9 || number == 10) {
        DialogBoxIndirectParamA(GetModuleHandleA(nullptr), static_cast<LPCDLGTEMPLATEA>(block), nullptr,
                                number == 9 ? locateProcedure : filesInUseProcedure, 0);
    } else {
        // The picker's starting folder and a subfolder for it to list; an existing folder leaves
        // CreateDirectoryA failing, which is ignored.
        CreateDirectoryA("C:\\Program Files\\Sample", nullptr);
        CreateDirectoryA("C:\\Program Files\\Sample\\Data", nullptr);
        OPENFILENAMEA record = {};
        char fileName[MAX_PATH] = {};
        record.lStructSize = OPENFILENAME_SIZE_VERSION_400A;   // the Windows 95 and NT 4 record
        record.hInstance = static_cast<HINSTANCE>(block);
        record.lpstrFilter = "*.*\0*.*\0";
        record.nFilterIndex = 1;
        record.lpstrFile = fileName;
        record.nMaxFile = sizeof fileName;
        record.lpstrInitialDir = "C:\\Program Files\\Sample";
        record.Flags = OFN_ENABLEHOOK | OFN_ENABLETEMPLATEHANDLE;
        record.lpfnHook = pickerHook;
        GetSaveFileNameA(&record);
    }
    freeDialogTemplate(block);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: dialogshow SHOT READY DONE\n");
        return 2;
    }
    shot = argv[1];
    readyFile = argv[2];
    doneFile = argv[3];
    InitCommonControls();
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    if (!loadDefaultLook(std::string(temp) + "dialogshow-look.exe")) {
        std::fprintf(stderr, "dialogshow: the package did not load\n");
        return 1;
    }
    // Frame template 0 (framed) or 1 (full screen), page template, and the string table for the
    // texts; welcome and ready share page 5 and differ only by table.
    struct FrameShot {
        const char* name;
        uint32_t frame, page, table;
    } frames[] = {
        {"frame-welcome", 0, 5, 0},     {"frame-info", 0, 3, 1},     {"frame-destination", 0, 2, 2},
        {"frame-ready", 0, 5, 3},       {"frame-progress", 0, 4, 4}, {"frame-finish", 0, 6, 5},
        {"fullscreen-welcome", 1, 5, 0},
    };
    bool shown = false;
    // A name that matches nothing leaves shown false, and the program ends with 1.
    for (const FrameShot& f : frames)
        if (shot == f.name) shown = showFrame(f.frame, f.page, f.table);
    if (shot == "folder-picker") shown = showModal(7);
    if (shot == "locate") shown = showModal(9);
    if (shot == "files-in-use") shown = showModal(10);
    releasePackage();
    if (!shown) std::fprintf(stderr, "dialogshow: %s was not shown\n", shot.c_str());
    return shown ? 0 : 1;
}
