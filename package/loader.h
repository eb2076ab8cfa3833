// Loading the package appended to the program image (layout in format.h).
//
// loadPackage walks the records once, from offset imageLength to the payload
// record, into the UpdaterState. It returns true when every record was read
// and the package is complete: the payload's first part ends exactly at the
// end of the file (or where the certificate table of a signed file begins,
// see packageIsWhole), or a start-page record was read. An incomplete package
// shows table 6 entry 33 (when not empty) and returns false; a damaged one
// (unreadable, cut inside a record, a body whose size is wrong for its kind)
// returns false without a message.
#ifndef ZORVAT_PACKAGE_LOADER_H
#define ZORVAT_PACKAGE_LOADER_H

#include <stdint.h>
#include "platform/fileio.h"

struct RecordHeader {
    uint16_t tag;
    uint8_t flags;
    uint32_t length;
};

enum { BODY_OK = 0, BODY_READ_FAILED = 1, BODY_NO_MEMORY = 5 };

bool loadPackage();

// Reads the body of the record whose header was just read into a new buffer
// (one zero byte is kept behind it, so a text body is always terminated);
// *size receives the body's size without that byte. Returns BODY_OK,
// BODY_READ_FAILED or BODY_NO_MEMORY; on failure *buffer is null. A
// compressed body that does not decode cleanly still counts as read: the
// rest of its buffer stays zero. A size the record cannot hold (a plain body
// past the end of the file; an unpacked size above largestUnpackedSize of
// the stream's bytes or above LARGEST_BODY_SIZE) is damage: BODY_READ_FAILED,
// and nothing is allocated.
int readRecordBody(FileHandle file, const RecordHeader& header, uint8_t** buffer, uint32_t* size);

// Whether a body or string table of size bytes can come out of a stream of
// streamBytes bytes: at most largestUnpackedSize of them, and at most
// LARGEST_BODY_SIZE. The loader and the builder's reader refuse any other.
bool streamCanHold(uint32_t size, uint32_t streamBytes);

// Whether a package whose payload's first part ends at file offset partEnd
// is whole: partEnd is the file's end, or the file is signed and partEnd is
// where its certificate table begins. Signed means that the file's PE header
// (package/peheader.h) names a certificate table that ends exactly at the
// file's end; signing tools start the table on an 8-byte boundary, so up to
// 7 zero bytes may lie between the payload and the table. Anything else
// behind the payload, or a table that does not end the file, is not whole.
// The file's position is left anywhere.
bool packageIsWhole(FileHandle file, uint64_t partEnd);

// Frees every body the loader kept and nulls its pointer.
void releasePackage();

#endif
