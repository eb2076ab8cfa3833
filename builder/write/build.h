// `zorvat build`: an update executable from the new version's folder and
// the old versions' folders, in stages (build.cpp, buildUpdate):
//   the look        dialogs, pictures, banner (builder/look/appearance.h),
//                   and the image with the update's manifest and version
//                   information
//   the contents    what the update does to each file (builder/write/plan.h)
//   the payload     every file's items in catalogue order, so the updater
//                   only moves forward through the volumes
//   the package     its records: the look, the settings, the texts, the
//                   catalogue, and the payload's first part last
//   the outputs     the payload split over the update file and its volumes,
//                   written (and the update signed) only once all is made
#ifndef ZORVAT_BUILDER_BUILD_H
#define ZORVAT_BUILDER_BUILD_H

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "builder/write/plan.h"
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
    std::vector<std::string> warnings;   // the look's, then empty folders the update does not make
};

// Builds the update; progress(done, total) is called as files are done.
// Throws std::runtime_error with a clear message on any problem.
BuildResult buildUpdate(const Project& project, const std::function<void(size_t, size_t)>& progress = {});

void printReport(const BuildResult& result, std::ostream& out);

#endif
