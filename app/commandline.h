// The command line: words split as Windows programs split them, then each
// word read as switches.
//
// Words, by the rules of CommandLineToArgvW and of the Microsoft C runtime
// (which programs that pass a list of arguments quote for: Python's
// subprocess, .NET's ArgumentList, PowerShell 7):
// - blanks (spaces and tabs) outside quotes end a word;
// - quotes may stand anywhere in a word and switch quoting on and off
//   ("/DIR=C:\Other Place" and /DIR="C:\Program Files"\App are one word
//   each); a line that ends inside quotes ends the word;
// - 2n backslashes before a quote are n backslashes, and the quote switches
//   quoting; 2n+1 are n backslashes and a literal quote (so C:\"Program
//   Files" is no quoted name); backslashes before anything else are
//   literal (\\server\share stays as it is);
// - inside quotes, two quotes in a row are one literal quote and quoting
//   goes on (the documented rule: a"b"" c d is the one word ab" c d);
// - characters are walked whole: a double-byte character's second byte is
//   never taken for a backslash (platform/paths.h).
//
// So a quoted value must not end with a single backslash: in "C:\Dir\" the
// closing quote is a literal one and the word runs on to the line's end
// (Windows PowerShell 5.1 passes an argument C:\Dir\ that has blanks so).
// No file name holds a quote, so a /DIR or /LOG value with one is a fault,
// and a /Q in it still makes the run quiet. Write "C:\Dir" or "C:\Dir\\",
// as Python, .NET and PowerShell 7 do.
//
// Switches begin with '-' or '/' (quoted or not), letters in any case:
//   /S path   the package is read from path instead of the program's own
//             file; the path may follow at once (/Spath) or be the next word
//   /DEL      this is a temporary copy that removes itself; only D, E, L
//             are tested, so a longer word beginning with them counts too
//   /Q        quiet: no window, every question takes its documented answer
//             (a longer word beginning with Q, such as /QUIET, counts too)
//   /NORESTARTREPLACE   a file another program holds keeps its old
//             version (status 29) instead of being replaced when Windows
//             next starts; only N, O, R are tested (/NOR counts too)
//   /DIR=folder   the application's folder instead of the one located
//   /LOG=file     the run's log, appended to
// /DIR and /LOG: the rest of the switch's letters is passed over
// (/DIRECTORY, /LOGFILE), then an optional '='; the value is the rest of
// the word, or the next word when nothing is left of it (/DIR folder,
// /DIR= folder). A value of /S, /DIR or /LOG that would begin with an
// unquoted '-' or '/' is no value (the switch after an empty variable is
// not taken for a folder): that is a fault, and what stands there is read
// as a switch; such a value must be quoted. Behind a switch without a value
// (/Q, /DEL, an unknown letter) the word's letters are passed over up to
// the next '-' or '/' in it, which begins another switch (/Q/DEL). Parsing
// stops at the first word without '-' or '/' in front.
//
// What has no meaning is recorded in commandLineFault, which only quiet
// mode acts on (the wizard skips it, as it always has): /?, an unknown
// switch, a D or L word that is neither DEL, DIR nor LOG, an N word that is
// not NOR, an /S, /DIR or /LOG without a value (/S keeps the program's own
// file), a /DIR or /LOG value with a quote or that does not fit 260 bytes
// (a cut path names some other file; the value is then left empty; /S is
// cut to fit), and a stray word. Behind a stray word no switch takes
// effect, but a /Q there still makes the run quiet, so that a mistyped line
// ends with a code instead of a wizard nobody will answer.
#ifndef ZORVAT_APP_COMMANDLINE_H
#define ZORVAT_APP_COMMANDLINE_H

#include <stdint.h>

// Sets modulePath (/S), deleteSelf (/DEL), quiet (/Q), folderArgument
// (/DIR), logPath (/LOG) and commandLineFault from the arguments (the
// program's name not included). A null or empty line changes nothing.
void parseCommandLine(const char* line);

// Reads the word at position (blanks before it passed over) by the rules
// above into destination (capacity bytes, cut to fit with its terminator);
// returns the position behind it: at the blank or end that ended it.
const char* readArgument(const char* position, char* destination, uint32_t capacity);

#endif
