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

static char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

static bool isSwitchStart(char c) { return c == '-' || c == '/'; }

// Whether the two characters at position are first and second, in any case.
static bool followedBy(const char* position, char first, char second) {
    return upper(position[0]) == first && position[0] && upper(position[1]) == second;
}

static void put(Word& word, char c, bool inQuotes) {
    if (word.length + 1 >= WORD_CAPACITY) {
        word.cut = true;
        return;
    }
    word.quoted[word.length] = inQuotes;
    word.text[word.length++] = c;
}

static const char* readWord(const char* position, Word& word) {
    while (isBlank(*position)) ++position;
    word.start = position;
    word.length = 0;
    word.cut = false;
    bool inQuotes = false;
    while (*position && (inQuotes || !isBlank(*position))) {
        if (*position == '\\') {
            uint32_t count = 0;
            while (position[count] == '\\') ++count;
            position += count;
            bool beforeQuote = *position == '"';
            for (uint32_t kept = beforeQuote ? count / 2 : count; kept; --kept) put(word, '\\', inQuotes);
            if (beforeQuote && (count & 1)) {
                put(word, '"', inQuotes);
                ++position;
            }
        } else if (*position == '"') {
            ++position;
            if (inQuotes && *position == '"') put(word, *position++, true);
            else inQuotes = !inQuotes;
        } else {
            for (const char* next = nextCharacter(position); position < next; ++position) put(word, *position, inQuotes);
        }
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

// The value of /S, /DIR or /LOG into destination (260 bytes); at is just
// behind the switch's letters in word, position behind word in the line.
// Returns the position behind what the value took; at is then word's end,
// or the switch start that stood where the value would begin.
static const char* readValue(const char* position, const Word& word, uint32_t& at, char* destination) {
    bool isPath = destination != updater.modulePath;
    if (isPath) {
        while (at < word.length && word.text[at] != '=' && !isSwitchStart(word.text[at])) ++at;
        if (word.text[at] == '=') ++at;
        destination[0] = 0;
    }
    Word next;
    const Word* from = &word;
    uint32_t start = at;
    if (at >= word.length) {
        // The next word, unless it is none or a switch: it is then read
        // as what it is.
        const char* behind = readWord(position, next);
        if (*next.start && !(isSwitchStart(next.text[0]) && !next.quoted[0])) {
            from = &next;
            start = 0;
            position = behind;
        }
    } else if (isSwitchStart(word.text[at]) && !word.quoted[at]) {
        updater.commandLineFault = 1;   // the rest of the word is read as switches
        return position;
    }
    at = word.length;
    const char* value = from->text + start;
    uint32_t length = from->length - start;
    if (length == 0 || (isPath && (from->cut || length >= PATH_CAPACITY || holdsQuote(value)))) {
        updater.commandLineFault = 1;
        if (holdsQuote(value) && mentionsQuiet(from->start)) updater.quiet = 1;
        return position;
    }
    copyText(destination, value, PATH_CAPACITY);
    return position;
}

void parseCommandLine(const char* line) {
    if (!line) return;
    Word word;
    for (const char* position = readWord(line, word); *word.start; position = readWord(position, word)) {
        if (!isSwitchStart(word.text[0])) {
            updater.commandLineFault = 1;
            if (mentionsQuiet(word.start)) updater.quiet = 1;
            return;
        }
        for (uint32_t at = 0; at < word.length;) {
            // At a switch start.
            char letter = upper(word.text[at + 1]);
            at += letter ? 2 : 1;
            const char* rest = word.text + at;
            char* destination = 0;
            if (letter == 'D' && followedBy(rest, 'E', 'L')) {
                updater.deleteSelf = 1;
            } else if (letter == 'D' && followedBy(rest, 'I', 'R')) {
                destination = updater.folderArgument;
                at += 2;
            } else if (letter == 'L' && followedBy(rest, 'O', 'G')) {
                destination = updater.logPath;
                at += 2;
            } else if (letter == 'S') {
                destination = updater.modulePath;
            } else if (letter == 'Q') {
                updater.quiet = 1;
            } else {
                updater.commandLineFault = 1;   // also /?
            }
            if (destination) position = readValue(position, word, at, destination);
            else
                while (at < word.length && !isSwitchStart(word.text[at])) ++at;
        }
    }
}
