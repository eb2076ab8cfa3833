// `zorvat build`: an update executable from the new version's folder and
// the old versions' folders.
//
// Planning, per file (paths paired without regard to letter case):
//   only in the new folder        installed when missing, written whole
//   in the new and old folders    one known version per distinct old content
//                                 (a content equal to the new one needs none);
//                                 patches or the whole file, whichever makes
//                                 the smaller payload; written whole and
//                                 installed when missing if an old folder
//                                 lacks it
//   the same everywhere           left out
//   only in old folders           deleted whatever its contents, or only
//                                 when it is a known version, or left as
//                                 it is, as its rule's delete (or else
//                                 unmatched) says; the report says which
// Payload items follow the catalogue's order, so the updater only moves
// forward through the volumes. Every stream and patch is verified with the
// updater's own code before it is written.
#ifndef ZORVAT_BUILDER_BUILD_H
#define ZORVAT_BUILDER_BUILD_H

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "builder/write/project.h"

struct BuildRow {
    std::string path;
    std::string action;          // "patch", "whole", "add", "delete"
    size_t knownVersions = 0;
    uint64_t newSize = 0;
    uint64_t payloadBytes = 0;
    std::string note;            // a delete: which copies the updater deletes
};

struct BuildResult {
    std::vector<BuildRow> rows;  // catalogue order
    size_t unchanged = 0;        // files left out
    std::vector<std::string> kept;   // files only old versions have, left as they are (delete = "never")
    uint64_t payloadBytes = 0;
    uint64_t newBytes = 0;       // sizes of the new files in the catalogue
    std::vector<std::string> files;   // the update and its volumes
    std::vector<std::string> look;    // what the update shows: templates, pictures, banner
    std::vector<std::string> warnings;
};

// Builds the update; progress(done, total) is called as files are done.
// Throws std::runtime_error with a clear message on any problem.
BuildResult buildUpdate(const Project& project, const std::function<void(size_t, size_t)>& progress = {});

void printReport(const BuildResult& result, std::ostream& out);

// The new file's version numbers from its version resource (FileVersionMS,
// FileVersionLS, ProductVersionMS, ProductVersionLS); false when it has none.
bool readVersionNumbers(const Bytes& file, std::array<uint32_t, 4>& version);

#endif
