// The command line: switches introduced by '-' or '/', letters in any case.
//   /S path   the package is read from path instead of the program's own
//             file; the path may follow at once or after blanks, and may be
//             quoted (then it may hold blanks; no escape for quotes)
//   /DEL      this is a temporary copy that removes itself; only D, E, L
//             are tested, so a longer word beginning with them counts too
//   /Q        quiet: no window, every question takes its documented answer
//             (a longer word beginning with Q, such as /QUIET, counts too)
//   /DIR=folder   the application's folder instead of the one located
//   /LOG=file     the run's log, appended to
// /DIR and /LOG: the rest of the switch word is passed over (/DIRECTORY,
// /LOGFILE), then an optional '=' and blanks, then the value as /S reads
// it. An unquoted value that would begin with '-' or '/' is no value (the
// switch after an empty variable is not taken for a folder); such a value
// must be quoted. Any other letter is skipped with the rest of its word.
// Parsing stops at the first word without '-' or '/' in front. Blanks are
// spaces only.
//
// What has no meaning is recorded in commandLineFault, which only quiet
// mode acts on (the wizard skips it, as it always has): /?, an unknown
// switch, a D or L word that is neither DEL, DIR nor LOG, a /DIR or /LOG
// without a value or whose value does not fit 260 bytes (a cut path names
// some other file; the value is then left empty), and a stray word. Behind
// a stray word no switch takes effect, but a /Q there still makes the run
// quiet, so that a mistyped line ends with a code instead of a wizard
// nobody will answer.
#ifndef ZORVAT_APP_COMMANDLINE_H
#define ZORVAT_APP_COMMANDLINE_H

#include <stdint.h>

// Sets modulePath (/S), deleteSelf (/DEL), quiet (/Q), folderArgument
// (/DIR), logPath (/LOG) and commandLineFault from the arguments (the
// program's name not included). A null or empty line changes nothing.
void parseCommandLine(const char* line);

// Reads one argument at position into destination (capacity bytes, cut to
// fit with its terminator); returns the position behind it: behind the
// closing quote, or at the blank or end that ended an unquoted argument.
const char* readArgument(const char* position, char* destination, uint32_t capacity);

#endif
