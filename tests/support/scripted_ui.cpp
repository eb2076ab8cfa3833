/*
 * Implements the platform's user-interface calls for native tests. Each call appends its arguments
 * to the global scriptedUi record and takes answers from its queues in order, with a default
 * answer once a queue is empty. Tests fill the queues and hooks before a run and read the record
 * afterwards. resetScriptedUi replaces the whole object.
 */
#include "tests/support/scripted_ui.h"

#include "platform/paths.h"
#include "platform/state.h"
#include "platform/userinterface.h"
#include "engine/inuse.h"
#include "package/texts.h"

ScriptedUi scriptedUi;

void resetScriptedUi() { scriptedUi = ScriptedUi(); }

int showMessage(const char* text, uint32_t type) {
    // The caption is looked up at each call, so it shows the title of the package loaded at that
    // moment.
    scriptedUi.messages.push_back({text, lookupString(TEXT_GENERAL_TABLE, TEXT_TITLE), type});
    if (scriptedUi.onMessage) scriptedUi.onMessage();
    if (scriptedUi.answers.empty()) return ANSWER_OK;
    int answer = scriptedUi.answers.front();
    scriptedUi.answers.pop_front();
    return answer;
}

bool askForAlternateFolder(WindowHandle owner) {
    ++scriptedUi.alternateQuestions;
    if (scriptedUi.alternateFolders.empty()) return false;
    // The chosen folder gets a trailing backslash before the updater uses it. Returning false,
    // when no folder is left, stands for the user cancelling.
    copyText(updater.alternateDir, scriptedUi.alternateFolders.front().c_str(), PATH_CAPACITY);
    addBackslash(updater.alternateDir, PATH_CAPACITY);
    scriptedUi.alternateFolders.pop_front();
    return true;
}

void setProgress(uint32_t percent) { scriptedUi.progress.push_back(percent); }

void showCurrentFile(const char* path) { scriptedUi.currentFiles.push_back(path); }

void addResultRow(WindowHandle, uint32_t status, const char* path) { scriptedUi.rows.push_back({status, path}); }

void keepResponsive() { ++scriptedUi.responsiveCalls; }
void noteRecovery(uint32_t message) { scriptedUi.recoveries.push_back(message); }
// Runs the work at once, on the calling thread.
void runWhileServing(void (*work)(void*), void* context) { work(context); }

static std::string heldLine(const HeldFile& held) {
    std::string line = held.path;
    // Program names are appended only when their text is not empty.
    if (held.programs[0]) line += std::string(" (") + held.programs + ")";
    return line;
}

void noteHeldFiles() {
    // Only the first MOST_HELD_LISTED held files are recorded, matching what the question lists.
    for (uint32_t i = 0; i < heldCount && i < MOST_HELD_LISTED; ++i) scriptedUi.heldNoted.push_back(heldLine(heldFiles[i]));
}

uint32_t askAboutHeldFiles(WindowHandle, bool mayGoOn) {
    ScriptedUi::HeldQuestion question{{}, mayGoOn};
    for (uint32_t i = 0; i < heldCount && i < MOST_HELD_LISTED; ++i) question.files.push_back(heldLine(heldFiles[i]));
    scriptedUi.heldQuestions.push_back(question);
    // With no scripted answer left, the question is answered HELD_CANCEL. onHeldAnswer sees the
    // answer before it is returned.
    uint32_t answer = HELD_CANCEL;
    if (!scriptedUi.heldAnswers.empty()) {
        answer = scriptedUi.heldAnswers.front();
        scriptedUi.heldAnswers.pop_front();
    }
    if (scriptedUi.onHeldAnswer) scriptedUi.onHeldAnswer(answer);
    return answer;
}

void jumpToPage(int32_t page) { scriptedUi.jumpedTo.push_back(page); }
