// The signing tool (osslsigncode) as this machine runs it: found on the
// PATH and started without a shell or a terminal, the key's password
// handed over out of sight of the process list. signingtool_posix.cpp runs
// it; on Windows (signingtool_win32.cpp) zorvat.exe does not sign, and
// says what does.
#ifndef ZORVAT_BUILDER_SIGNINGTOOL_H
#define ZORVAT_BUILDER_SIGNINGTOOL_H

#include <string>
#include <vector>

// The tool's path. Throws std::runtime_error saying what to do when it
// cannot be had.
std::string signingToolPath();

// What the tool's -readpass takes to read the password that runSigningTool
// hands over.
std::string passwordFileArgument();

// Runs the tool (arguments[0] its path) with standard input empty and the
// password where passwordFileArgument() names it. Returns the exit code
// (-1 when it did not start or did not end by itself; said then says why)
// and what it wrote to standard output and error.
int runSigningTool(const std::vector<std::string>& arguments, const std::string& password, std::string& said);

#endif
