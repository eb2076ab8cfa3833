// What a power cut may leave of one folder: a model fed by the POSIX
// backend's calls (posixFaults.afterCall), after the crash-consistency
// checkers that replay a program's calls against what a file system
// promises (ALICE; SQLite's crash tests).
//
// The model keeps a durable image of the folder (each name bound to a file,
// each file's durable bytes and read-only attribute, the folders), taken
// when it starts, and the calls since then that the disk may not have yet:
//   - Contents. A file's writes since its last flush may be lost or cut.
//     flushFile (fsync) makes that file's contents durable, under whatever
//     name it has: a file created since the last full sync has a name that
//     is not durable even when its contents are. A file never flushed has
//     durable contents of nothing.
//   - Names. A create, rename, delete, attribute change or new folder is
//     pending until a sync makes it durable. flushVolumeWrites (syncfs)
//     makes everything durable, names and contents. replaceFile syncs its
//     folder (MoveFileEx with MOVEFILE_WRITE_THROUGH): every pending
//     operation on a name in that folder becomes durable, itself included;
//     operations in other folders stay pending, even the creation of that
//     folder itself.
//   - Files, not names. A rename moves a file; it takes the file along
//     even in a state where its creation is lost (so a lost create never
//     loses contents a later durable rename carries). A name whose folder
//     does not exist in a state is not there.
//   - What the model does not track: file times, permissions other than
//     the read-only attribute, and writes into a file after it lost its
//     last name.
//
// The states of a cut (cutStates), each the durable image with some of the
// pending operations applied in their order, and the unflushed files
// ("dirty") as said:
//   - each prefix of the pending operations (none of them; the first one;
//     ...; all of them), dirty files with all their writes;
//   - none of them, dirty files as last flushed (lost writes);
//   - all of them, dirty files as last flushed; and cut to half their
//     present length (a write torn);
//   - all but one, for each pending operation but the last (which is a
//     prefix already).
// Disks need not keep operations in order, so this is not every state a
// disk may leave: prefixes, the extremes and each single operation lost
// are the cases that break an update's order of steps. States that come
// out equal are given once.
#ifndef ZORVAT_TESTS_POWERCUT_H
#define ZORVAT_TESTS_POWERCUT_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/platform_posix.h"

typedef std::vector<uint8_t> Bytes;

struct CutFile {
    Bytes contents;
    bool readOnly = false;
    bool operator==(const CutFile& other) const {
        return contents == other.contents && readOnly == other.readOnly;
    }
};

// One folder as a power cut may leave it. Paths relative to the folder,
// with slashes.
struct CutState {
    std::string name;                       // which of the states above
    std::map<std::string, CutFile> files;
    std::set<std::string> folders;          // below the folder, each parent listed too
};

class PowerCutModel {
public:
    // Reads the folder at root (a POSIX path) as durable, and forgets every
    // pending operation.
    void start(const std::string& root);
    // One successful call, as the backend reports it. Paths outside root
    // are left out; flushVolumeWrites syncs all.
    void record(const PosixChange& change);
    // The states a power cut now may leave, each once (see above). Reads
    // the present contents of dirty files from the disk.
    std::vector<CutState> cutStates() const;
    size_t pendingOperations() const { return pending.size(); }

private:
    enum OperationKind { BIND, RENAME, UNBIND, ATTRIBUTES, FOLDER };
    struct Operation {
        OperationKind kind;
        std::string path, to;   // to: a rename's new name
        int file = -1;          // the file it binds, moves or changes
        bool readOnly = false;  // ATTRIBUTES
    };
    struct Image {
        std::map<std::string, int> names;   // path -> file
        std::map<int, CutFile> files;       // file -> durable contents and attribute
        std::set<std::string> folders;
    };

    std::string relative(const char* windowsPath) const;   // "" when outside root
    void apply(const Operation& operation, Image& image) const;
    void syncAll();
    void syncFolder(const std::string& folder);
    Bytes presentContents(int file) const;   // as the disk holds it now
    // The durable image with the applied pending operations, dirty files
    // as contents says (present: their contents now).
    CutState stateOf(const std::string& name, const std::vector<bool>& applied, int contents,
                     const std::map<int, Bytes>& present) const;

    std::string root;
    Image durable;
    std::vector<Operation> pending;
    std::map<std::string, int> liveNames;   // path -> file, as the disk holds them now
    std::set<std::string> liveFolders;
    std::map<intptr_t, int> handles;        // open handle -> file
    std::set<int> dirty;                    // files with writes since their last flush
    int nextFile = 0;
};

// Makes the folder at root hold exactly the state (files, folders, the
// read-only attribute as the write permission).
void layDown(const CutState& state, const std::string& root);

#endif
