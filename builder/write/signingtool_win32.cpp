// zorvat.exe does not sign: Windows has no osslsigncode, and the vendor's
// own signtool signs an update afterwards as well as any other program.
#include "builder/write/signingtool.h"

#include <stdexcept>

ProgramRun runSigningTool(const std::vector<std::string>&, const std::string&) {
    throw std::runtime_error(
        "zorvat.exe does not sign: build without --sign and sign the update afterwards with signtool "
        "(README, \"Signing\"), or build it with zorvat on Linux");
}
