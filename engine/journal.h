// The run's journal: what a run creates and changes, kept in a file of the
// application's folder so that the next run of the same update can finish
// or undo an interrupted one, acting only on the names the journal lists
// and only after checking each (size, checksum). Its file and record
// format are in docs/formats.md.
//
// A change moves through these states; each step is one rename or delete,
// so a stop between any two leaves a state that finishChange and undoChange
// both recognise from the files themselves:
//   prepared   installed file (old) in place, new version under the
//              temporary name, an empty file holding the backup name
//   moved      installed file under the backup name, the new version still
//              under the temporary name, nothing at the installed name
//   committed  new version at the installed name, old one under the backup
//              name, until the backup is removed once the batch is on disk
// A delete has no temporary file: committed, the file is at the backup name.
#ifndef ZORVAT_ENGINE_JOURNAL_H
#define ZORVAT_ENGINE_JOURNAL_H

#include <stdint.h>

#include "platform/state.h"

// What recoverInterruptedRun did; the table 6 entries that say it.
enum RecoveryOutcome { RECOVERY_NONE = 0, RECOVERY_FINISHED = 37, RECOVERY_UNDONE = 38 };

enum ChangeAction { CHANGE_NONE = 0, CHANGE_REPLACE = 1, CHANGE_CREATE = 2, CHANGE_DELETE = 3 };
const uint8_t NO_LETTER = 0xFF;
// A change done: committed, or left to the next start of Windows (its new
// version under the temporary name, the system told to put it in place).
enum { DONE_COMMITTED = 1, DONE_AT_RESTART = 2 };

// One file's change. Everything but entry and done is also the journal's
// change record.
struct ChangeRecord {
    FileEntry* entry;
    uint32_t entryIndex;
    uint8_t action;              // ChangeAction; CHANGE_NONE: dropped before any change
    uint8_t temporaryLetter;     // k of the temporary name (".$$A" + k); NO_LETTER = none
    uint8_t backupLetter;        // k of the backup name; NO_LETTER = none
    uint8_t done;                // DONE_COMMITTED in this run, or DONE_AT_RESTART (memory only)
    uint32_t attributes;         // the installed file's before the change; NO_ATTRIBUTES = none
    uint32_t oldSize;            // the installed file the backup must match
    uint32_t oldChecksum;
    uint32_t pathCheck;          // checksumBlock of the installed path: a journal whose paths
                                 // resolve elsewhere on this run is not acted on
};

// Journal phases, written as records.
// RESTART: every change of the open batch is being left to the next start
// of Windows (all-or-nothing with a file in use); the next run arranges
// again what is still there to arrange and touches nothing else.
enum JournalPhase { JOURNAL_COMMIT = 1, JOURNAL_DONE = 2, JOURNAL_ROLLBACK = 3, JOURNAL_RESTART = 4 };

// Opens a new journal for this update in targetDir (any earlier one is
// replaced: recoverInterruptedRun has dealt with it). False when it cannot
// be created; journalPath then names it.
bool openJournal();
// Appends a record; false when the write failed (disk full, say).
bool journalChange(const ChangeRecord* change);
bool journalPhase(uint32_t phase);
// Flushes the journal's own writes to the disk; makeJournalDurable also
// its name when the journal was created since the last flush.
void flushJournal();
void makeJournalDurable(bool created);
// Closes and deletes the journal: the run left nothing to recover.
void removeJournal();

// The check of an installed path that a change record keeps.
uint32_t pathCheckOf(const char* path);
// destPath for the change's entry, checked against its pathCheck; and the
// change's temporary or backup name (by letter) into out. False when
// either cannot be had.
bool resolveChangePath(const ChangeRecord* change);
bool changeName(uint8_t letter, char* out);

// The steps of one change, destPath resolved. finishChange brings it to
// committed, and undoChange back to the installed file as it was, reading
// the state from the files and checking each (recovery); commitChange and
// rollBackChange take the state this run left (prepared, or committed when
// done is set) and read nothing. False when the step cannot be made; the
// files are then in a state these functions still recognise, and
// changeRefused tells whether the system refused as for a file in use.
bool finishChange(ChangeRecord* change);
bool commitChange(ChangeRecord* change);
bool undoChange(ChangeRecord* change);
bool rollBackChange(ChangeRecord* change);
extern bool changeRefused;
// Whether finishChange could bring the change to committed: its new
// version is in place, or verifies under its temporary name.
bool changeCanFinish(ChangeRecord* change);
// Deletes what still holds this run's files under the change's temporary
// and backup names: an empty backup placeholder, a backup with the old
// version (checked: verified first), a temporary file no longer than the
// new version (a cut-off write cannot be verified; the name was created
// new by the run).
void removeChangeLeftovers(const ChangeRecord* change, bool checked);
// Asks the system to make the change when Windows next starts: the new
// version, given the installed file's attributes from before the change,
// moves from its temporary name into place (a delete: the file goes).
// checked (recovery): only a new version that verifies, only a file that
// is there. False when nothing was arranged.
bool arrangeAtRestart(ChangeRecord* change, bool checked);
// Removes the empty placeholder under the change's backup name (checked:
// only when it is empty or the old version).
void removeBackupPlaceholder(const ChangeRecord* change, bool checked);
// Makes the batch's new versions (temporaries) or its renames durable:
// one flush of the volume where the system offers it and every file is on
// targetDir's volume, else each file in turn; then the journal.
void flushChanges(ChangeRecord* changes, uint32_t count, bool temporaries);

// Reads the journal that an interrupted run of this update left in
// targetDir and finishes that run's open batch (every file new) when it
// had reached its commit and every new version it needs verifies, else
// undoes it (every file as it was); removes the journal and reports what
// it did (recoveryMessage, noteRecovery). RECOVERY_NONE when there
// is none, or it is another update's.
int recoverInterruptedRun();

#endif
