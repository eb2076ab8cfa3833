// The zorvat tool's command line and terminal: terminal_posix.cpp natively,
// terminal_win32.cpp on Windows, where the arguments come from the wide
// command line and the console shows UTF-8 text as it reads.
#ifndef ZORVAT_BUILDER_TERMINAL_H
#define ZORVAT_BUILDER_TERMINAL_H

#include <string>
#include <vector>

// The program's arguments, argv[0] first, as UTF-8.
std::vector<std::string> commandArguments(int argc, char** argv);

// Makes std::cout and std::cerr take UTF-8 text and show it as the
// terminal reads it. On Windows: a console gets it as wide characters
// (WriteConsoleW, every character as it is); a file or pipe gets it in the
// console's output code page, lines ended CR LF (UTF-8 when the program
// has no console, which leaves nobody's code page to follow). Natively
// UTF-8 goes out as it is.
void setUpConsole();

// Whether standard input (0), output (1) or error (2) is a terminal: a
// console on Windows.
bool isTerminal(int stream);

// One line from standard input as UTF-8, without its line end; false at
// the end of input.
bool readTerminalLine(std::string& line);

#endif
