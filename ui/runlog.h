// The run's log (/LOG, with or without /Q): a text file for the
// administrator, appended to (an earlier run's lines stay), in the users'
// ANSI code page (texts as the package holds them, paths as the system
// gives them), CRLF line ends. Each line is written when it happens,
// straight to the file, so a run that is killed leaves its log up to its
// last line. One record per line, a fixed key, a colon and a blank:
//   Start: 2025-01-31 14:02:07       local time the run began
//   Package: C:\Deploy\update.exe    the file that holds the package
//   Folder: C:\Program Files\App\    each folder scanned, once entered
//   Message: <text>                  each message box's text (in quiet mode
//                                    the one it would have shown)
//   Answer: Yes | No | OK | Cancel   after a question, what was answered
//   File: <row>                      each row of the results list as the
//                                    list shows it ("app.exe: Updated")
//   Outcome: <text>                  the finish page's text: the message
//                                    that ended the run, or that the
//                                    update finished or had nothing to do
//   End: 2025-01-31 14:02:09
//   Exit code: 0                     the process's exit code
// Line breaks inside a text become blanks, so a record stays one line,
// and a line is cut at LOG_LINE_CAPACITY bytes. A log that cannot be
// opened, or whose write fails, is dropped without a word: the update
// never depends on it.
#ifndef ZORVAT_UI_RUNLOG_H
#define ZORVAT_UI_RUNLOG_H

#include <stdint.h>

enum { LOG_LINE_CAPACITY = 1400 };   // a 1024-byte message, a 260-byte path, the key

// Opens logPath, when set, at its end (made when missing, never emptied)
// and writes the Start and Package lines.
void openRunLog();
// One line "key: text"; nothing while no log is open.
void logLine(const char* key, const char* text);
// The Outcome line: 0 the update finished, 3 nothing to do (the finish
// page's own texts, table 5 entries 1 and 3), any other number that
// message of table 6 with messageArg.
void logOutcome(uint32_t outcome);
// The End and Exit code lines; closes the log.
void closeRunLog(int exitCode);

#endif
