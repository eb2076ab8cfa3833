#include "ui/painting.h"

#include "platform/fileio.h"
#include "package/pictures.h"

// The 8 x 8 dither of the gradient on displays deeper than 8 bits: shade
// numbers 0-7, in the order the rows lie in the bottom-up tile (row 0 is
// the tile's bottom row, row 7 its top row, which begins every band).
static const uint8_t GRADIENT_DITHER[8][8] = {
    {0, 3, 1, 4, 2, 5, 3, 6}, {7, 4, 6, 3, 5, 2, 4, 1}, {2, 5, 3, 6, 4, 7, 5, 0}, {1, 6, 0, 5, 7, 4, 6, 3},
    {4, 7, 5, 0, 6, 1, 7, 2}, {3, 0, 2, 7, 1, 6, 0, 5}, {6, 1, 7, 2, 0, 3, 1, 4}, {5, 2, 4, 1, 3, 0, 2, 7},
};

// The pattern brush's packed DIB: a BITMAPINFOHEADER and 8 rows of 8
// 24-bit pixels (24 bytes a row, already a multiple of 4).
enum { TILE_SIDE = 8, TILE_ROW_BYTES = 24, TILE_BLOCK_SIZE = 40 + 8 * TILE_ROW_BYTES };
static_assert(TILE_BLOCK_SIZE == 232, "the dither tile is a 40-byte header and 192 bytes of pixels");

enum { BANNER_MARGIN = 10, SHADOW_OFFSET = 4 };   // the banner's left and top, at 96 DPI

// Never less than 96: a picture's tiles are at least a pixel.
int scaledToDisplay(HDC dc, int pixels) {
    int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    return pixels * (dpi < 96 ? 96 : dpi) / 96;
}

uint32_t gradientBlue(uint32_t y, uint32_t height) {
    // Rows past 65535 would overflow the square; no screen has them.
    if (height == 0 || height > 0xFFFF) return 255;
    if (y > height) y = height;
    return 255 - scaleDown(y * y, 255, height * height);
}

void fillSolidRect(HDC dc, int x, int y, int width, int height, COLORREF colour) {
    RECT rect = {x, y, x + width, y + height};
    SetBkColor(dc, colour);
    ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &rect, "", 0, 0);
}

void drawSunkenFrame(HDC dc, int left, int top, int right, int bottom, bool filled) {
    int width = right - left, height = bottom - top;
    if (filled) fillSolidRect(dc, left + 1, top + 1, width - 2, height - 2, GetSysColor(COLOR_BTNFACE));
    COLORREF shadow = GetSysColor(COLOR_BTNSHADOW), highlight = GetSysColor(COLOR_BTNHIGHLIGHT);
    fillSolidRect(dc, left, top, width - 1, 1, shadow);
    fillSolidRect(dc, left, top, 1, height - 1, shadow);
    fillSolidRect(dc, left, bottom - 1, width, 1, highlight);
    fillSolidRect(dc, right - 1, top, 1, height, highlight);
}

bool controlRect(HWND dialog, int controlId, RECT* rect) {
    HWND control = GetDlgItem(dialog, controlId);
    if (!control) return false;
    GetWindowRect(control, rect);
    MapWindowPoints(0, dialog, reinterpret_cast<POINT*>(rect), 2);
    return true;
}

void frameControl(HWND dialog, HDC dc, int controlId, bool filled) {
    RECT rect;
    if (controlRect(dialog, controlId, &rect)) drawSunkenFrame(dc, rect.left, rect.top, rect.right, rect.bottom, filled);
}

static int displayBits(HDC dc) { return GetDeviceCaps(dc, PLANES) * GetDeviceCaps(dc, BITSPIXEL); }

HPALETTE createDibPalette(HDC dc, const uint8_t* picture) {
    if (pictureBitCount(picture) != 8) return 0;
    enum { ENTRIES = 256, STATIC_COLOURS = 10 };
    LOGPALETTE* palette;
    if (!allocateZeroed(sizeof(LOGPALETTE) + (ENTRIES - 1) * sizeof(PALETTEENTRY), palette)) return 0;
    palette->palVersion = 0x300;
    palette->palNumEntries = ENTRIES;
    // The colour table may hold fewer than 256 entries: the rest stay black.
    const uint8_t* table = picture + BMP_HEADERS_SIZE;
    uint32_t colours = pictureColourCount(picture);
    for (uint32_t i = 0; i < ENTRIES; ++i) {
        PALETTEENTRY& entry = palette->palPalEntry[i];
        if (i < colours) {
            entry.peRed = table[4 * i + 2];
            entry.peGreen = table[4 * i + 1];
            entry.peBlue = table[4 * i];
        }
        entry.peFlags = (i < STATIC_COLOURS || i >= ENTRIES - STATIC_COLOURS) ? PC_NOCOLLAPSE : 0;
    }
    // On a palette display the system's static colours keep their places.
    if (displayBits(dc) == 8 && (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE)) {
        GetSystemPaletteEntries(dc, 0, STATIC_COLOURS, palette->palPalEntry);
        GetSystemPaletteEntries(dc, ENTRIES - STATIC_COLOURS, STATIC_COLOURS,
                                palette->palPalEntry + ENTRIES - STATIC_COLOURS);
    }
    HPALETTE made = CreatePalette(palette);
    releaseBuffer(palette);
    return made;
}

// Stretched with HALFTONE only where the size differs: on a palette
// display HALFTONE maps even an unstretched picture to the halftone
// palette instead of its own. Windows 9x has no HALFTONE and keeps its
// default mode, which joins no pixels when it enlarges: the picture's
// pixels are repeated.
static void blitPicture(HDC dc, int x, int y, int width, int height, const uint8_t* picture) {
    int ownWidth = pictureWidth(picture), ownHeight = pictureHeight(picture);
    if (width != ownWidth) SetStretchBltMode(dc, HALFTONE);
    StretchDIBits(dc, x, y, width, height, 0, 0, ownWidth, ownHeight, picturePixels(picture),
                  reinterpret_cast<const BITMAPINFO*>(pictureInfo(picture)), DIB_RGB_COLORS, SRCCOPY);
}

// Selects an 8-bit picture's palette into the DC; the one it replaced, to
// hand to deselectPalette, or null.
static HPALETTE selectPicturePalette(HDC dc, const uint8_t* picture, HPALETTE* made) {
    *made = createDibPalette(dc, picture);
    if (!*made) return 0;
    HPALETTE previous = SelectPalette(dc, *made, FALSE);
    RealizePalette(dc);
    return previous;
}

static void deselectPalette(HDC dc, HPALETTE previous, HPALETTE made) {
    if (!made) return;
    SelectPalette(dc, previous, TRUE);
    DeleteObject(made);
}

void drawPicture(HDC dc, int x, int y, int width, int height, const uint8_t* picture) {
    HPALETTE made;
    HPALETTE previous = selectPicturePalette(dc, picture, &made);
    blitPicture(dc, x, y, width, height, picture);
    deselectPalette(dc, previous, made);
}

// The picture, at the display's scale, repeated from the client area's top
// left corner over all of it.
static void tilePicture(HDC dc, const RECT& client, const uint8_t* picture) {
    HPALETTE made;
    HPALETTE previous = selectPicturePalette(dc, picture, &made);
    // At least 1 pixel: the loader checked the picture's own size.
    int width = scaledToDisplay(dc, pictureWidth(picture)), height = scaledToDisplay(dc, pictureHeight(picture));
    for (int y = client.top; y < client.bottom; y += height)
        for (int x = client.left; x < client.right; x += width) blitPicture(dc, x, y, width, height, picture);
    deselectPalette(dc, previous, made);
}

// On displays of 8 bits or less: one solid row at a time over the update
// rectangle, a new brush only where the shade changes.
static void paintBandedGradient(HDC dc, const RECT& update, int height) {
    if (height <= 0) return;
    HGDIOBJ original = 0;
    HBRUSH brush = 0;
    uint32_t shade = 0x100;   // no shade yet
    for (int y = update.top; y <= update.bottom; ++y) {
        uint32_t blue = gradientBlue(y < 0 ? 0 : static_cast<uint32_t>(y), static_cast<uint32_t>(height));
        if (blue != shade || !brush) {
            HBRUSH next = CreateSolidBrush(RGB(0, 0, blue));
            if (!next) continue;
            HGDIOBJ replaced = SelectObject(dc, next);
            if (brush) DeleteObject(brush);
            else original = replaced;
            brush = next;
            shade = blue;
        }
        PatBlt(dc, update.left, y, update.right - update.left, 1, PATCOPY);
    }
    if (brush) {
        SelectObject(dc, original);
        DeleteObject(brush);
    }
}

// On deeper displays: bands of 8 rows, each filled with a dithered 8 x 8
// tile of the eight shades that the band's rows span (y0 to y0 + 56).
static void paintDitheredGradient(HDC dc, const RECT& client, int height) {
    if (height <= 0) return;
    uint8_t* tile;
    if (!allocateZeroed(TILE_BLOCK_SIZE, tile)) return;
    BITMAPINFOHEADER* header = reinterpret_cast<BITMAPINFOHEADER*>(tile);
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = TILE_SIDE;
    header->biHeight = TILE_SIDE;
    header->biPlanes = 1;
    header->biBitCount = 24;
    header->biCompression = BI_RGB;
    header->biSizeImage = TILE_SIDE * TILE_ROW_BYTES;
    uint8_t* pixels = tile + sizeof(BITMAPINFOHEADER);
    for (int top = 0; top < height; top += TILE_SIDE) {
        uint8_t shades[8];
        for (int i = 0; i < 8; ++i) {
            int row = top + TILE_SIDE * i;
            shades[i] = static_cast<uint8_t>(gradientBlue(row < height ? row : height, height));
        }
        for (int r = 0; r < TILE_SIDE; ++r)
            for (int c = 0; c < TILE_SIDE; ++c) pixels[r * TILE_ROW_BYTES + 3 * c] = shades[GRADIENT_DITHER[r][c]];
        HBRUSH brush = CreateDIBPatternBrushPt(tile, DIB_RGB_COLORS);
        if (!brush) continue;
        RECT band = {client.left, top, client.right, top + TILE_SIDE};
        FillRect(dc, &band, brush);
        DeleteObject(brush);
    }
    releaseBuffer(tile);
}

// The banner in white with a black shadow 4 pixels right and down; the
// font's height, the place and the shadow at the display's scale (the
// builder writes no width: the font keeps its own proportions).
static void drawBanner(HDC dc, const char* text, const uint8_t* font) {
    LOGFONTA scaled = *reinterpret_cast<const LOGFONTA*>(font);
    scaled.lfHeight = scaledToDisplay(dc, scaled.lfHeight);
    HFONT made = CreateFontIndirectA(&scaled);
    HGDIOBJ previous = made ? SelectObject(dc, made) : 0;
    SetBkMode(dc, TRANSPARENT);
    int length = static_cast<int>(textLength(text));
    int at = scaledToDisplay(dc, BANNER_MARGIN), shadow = scaledToDisplay(dc, SHADOW_OFFSET);
    SetTextColor(dc, RGB(0, 0, 0));
    TextOutA(dc, at + shadow, at + shadow, text, length);
    SetTextColor(dc, RGB(255, 255, 255));
    TextOutA(dc, at, at, text, length);
    if (made) {
        SelectObject(dc, previous);
        DeleteObject(made);
    }
}

void paintBackground(HWND window, const uint8_t* picture, const char* text, const uint8_t* font) {
    RECT client;
    GetClientRect(window, &client);
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    if (dc) {
        if (picture) tilePicture(dc, client, picture);
        else if (displayBits(dc) <= 8) paintBandedGradient(dc, paint.rcPaint, client.bottom);
        else paintDitheredGradient(dc, client, client.bottom);
        if (text && *text && font) drawBanner(dc, text, font);
    }
    EndPaint(window, &paint);
}
