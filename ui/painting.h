// Painting: the full-screen background (tiled picture or blue gradient,
// and the banner with its shadow), and the primitives the frame and the
// progress bar draw with. Pictures are BMP file images that the loader has
// checked (package/pictures.h).
//
// What the wizard draws itself is made for 96 DPI: the pictures, the
// banner's font and offsets, the bar's blocks. On a display of more DPI
// (large fonts on Windows 9x, a display scale on Vista and later when the
// manifest declares the program DPI-aware) the dialogs grow with their
// font, and these grow by the same factor (scaledToDisplay), so that a
// picture keeps its share of the window it was made for.
#ifndef ZORVAT_UI_PAINTING_H
#define ZORVAT_UI_PAINTING_H

#include <windows.h>

#include <stdint.h>

// The whole WM_PAINT of the full-screen background window. picture, text
// and font (a 60-byte LOGFONTA) may each be null; without a font no text.
void paintBackground(HWND window, const uint8_t* picture, const char* text, const uint8_t* font);

// pixels at 96 DPI in pixels of dc's display: pixels * LOGPIXELSY / 96.
int scaledToDisplay(HDC dc, int pixels);

// Blue of the gradient's row y of a client area of height rows:
// 255 - y * y * 255 / (height * height).
uint32_t gradientBlue(uint32_t y, uint32_t height);

// Fills (x, y, width, height) with colour; the DC's background colour stays
// at colour.
void fillSolidRect(HDC dc, int x, int y, int width, int height, COLORREF colour);
// A one-pixel sunken edge on the rectangle's outermost pixels; filled: the
// inside in the face colour.
void drawSunkenFrame(HDC dc, int left, int top, int right, int bottom, bool filled);
// drawSunkenFrame on the dialog's control, in the dialog's client
// coordinates; nothing when the control does not exist.
void frameControl(HWND dialog, HDC dc, int controlId, bool filled);
// A 256-entry palette of an 8-bit picture's colours (the system's twenty
// static colours kept in place on an 8-bit palette display); null for
// other pictures or when none can be made.
HPALETTE createDibPalette(HDC dc, const uint8_t* picture);
// Draws the picture into (x, y, width, height), stretched with the
// system's smoothing (HALFTONE, on NT) where that is not its own size, with
// its palette realised for 8-bit pictures.
void drawPicture(HDC dc, int x, int y, int width, int height, const uint8_t* picture);

// A control's window rectangle in its dialog's client coordinates; false
// when the dialog has no such control.
bool controlRect(HWND dialog, int controlId, RECT* rect);

#endif
