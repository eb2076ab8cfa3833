// The vendor's disk as the build sees it: what a version folder holds, and
// where the update may be written without harming anything it was made
// from.
//
// A version folder stands for a Windows installation, which holds real
// files. A symbolic link inside it is followed, as a copy of what it names,
// when it leads to a file or folder inside the same version folder; a link
// that leads outside it (the update would carry whatever it names, a
// private key as readily as a DLL), one that leads nowhere, one that leads
// back into a folder that holds it, and anything that is neither file nor
// folder (a named pipe, a socket, a device) stop the build with the link's
// path and the reason. Nothing is left out without a word.
#ifndef ZORVAT_BUILDER_FOLDERS_H
#define ZORVAT_BUILDER_FOLDERS_H

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "builder/write/project.h"

// The updater's paths hold 259 bytes; a relative path, in the users' code
// page, must leave room for a short installation folder ("C:\A\") and the
// temporary extension.
constexpr size_t MAX_RELATIVE_PATH = 259 - 5 - 4;

// What a version folder holds. Paths are relative, UTF-8, with
// backslashes, as the catalogue names them.
struct VersionFolder {
    std::map<std::string, std::filesystem::path> files;   // -> the path to read it from
    std::vector<std::string> folders;        // every folder below it, in walk order
    std::vector<std::string> emptyFolders;   // those with nothing in them at all
};

// Walks a version folder. Refuses, naming the folder and the path, a name
// holding a backslash, names differing only in letter case, and the links
// and special files above; whether a name can be installed in the users'
// code page is the build's check (plan.cpp). Throws std::runtime_error.
VersionFolder walkVersionFolder(const std::string& folder);

// Refuses (std::runtime_error naming both) any of outputs (the update
// first, then its volume files) that is or would overwrite something the
// build reads: a path inside the
// new or an old version folder, the updater image, the project file, a
// picture or a dialog file. Paths are compared after symbolic links and
// ".." are resolved, and as the file system identifies files, so letter
// case counts only where the file system folds it. The outputs are also
// compared with each other without regard to letter case: the update and
// its volume files go to Windows disks together, where "pkg.d01" and
// "pkg.D01" are one file.
void refuseOutputsOverInputs(const Project& project, const std::vector<std::string>& outputs);

// Letters A-Z turned to a-z and nothing else: how the build pairs paths of
// the new and old folders, as the updater's Windows compares names.
std::string foldCase(std::string text);

#endif
