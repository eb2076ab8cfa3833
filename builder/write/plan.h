// The first stage of `zorvat build`: what the update does to each file,
// from the new version's folder and the old versions' folders.
//
// Per file (paths paired without regard to letter case, the new folder's
// spelling kept):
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
//                                 unmatched) says
// Every stream and patch is verified with the updater's own code as it is
// made. Files are read and planned on a pool of threads; the plan does not
// depend on their number.
#ifndef ZORVAT_BUILDER_PLAN_H
#define ZORVAT_BUILDER_PLAN_H

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "builder/write/cataloguewriter.h"
#include "builder/write/project.h"

// One file the update carries, or keeps out on its rule's word. The known
// versions' payload offsets are still 0: they are set where the payload is
// laid out.
struct FilePlan {
    std::string path;              // UTF-8, backslashes, as the new folder spells it
    std::string action;            // "patch", "whole", "add", "delete", or "keep": no entry
    std::string note;              // a delete: which copies the updater deletes
    size_t oldVersions = 0;        // distinct old contents other than the new one
    EntryPlan entry;
    std::vector<Bytes> items;      // one per known version, or one shared by all
    bool sharedItem = false;       // one whole stream for every known version
};

struct ContentPlan {
    std::vector<FilePlan> files;            // catalogue order
    size_t unchanged = 0;                   // files the same everywhere, left out
    std::vector<std::string> emptyFolders;  // of the new version, and not in every old one
};

// Walks the project's folders and plans every file; progress(done, total)
// is called as files are done. The project's texts are in its code page
// already; every path is held to a name the updater accepts in it. Throws
// std::runtime_error naming the file and the problem.
ContentPlan planContents(const Project& project, const std::function<void(size_t, size_t)>& progress);

// A relative path (UTF-8, backslashes) as the package carries it, in code
// page codePage; throws naming what the path is (its setting, or "the
// path"), the code page and why the updater could not install it.
std::string packagePath(const std::string& relative, uint32_t codePage, const std::string& what = "the path");

// The new file's version numbers from its version resource (FileVersionMS,
// FileVersionLS, ProductVersionMS, ProductVersionLS); false when it has none.
bool readVersionNumbers(const Bytes& file, std::array<uint32_t, 4>& version);

#endif
