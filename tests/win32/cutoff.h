// A run cut off as a kill leaves it, for the Win32 tests: the update run in
// this process on an installation, with the folder as it stood at one
// moment of its commit put back in its place afterwards.
#ifndef ZORVAT_TESTS_WIN32_CUTOFF_H
#define ZORVAT_TESTS_WIN32_CUTOFF_H

#include <string>

// Runs update on folder to its end and then leaves folder as it was at the
// moveNumber-th moment between moving an installed file to its backup name
// and renaming its new version in (1 = the first). False, with the folder
// as the whole run left it, when the run failed or never came there.
bool cutOffInTheCommit(const std::string& update, const std::string& folder, int moveNumber);

#endif
