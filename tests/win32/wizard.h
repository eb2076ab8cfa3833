// Drives a running update's wizard from another process, as a user would:
// it finds the frame and the page by their control IDs, reads captions and
// texts with WM_GETTEXT, clicks by posting BM_CLICK (never sending: a click
// may open a modal message box, and a sent message would wait for it), and
// answers message boxes. Used by the wizard tests and the demo's driver.
#ifndef ZORVAT_TESTS_WIN32_WIZARD_H
#define ZORVAT_TESTS_WIN32_WIZARD_H

#include <windows.h>

#include <string>

#include "tests/win32/driver.h"

enum { WIZARD_WAIT_MS = 15000 };

struct WizardRun {
    RunningProgram program;
    HWND background = nullptr;   // the window of class "ZorvatClass"

    // Starts the update and waits for its background window.
    bool start(const std::string& commandLine);
    // Takes over the wizard of an update that another process started (the
    // copy a relaunch starts): waits for its background window.
    bool attach(DWORD ms = WIZARD_WAIT_MS);
    // The frame dialog (child of the background, or its pop-up in full
    // screen), and the page shown in it; null when there is none.
    HWND frame() const;
    HWND page() const;
    // The page title as shown: the part of the background's caption after
    // " - " (framed), or the frame's caption (full screen).
    std::string pageTitle() const;
    // Waits until the page with this title is shown and ready (its Cancel
    // or Next enabled); false after the time.
    bool waitForPage(const std::string& title, DWORD ms = WIZARD_WAIT_MS) const;
    // Clicks a frame button (IDOK, IDCANCEL, 1007) or a page control.
    void clickFrame(int id) const;
    void clickPage(int id) const;
    // A page control's text; setting it as typing would.
    std::string pageText(int id) const;
    void setPageText(int id, const std::string& text) const;
    bool frameButtonEnabled(int id) const;
    // Items of the page's results list (control 1013), and one item's text
    // (read from the list through a buffer in the program's memory).
    HWND resultsList() const;   // the progress or finish page's results list, or null
    int resultRows() const;
    std::string resultRow(int index) const;
    // Whether the results list shows its horizontal scroll bar.
    bool resultsScrollSideways() const;
    // The next message box of the program, or a dialog of its own with a
    // given control; null after the time.
    HWND waitForMessageBox(DWORD ms = WIZARD_WAIT_MS) const;
    HWND waitForDialogWith(int controlId, DWORD ms = WIZARD_WAIT_MS) const;
    // Clicks button of a message box or dialog and waits until it is gone.
    static void answer(HWND box, int button);
    DWORD waitForEnd(DWORD ms = WIZARD_WAIT_MS);
};

// Copies the files of a version folder of the wizard fixtures (fixtures
// is that folder's Wine path, version a folder in it) into folder to, made
// when missing, over what is there; attributes come along.
void installFixtureVersion(const std::string& fixtures, const std::string& version, const std::string& to);

#endif
