/*
 * Drives another process's update wizard through window messages and checks what it shows. A
 * `WizardRun` holds the program, which it either starts or attaches to, and that program's
 * background window. Every query looks the windows up again on each call: `frame()` finds the
 * frame dialog, and `page()` is the frame's first dialog child. The waiting helpers poll a
 * condition while pumping this thread's messages, and they stop at a time limit. `resultRow` reads
 * list text through a buffer it allocates inside the program.
 */
#include "tests/win32/wizard.h"

#include <commctrl.h>

#include <filesystem>
#include <functional>

namespace {

// Dialog control IDs looked up with GetDlgItem: the frame's button beside IDOK and IDCANCEL, and
// the page's results list.
const int FRAME_BACK = 1007;
const int RESULTS_LIST = 1013;

// Search state carried through EnumWindows' LPARAM; found stays null when no window matches.
struct TopLevelSearch {
    DWORD processId;
    std::function<bool(HWND)> wanted;
    HWND found;
};

// Returning FALSE stops the enumeration at the first visible window of the process that wanted
// accepts.
BOOL CALLBACK matchTopLevel(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<TopLevelSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId || !IsWindowVisible(window) || !search->wanted(window)) return TRUE;
    search->found = window;
    return FALSE;
}

HWND findTopLevel(DWORD processId, const std::function<bool(HWND)>& wanted) {
    TopLevelSearch search = {processId, wanted, nullptr};
    EnumWindows(matchTopLevel, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool isDialog(HWND window) {
    // A class name longer than the buffer is cut short, and so it can never equal "#32770".
    char name[16] = {};
    GetClassNameA(window, name, sizeof name);
    return lstrcmpA(name, "#32770") == 0;
}

// A dialog counts as the frame only when it holds all three buttons; other dialog searches use
// this to leave the frame out.
bool isFrame(HWND window) {
    return isDialog(window) && GetDlgItem(window, FRAME_BACK) && GetDlgItem(window, IDOK) &&
           GetDlgItem(window, IDCANCEL);
}

// Polls until ready() holds, pumping this thread's messages.
bool waitUntil(const std::function<bool()>& ready, DWORD ms) {
    // ready() is checked before the time limit, so a limit of 0 still tests it once. The unsigned
    // subtraction stays correct when the tick count wraps.
    ms = scaledTime(ms);
    DWORD start = GetTickCount();
    for (;;) {
        if (ready()) return true;
        if (GetTickCount() - start > ms) return false;
        pumpMessages(15);
    }
}

}  // namespace

bool WizardRun::start(const std::string& commandLine) {
    if (!startProgram(commandLine, program)) return false;
    background = waitForWindow(program.processId, "ZorvatClass", WIZARD_WAIT_MS);
    return background != nullptr;
}

bool WizardRun::attach(DWORD ms) {
    // FindWindowA matches a window of this class in any process. The lambda's assignment leaves
    // background set, which is why the ignored wait result needs no check.
    waitUntil([this] { return (background = FindWindowA("ZorvatClass", nullptr)) != nullptr; }, ms);
    if (!background) return false;
    GetWindowThreadProcessId(background, &program.processId);
    // These rights cover waiting for and ending the process, and the remote allocation, write and
    // read in resultRow.
    program.process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE | PROCESS_VM_OPERATION |
                                      PROCESS_VM_READ | PROCESS_VM_WRITE,
                                  FALSE, program.processId);
    return program.process != nullptr;
}

HWND WizardRun::frame() const {
    // Framed, the frame is a dialog child of the background. Otherwise it is searched among the
    // process's top-level windows.
    for (HWND child = FindWindowExA(background, nullptr, "#32770", nullptr); child;
         child = FindWindowExA(background, child, "#32770", nullptr))
        if (isFrame(child)) return child;
    return findTopLevel(program.processId, isFrame);
}

HWND WizardRun::page() const {
    HWND shell = frame();
    return shell ? FindWindowExA(shell, nullptr, "#32770", nullptr) : nullptr;
}

std::string WizardRun::pageTitle() const {
    HWND shell = frame();
    if (!shell) return "";
    // For example, the caption "Wizard Test - Welcome" yields "Welcome"; a caption without " - "
    // yields "".
    if (GetWindowLongA(shell, GWL_STYLE) & WS_CHILD) {   // framed: the background has the caption
        std::string caption = windowText(background);
        size_t dash = caption.find(" - ");
        return dash == std::string::npos ? "" : caption.substr(dash + 3);
    }
    return windowText(shell);
}

bool WizardRun::waitForPage(const std::string& title, DWORD ms) const {
    return waitUntil(
        [&] {
            HWND shell = frame();
            // The page counts as shown only once Cancel or OK is enabled, not merely when its
            // title matches.
            return shell && page() && pageTitle() == title &&
                   (IsWindowEnabled(GetDlgItem(shell, IDCANCEL)) || IsWindowEnabled(GetDlgItem(shell, IDOK)));
        },
        ms);
}

void WizardRun::clickFrame(int id) const { PostMessageA(GetDlgItem(frame(), id), BM_CLICK, 0, 0); }

void WizardRun::clickPage(int id) const { PostMessageA(GetDlgItem(page(), id), BM_CLICK, 0, 0); }

std::string WizardRun::pageText(int id) const {
    HWND control = GetDlgItem(page(), id);
    return control ? windowText(control) : std::string();
}

void WizardRun::setPageText(int id, const std::string& text) const {
    SendMessageA(GetDlgItem(page(), id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

bool WizardRun::frameButtonEnabled(int id) const { return IsWindowEnabled(GetDlgItem(frame(), id)) != FALSE; }

HWND WizardRun::resultsList() const { return GetDlgItem(page(), RESULTS_LIST); }

int WizardRun::resultRows() const {
    HWND list = resultsList();
    // Returns -1 when there is no list, so a missing list differs from an empty one, which gives
    // 0.
    return list ? static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0)) : -1;
}

bool WizardRun::resultsScrollSideways() const {
    HWND list = resultsList();
    return list && (GetWindowLongA(list, GWL_STYLE) & WS_HSCROLL) != 0;
}

std::string WizardRun::resultRow(int index) const {
    HWND list = resultsList();
    if (!list) return "";
    // LVM_GETITEMTEXTA writes through pointers that must be the program's:
    // an LVITEMA and a text buffer in its memory.
    const SIZE_T textSize = 1024;
    // A single allocation holds the LVITEMA, with the text buffer directly after it, so pszText
    // points into the program's own memory.
    char* remote = static_cast<char*>(
        VirtualAllocEx(program.process, nullptr, sizeof(LVITEMA) + textSize, MEM_COMMIT, PAGE_READWRITE));
    if (!remote) return "";
    LVITEMA item = {};
    item.iSubItem = 0;
    item.cchTextMax = static_cast<int>(textSize);
    item.pszText = remote + sizeof(LVITEMA);
    WriteProcessMemory(program.process, remote, &item, sizeof item, nullptr);
    SendMessageA(list, LVM_GETITEMTEXTA, index, reinterpret_cast<LPARAM>(remote));
    char text[1024] = {};
    // Reading one byte less than the buffer keeps the local copy terminated even if the remote
    // text is not.
    ReadProcessMemory(program.process, remote + sizeof(LVITEMA), text, sizeof text - 1, nullptr);
    VirtualFreeEx(program.process, remote, 0, MEM_RELEASE);
    return text;
}

HWND WizardRun::waitForMessageBox(DWORD ms) const { return waitForDialogWith(0xFFFF, ms); }

HWND WizardRun::waitForDialogWith(int controlId, DWORD ms) const {
    HWND found = nullptr;
    waitUntil(
        [&] {
            found = findTopLevel(program.processId,
                                 [controlId](HWND w) { return isDialog(w) && GetDlgItem(w, controlId) && !isFrame(w); });
            return found != nullptr;
        },
        ms);
    return found;
}

void WizardRun::answer(HWND box, int button) {
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
    // Waits until the box is destroyed or hidden; a timeout is not reported.
    waitUntil([box] { return !IsWindow(box) || !IsWindowVisible(box); }, WIZARD_WAIT_MS);
}

DWORD WizardRun::waitForEnd(DWORD ms) { return waitForExit(program, ms); }

void installFixtureVersion(const std::string& fixtures, const std::string& version, const std::string& to) {
    std::filesystem::create_directories(to);
    // Only regular files directly in the version folder are copied; subfolders are skipped.
    for (const auto& item : std::filesystem::directory_iterator(fixtures + "\\" + version))
        if (item.is_regular_file())
            std::filesystem::copy_file(item.path(), to + "\\" + item.path().filename().string(),
                                       std::filesystem::copy_options::overwrite_existing);
}
