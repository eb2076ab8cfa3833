#include "ui/runlog.h"

#include <windows.h>

#include "platform/state.h"
#include "engine/update.h"
#include "package/texts.h"

enum { FINISH_TABLE = 5, FINISH_DONE = 1, FINISH_NOTHING_TO_DO = 3, NOTHING_TO_DO = 3 };

// Null while no log is open (a failed open is stored as null too): a zero
// start value keeps the variable out of the file's data.
static HANDLE logFile;
static char logText[LOG_LINE_CAPACITY];   // the line in work: "key: text" CR LF

// Appends text to the line from at, line breaks made blanks, leaving room
// for CR LF; returns the new end.
static uint32_t appendToLine(uint32_t at, const char* text) {
    for (; *text && at < LOG_LINE_CAPACITY - 2; ++text) logText[at++] = *text == '\r' || *text == '\n' ? ' ' : *text;
    return at;
}

void logLine(const char* key, const char* text) {
    if (!logFile) return;
    uint32_t length = appendToLine(appendToLine(appendToLine(0, key), ": "), text);
    logText[length++] = '\r';
    logText[length++] = '\n';
    DWORD written = 0;
    if (!WriteFile(logFile, logText, length, &written, 0) || written != length) {
        CloseHandle(logFile);   // a log that fails is dropped, never retried on every file
        logFile = 0;
    }
}

static void logTime(const char* key) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char text[24];
    wsprintfA(text, "%04u-%02u-%02u %02u:%02u:%02u", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
              now.wSecond);
    logLine(key, text);
}

void openRunLog() {
    if (!updater.logPath[0]) return;
    // Shared for reading: the administrator may watch it while the run goes.
    HANDLE file = CreateFileA(updater.logPath, GENERIC_WRITE, FILE_SHARE_READ, 0, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
    if (file == INVALID_HANDLE_VALUE) return;
    logFile = file;
    SetFilePointer(logFile, 0, 0, FILE_END);
    logTime("Start");
    logLine("Package", updater.modulePath);
}

void logOutcome(uint32_t outcome) {
    if (!logFile) return;
    if (outcome == 0 || outcome == NOTHING_TO_DO) {
        logLine("Outcome", lookupString(FINISH_TABLE, outcome == 0 ? FINISH_DONE : FINISH_NOTHING_TO_DO));
        if (updater.restartNeeded) logLine("Outcome", lookupString(TEXT_GENERAL_TABLE, TEXT_RESTART_NEEDED));
        return;
    }
    char text[MESSAGE_CAPACITY];
    formatMessage(text, MESSAGE_CAPACITY, outcome);
    logLine("Outcome", text);
    // All-or-nothing: the rows above say which files were restored.
    if (updater.rolledBack) logLine("Outcome", lookupString(TEXT_GENERAL_TABLE, TEXT_UNCHANGED));
    if (updater.restartNeeded) logLine("Outcome", lookupString(TEXT_GENERAL_TABLE, TEXT_RESTART_NEEDED));
}

void closeRunLog(int exitCode) {
    if (!logFile) return;
    logTime("End");
    char text[16];
    wsprintfA(text, "%d", exitCode);
    logLine("Exit code", text);
    if (logFile) CloseHandle(logFile);
    logFile = 0;
}
