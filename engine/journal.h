// The run's journal: what a run creates and changes, so that the next run
// of the same update can finish or undo an interrupted one by acting only
// on names the journal lists. Its file and record format are in
// docs/formats.md.
#ifndef ZORVAT_ENGINE_JOURNAL_H
#define ZORVAT_ENGINE_JOURNAL_H

#include <stdint.h>

// What recoverInterruptedRun did; the table 6 entries that say it.
enum RecoveryOutcome { RECOVERY_NONE = 0, RECOVERY_FINISHED = 37, RECOVERY_UNDONE = 38 };

// Reads the journal that an interrupted run of this update left in
// targetDir and finishes that run (every file of its open batch new) when
// every new version it needs verifies, else undoes it (every file as it
// was); removes the journal. RECOVERY_NONE when there is none, or it is
// another update's.
int recoverInterruptedRun();

#endif
