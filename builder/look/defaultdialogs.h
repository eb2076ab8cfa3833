// The dialog layouts an update carries when its project names none of its
// own: builder/look/defaultdialogs.rc, compiled with the mingw-w64 resource
// compiler when the builder is built and embedded as the bytes of a .res
// file (layout in builder/look/resources.h), which the builder reads as it reads
// a vendor's.
#ifndef ZORVAT_BUILDER_DEFAULTDIALOGS_H
#define ZORVAT_BUILDER_DEFAULTDIALOGS_H

#include "builder/write/packagewriter.h"

const Bytes& defaultDialogResources();

#endif
