// The default look as the updater gets it, for the Win32 dialog tests and
// the screenshot program: the builder's default template set, billboard and
// texts written into a package and read back by the updater's own loader,
// and the little a wizard page does on opening (its texts, the frame's
// button captions) done the same way here, so that the dialogs come up as
// the wizard will show them.
#ifndef ZORVAT_TESTS_WIN32_DIALOG_PREVIEW_H
#define ZORVAT_TESTS_WIN32_DIALOG_PREVIEW_H

#include <windows.h>

#include <cstdint>
#include <string>

#include "builder/write/packagewriter.h"

// The template set zorvat build writes when a project names no dialogs.
Bytes defaultTemplateSet();

// Writes a package with the default dialogs, billboard and texts (title
// "Sample") to path and loads it with loadPackage; false when it fails.
bool loadDefaultLook(const std::string& path);

// A dialog from template number of the loaded set, through the updater's
// copyDialogTemplate; the block is freed once the dialog exists.
HWND createFromTemplate(uint32_t number, HWND parent, DLGPROC procedure);

// Texts 1000-1003 of a page from entries 1-4 of string table, and Back,
// Next and Cancel of the frame from table 7.
void fillPageTexts(HWND page, uint32_t table);
void fillFrameButtons(HWND frame);

// Moves the page to the top left corner of the frame's page area (1006).
void placePage(HWND frame, HWND page);

// The rectangle of a control in its dialog's client coordinates.
RECT controlRect(HWND dialog, int id);

#endif
