#include "ui/background.h"

#include "platform/state.h"
#include "ui/frame.h"
#include "ui/painting.h"

// Full screen: the picture or gradient with the banner, painted whole on
// every WM_PAINT. Framed: nothing of its own (the class brush is null; the
// frame dialog fills the client area). Closing the window (close box or
// WM_CLOSE) cancels the running page without a question, or asks as Cancel
// on the progress page; the window itself stays until the
// shutdown destroys it, and its destruction ends the last message loop.
LRESULT CALLBACK backgroundWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND frame = static_cast<HWND>(updater.hwndFrame);
    switch (message) {
    case WM_DESTROY:
        PostQuitMessage(0);
        break;
    case WM_PAINT:
        if (!(updater.displayFlags & 1) || IsIconic(window)) break;
        paintBackground(window, updater.backgroundImage, updater.bannerText, updater.bannerFont);
        if (frame) RedrawWindow(frame, 0, 0, RDW_FRAME);
        return 0;
    case WM_ACTIVATEAPP:
        // The frame's caption follows the application's activation.
        if (frame) PostMessageA(frame, WM_NCACTIVATE, wParam, 0);
        break;
    case WM_SYSCOMMAND:
        switch (wParam & 0xFFF0) {
        case SC_MAXIMIZE:
        case SC_RESTORE:
            if (frame) ShowWindow(frame, SW_SHOWNORMAL);
            break;
        case SC_CLOSE:
            requestClose();
            return 0;
        }
        break;
    case WM_CLOSE:
        // Never destroyed here: the shutdown destroys the window, after the
        // wizard has ended and the last page is gone.
        requestClose();
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
