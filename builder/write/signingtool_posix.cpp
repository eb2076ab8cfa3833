#include "builder/write/signingtool.h"

#include <filesystem>
#include <stdexcept>

#include "builder/host.h"

std::string signingToolPath() {
    std::string tool = findProgram({"osslsigncode"}, environmentText("PATH"));
    if (tool.empty())
        throw std::runtime_error("signing needs osslsigncode, which is not installed (Debian package osslsigncode)");
    return tool;
}

std::string passwordFileArgument() { return "/dev/fd/" + std::to_string(SECRET_DESCRIPTOR); }

int runSigningTool(const std::vector<std::string>& arguments, const std::string& password, std::string& said) {
    ProgramRun run = runProgram(arguments, std::filesystem::current_path(), password);
    said = run.said;
    return run.status;
}
