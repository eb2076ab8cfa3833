#include "app/commandline.h"

#include "platform/paths.h"
#include "platform/state.h"

// A switch's letters and a value that fits, with room to see that a value
// does not fit.
enum { WORD_CAPACITY = 2 * PATH_CAPACITY };

// One word of the line, its quotes and escapes resolved.
struct Word {
    const char* start;            // where it begins in the line; at the terminator when no word is left
    uint32_t length;              // bytes in text
    bool cut;                     // longer than text holds: its end is lost
    char text[WORD_CAPACITY];
    bool quoted[WORD_CAPACITY];   // each byte of text stood inside quotes
};

static bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A byte with the case bit cleared: a letter in upper case. Switches are
// compared with upper-case letters only, which no other byte becomes.
static uint8_t upper(char c) { return static_cast<uint8_t>(c & ~0x20); }

static bool isSwitchStart(char c) { return c == '-' || c == '/'; }

static void put(Word& word, char c, bool inQuotes) {
    if (word.length + 1 >= WORD_CAPACITY) {
        word.cut = true;
        return;
    }
    word.quoted[word.length] = inQuotes;
    word.text[word.length++] = c;
}

// Backslashes go into the word as they come; a quote behind them takes
// back half of them (2n: n stay, 2n+1: n stay and the quote is a literal
// one). A word that was cut keeps them all: it is no value anyway.
static const char* readWord(const char* position, Word& word) {
    while (isBlank(*position)) ++position;
    word.start = position;
    word.length = 0;
    word.cut = false;
    bool inQuotes = false;
    uint32_t backslashes = 0;   // in a row just before position
    for (;;) {
        char c = *position;
        if (!c || (!inQuotes && isBlank(c))) break;
        if (c == '"') {
            if (!word.cut) word.length -= (backslashes + 1) / 2;
            bool literal = backslashes & 1;
            backslashes = 0;
            if (!literal) {
                ++position;
                // Inside quotes, "" is a literal quote and quoting goes on.
                if (!inQuotes || *position != '"') {
                    inQuotes = !inQuotes;
                    continue;
                }
            }
        }
        backslashes = c == '\\' ? backslashes + 1 : 0;
        for (const char* next = nextCharacter(position); position < next; ++position) put(word, *position, inQuotes);
    }
    word.text[word.length] = 0;
    return position;
}

const char* readArgument(const char* position, char* destination, uint32_t capacity) {
    Word word;
    position = readWord(position, word);
    copyText(destination, word.text, capacity);
    return position;
}

// From a stray word, or a value that ran on to the line's end behind a
// literal quote: whether a later word of the line (after a blank or a
// quote) is a Q switch.
static bool mentionsQuiet(const char* position) {
    for (char previous = 0; *position; previous = *position++)
        if ((isBlank(previous) || previous == '"') && isSwitchStart(position[0]) && upper(position[1]) == 'Q')
            return true;
    return false;
}

static bool holdsQuote(const char* text) {
    while (*text && *text != '"') ++text;
    return *text != 0;
}

// The value of /S, /DIR or /LOG into destination (260 bytes): word from at
// on. False when there is none there: no word is left, or it begins with an
// unquoted '-' or '/' and is read as a switch. A value that is empty, or
// for /DIR and /LOG does not fit or holds a quote, is a fault (/S is cut).
static bool takeValue(char* destination, const Word& word, uint32_t at) {
    bool isPath = destination != updater.modulePath;
    if (isPath) destination[0] = 0;
    const char* value = word.text + at;
    uint32_t length = word.length - at;
    bool none = !*word.start || (isSwitchStart(*value) && !word.quoted[at]);
    if (none || length == 0 || (isPath && (word.cut || length >= PATH_CAPACITY || holdsQuote(value)))) {
        updater.commandLineFault = 1;
        if (holdsQuote(value) && mentionsQuiet(word.start)) updater.quiet = 1;
    } else {
        copyText(destination, value, PATH_CAPACITY);
    }
    return !none;
}

void parseCommandLine(const char* line) {
    if (!line) return;
    Word word;
    char* pending = 0;   // a switch whose value is the next word
    for (const char* position = readWord(line, word);; position = readWord(position, word)) {
        char* destination = pending;
        pending = 0;
        if (destination && takeValue(destination, word, 0)) continue;
        if (!*word.start) return;
        if (!isSwitchStart(word.text[0])) {
            updater.commandLineFault = 1;
            if (mentionsQuiet(word.start)) updater.quiet = 1;
            return;
        }
        for (uint32_t at = 0; at < word.length;) {
            // At a switch start.
            uint8_t letter = upper(word.text[at + 1]);
            at += letter ? 2 : 1;
            // The two letters behind it, in upper case.
            uint32_t pair = uint32_t(upper(word.text[at])) << 8;
            if (pair) pair |= upper(word.text[at + 1]);
            destination = 0;
            if (letter == 'D' && pair == ('E' << 8 | 'L')) {
                updater.deleteSelf = 1;
            } else if (letter == 'D' && pair == ('I' << 8 | 'R')) {
                destination = updater.folderArgument;
            } else if (letter == 'L' && pair == ('O' << 8 | 'G')) {
                destination = updater.logPath;
            } else if (letter == 'S') {
                destination = updater.modulePath;
            } else if (letter == 'Q') {
                updater.quiet = 1;
            } else if (letter == 'N' && pair == ('O' << 8 | 'R')) {
                updater.noRestartReplace = 1;
            } else {
                updater.commandLineFault = 1;   // also /?
            }
            if (!destination) {
                while (at < word.length && !isSwitchStart(word.text[at])) ++at;
                continue;
            }
            if (destination != updater.modulePath) {
                // The rest of the switch's letters (DIRECTORY), then '='.
                while (at < word.length && word.text[at] != '=' && !isSwitchStart(word.text[at])) ++at;
                if (word.text[at] == '=') ++at;
            }
            if (at == word.length) pending = destination;
            else if (takeValue(destination, word, at)) at = word.length;
        }
    }
}
