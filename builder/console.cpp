#include "builder/console.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "builder/host.h"
#include "builder/terminal.h"
#include "platform/paths.h"
#include "platform/state.h"
#include "platform/userinterface.h"
#include "engine/inuse.h"
#include "package/texts.h"

ConsoleAnswers consoleAnswers;

static bool progressShown = false;
static unsigned lastPercent = 0;
static std::string currentFile;

void finishProgressLine() {
    if (progressShown) std::cerr << "\n";
    progressShown = false;
}

// The updater's texts are narrow (updaterText); the terminal takes UTF-8.
// The file's name is cut to 60 characters, never inside one.
static void drawProgress() {
    if (!consoleAnswers.showProgress) return;
    std::string name = updaterText(currentFile);
    size_t characters = 0, cut = 0;
    while (cut < name.size() && characters < 60) {
        ++cut;
        while (cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) ++cut;
        ++characters;
    }
    name.resize(cut);
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3u%%", lastPercent);
    std::cerr << "\r" << percent << "  " << name << std::string(60 - characters, ' ') << std::flush;
    progressShown = true;
}

static bool askYesNo(const char* text) {
    if (consoleAnswers.yes) return *consoleAnswers.yes;
    if (!consoleAnswers.interactive) return false;   // unanswered: the cautious choice
    std::cerr << updaterText(text) << " [y/N] " << std::flush;
    std::string line;
    if (!readTerminalLine(line)) return false;
    return !line.empty() && (line[0] == 'y' || line[0] == 'Y');
}

int showMessage(const char* text, uint32_t type) {
    finishProgressLine();
    if (type & BOX_YES_NO) return askYesNo(text) ? ANSWER_YES : ANSWER_NO;
    std::cerr << updaterText(text) << "\n";
    if (type & BOX_OK_CANCEL) return ANSWER_CANCEL;   // no disk to insert here
    return ANSWER_OK;
}

bool askForAlternateFolder(WindowHandle) {
    std::string folder = consoleAnswers.alternateFolder;
    if (folder.empty() && consoleAnswers.interactive) {
        finishProgressLine();
        std::cerr << "Some files are not where they were expected. Folder that holds them: " << std::flush;
        if (!readTerminalLine(folder)) folder.clear();
    }
    if (folder.empty()) return false;
    // The folder in the form the updater's code takes; one it cannot take
    // is no answer, as a dialog's refusal would be.
    std::string path;
    try {
        path = updaterPath(folder);
    } catch (const std::runtime_error& e) {
        finishProgressLine();
        std::cerr << e.what() << "\n";
        return false;
    }
    copyText(updater.alternateDir, path.c_str(), PATH_CAPACITY);
    if (!addBackslash(updater.alternateDir, PATH_CAPACITY)) return false;
    return true;
}

void setProgress(uint32_t percent) {
    lastPercent = percent;
    drawProgress();
}

void showCurrentFile(const char* path) {
    currentFile = path;
    drawProgress();
}

void addResultRow(WindowHandle, uint32_t status, const char* path) {
    finishProgressLine();
    if (consoleAnswers.onRow) consoleAnswers.onRow(status, path);
}

void jumpToPage(int32_t) {}

void keepResponsive() {}   // a console has no window to keep painted
void noteRecovery(uint32_t message) {
    finishProgressLine();
    std::cerr << updaterText(lookupString(TEXT_GENERAL_TABLE, message)) << "\n";
}
void runWhileServing(void (*work)(void*), void* context) { work(context); }

void noteHeldFiles() {
    finishProgressLine();
    for (uint32_t i = 0; i < heldCount && i < MOST_HELD_LISTED; ++i) {
        std::cerr << "In use: " << updaterText(heldFiles[i].path);
        if (heldFiles[i].programs[0]) std::cerr << " (" << updaterText(heldFiles[i].programs) << ")";
        std::cerr << "\n";
    }
}

// The console goes on, as a quiet run does: a file still held when its turn
// comes is left to the next start of Windows where the system can arrange
// it, else keeps its old version.
uint32_t askAboutHeldFiles(WindowHandle, bool mayGoOn) { return mayGoOn ? HELD_GO_ON : HELD_CANCEL; }
