// The resource compiler that turns a vendor's resource script (.rc) into
// compiled resources (.res), found on PATH: natively the mingw-w64 windres
// (rescompiler_posix.cpp), on Windows windres.exe or the SDK's rc.exe
// (rescompiler_win32.cpp).
//
// Neither the script's name nor its folder's reach the compiler as the
// vendor wrote them: windres makes the preprocessor's command line itself,
// quoting names barely if at all, and on Windows a program of its kind
// reads its arguments in the ANSI code page. The compiler runs, without a
// shell, in a private temporary folder on a copy of the script under a
// fixed name, and reaches the script's folder, where its includes are,
// by a name of plain characters: natively a link with a fixed name, on
// Windows the folder's path itself, or its short (8.3) name. Natively
// windres is started by a link there too, as "./NAME", since it names the
// preprocessor it finds beside itself in a command line of its own making,
// which it splits at blanks and quotes; links to that preprocessor lie
// beside it. (Windows names hold no quotes, and windres quotes blanks.)
#ifndef ZORVAT_BUILDER_RESCOMPILER_H
#define ZORVAT_BUILDER_RESCOMPILER_H

#include <string>

#include "builder/write/packagewriter.h"

// The compiler found in the folders of searchPath (as PATH); empty when
// none is. Natively the first of i686-w64-mingw32-windres,
// x86_64-w64-mingw32-windres and windres; on Windows windres.exe, else
// rc.exe.
std::string findResourceCompiler(const std::string& searchPath);

// The .res bytes of a resource script, compiled by the compiler found on
// PATH with the script's folder searched for its includes (and ".." in
// them leading up from there). Throws std::runtime_error naming the script
// when it cannot be read, when no compiler is found (and which to
// install), when its folder has no name the compiler can be given, or
// when the compiler fails (with what it said, in the script's own names).
Bytes compileResourceScript(const std::string& script);

#endif
