// Signing an update (Authenticode) with osslsigncode, and reading a
// signature back.
//
// Signing appends a certificate table to the update file and names it in
// the PE header (package/peheader.h); the updater then takes the table's
// start for the package's end (packageIsWhole in package/loader.h). Volume
// files are not programs and stay as they are.
//
// The certificate table (WIN_CERTIFICATE): u32 length, u16 revision
// (0x0200), u16 type (2: PKCS#7 SignedData), then the DER-encoded PKCS#7
// ContentInfo whose SignedData holds the certificates and the signer's
// issuer and serial number.
#ifndef ZORVAT_BUILDER_SIGNING_H
#define ZORVAT_BUILDER_SIGNING_H

#include <cstdint>
#include <string>

#include "builder/write/packagewriter.h"

// The environment variable that holds the password of the key (or of the
// PKCS#12 file); never a command-line argument, which other users of the
// machine can read in the process list.
extern const char SIGNING_PASSWORD_VARIABLE[];

struct SigningSettings {
    std::string certificate;   // a PKCS#12 file (.p12, .pfx) or a PEM certificate; empty: not signed
    std::string key;           // a PEM private key; empty: the certificate file's own
    std::string timestamp;     // an RFC 3161 timestamp server's URL; empty: no timestamp
};

// Signs the program in (any PE file) into out with SHA-256, description
// being the name signature dialogs show for it (the elevation prompt's
// "Program name"). Throws std::runtime_error saying why when osslsigncode
// is missing, the files or the password are wrong, or the timestamp server
// cannot be reached; out may then hold anything and is the caller's to
// remove.
void signProgram(const std::string& in, const std::string& out, const SigningSettings& settings,
                 const std::string& description);

struct SignatureView {
    bool present = false;      // the header names a certificate table
    uint32_t offset = 0, size = 0;
    bool endsTheFile = false;  // offset + size is the file's size
    uint16_t revision = 0, type = 0;
    std::string signer;        // the signing certificate's subject ("CN=..., O=..."); empty when unreadable
};

// The certificate table of the PE file at path as its header names it.
// Throws std::runtime_error when the file cannot be read.
SignatureView readSignature(const std::string& path);

#endif
