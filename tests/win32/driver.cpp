/*
 * Drives other programs for the tests: it starts them with retries, waits for their end or for a
 * visible top-level window, and reads window text across processes. Every wait loop dispatches
 * this thread's messages while it waits, so a program that sends to the test's windows is answered
 * instead of blocking. The limits given to waitForExit and waitForWindow pass through scaledTime
 * first, but pumpMessages takes its time as given. The RunningProgram that startProgram fills owns
 * the process handle.
 */
#include "tests/win32/driver.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

// A zero-time wait tells whether the program still runs; only then is it killed with code 1, and a
// set handle is always closed.
RunningProgram::~RunningProgram() {
    if (process) {
        if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) TerminateProcess(process, 1);
        CloseHandle(process);
    }
}

bool startProgram(const std::string& commandLine, RunningProgram& program) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    // Wine now and then refuses to start a program for a moment just after
    // another one ended (seen once in a whole suite); a start is tried
    // again before the test is failed, and each refusal says why.
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        // CreateProcessA may write into its command-line buffer, so each attempt gets a fresh
        // writable, null-terminated copy.
        std::vector<char> line(commandLine.begin(), commandLine.end());
        line.push_back(0);
        started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
        if (!started) {
            fprintf(stderr, "starting %s failed with error %lu\n", commandLine.c_str(), GetLastError());
            Sleep(250);
        }
    }
    if (!started) return false;
    // Only the process handle is kept; the thread handle is closed here so it does not leak.
    CloseHandle(info.hThread);
    program.process = info.hProcess;
    program.processId = info.dwProcessId;
    return true;
}

void pumpMessages(DWORD ms) {
    DWORD start = GetTickCount();
    do {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        // Sleeps up to 10 ms or until input arrives, so the loop does not spin; the unsigned tick
        // difference stays right across the counter's wraparound.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    } while (GetTickCount() - start < ms);
}

DWORD scaledTime(DWORD ms) {
    // Read once, on the first call; text that is not a number (strtol gives 0) or lies outside
    // 1..100 falls back to 1. With "4", 5000 ms becomes 20000.
    static const DWORD scale = [] {
        const char* text = getenv("ZORVAT_TEST_TIME_SCALE");
        const long value = text ? strtol(text, nullptr, 10) : 1;
        return value >= 1 && value <= 100 ? static_cast<DWORD>(value) : 1;
    }();
    return ms * scale;
}

DWORD waitForExit(RunningProgram& program, DWORD timeoutMs) {
    timeoutMs = scaledTime(timeoutMs);
    DWORD start = GetTickCount();
    for (;;) {
        DWORD waited = MsgWaitForMultipleObjects(1, &program.process, FALSE, 20, QS_ALLINPUT);
        if (waited == WAIT_OBJECT_0) break;
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        // On timeout the program is killed and given up to 5 s to go, so its handle is signalled
        // before the caller moves on.
        if (GetTickCount() - start > timeoutMs) {
            TerminateProcess(program.process, 1);
            WaitForSingleObject(program.process, 5000);
            return STILL_ACTIVE;
        }
    }
    DWORD code = 0;
    GetExitCodeProcess(program.process, &code);
    return code;
}

namespace {
struct WindowSearch {
    DWORD processId;
    const char* className;
    HWND found;
};

BOOL CALLBACK matchWindow(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<WindowSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    // Returning TRUE lets EnumWindows go on; the FALSE below stops it at the first match.
    if (owner != search->processId || !IsWindowVisible(window)) return TRUE;
    if (search->className) {
        char name[64] = {};
        // Class names longer than 63 characters are cut, so they cannot match a longer className.
        GetClassNameA(window, name, sizeof name);
        if (lstrcmpiA(name, search->className) != 0) return TRUE;
    }
    search->found = window;
    return FALSE;
}
}  // namespace

HWND waitForWindow(DWORD processId, const char* className, DWORD timeoutMs) {
    timeoutMs = scaledTime(timeoutMs);
    DWORD start = GetTickCount();
    do {
        // found starts as null on every pass, so an empty enumeration reads as no window.
        WindowSearch search = {processId, className, nullptr};
        EnumWindows(matchWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found) return search.found;
        pumpMessages(20);
    } while (GetTickCount() - start < timeoutMs);
    return nullptr;
}

std::string windowText(HWND window) {
    char text[2048] = {};
    // The buffer starts zeroed, so a failed send gives an empty string; longer text is cut to fit.
    SendMessageA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
    return text;
}

std::string messageBoxText(HWND box) {
    HWND label = GetDlgItem(box, 0xFFFF);
    return label ? windowText(label) : std::string();
}

std::string windowsPathOf(const std::string& posixPath) {
    // "/tmp/a/b" becomes "Z:\tmp\a\b".
    std::string path = "Z:" + posixPath;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

bool readOnlyFilesAreWritable(const std::string& folder) {
    const std::string probe = folder + "\\probe.txt";
    HANDLE made =
        CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_READONLY, nullptr);
    // A folder where nothing can be created also gives false.
    if (made == INVALID_HANDLE_VALUE) return false;
    CloseHandle(made);
    HANDLE file = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const bool writable = file != INVALID_HANDLE_VALUE;
    if (writable) CloseHandle(file);
    // The read-only attribute is cleared first, because a read-only file cannot be deleted.
    SetFileAttributesA(probe.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(probe.c_str());
    return writable;
}
