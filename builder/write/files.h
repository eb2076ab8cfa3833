// Whole files in and out of the builder.
#ifndef ZORVAT_BUILDER_FILES_H
#define ZORVAT_BUILDER_FILES_H

#include <string>

#include "builder/write/packagewriter.h"

// The file's bytes; throws std::runtime_error naming the file.
Bytes readWholeFile(const std::string& path);

// Writes a new file beside the target and renames it into place, so a
// failed run never leaves a half-written file under the target's name, and
// leaves no file of its own behind; throws std::runtime_error.
void writeWholeFile(const std::string& path, const Bytes& bytes);

#endif
