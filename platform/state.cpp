/*
 * Holds the updater's single shared state; resetUpdaterState zeroes it, then sets the fields whose
 * start value is not zero.
 */
#include "platform/state.h"

UpdaterState updater;

void resetUpdaterState() {
    fillBytes(&updater, 0, sizeof updater);
    updater.imageLength = IMAGE_LENGTH;
    updater.startPage = START_PAGE_WIZARD;
    // Handles start as NO_FILE, not zero, so both read as not open.
    updater.volumeHandle = NO_FILE;
    updater.journalHandle = NO_FILE;
}

void setMessageArg(const char* text) { copyText(updater.messageArg, text, PATH_CAPACITY); }
