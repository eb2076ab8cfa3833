// Every default dialog template made into a real dialog by Windows (Wine),
// from the package through the updater's copyDialogTemplate: each comes up
// with all its controls of the right classes, the framed frame fits a
// 640 x 480 screen, and each closes cleanly. The folder picker runs as the
// updater runs it: GetSaveFileNameA with a 76-byte OPENFILENAMEA, the hook
// and the template handle and no OFN_EXPLORER; its folder list lists the
// folder's subfolders and a double click moves into one.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <dlgs.h>

#include <filesystem>
#include <vector>

#include "platform/state.h"
#include "package/loader.h"
#include "package/texts.h"
#include "tests/support/testfiles.h"
#include "tests/win32/dialog_preview.h"

namespace {

struct NeededControl {
    int id;
    const char* windowClass;
};

// The controls each dialog needs, with the classes the updater's code
// talks to.
const std::vector<NeededControl> FRAME = {{1006, "Static"}, {1007, "Button"}, {IDOK, "Button"},
                                          {IDCANCEL, "Button"}, {1011, "Static"}, {1012, "Static"}};
const std::vector<NeededControl> TEXTS = {{1000, nullptr}, {1001, "Static"}, {1002, "Static"}, {1003, "Static"}};

std::vector<NeededControl> pageControls(uint32_t number) {
    // The finish page's 1001 and 1002 would show table 5's outcome format
    // and nothing-to-do text raw: it has only 1000 and 1003.
    std::vector<NeededControl> controls =
        number == 6 ? std::vector<NeededControl>{{1000, "Static"}, {1003, "Static"}} : TEXTS;
    if (number == 2) controls.insert(controls.end(), {{1004, "Edit"}, {1005, "Button"}});
    if (number == 4) controls.insert(controls.end(), {{1008, "Static"}, {1009, "Static"}, {1010, "Static"}});
    if (number == 4 || number == 6) controls.push_back({1013, "SysListView32"});
    return controls;
}

const std::vector<NeededControl> FOLDER_BROWSER = {
    {101, "Edit"},    {1009, "Static"},  {stc4, "Static"}, {IDOK, "Button"},  {IDCANCEL, "Button"},
    {lst2, "ListBox"}, {cmb2, "ComboBox"}, {edt1, "Edit"},  {lst1, "ListBox"}, {cmb1, "ComboBox"},
    {stc1, "Static"}, {stc2, "Static"},  {stc3, "Static"},
};

const std::vector<NeededControl> LOCATE = {
    {1000, "Static"}, {1004, "Edit"}, {1005, "Button"}, {IDOK, "Button"}, {IDCANCEL, "Button"}};

// The controls of dialog that are missing or of another class.
std::string missingControls(HWND dialog, const std::vector<NeededControl>& needed) {
    std::string missing;
    for (const NeededControl& n : needed) {
        HWND control = GetDlgItem(dialog, n.id);
        char name[64] = {};
        if (control) GetClassNameA(control, name, sizeof name);
        if (!control || (n.windowClass && lstrcmpiA(name, n.windowClass) != 0))
            missing += " " + std::to_string(n.id) + (control ? std::string(" is ") + name : " missing");
    }
    return missing;
}

INT_PTR CALLBACK quietDialog(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

struct DialogTest : ::testing::Test {
    TempFolder folder;
    HWND host = nullptr;

    void SetUp() override {
        InitCommonControls();
        ASSERT_TRUE(loadDefaultLook(folder.path + "\\look.exe"));
        // The updater's window in framed mode, which holds frame 0.
        host = CreateWindowExA(0, "STATIC", "Sample Update", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0, 640,
                               480, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(host, nullptr);
        ShowWindow(host, SW_SHOWNOACTIVATE);
    }
    void TearDown() override {
        DestroyWindow(host);
        releasePackage();
        SetCurrentDirectoryA("C:\\");
    }
};

TEST_F(DialogTest, FramesAndPagesComeUpWithAllTheirControls) {
    for (uint32_t frameNumber : {0u, 1u}) {
        SCOPED_TRACE("frame " + std::to_string(frameNumber));
        HWND frame = createFromTemplate(frameNumber, host, quietDialog);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(missingControls(frame, FRAME), "");
        LONG style = GetWindowLongA(frame, GWL_STYLE);
        EXPECT_TRUE(IsWindowVisible(frame));
        RECT r;
        GetWindowRect(frame, &r);
        if (frameNumber == 0) {
            // A child of the updater's window, which fits its caption and
            // border around it: on a 640 x 480 screen.
            EXPECT_TRUE(style & WS_CHILD);
            AdjustWindowRectEx(&r, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, FALSE, 0);
            EXPECT_LE(r.right - r.left, 640);
            EXPECT_LE(r.bottom - r.top, 480);
        } else {
            EXPECT_FALSE(style & WS_CHILD);
            EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
            EXPECT_LE(r.right - r.left, 640);
            EXPECT_LE(r.bottom - r.top, 480);
        }
        // The placeholders are there to be painted on, never seen themselves.
        for (int id : {1006, 1011, 1012}) EXPECT_FALSE(IsWindowVisible(GetDlgItem(frame, id))) << id;
        RECT area = controlRect(frame, 1006);
        for (uint32_t number = 2; number <= 6; ++number) {
            SCOPED_TRACE("page " + std::to_string(number));
            HWND page = createFromTemplate(number, frame, quietDialog);
            ASSERT_NE(page, nullptr);
            EXPECT_EQ(GetParent(page), frame);
            EXPECT_EQ(missingControls(page, pageControls(number)), "");
            EXPECT_TRUE(IsWindowVisible(page));
            RECT p;
            GetWindowRect(page, &p);
            EXPECT_LE(p.right - p.left, area.right - area.left) << "the page fits the page area";
            EXPECT_LE(p.bottom - p.top, area.bottom - area.top);
            if (HWND list = GetDlgItem(page, 1013)) {
                LONG listStyle = GetWindowLongA(list, GWL_STYLE);
                EXPECT_EQ(listStyle & LVS_TYPEMASK, LVS_REPORT);
                EXPECT_TRUE(listStyle & LVS_NOCOLUMNHEADER);
            }
            if (number == 4) {
                EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, 1009)));
            }
            EXPECT_TRUE(DestroyWindow(page));
        }
        EXPECT_TRUE(DestroyWindow(frame));
        EXPECT_FALSE(IsWindow(frame));
    }
}

INT_PTR CALLBACK locateDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        *reinterpret_cast<std::string*>(lParam) = missingControls(dialog, LOCATE);
        PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
        return TRUE;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

TEST_F(DialogTest, LocateDialogRunsModallyAndCloses) {
    void* block = copyDialogTemplate(9);
    ASSERT_NE(block, nullptr);
    std::string missing = "not run";
    INT_PTR result = DialogBoxIndirectParamA(GetModuleHandleA(nullptr), static_cast<LPCDLGTEMPLATEA>(block), host,
                                             locateDialog, reinterpret_cast<LPARAM>(&missing));
    freeDialogTemplate(block);
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(missing, "");
}

// A folder list item's folder name: Windows draws folders with an icon,
// Wine writes them in brackets ("[alpha]").
std::string folderName(std::string item) {
    if (item.size() >= 2 && item.front() == '[' && item.back() == ']') item = item.substr(1, item.size() - 2);
    return item;
}

// What the folder picker's hook saw.
struct BrowserRun {
    std::string missing = "hook not called";
    std::vector<std::string> hiddenShown;
    std::vector<std::string> folders;   // the folder list's items when it opened
    std::string movedTo;                // the current folder after the double click
    UINT folderChanged = 0;
};
BrowserRun* browser = nullptr;

enum { LIST_FOLDERS = WM_APP, CLOSE_PICKER = WM_APP + 1 };

UINT_PTR CALLBACK folderHook(HWND dialog, UINT message, WPARAM, LPARAM) {
    if (message == WM_INITDIALOG) {
        browser->missing = missingControls(dialog, FOLDER_BROWSER);
        for (int id : {edt1, lst1, cmb1, stc1, stc2, stc3, chx1, pshHelp})
            if (IsWindowVisible(GetDlgItem(dialog, id))) browser->hiddenShown.push_back(std::to_string(id));
        PostMessageA(dialog, LIST_FOLDERS, 0, 0);
        return TRUE;
    }
    if (message == LIST_FOLDERS) {
        HWND list = GetDlgItem(dialog, lst2);
        int count = static_cast<int>(SendMessageA(list, LB_GETCOUNT, 0, 0));
        int alpha = -1;
        for (int i = 0; i < count; ++i) {
            char text[MAX_PATH] = {};
            SendMessageA(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text));
            browser->folders.push_back(folderName(text));
            if (lstrcmpiA(browser->folders.back().c_str(), "alpha") == 0) alpha = i;
        }
        if (alpha >= 0) {
            // What a user's double click on the folder does.
            SendMessageA(list, LB_SETCURSEL, alpha, 0);
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(lst2, LBN_DBLCLK), reinterpret_cast<LPARAM>(list));
        }
        PostMessageA(dialog, CLOSE_PICKER, 0, 0);
        return TRUE;
    }
    if (message == browser->folderChanged) {
        char current[MAX_PATH] = {};
        GetCurrentDirectoryA(sizeof current, current);
        browser->movedTo = current;
        return 0;
    }
    if (message == CLOSE_PICKER) {
        // The updater's way out: IDABORT with lParam 1 ends the dialog with 1.
        PostMessageA(dialog, WM_COMMAND, IDABORT, 1);
        return TRUE;
    }
    return 0;
}

TEST_F(DialogTest, FolderPickerIsTheOldStyleSaveDialogAndListsFolders) {
    std::filesystem::create_directories(folder.path + "\\start\\alpha");
    std::filesystem::create_directories(folder.path + "\\start\\beta");
    std::string start = folder.path + "\\start";
    BrowserRun run;
    run.folderChanged = RegisterWindowMessageA("commdlg_LBSelChangedNotify");
    browser = &run;

    void* block = copyDialogTemplate(7);
    ASSERT_NE(block, nullptr);
    // The record of Windows 95 and NT 4 (76 bytes in a 32-bit program),
    // without the fields that later versions added (mingw's sizeof is 88).
    OPENFILENAMEA record = {};
    char fileName[MAX_PATH] = {};
    record.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
    record.hwndOwner = host;
    record.hInstance = static_cast<HINSTANCE>(block);
    record.lpstrFilter = "*.*\0*.*\0";
    record.nFilterIndex = 1;
    record.lpstrFile = fileName;
    record.nMaxFile = sizeof fileName;
    record.lpstrInitialDir = start.c_str();
    record.Flags = OFN_ENABLEHOOK | OFN_ENABLETEMPLATEHANDLE;
    record.lpfnHook = folderHook;
    EXPECT_EQ(record.Flags, 0xA0u);
    BOOL result = GetSaveFileNameA(&record);
    freeDialogTemplate(block);
    browser = nullptr;

    EXPECT_EQ(result, 1);
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    EXPECT_EQ(run.missing, "");
    EXPECT_EQ(run.hiddenShown, std::vector<std::string>{});
    auto listed = [&](const char* name) {
        for (const std::string& f : run.folders)
            if (lstrcmpiA(f.c_str(), name) == 0) return true;
        return false;
    };
    EXPECT_TRUE(listed("alpha") && listed("beta")) << ::testing::PrintToString(run.folders);
    ASSERT_GE(run.movedTo.size(), 6u);
    EXPECT_EQ(lstrcmpiA(run.movedTo.substr(run.movedTo.size() - 6).c_str(), "\\alpha"), 0) << run.movedTo;
}

}  // namespace
