#include "builder/write/signingtool.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "builder/host.h"

namespace {

[[noreturn]] void refuse(const std::string& what) { throw std::runtime_error(what); }

// The password reaches osslsigncode through this descriptor, named on its
// command line as /dev/fd/3: only the name is visible in the process list.
enum { PASSWORD_DESCRIPTOR = 3 };

}  // namespace

// Without a shell and without a terminal (a new session: no password
// prompt can wait on one); the password goes into PASSWORD_DESCRIPTOR.

int runSigningTool(const std::vector<std::string>& arguments, const std::string& password, std::string& said) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int output[2], secret[2];
    if (pipe2(output, O_CLOEXEC) != 0) refuse("cannot make a pipe: " + std::string(std::strerror(errno)));
    if (pipe2(secret, O_CLOEXEC) != 0) {
        close(output[0]);
        close(output[1]);
        refuse("cannot make a pipe: " + std::string(std::strerror(errno)));
    }
    pid_t child = fork();
    if (child == 0) {
        // Only calls that are safe between fork and exec. dup2 leaves the
        // new descriptors open across exec.
        int nothing = open("/dev/null", O_RDONLY);
        if (setsid() < 0 || nothing < 0 || dup2(nothing, 0) < 0 || dup2(output[1], 1) < 0 ||
            dup2(output[1], 2) < 0 || dup2(secret[0], PASSWORD_DESCRIPTOR) < 0)
            _exit(127);
        execv(argv[0], argv.data());
        static const char failed[] = "the program could not be started\n";
        ssize_t ignored = write(2, failed, sizeof failed - 1);
        (void)ignored;
        _exit(127);
    }
    close(output[1]);
    close(secret[0]);
    if (child < 0) {
        close(output[0]);
        close(secret[1]);
        refuse("cannot start " + arguments[0] + ": " + std::strerror(errno));
    }
    // A password is far shorter than a pipe holds, so this never waits on
    // the child.
    for (size_t written = 0; written < password.size();) {
        ssize_t n = write(secret[1], password.data() + written, password.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    close(secret[1]);
    char buffer[512];
    for (ssize_t got; (got = read(output[0], buffer, sizeof buffer)) != 0;) {
        if (got > 0) said.append(buffer, static_cast<size_t>(got));
        else if (errno != EINTR) break;
    }
    close(output[0]);
    int status = 0;
    pid_t ended;
    while ((ended = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    return ended == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string signingToolPath() {
    std::string tool = findProgram({"osslsigncode"}, environmentText("PATH"));
    if (tool.empty()) refuse("signing needs osslsigncode, which is not installed (Debian package osslsigncode)");
    return tool;
}

std::string passwordFileArgument() { return "/dev/fd/" + std::to_string(PASSWORD_DESCRIPTOR); }
