// The updater's entry point: start-up in its fixed order, the run, and the
// shutdown in its fixed order. Exit codes of the wizard: EXIT_DONE (0), or
// EXIT_FAILED (-1) when the package cannot be loaded or the background
// window cannot be created; the outcome of the update itself is shown,
// never returned. A quiet run (/Q) shows nothing and returns its outcome
// (app/unattended.h), EXIT_BAD_COMMAND_LINE when the command line has a
// fault, EXIT_ALREADY_RUNNING when another run is under way.
#include <windows.h>
#include <commctrl.h>

#include "app/commandline.h"
#include "app/relaunch.h"
#include "app/unattended.h"
#include "platform/state.h"
#include "engine/locate.h"
#include "package/loader.h"
#include "package/texts.h"
#include "ui/background.h"
#include "ui/frame.h"
#include "ui/pages.h"
#include "ui/runlog.h"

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

// /DIR and /LOG as full paths, before anything moves the current folder
// (locating the application enters folders). A path whose full form does
// not fit is not used.
static void makeArgumentsFull() {
    char* arguments[2] = {updater.folderArgument, updater.logPath};
    for (char* argument : arguments) {
        if (!argument[0]) continue;
        char* filePart;
        DWORD length = GetFullPathNameA(argument, PATH_CAPACITY, updater.tempPath, &filePart);
        if (length == 0 || length >= PATH_CAPACITY) {
            argument[0] = 0;
            updater.commandLineFault = 1;
            continue;
        }
        copyText(argument, updater.tempPath, PATH_CAPACITY);
    }
    updater.tempPath[0] = 0;
}

// Held by every run from here to its end: a second run, which a quiet
// one would not see by its window, must not update the same files at the
// same time. From Windows 2000 on (NT 5) it is named in the global
// namespace, so that a run in another session (a service's quiet run, a
// user's wizard) counts too; Windows 9x and NT 4 have no such namespace
// and do not take the prefix. False when another run holds it: the name
// exists, or it exists and this user may not open it (another user's run).
static bool claimTheRun() {
    static const char NAME[] = "Global\\ZorvatUpdateRun";
    DWORD version = GetVersion();
    bool namespaces = !(version & 0x80000000) && LOBYTE(version) >= 5;
    CreateMutexA(0, FALSE, namespaces ? NAME : NAME + 7);
    DWORD error = GetLastError();
    return error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED;
}

// The run after the relaunch test, with the log open; the exit code.
static int run() {
    if (updater.quiet && updater.commandLineFault) return EXIT_BAD_COMMAND_LINE;
    if (!claimTheRun()) return updater.quiet ? EXIT_ALREADY_RUNNING : EXIT_DONE;

    if (updater.quiet) {
        // No window class, no window, no common controls: nothing to show.
        if (!loadPackage()) return EXIT_FAILED;
        locateInstalledApplication();
        if (updater.folderArgument[0]) copyText(updater.targetDir, updater.folderArgument, PATH_CAPACITY);
        int code = runUnattended();
        releasePackage();
        return code;
    }

    if (!registerWindowClass()) return EXIT_DONE;
    InitCommonControls();
    updater.screenWidth = GetSystemMetrics(SM_CXSCREEN);
    updater.screenHeight = GetSystemMetrics(SM_CYSCREEN);

    if (!loadPackage()) return EXIT_FAILED;

    locateInstalledApplication();   // nothing of it stops the start-up
    // The folder page shows the folder the command line names.
    if (updater.folderArgument[0]) copyText(updater.targetDir, updater.folderArgument, PATH_CAPACITY);

    if (!createBackgroundWindow()) return EXIT_FAILED;

    runFrame();
    shutDown();
    return EXIT_DONE;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int showCommand) {
    resetUpdaterState();   // zero-filled path buffers and start values
    updater.instance = instance;
    GetModuleFileNameA(instance, updater.modulePath, PATH_CAPACITY);
    updater.modulePath[PATH_CAPACITY - 1] = 0;   // Windows 9x may leave it unterminated
    parseCommandLine(commandLine);

    // A quiet run brings no window forward: it ends with its own code.
    if (!updater.quiet && bringFirstInstanceForward()) return EXIT_DONE;
    if (!updater.quiet) createDialogBrush();
    makeArgumentsFull();

    // From a removable disk the wizard runs as a temporary copy, which
    // removes itself at the next restart of Windows. A quiet run stays
    // where it is: it asks for no disk, and its exit code must be the
    // update's.
    if (!updater.deleteSelf) {
        if (!updater.quiet && relaunchFromTemp(showCommand)) {
            releaseDialogGdi();
            return EXIT_DONE;
        }
    } else {
        scheduleSelfDelete();
    }

    openRunLog();
    int code = run();
    closeRunLog(code);
    return code;
}
