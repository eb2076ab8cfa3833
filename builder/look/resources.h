// Compiled Win32 resource files (.res), as every Win32 resource compiler
// writes them (the mingw-w64 windres, Microsoft's rc, others): entries back
// to back, each a header and its data, both padded to 4 bytes.
//
//   u32 data size | u32 header size | type | name | pad to 4 |
//   u32 data version | u16 memory flags | u16 language | u32 version |
//   u32 characteristics | data (data size bytes) | pad to 4
//
// type and name are each 0xFFFF followed by a u16 number, or a
// NUL-terminated UTF-16 name. A 32-bit file opens with an empty entry (data
// size 0, header size 32, type and name number 0); 16-bit files, which lack
// it, are refused. The header size is taken as written, so headers with more
// fields than these still read.
//
// Dialog templates are resources of type 5 (RT_DIALOG); the builder finds a
// vendor's dialog by its number, which is the template number.
#ifndef ZORVAT_BUILDER_RESOURCES_H
#define ZORVAT_BUILDER_RESOURCES_H

#include <cstdint>
#include <string>
#include <vector>

#include "builder/write/packagewriter.h"

enum { RESOURCE_TYPE_DIALOG = 5 };

// A resource's type or name: a number, or a name (kept as UTF-8).
struct ResourceId {
    bool numbered = true;
    uint32_t number = 0;
    std::string name;
    std::string text() const;   // "5" or "\"NAME\""
};

struct ResourceEntry {
    ResourceId type;
    ResourceId name;
    uint16_t language = 0;
    Bytes data;
};

// Every entry of a .res file but the empty first one. Throws
// std::runtime_error naming fileName and what is wrong with it.
std::vector<ResourceEntry> readResourceFile(const Bytes& file, const std::string& fileName);

// UTF-16LE code units to UTF-8 (unpaired surrogates become U+FFFD).
std::string utf8FromUtf16(const std::u16string& text);

#endif
