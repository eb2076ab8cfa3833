// Running the signing tool, osslsigncode, as this machine can: natively
// found on the PATH and run by the host seam, the key's password handed
// over out of sight of the process list (signingtool_posix.cpp). Windows
// has no osslsigncode, and zorvat.exe does not sign (signingtool_win32.cpp).
#ifndef ZORVAT_BUILDER_SIGNINGTOOL_H
#define ZORVAT_BUILDER_SIGNINGTOOL_H

#include <string>
#include <vector>

#include "builder/host.h"

// Runs osslsigncode with arguments (its command, "sign", first; the
// options after it). A password, when not empty, reaches it through
// -readpass. Throws std::runtime_error saying what to do when the tool
// cannot be had.
ProgramRun runSigningTool(const std::vector<std::string>& arguments, const std::string& password);

#endif
