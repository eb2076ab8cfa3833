/*
 * Takes arguments and input lines as the bytes given, leaves the streams untouched, and asks
 * isatty about terminals.
 */
#include "builder/terminal.h"

#include <unistd.h>

#include <iostream>

std::vector<std::string> commandArguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void setUpConsole() {}

bool isTerminal(int stream) { return isatty(stream) != 0; }

bool readTerminalLine(std::string& line) { return static_cast<bool>(std::getline(std::cin, line)); }
