/*
 * Finds osslsigncode on the PATH and runs it in the current directory. When a password is given,
 * -readpass points the tool at descriptor SECRET_DESCRIPTOR.
 */
#include "builder/write/signingtool.h"

#include <filesystem>
#include <stdexcept>

ProgramRun runSigningTool(const std::vector<std::string>& arguments, const std::string& password) {
    std::string tool = findProgram({"osslsigncode"}, environmentText("PATH"));
    if (tool.empty())
        throw std::runtime_error("signing needs osslsigncode, which is not installed (Debian package osslsigncode)");
    std::vector<std::string> command{tool, arguments.front()};
    // -readpass goes right after the command, ahead of the caller's options; the password itself
    // goes to runProgram and never into the argument list.
    if (!password.empty()) command.insert(command.end(), {"-readpass", "/dev/fd/" + std::to_string(SECRET_DESCRIPTOR)});
    command.insert(command.end(), arguments.begin() + 1, arguments.end());
    return runProgram(command, std::filesystem::current_path(), password);
}
