/*
 * Writes a package holding the builder's default template set, billboard and texts, and loads it
 * through the updater's loader; the other helpers then create dialogs from its templates and give
 * pages and frame their texts and place as the wizard does. loadDefaultLook must have succeeded
 * before they are used.
 */
#include "tests/win32/dialog_preview.h"

#include <array>

#include "platform/state.h"
#include "builder/look/defaultdialogs.h"
#include "builder/look/defaulttexts.h"
#include "builder/look/dialogtemplates.h"
#include "builder/look/pictures.h"
#include "builder/look/resources.h"
#include "package/format.h"
#include "package/loader.h"
#include "package/texts.h"
#include "tests/support/testfiles.h"

Bytes defaultTemplateSet() {
    std::array<Bytes, TEMPLATE_COUNT> templates;
    for (auto& [number, bytes] : dialogsInResources(readResourceFile(defaultDialogResources(), "defaults"), "defaults")) {
        templates[number] = bytes;
        // Each template is cut to the length its parse gives, so no bytes after it go into the
        // set.
        templates[number].resize(parseDialogTemplate(bytes).length);
    }
    return writeTemplateSet(templates);
}

bool loadDefaultLook(const std::string& path) {
    PackageWriter writer;
    writer.addBody(TAG_DIALOGS, defaultTemplateSet(), true);
    writer.addBody(TAG_BILLBOARD, defaultBillboard(), true);
    writer.addStringTables(defaultTexts("Sample"));
    writer.addPayload({});
    writeFile(path, writer.finish({}));
    // Any package loaded before is released and the state reset, so loadPackage reads this file
    // through modulePath.
    releasePackage();
    resetUpdaterState();
    copyText(updater.modulePath, path.c_str(), PATH_CAPACITY);
    return loadPackage();
}

HWND createFromTemplate(uint32_t number, HWND parent, DLGPROC procedure) {
    void* block = copyDialogTemplate(number);
    if (!block) return nullptr;
    HWND dialog = CreateDialogIndirectParamA(GetModuleHandleA(nullptr), static_cast<LPCDLGTEMPLATEA>(block), parent,
                                             procedure, 0);
    // Windows has built the dialog from the block once CreateDialogIndirectParamA returns, so the
    // copy can go.
    freeDialogTemplate(block);
    return dialog;
}

void fillPageTexts(HWND page, uint32_t table) {
    for (int i = 1; i <= 4; ++i)
        if (HWND control = GetDlgItem(page, 999 + i)) SetWindowTextA(control, lookupString(table, i));
}

void fillFrameButtons(HWND frame) {
    SetDlgItemTextA(frame, 1007, lookupString(7, 0));
    SetDlgItemTextA(frame, IDOK, lookupString(7, 1));
    SetDlgItemTextA(frame, IDCANCEL, lookupString(7, 2));
}

RECT controlRect(HWND dialog, int id) {
    RECT r = {};
    GetWindowRect(GetDlgItem(dialog, id), &r);
    // As two points, the screen rectangle becomes the dialog's client coordinates.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

void placePage(HWND frame, HWND page) {
    RECT area = controlRect(frame, 1006);
    SetWindowPos(page, nullptr, area.left, area.top, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
}
