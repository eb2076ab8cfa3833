// The few fields of a Windows program's PE header that an update touches,
// found in the first bytes of the file (little-endian):
//
//   0x3C                    u32 offset of the signature "PE\0\0"
//   signature + 4           the 20-byte file header
//   signature + 24          the optional header: u16 magic, 0x10B (PE32)
//                           or 0x20B (PE32+, the x86-64 test build)
//     + 64                  u32 CheckSum, in both forms
//     + 92 / + 108          u32 NumberOfRvaAndSizes (PE32 / PE32+)
//     + 96 / + 112          the data directories, 8 bytes each
//
// Data directory 4 is the certificate table (Authenticode): unlike every
// other entry it holds a file offset and a size, not a memory address.
// Signing appends the table to the file, on an 8-byte boundary (up to 7
// zero bytes go before it), and sets the entry and the checksum.
//
// The checksum is the one of CheckSumMappedFile: the file's 16-bit words
// (an odd last byte as a word of its own) added with the carries folded
// back in, the checksum field itself counted as zero, then the file's size
// added.
#ifndef ZORVAT_PACKAGE_PEHEADER_H
#define ZORVAT_PACKAGE_PEHEADER_H

#include <stdint.h>

// Headers lie inside this many bytes at the file's start: the image's own
// put the signature at 0x80; one placed further is not ours.
enum { PE_HEADER_BYTES = 512 };

struct PeFields {
    uint32_t checksumAt;           // file offset of CheckSum
    uint32_t certificateEntryAt;   // file offset of data directory 4; 0 when the header has no such entry
};

// Finds the fields in header (the file's first size bytes). False when
// those bytes are not a PE header of either form that lies inside them.
bool findPeFields(const uint8_t* header, uint32_t size, PeFields& fields);

// The checksum of size bytes whose CheckSum field is at checksumAt.
uint32_t peChecksum(const uint8_t* bytes, uint32_t size, uint32_t checksumAt);

#endif
