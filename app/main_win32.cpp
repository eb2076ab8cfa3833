// The updater's entry point: start-up in its fixed order, the run, and the
// shutdown in its fixed order. Exit codes: EXIT_DONE (0), or EXIT_FAILED
// (-1) when the package cannot be loaded or the background window cannot be
// created. The outcome of the update itself is shown, never returned.
#include <windows.h>
#include <commctrl.h>

#include "app/commandline.h"
#include "app/relaunch.h"
#include "platform/state.h"
#include "engine/locate.h"
#include "package/loader.h"
#include "package/texts.h"
#include "ui/background.h"
#include "ui/frame.h"
#include "ui/pages.h"

static const char CLASS_NAME[] = "ZorvatClass";   // also the single-instance key
enum { ICON_RESOURCE = 800 };

// Brings a running instance forward. Returns false when none runs.
static bool bringFirstInstanceForward() {
    HWND first = FindWindowA(CLASS_NAME, 0);
    if (!first) return false;
    HWND popup = GetLastActivePopup(first);
    BringWindowToTop(first);
    if (IsIconic(first)) ShowWindow(first, SW_RESTORE);
    if (popup != first) BringWindowToTop(popup);
    return true;
}

static bool registerWindowClass() {
    WNDCLASSA windowClass;
    fillBytes(&windowClass, 0, sizeof windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = backgroundWindowProc;
    windowClass.hInstance = static_cast<HINSTANCE>(updater.instance);
    windowClass.hIcon = LoadIconA(static_cast<HINSTANCE>(updater.instance), MAKEINTRESOURCEA(ICON_RESOURCE));
    windowClass.hCursor = LoadCursorA(0, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    windowClass.lpszClassName = CLASS_NAME;
    return RegisterClassA(&windowClass) != 0;
}

static bool createBackgroundWindow() {
    DWORD style = (updater.displayFlags & 1) ? WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN
                                             : WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    HWND window = CreateWindowExA(0, CLASS_NAME, lookupString(TEXT_GENERAL_TABLE, TEXT_TITLE), style, 0, 0,
                                  updater.screenWidth, updater.screenHeight, 0, 0,
                                  static_cast<HINSTANCE>(updater.instance), 0);
    if (!window) return false;
    updater.hwndBackground = window;
    updater.screenCenterX = updater.screenWidth / 2;
    updater.screenCenterY = updater.screenHeight / 2;
    return true;
}

static void shutDown() {
    // The background window posts the quit message when it is destroyed;
    // the pump delivers the last messages of the destroyed windows.
    DestroyWindow(static_cast<HWND>(updater.hwndBackground));
    MSG message;
    while (GetMessageA(&message, 0, 0, 0) > 0) DispatchMessageA(&message);
    releasePackage();
    // The path buffers live inside the UpdaterState and need no release.
    releaseDialogGdi();
}

// The pages one after another: Next goes on, Back goes back (page 0 stays),
// Cancel ends the wizard, any other result runs the same page again. A
// package that names a single page runs that page once; one beyond the
// table runs none.
static void runWizard() {
    updater.currentPage = updater.startPage == START_PAGE_WIZARD ? 0 : updater.startPage;
    for (;;) {
        if (updater.currentPage < 0 || updater.currentPage >= PAGE_COUNT) break;
        const PageEntry& entry = PAGE_TABLE[updater.currentPage];
        int32_t result = runPage(entry.templateNumber, entry.procedure, 0);
        if (updater.startPage != START_PAGE_WIZARD) break;
        if (result == PAGE_NEXT) updater.currentPage = updater.currentPage > 5 ? -1 : updater.currentPage + 1;
        else if (result == PAGE_CANCEL) break;
        else if (result == PAGE_BACK && updater.currentPage > 0) --updater.currentPage;
        if (updater.currentPage == -1) break;
    }
}

// The frame dialog in the background window: framed, the window fits
// around it with the frame at its client area's corner; full screen, the
// frame has placed itself. Then the wizard runs.
static void runFrame() {
    bool fullScreen = (updater.displayFlags & 1) != 0;
    void* copy = copyDialogTemplate(fullScreen ? 1 : 0);
    HWND background = static_cast<HWND>(updater.hwndBackground);
    HWND frame = copy ? CreateDialogIndirectParamA(static_cast<HINSTANCE>(updater.instance),
                                                   static_cast<LPCDLGTEMPLATEA>(copy), background,
                                                   frameDialogProc, 0)
                      : 0;
    updater.hwndFrame = frame;
    if (frame) {
        if (!fullScreen) {
            RECT rect;
            GetWindowRect(frame, &rect);
            AdjustWindowRectEx(&rect, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, FALSE, 0);
            SetWindowPos(background, 0, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                         SWP_NOZORDER);
            SetWindowPos(frame, 0, 0, 0, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
        }
        ShowWindow(background, SW_SHOWNORMAL);
        UpdateWindow(background);
        runWizard();
        DestroyWindow(frame);
        updater.hwndFrame = 0;
    }
    freeDialogTemplate(copy);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int showCommand) {
    if (bringFirstInstanceForward()) return EXIT_DONE;

    resetUpdaterState();   // zero-filled path buffers and start values
    updater.instance = instance;
    createDialogBrush();
    GetModuleFileNameA(instance, updater.modulePath, PATH_CAPACITY);
    updater.modulePath[PATH_CAPACITY - 1] = 0;   // Windows 9x may leave it unterminated

    parseCommandLine(commandLine);

    // From a removable disk the program runs as a temporary copy, which
    // removes itself at the next restart of Windows.
    if (!updater.deleteSelf) {
        if (relaunchFromTemp(showCommand)) {
            releaseDialogGdi();
            return EXIT_DONE;
        }
    } else {
        scheduleSelfDelete();
    }

    if (!registerWindowClass()) return EXIT_DONE;
    InitCommonControls();
    updater.screenWidth = GetSystemMetrics(SM_CXSCREEN);
    updater.screenHeight = GetSystemMetrics(SM_CYSCREEN);

    if (!loadPackage()) return EXIT_FAILED;

    locateInstalledApplication();   // nothing of it stops the start-up

    if (!createBackgroundWindow()) return EXIT_FAILED;

    runFrame();
    shutDown();
    return EXIT_DONE;
}
