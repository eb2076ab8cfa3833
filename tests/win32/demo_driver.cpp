// The demo's user: starts an update, walks its wizard from the welcome page
// to the finish page with the installation's folder typed in, and ends it.
// With a screenshot folder it saves the screen at every page as a BMP file
// (01-welcome.bmp ... 05-finished.bmp; the progress page is caught with its
// Cancel question open, which is answered No so that the update goes on).
// Screenshots need a display; without one the walk is the same. With
// screenshots it also prints what the welcome page's picture shows of the
// billboard: "billboard WxH in CWxCH", the extent of what is drawn in the
// billboard's control (pixels not of the dialog's face colour: the picture
// and its edge) and the control's own size, so that a script can check the
// picture's scale and that it fits.
//
// With "stop" after the folder the question is answered Yes: the picture of
// the finish page is then that of a stopped run.
//
// Usage: demo_driver UPDATE.EXE FOLDER [SCREENSHOT-FOLDER [stop]]
// Exit code: the update's exit code; 2 when a page did not come.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/win32/driver.h"
#include "tests/win32/wizard.h"

namespace {

std::string shots;

// The extent of what differs from the face colour inside the control's
// rectangle of a bottom-up 24-bit picture of the whole screen.
void measureBillboard(HWND frame, const uint8_t* bits, int width, int height) {
    HWND control = frame ? GetDlgItem(frame, 1011) : nullptr;
    RECT area;
    if (!control || !GetWindowRect(control, &area)) return;
    COLORREF face = GetSysColor(COLOR_BTNFACE);
    DWORD rowBytes = (width * 3 + 3) & ~3u;
    int left = area.right, right = area.left - 1, top = area.bottom, bottom = area.top - 1;
    for (int y = std::max(0L, area.top); y < std::min<LONG>(height, area.bottom); ++y) {
        const uint8_t* row = bits + (height - 1 - y) * rowBytes;
        for (int x = std::max(0L, area.left); x < std::min<LONG>(width, area.right); ++x) {
            const uint8_t* pixel = row + 3 * x;
            if (RGB(pixel[2], pixel[1], pixel[0]) == face) continue;
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
        }
    }
    std::printf("billboard %dx%d in %ldx%ld\n", right >= left ? right - left + 1 : 0,
                bottom >= top ? bottom - top + 1 : 0, area.right - area.left, area.bottom - area.top);
}

// The whole screen as a 24-bit bottom-up BMP file.
void saveScreen(const char* name, HWND frame = nullptr) {
    if (shots.empty()) return;
    pumpMessages(scaledTime(400));   // let the windows finish painting
    int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP picture = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ previous = SelectObject(memory, picture);
    BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    GdiFlush();
    if (frame) measureBillboard(frame, static_cast<const uint8_t*>(bits), width, height);
    DWORD rowBytes = (width * 3 + 3) & ~3u, pixelBytes = rowBytes * height;
    BITMAPFILEHEADER file = {};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + pixelBytes;
    std::string path = shots + "\\" + name + ".bmp";
    if (FILE* out = std::fopen(path.c_str(), "wb")) {
        std::fwrite(&file, sizeof file, 1, out);
        std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out);
        std::fwrite(bits, pixelBytes, 1, out);
        std::fclose(out);
    }
    SelectObject(memory, previous);
    DeleteObject(picture);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

int fail(WizardRun& wizard, const char* page) {
    std::fprintf(stderr, "demo_driver: the page \"%s\" did not come (now: \"%s\")\n", page,
                 wizard.pageTitle().c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: demo_driver UPDATE.EXE FOLDER [SCREENSHOT-FOLDER [stop]]\n");
        return 2;
    }
    if (argc > 3) shots = argv[3];
    bool stop = argc > 4 && std::string(argv[4]) == "stop";
    WizardRun wizard;
    if (!wizard.start("\"" + std::string(argv[1]) + "\"")) return 2;
    if (!wizard.waitForPage("Welcome")) return fail(wizard, "Welcome");
    saveScreen("01-welcome", wizard.frame());
    wizard.clickFrame(IDOK);
    if (!wizard.waitForPage("Application folder")) return fail(wizard, "Application folder");
    wizard.setPageText(1004, argv[2]);
    saveScreen("02-folder");
    wizard.clickFrame(IDOK);
    if (!wizard.waitForPage("Ready to update")) return fail(wizard, "Ready to update");
    saveScreen("03-ready");
    wizard.clickFrame(IDOK);
    // Cancel once the progress page has listed a few files: its question
    // holds the update still for the picture; No lets it go on.
    if (!shots.empty() && wizard.waitForPage("Updating", 3000)) {
        // A stop comes at once: an all-or-nothing run lists no file before its end.
        for (DWORD start = GetTickCount(); !stop && wizard.resultRows() < 2 && GetTickCount() - start < 3000;)
            pumpMessages(5);
        if (wizard.pageTitle() == "Updating") wizard.clickFrame(IDCANCEL);
        if (HWND question = wizard.pageTitle() == "Updating" ? wizard.waitForMessageBox(3000) : nullptr) {
            saveScreen("04-updating");
            WizardRun::answer(question, stop ? IDYES : IDNO);
        }
    }
    if (!wizard.waitForPage("Finished")) return fail(wizard, "Finished");
    saveScreen("05-finished");
    std::string outcome = wizard.pageText(1000);
    int rows = wizard.resultRows();
    wizard.clickFrame(IDCANCEL);
    DWORD code = wizard.waitForEnd();
    std::printf("   wizard: \"%s\", %d files listed; exit code %lu\n", outcome.c_str(), rows,
                static_cast<unsigned long>(code));
    return static_cast<int>(code);
}
