// The look of an update, made from the project before anything is written:
// the dialog template set (the defaults of builder/look/defaultdialogs.rc, any of
// them replaced by a vendor's .rc or .res file), the billboard and
// background pictures (BmpImages, builder/look/pictures.h), and in full-screen
// mode the banner text and font. Every template is parsed and checked;
// anything wrong stops the build with a message naming the file.
//
// TAG_BANNER_FONT is a LOGFONTA, 60 bytes: i32 height | i32 width |
// i32 escapement | i32 orientation | i32 weight | u8 italic | u8 underline |
// u8 strike-out | u8 character set | u8 output precision | u8 clipping
// precision | u8 quality | u8 pitch and family | char face[32], NUL-ended.
#ifndef ZORVAT_BUILDER_APPEARANCE_H
#define ZORVAT_BUILDER_APPEARANCE_H

#include <array>
#include <string>
#include <vector>

#include "builder/write/packagewriter.h"
#include "builder/write/project.h"
#include "package/format.h"

struct Appearance {
    Bytes templateSet;                                      // the body of TAG_DIALOGS
    std::array<std::string, TEMPLATE_COUNT> templateOrigins;   // "default" or the vendor's file
    Bytes billboard;                                        // a BmpImage; empty: none
    Bytes background;                                       // a BmpImage; empty: the gradient
    bool hasBanner = false;                                 // full-screen mode: text and font
    std::string bannerText;
    Bytes bannerFont;                                       // LOGFONTA
    std::vector<std::string> warnings;
};

// Throws std::runtime_error naming the file and the problem.
Appearance makeAppearance(const Project& project);

// TAG_DIALOGS, TAG_BILLBOARD, TAG_BACKGROUND, TAG_BANNER_TEXT and
// TAG_BANNER_FONT, as the appearance has them.
void addAppearanceRecords(PackageWriter& writer, const Appearance& appearance);

Bytes encodeLogFont(const BannerFont& font);

// The resource compiler that turns a vendor's .rc into a .res: the first of
// i686-w64-mingw32-windres, x86_64-w64-mingw32-windres and windres found in
// the folders of searchPath (colon-separated, as PATH); empty when none is.
std::string findResourceCompiler(const std::string& searchPath);

// The .res bytes of a resource script, compiled by that tool found on PATH,
// with the script's folder searched for its includes. The script's name
// and folder never reach a command line, so any name works and none runs
// anything: the compiler, started without a shell, works on a copy under
// a fixed name in a private temporary folder and reaches the script's
// folder through a link with a fixed name there. Throws
// std::runtime_error naming the script when it cannot be read, when no
// compiler is installed (and which to install) or when the compiler fails
// (with what it said, in the script's own names).
Bytes compileResourceScript(const std::string& script);

#endif
