/*
 * Serves texts and dialog layouts out of buffers the loader kept in updater. lookupString walks a
 * string table to an entry, formatMessage and formatText turn an entry into a bounded message, and
 * copyDialogTemplate copies one template into a new block. Missing table 6 entries 35 to 44 and
 * table 7 entries 7 to 9 fall back to built-in words; anything else falls back to emptyString.
 */
#include "package/texts.h"

#include "platform/platform.h"
#include "platform/state.h"
#include "package/format.h"

const char emptyString[1] = {0};

// Table 6 entries newer than some packages: a package built before them
// still says what happened, in the builder's default words.
static const char* const LATER_GENERAL_TEXTS[] = {
    "Restored",
    "Nothing was changed: every file the update had changed was put back as it was.",
    "An earlier run of this update was interrupted. It has now been completed.",
    "An earlier run of this update was interrupted. The files it had changed were put back as they were.",
    "Replaced at restart",
    "Deleted at restart",
    "Restart Windows to finish the update: files that were in use are replaced when Windows starts again.",
    "These files are in use by other programs. Close the programs and choose Try Again, or choose Continue "
    "to finish the update when Windows restarts.",
    "These files are in use by other programs, and the update cannot read them. Close the programs and "
    "choose Try Again.",
    "Files in use",
};
static const char* const LATER_BUTTON_TEXTS[] = {"&Try Again", "&Continue", "C&lose Programs"};
enum {
    FIRST_LATER_TEXT = 35,
    LATER_TEXTS = sizeof LATER_GENERAL_TEXTS / sizeof LATER_GENERAL_TEXTS[0],
    BUTTON_TABLE = 7,
    FIRST_LATER_BUTTON = 7,
    LATER_BUTTONS = sizeof LATER_BUTTON_TEXTS / sizeof LATER_BUTTON_TEXTS[0],
};

// Reached only when the table is absent or entry is at or past its count; for example, table 6
// entry 39 gives "Replaced at restart".
static const char* missingString(uint32_t table, uint32_t entry) {
    if (table == TEXT_GENERAL_TABLE && entry >= FIRST_LATER_TEXT && entry < FIRST_LATER_TEXT + LATER_TEXTS)
        return LATER_GENERAL_TEXTS[entry - FIRST_LATER_TEXT];
    if (table == BUTTON_TABLE && entry >= FIRST_LATER_BUTTON && entry < FIRST_LATER_BUTTON + LATER_BUTTONS)
        return LATER_BUTTON_TEXTS[entry - FIRST_LATER_BUTTON];
    return emptyString;
}

const char* lookupString(uint32_t table, uint32_t entry) {
    if (table >= STRING_TABLE_COUNT) return emptyString;
    const uint8_t* data = updater.stringTables[table];
    uint32_t size = updater.stringTableSizes[table];
    if (!data || size < 2) return missingString(table, entry);
    uint32_t count = data[0] | data[1] << 8;
    if (entry >= count) return missingString(table, entry);
    uint32_t position = 2;
    // Each round skips one string and its terminator. With count 2 and bytes "A\0B\0", entry 1
    // moves from 2 past 'A' to 3, then to 4, where "B" begins.
    for (; entry > 0; --entry) {
        while (position < size && data[position]) ++position;
        ++position;   // past the terminator (or the guard byte at size)
    }
    // An entry within count that starts at or past the end yields emptyString, not the default
    // words.
    if (position >= size) return emptyString;
    return reinterpret_cast<const char*>(data + position);
}

static bool holdsTextDirective(const char* text) {
    for (; *text; ++text)
        if (text[0] == '%' && text[1] == 's') return true;
    return false;
}

// Appends to the output while room is left; room always keeps the terminator.
struct TextOutput {
    char* cursor;
    char* last;   // where the terminator goes at the latest
    void put(char c) {
        if (cursor < last) *cursor++ = c;
    }
    void putText(const char* text) {
        while (*text) put(*text++);
    }
};

void formatText(char* destination, uint32_t capacity, const char* format, const char* text,
                int32_t number) {
    if (capacity == 0) return;
    // last is the buffer's final byte, so put never writes there and the closing terminator stays
    // inside; capacity 0 writes nothing at all.
    TextOutput out = {destination, destination + capacity - 1};
    while (*format) {
        char c = *format++;
        if (c != '%') {
            out.put(c);
        } else if (*format == 's') {
            out.putText(text);
            ++format;
        } else if (*format == '%') {
            out.put('%');
            ++format;
        } else if (*format == 'd') {
            char digits[12];
            int count = 0;
            // Negating in unsigned arithmetic keeps INT32_MIN exact: magnitude becomes 2147483648,
            // ten digits, which fit in digits.
            uint32_t magnitude = number < 0 ? 0u - static_cast<uint32_t>(number) : number;
            do digits[count++] = static_cast<char>('0' + magnitude % 10);
            while (magnitude /= 10);
            if (number < 0) out.put('-');
            while (count) out.put(digits[--count]);
            ++format;
        } else {
            // A lone % at the end, or before any other character, is kept. format is not advanced,
            // so that character is copied on the next round.
            out.put('%');
        }
    }
    *out.cursor = 0;
}

void formatMessage(char* destination, uint32_t capacity, uint32_t entry) {
    const char* text = lookupString(TEXT_GENERAL_TABLE, entry);
    // Only %s decides: an entry without it is copied unchanged, with %% left as two characters.
    if (holdsTextDirective(text))
        formatText(destination, capacity, text, updater.messageArg, 0);
    else if (capacity)
        copyText(destination, text, capacity);
}

uint32_t templatesInTable(const uint8_t* set, uint32_t size) {
    if (!set || size < 4) return 0;
    uint32_t first = set[0] | set[1] << 8 | set[2] << 16 | static_cast<uint32_t>(set[3]) << 24;
    // The first offset is where template 0 begins, so it also gives the table's length: 44 means
    // 11 offsets.
    if (first % 4 || first / 4 < FIRST_TEMPLATE_COUNT || first / 4 > TEMPLATE_COUNT || first > size) return 0;
    return first / 4;
}

void* copyDialogTemplate(uint32_t number) {
    const uint8_t* set = updater.dialogTemplates;
    uint32_t size = updater.dialogTemplatesSize;
    if (number >= templatesInTable(set, size)) return 0;
    const uint8_t* field = set + number * 4;
    uint32_t offset = field[0] | field[1] << 8 | field[2] << 16 | static_cast<uint32_t>(field[3]) << 24;
    if (offset >= size) return 0;
    uint32_t length = size - offset;
    // The block always has TEMPLATE_BLOCK_SIZE bytes; a template reaching further than that past
    // its offset is cut at the block's end.
    if (length > TEMPLATE_BLOCK_SIZE) length = TEMPLATE_BLOCK_SIZE;
    void* block = allocateTemplateBlock(TEMPLATE_BLOCK_SIZE);
    if (block) copyBytes(block, set + offset, length);
    return block;
}

void freeDialogTemplate(void* block) { releaseTemplateBlock(block); }
