// The quiet run (/Q): what the wizard does from its folder page on, with
// no window at all and every question answered as documented, its outcome
// given back as the process's exit code. The package is loaded and the
// application located (or /DIR taken) before it is called.
//
//   folder      targetDir made absolute and entered as the folder page's
//               Next does; 5 when it cannot be
//   scan        nothing to do: 0; any other problem: its message's number
//               (6, 9-13, 34); the folder of moved files is not asked for,
//               so such a file ends the scan with 10 as Cancel would
//   read-only   files the scan found read-only are replaced (question 7:
//               Yes), and keep the attribute
//   update      every step; a newer installed file is kept (question 31:
//               No); a missing volume is not asked for (20 naming it);
//               the outcome as the finish page reports it: 0 completed,
//               else its message's number (14, 18-24, 34)
// A package made to run one page other than the progress page never
// updates in the wizard, and does nothing here either: 0.
// Each step is logged as the wizard would show it (ui/runlog.h), and the
// outcome's text.
#ifndef ZORVAT_APP_UNATTENDED_H
#define ZORVAT_APP_UNATTENDED_H

int runUnattended();

#endif
