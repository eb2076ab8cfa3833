#include "builder/look/defaulttexts.h"

std::vector<std::vector<std::string>> defaultTexts(const std::string& title) {
    std::vector<std::vector<std::string>> tables(8);
    // Pages 0-5: entry 0 the page title, entries 1-4 the texts of its
    // controls 1000-1003.
    tables[0] = {"Welcome", "Welcome to the update of " + title + ".",
                 "This wizard brings your installed copy up to date. Please close " + title +
                     " before you go on.",
                 "Click Next to continue, or Cancel to leave the wizard.", ""};
    tables[1] = {"Information", ""};   // an empty text leaves the page out
    tables[2] = {"Application folder", "The update will look for " + title + " in this folder:",
                 "If it is installed somewhere else, type the folder or click Browse.",
                 "Click Next to check the installed files.", ""};
    tables[3] = {"Ready to update", "The update is ready to bring " + title + " up to date.",
                 "Click Update to start. Please do not switch off your computer while it runs.", "", ""};
    tables[4] = {"Updating", "Please wait while the files of " + title + " are brought up to date.", "", "", ""};
    tables[5] = {"Finished", "The update has finished.", "%s",
                 "Your copy of " + title + " is up to date already: there was nothing to do.", ""};

    std::vector<std::string>& general = tables[6];
    general.assign(45, "");
    general[0] = title + " Update";
    general[1] = "Choose a folder";
    general[2] = "Folder name:";
    general[3] = "Drives:";
    general[4] = "Checking the installed files, please wait...";
    general[5] = "That folder cannot be opened. Please check its name.";
    general[6] = "None of the files to update was found in this folder. Please choose the folder where " + title +
                 " is installed.";
    general[7] = "Some of the files to update are read-only. Do you want to update them all the same?";
    general[8] = "The update cannot go on:";
    // Also what the scan says of a file that is there but cannot be opened.
    general[9] = "The file %s cannot be found or opened. If you moved it, please show where it is now; if a "
                 "program is using it, close that program and try again.";
    general[10] = "The file %s is not a version that this update knows, so it cannot be updated.";
    general[11] = "The read-only file %s cannot be made writable.";
    general[12] = "The shared file %s is in use. Please close all programs and try again.";
    general[13] = "There is not enough free disk space for the update. Please free some space and try again.";
    general[14] = "There is not enough memory for the update. Please close other programs and try again.";
    general[15] = "Do you want to stop the update?";
    general[16] = "Do you want to cancel the update?";
    general[17] = "The update was cancelled.";
    general[18] = "The file %s cannot be opened.";
    general[19] = "The temporary file %s cannot be created.";
    general[20] = "The file %s cannot be read.";
    general[21] = "The file %s cannot be written.";
    general[22] = "The disk is full. Please free some space and run the update again.";
    general[23] = "The new version of %s did not come out right, so it was not installed.";
    general[24] = "Some files were in use and could not be replaced. Please close all programs and run the "
                  "update again.";
    general[25] = "Updated";
    general[26] = "Deleted";
    general[27] = "Added";
    general[28] = "Could not delete";
    general[29] = "In use, not updated";
    general[30] = "Folder that holds the files:";
    general[31] = "The installed file %s is newer than the one in this update. Do you want to replace it?";
    general[32] = "Please insert disk %d of the update and click OK.";
    general[33] = "This update file is not complete. Please download it again.";
    general[34] = "The full path of the file %s would be longer than Windows allows in this folder. Please "
                  "install the application in a folder with a shorter path, or contact its vendor.";
    // All-or-nothing updates: 35 the row of a file put back as it was; 36
    // the finish page's sentence after a rollback, behind the failure's own
    // message; 37 and 38 what a run says of an earlier run it found cut
    // off, finished or undone.
    general[35] = "Restored";
    general[36] = "Nothing was changed: every file the update had changed was put back as it was.";
    general[37] = "An earlier run of this update was interrupted. It has now been completed.";
    general[38] = "An earlier run of this update was interrupted. The files it had changed were put back as they "
                  "were.";
    // Files in use: 39 and 40 the rows of files left to the next start of
    // Windows, 41 the finish page's sentence then; 42 and 43 the
    // explanation of the files-in-use dialog (43 when the files cannot
    // even be read, and going on is not offered), 44 its caption.
    general[39] = "Replaced at restart";
    general[40] = "Deleted at restart";
    general[41] = "Restart Windows to finish the update: files that were in use are replaced when Windows starts "
                  "again.";
    general[42] = "These files are in use by other programs. Close the programs and choose Try Again, or choose "
                  "Continue to finish the update when Windows restarts.";
    general[43] = "These files are in use by other programs, and the update cannot read them. Close the programs "
                  "and choose Try Again.";
    general[44] = "Files in use";
    // Button captions: Back, Next, Cancel, Next on the ready page, the OK
    // and Cancel buttons of the folder dialogs (Cancel also on the progress
    // page), and Cancel on the finish page, where nothing is left to cancel.
    // An update without entry 6 (built before it existed, or given an empty
    // text) keeps entry 2 there.
    // 7-9: Try Again, Continue and Close Programs of the files-in-use dialog.
    tables[7] = {"< Back", "Next >", "Cancel", "Update", "OK", "Cancel", "Finish",
                 "&Try Again", "&Continue", "C&lose Programs"};
    return tables;
}
