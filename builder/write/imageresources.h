// The update's own manifest and version information, written into the
// program image in place.
//
// The image (app/image.rc) carries both resources with room to spare: the
// manifest (type 24, RT_MANIFEST, number 1) and the version information
// (type 16, RT_VERSION, number 1). The builder writes each update's into
// that room, zero-fills the rest, and sets the resource's size in its data
// entry; nothing else of the image moves, so its size and layout stay as
// they are. What does not fit the room is refused with what needs how many
// bytes.
//
// The manifest asks for the project's rights and names the Windows versions
// from Vista to 11 as supported. It keeps to the form that older loaders
// accept: Windows 95, 98 and NT 4.0 (and 2000) never read a manifest; XP's
// side-by-side parser refuses a trustInfo element without a namespace as
// an unknown child of the asm.v1 assembly ("application configuration is
// incorrect"), and XP SP2's crashes the session (Csrss) on an element that
// declares the asm.v3 namespace twice; so trustInfo carries the asm.v2
// namespace once, on itself. The compatibility element has a namespace of
// its own, which XP and Vista ignore.
//
// The modern look (the default) adds two things for XP and later. A
// dependency on the common controls version 6, which draws the controls
// in the system's visual style; its processorArchitecture names the
// image's own processor (x86 or amd64), never the "*" that XP before
// Service Pack 2 does not match. And an application element in the asm.v3
// namespace, declared there once, whose dpiAware "true" makes the process
// aware of the system's DPI: Vista and later then stop drawing the wizard
// at 96 DPI and stretching it as a bitmap, and the wizard scales what it
// draws itself (ui/painting.h). Per-monitor awareness is not asked for:
// the wizard does not lay itself out again on WM_DPICHANGED, and Windows
// stretches a system-aware window on a monitor of another DPI. The classic
// look (modern_look = false) leaves both out: common controls version 5,
// no DPI awareness, for vendors whose dialog templates assume the classic
// controls.
//
// VS_VERSIONINFO: the fixed part with the version numbers, one string table
// (language neutral, the project's code page: key "0000" + 4 hex digits)
// with ProductName, CompanyName, FileDescription, FileVersion and
// ProductVersion, and the translation (0, code page). Strings are UTF-16,
// as in every 32-bit version resource; each must be writable in the code
// page, in which the ANSI functions of Windows 9x hand it out.
#ifndef ZORVAT_BUILDER_IMAGERESOURCES_H
#define ZORVAT_BUILDER_IMAGERESOURCES_H

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "builder/write/packagewriter.h"

enum { RESOURCE_TYPE_VERSION = 16, RESOURCE_TYPE_MANIFEST = 24 };

// The project's elevation: requireAdministrator, highestAvailable, asInvoker.
enum Elevation : uint8_t { ELEVATION_ADMINISTRATOR, ELEVATION_HIGHEST, ELEVATION_USER };

// The level attribute of requestedExecutionLevel for an elevation.
const char* executionLevelName(Elevation elevation);

// A version as the project writes it: one to four numbers 0-65535 joined by
// full stops, optionally followed by a blank and any text ("3.1 beta 2").
struct ProductVersion {
    std::string text;                         // empty: none given
    std::array<uint16_t, 4> numbers{};        // missing numbers are 0
};
// Throws std::runtime_error saying what a version must look like.
ProductVersion parseProductVersion(const std::string& text);

// What goes into an update's manifest and version information.
struct UpdateIdentity {
    std::string title;           // UTF-8
    std::string company;         // UTF-8; empty: no CompanyName
    ProductVersion version;
    Elevation elevation = ELEVATION_ADMINISTRATOR;
    uint32_t codePage = 1252;
    bool modernLook = true;      // visual styles and DPI awareness (above)
};

// "Update of TITLE to version VERSION" ("Update of TITLE" without a version).
std::string updateDescription(const UpdateIdentity& identity);

// The manifest's text for an image of the 32-bit processor (x64 false) or
// of x86-64. Its own assembly identity names no processor; the modern
// look's dependency names the image's.
std::string manifestText(const UpdateIdentity& identity, bool x64);

// The VS_VERSIONINFO resource. Throws std::runtime_error when a text cannot
// be written in the code page.
Bytes versionResource(const UpdateIdentity& identity);

// Writes both into the image (its bytes as the linker wrote them, before
// padding) in place; the checksum is the caller's to set for the whole
// file (setPeChecksum). Throws std::runtime_error naming imageName when the image lacks either
// resource or a resource does not fit its room.
void writeUpdateIdentity(Bytes& image, const UpdateIdentity& identity, const std::string& imageName);

// Sets the CheckSum field of a whole PE file for its bytes. False when the
// bytes hold no PE header.
bool setPeChecksum(Bytes& file);

// A resource of the image as read back.
struct ImageResource {
    bool found = false;
    Bytes data;
};
// Reads resource (type, number 1, its first language) of a PE file's bytes;
// throws std::runtime_error when the resource table is damaged.
ImageResource readImageResource(const Bytes& file, uint32_t type);

// What a version resource holds: the fixed version numbers (file version
// MS/LS, product version MS/LS), the translation and the strings of its
// first string table, UTF-8. Throws std::runtime_error when it is damaged.
struct VersionFields {
    std::array<uint32_t, 4> fixed{};
    std::string table;                               // "000004E4"
    std::map<std::string, std::string> strings;      // key -> value
};
VersionFields readVersionResource(const Bytes& resource);

// The requestedExecutionLevel's level in a manifest's text; empty when it
// has none.
std::string manifestExecutionLevel(const std::string& manifest);
// Whether a manifest's text asks for the modern look: the common controls
// version 6 and DPI awareness.
bool manifestAsksModernLook(const std::string& manifest);

#endif
