/*
 * Locates the CheckSum field and the certificate-table entry inside header bytes already read, and
 * computes the image checksum over a buffer. findPeFields supplies the checksumAt that peChecksum
 * takes.
 */
#include "package/peheader.h"

enum { MAGIC_PE32 = 0x10B, MAGIC_PE32_PLUS = 0x20B, CERTIFICATE_DIRECTORY = 4 };

static uint32_t u16At(const uint8_t* p) { return p[0] | p[1] << 8; }
static uint32_t u32At(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

bool findPeFields(const uint8_t* header, uint32_t size, PeFields& fields) {
    if (size < 0x40 || header[0] != 'M' || header[1] != 'Z') return false;
    uint32_t signature = u32At(header + 0x3C);
    // The optional header's fields up to the first directory must be there.
    if (signature > size || size - signature < 24 + 112) return false;
    const uint8_t* pe = header + signature;
    if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) return false;
    uint32_t optional = signature + 24;
    uint32_t magic = u16At(header + optional);
    uint32_t directories;
    if (magic == MAGIC_PE32) directories = optional + 96;
    else if (magic == MAGIC_PE32_PLUS) directories = optional + 112;
    else return false;
    fields.checksumAt = optional + 64;
    fields.certificateEntryAt = 0;
    uint32_t count = u32At(header + directories - 4);
    uint32_t entry = directories + CERTIFICATE_DIRECTORY * 8;
    // With the signature at 0x80 in a PE32+ file, optional is 0x98, directories 0x108 and the
    // entry 0x128, so size must be at least 0x130. Fewer than five directories leave
    // certificateEntryAt at 0.
    if (count > CERTIFICATE_DIRECTORY && entry + 8 <= size) fields.certificateEntryAt = entry;
    return true;
}

// A byte of the file as the checksum counts it: its own field is zero.
static uint32_t countedByte(const uint8_t* bytes, uint32_t size, uint32_t at, uint32_t checksumAt) {
    // Unsigned wrap makes at - checksumAt < 4 true only for the field's four bytes. at == size
    // supplies the zero high byte of an odd last word.
    return at >= size || at - checksumAt < 4 ? 0 : bytes[at];
}

uint32_t peChecksum(const uint8_t* bytes, uint32_t size, uint32_t checksumAt) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < size; i += 2) {
        sum += countedByte(bytes, size, i, checksumAt) | countedByte(bytes, size, i + 1, checksumAt) << 8;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return sum + size;
}
