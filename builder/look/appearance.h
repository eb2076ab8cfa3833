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

#endif
