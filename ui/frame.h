// The frame dialog and the page runner, and the dialog services every
// window of the wizard uses.
//
// The frame (template 0 framed, 1 full screen) holds the billboard (control
// 1011), a sunken panel (1012), the page placeholder (1006) and the buttons
// Back (1007), Next (IDOK) and Cancel (IDCANCEL). Each page is a modeless
// dialog inside it, run by runPage in a nested message loop until
// pageResult becomes PAGE_NEXT, PAGE_CANCEL or PAGE_BACK.
//
// Command protocol: the buttons' WM_COMMAND reaches the frame, which
// ignores it unless it is a click on a button the page's mask enabled, and
// forwards it to the page first. A page that handles it returns
// claimCommand(page) (DWL_MSGRESULT 1); otherwise the frame's default runs:
// Next ends the page with PAGE_NEXT, Back with PAGE_BACK, Cancel asks table
// 6 entry 16 (unless CANCEL_UNCONFIRMED) and on Yes shows entry 17 and ends
// with PAGE_CANCEL.
#ifndef ZORVAT_UI_FRAME_H
#define ZORVAT_UI_FRAME_H

#include <windows.h>

#include <stdint.h>

enum {
    BUTTON_BACK = 0x1,
    BUTTON_NEXT = 0x2,
    BUTTON_CANCEL = 0x4,
    CANCEL_UNCONFIRMED = 0x100,   // the frame's Cancel ends the page without a question
    CLOSE_ASKS = 0x200,           // closing the window acts as Cancel instead of ending the page
};

enum {
    CONTROL_TEXT_FIRST = 1000,    // 1000-1003: page texts, entries 1-4 of the page's table
    CONTROL_FOLDER = 1004,
    CONTROL_BROWSE = 1005,
    CONTROL_PAGE_AREA = 1006,
    CONTROL_BACK = 1007,
    CONTROL_CURRENT_FILE = 1008,
    CONTROL_BAR = 1009,
    CONTROL_PERCENT = 1010,
    CONTROL_BILLBOARD = 1011,
    CONTROL_PANEL = 1012,
    CONTROL_RESULTS = 1013,
};

enum { TEMPLATE_NO_PAGE = 8 };
enum { TEXT_BUTTON_TABLE = 7 };   // captions: 0 Back, 1 Next, 2 Cancel, 3 Update, 4 OK, 5 Cancel, 6 Finish

// The solid face-coloured brush of every dialog (the stock light grey one
// when it cannot be made), and the shared font; created at start-up and on
// first use, released at shutdown.
void createDialogBrush();
void releaseDialogGdi();
// Makes the shared font (the window's own at normal weight, once) and gives
// it to every direct child of window.
void applyDialogFont(HWND window);
// The answer to WM_CTLCOLOR* of every dialog: face colour and the shared
// brush for dialogs, statics, buttons and message boxes; 0 otherwise.
INT_PTR handleDialogColor(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Marks a forwarded command as handled: DWL_MSGRESULT 1; returns TRUE.
INT_PTR claimCommand(HWND dialog);
// Ends the running page with result, unless a result was set already: the
// first one stands.
void endPage(int32_t result);
// A command of the wizard's own (a frame button, a page's Browse) runs
// between these; false when another runs or a modal window of ours is
// open, and the command must then be ignored.
bool beginCommand();
void endCommand();
// Around every modal window of ours: beginModal gives its owner and keeps
// the whole wizard from taking input until endModal.
HWND beginModal();
void endModal();
// The window's close box, or WM_CLOSE: ends the page at once, or on a page
// with CLOSE_ASKS acts as its Cancel.
void requestClose();
// Runs template number as the page with procedure; the page's result.
// Template 8 is no page (PAGE_CANCEL); a template that cannot be copied is
// skipped (PAGE_NEXT); a page that cannot be created ends the wizard.
int32_t runPage(uint32_t templateNumber, DLGPROC procedure, LPARAM parameter);
// The common WM_INITDIALOG work of a page: placement, titles, texts,
// button captions, enabled buttons (mask, plus CANCEL_UNCONFIRMED in
// single-page mode).
void initPage(HWND page, uint32_t mask);
void enableButtons(uint32_t mask);
// Caption of Back, Next or Cancel (BUTTON_*) from table 7's entry.
void setButtonCaption(uint32_t button, uint32_t entry);

INT_PTR CALLBACK frameDialogProc(HWND frame, UINT message, WPARAM wParam, LPARAM lParam);

// Centres a dialog over its parent window, or over the screen without one;
// never at a negative coordinate.
void centreOverParent(HWND dialog);

#endif
