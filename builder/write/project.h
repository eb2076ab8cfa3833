// What a vendor sets once for an update: the project file (TOML), with
// command-line options laid over it. Paths in the file are relative to the
// file's folder. Every key is checked: a key this version does not know, or
// a value of the wrong type, is an error naming the key, its line and the
// nearest known key, so no setting is lost without a word.
//
//   title = "Sample"                      # the program's title (table 6, entry 0)
//   new = "v3"                            # the new version's folder
//   old = ["v1", "v2"]                    # the old versions' folders
//   output = "update.exe"
//   level = 12                            # compression, 1-12
//   volume_size = 0                       # bytes per file; 0 = one file
//   image = "stub.exe"                    # the updater image; default: zorvat's own (main.cpp)
//   full_screen = false                   # display flag bit 0
//   all_or_nothing = false                # display flag bit 1: every file prepared first, then all put in place
//   start_page = 4                        # run only this page (0-6); absent: the wizard
//   code_page = 1252                      # the users' ANSI code page: texts and names are written in it
//   version = "3.1"                       # the update's file and product version (version information)
//   company = "Vendor Ltd"                # the version information's company
//   elevation = "administrator"           # the manifest's rights: administrator | highest | user
//   modern_look = true                    # the manifest: visual styles and DPI awareness; false: classic
//   default_folder = "#Program Files#\Sample"
//   billboard = "art/billboard.png"       # BMP or PNG; absent: the default; "": none
//   background = "art/tile.bmp"           # full-screen background; absent: blue gradient
//   banner_text = "Sample 3"              # full-screen banner; absent: the title
//   banner_font = { face = "Arial", height = 36, bold = true, italic = false }
//   dialogs = ["dialogs.rc"]              # .rc or .res files; dialog ID = template number
//   [registry]  root = "HKLM", key = "Software\Vendor\Sample", value = "InstallDir"
//   [ini]       file = "sample.ini", section = "Setup", key = "Folder"
//   [texts]     "6.10" = "The file %s is not ..."   # table.entry = text
//   [[rules]]   pattern = "*.dat"                   # first matching rule wins
//               missing = "install" | "skip" | "fail"
//               unmatched = "fail" | "skip" | "search"
//               delete = "always" | "known" | "never"   # a file the new version no longer has
//               destination = "target" | "windows" | "shared"
//               alternate_subfolder = "Old"
//               [[rules.regions]] pattern = "SERIAL=", length = 32, carry_over = true
#ifndef ZORVAT_BUILDER_PROJECT_H
#define ZORVAT_BUILDER_PROJECT_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "builder/write/cataloguewriter.h"
#include "builder/write/imageresources.h"
#include "builder/write/signing.h"

// What becomes of a file that old versions have and the new one does not
// (the rule key delete). Without the key, such a file is deleted whatever
// its contents, or as the rule's unmatched says: the updater's scan treats
// a delete entry's unmatched action as it does any entry's (engine/scan.cpp).
enum DeletePolicy : uint8_t {
    DELETE_ALWAYS,     // "always": deleted whatever its contents (unmatched skip)
    DELETE_IF_KNOWN,   // "known": deleted when it is a known version; any other copy stops the update (unmatched fail)
    DELETE_NEVER,      // "never": left as it is; the update carries no entry for it
};

struct FileRule {
    std::string pattern;                  // glob over the relative path: * ? (no slash in *), ** any
    std::optional<uint8_t> missingAction;
    std::optional<uint8_t> unmatchedAction;
    std::optional<uint8_t> deletePolicy;  // DeletePolicy
    std::optional<uint8_t> destinationKind;
    std::string alternateSubfolder;
    std::vector<RegionPlan> regions;
};

// The full-screen banner's font, written as a LOGFONTA. height is the
// characters' height in pixels (lfHeight = -height).
struct BannerFont {
    std::string face = "Arial";     // at most 31 characters
    int height = 36;                // MIN_BANNER_HEIGHT to MAX_BANNER_HEIGHT
    bool bold = true;
    bool italic = false;
};
enum { MAX_FONT_FACE = 31, MIN_BANNER_HEIGHT = 6, MAX_BANNER_HEIGHT = 400 };
// The banner is drawn in one line; no screen of the updater's systems
// shows more characters than this in a line of even the smallest banner.
enum { MAX_BANNER_TEXT = 255 };

struct Project {
    std::string projectFile;              // the file this was read from; empty: none
    std::string title = "Update";
    std::string newFolder;
    std::vector<std::string> oldFolders;
    std::string output = "update.exe";
    std::string image;                    // empty: the one zorvat finds itself (beside it, or ../lib/zorvat)
    int level = 12;
    uint64_t volumeSize = 0;
    bool fullScreen = false;
    // Every new file written and checked before any is put in place; a
    // failure, a Cancel or a cut-off run leaves the application as it was.
    bool allOrNothing = false;
    // Only this page runs (0 welcome ... 4 progress, 5 finish, 6 none);
    // absent: the whole wizard.
    std::optional<uint16_t> startPage;
    std::string defaultFolder;
    std::optional<uint32_t> registryRoot;
    std::string registryKey, registryValue;
    std::string iniFile, iniSection, iniKey;
    std::map<std::pair<uint32_t, uint32_t>, std::string> texts;   // (table, entry) -> text
    std::vector<FileRule> rules;
    std::optional<std::string> billboard;   // absent: the default picture; empty: none; else a picture file
    std::string background;                 // empty: the blue gradient
    std::optional<std::string> bannerText;  // absent: the title (full-screen mode)
    std::optional<BannerFont> bannerFont;   // absent: BannerFont's defaults (full-screen mode)
    uint32_t codePage = 1252;               // the users' Windows ANSI code page (builder/look/codepage.h)
    std::vector<std::string> dialogFiles;   // .rc or .res files; a later file's dialog wins
    ProductVersion version;                 // the version information's; empty text: none given
    std::string company;                    // empty: no company in the version information
    // The rights the manifest asks for; administrator by default, since the
    // default folder lies below Program Files.
    Elevation elevation = ELEVATION_ADMINISTRATOR;
    // Visual styles and DPI awareness on XP and later; false keeps the
    // classic controls for dialog templates drawn for them.
    bool modernLook = true;
    SigningSettings signing;                // empty certificate: the update is not signed
};

// Reads a project file; throws std::runtime_error "FILE:LINE: what is
// wrong", naming the setting.
Project readProject(const std::string& path);

// True when the relative path (backslashes) matches the glob, letters
// compared without regard to case.
bool globMatches(const std::string& pattern, const std::string& path);

// The number of single-letter edits that turn a into b (for "did you mean").
size_t editDistance(const std::string& a, const std::string& b);

#endif
