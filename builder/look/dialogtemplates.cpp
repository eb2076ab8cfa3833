/*
 * Reads, checks and packs the updater's dialog templates. parseDialogTemplate decodes either
 * template format into a DialogTemplate. checkDialogTemplate compares it with the controls the
 * updater expects for that template number, returning errors and warnings, and checkPagesFitFrames
 * compares page sizes with the frames' page area. dialogsInResources picks the numbered dialogs
 * out of parsed resource entries. writeTemplateSet packs one template per number behind an offset
 * table, and templatesInSet splits such a set again. styleNames and controlIdName turn style bits
 * and control ids into Windows names for messages and listings.
 */
#include "builder/look/dialogtemplates.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "package/texts.h"

namespace {

// Window and dialog styles the checks and listings name.
enum : uint32_t {
    STYLE_POPUP = 0x80000000,
    STYLE_CHILD = 0x40000000,
    STYLE_VISIBLE = 0x10000000,
    STYLE_SETFONT = 0x40,
};
// Numbers of the standard dialog command buttons. The frame's Next button is ID_OK, and the
// files-in-use dialog uses ID_RETRY and ID_IGNORE.
enum { ID_OK = 1, ID_CANCEL = 2, ID_RETRY = 4, ID_IGNORE = 5 };
// Standard controls of the common file dialog (dlgs.h).
enum {
    CHX1 = 0x410, PSH_HELP = 0x40E, STC1 = 0x440, STC2 = 0x441, STC3 = 0x442, STC4 = 0x443,
    LST1 = 0x460, LST2 = 0x461, CMB1 = 0x470, CMB2 = 0x471, EDT1 = 0x480,
};
// The low two bits of a list view's style choose its view, and only the value 1 is report view.
enum { LIST_VIEW_TYPE_MASK = 0x3, LIST_VIEW_REPORT = 0x1 };

// Indexed by a control's class ordinal minus 0x80. For example, ordinal 0x82 gives "Static".
const char* const BASE_CLASSES[] = {"Button", "Edit", "Static", "ListBox", "ScrollBar", "ComboBox"};

// Window classes a dialog of the updater can use: the system's own, and the
// common controls that InitCommonControls registers on every Windows 95 and
// NT 4 system. Anything else (a rich edit, a class of another program) is
// not registered in the updater's process, and a control whose class is
// missing makes the whole dialog fail to be created.
const char* const KNOWN_CLASSES[] = {
    "Button", "Edit", "Static", "ListBox", "ScrollBar", "ComboBox",
    "SysListView32", "SysTreeView32", "SysHeader32", "ToolbarWindow32", "msctls_statusbar32",
    "msctls_trackbar32", "msctls_updown32", "msctls_progress32", "msctls_hotkey32", "SysTabControl32",
    "tooltips_class32", "SysAnimate32",
};

// Compares ASCII letters regardless of case, so "BUTTON" matches "Button" as Windows class lookup
// does. Strings of different length never match.
bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Reads the fields of a template in order; every read checks the end.
struct TemplateReader {
    // Held by reference, so the bytes must outlive the reader.
    const Bytes& bytes;
    // An offset from the template's first byte, which is also what alignTo4 rounds.
    size_t at = 0;

    // The offset in the message is where the reader stood when the check failed, that is, at the
    // start of the field that did not fit.
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("not a dialog template (DLGTEMPLATE or DLGTEMPLATEEX): " + what + " at byte " +
                                 std::to_string(at));
    }
    void need(size_t count, const char* what) const {
        // Written so that at + count cannot wrap. For example, with 10 bytes, at 9 and count 2, 9
        // > 8 fails.
        if (bytes.size() < count || at > bytes.size() - count) fail(std::string(what) + " runs past the end");
    }
    uint16_t u16(const char* what) {
        need(2, what);
        uint16_t value = static_cast<uint16_t>(getU16(bytes, at));
        at += 2;
        return value;
    }
    uint32_t u32(const char* what) {
        need(4, what);
        uint32_t value = getU32(bytes, at);
        at += 4;
        return value;
    }
    int16_t i16(const char* what) { return static_cast<int16_t>(u16(what)); }
    // Reads UTF-16 units up to and including the zero terminator. A string with no terminator
    // fails once it reaches the end.
    std::string string(const char* what) {
        std::u16string text;
        for (char16_t unit; (unit = static_cast<char16_t>(u16(what))) != 0;) text.push_back(unit);
        return utf8FromUtf16(text);
    }
    // A menu, class or text field: none, a number, or a string.
    struct NameOrNumber {
        bool isNumber = false;
        uint16_t number = 0;
        std::string text;
    };
    // The first unit decides the form. 0 means no field (one unit), 0xFFFF is followed by an
    // ordinal (two units), and anything else starts a zero-ended string.
    NameOrNumber nameOrNumber(const char* what) {
        NameOrNumber field;
        need(2, what);
        uint16_t first = static_cast<uint16_t>(getU16(bytes, at));
        if (first == 0) {
            at += 2;
        } else if (first == 0xFFFF) {
            at += 2;
            field.isNumber = true;
            field.number = u16(what);
        } else {
            // at has not moved past the first unit here, so string reads it again as the string's
            // first character.
            field.text = string(what);
        }
        return field;
    }
    // Rounds up to a multiple of four. For example, 37 becomes 40, and 40 stays 40.
    void alignTo4() { at = (at + 3) & ~size_t(3); }
};

enum ControlKind { KIND_TEXT, KIND_STATIC, KIND_EDIT, KIND_BUTTON, KIND_LIST_BOX, KIND_COMBO_BOX, KIND_LIST_VIEW, KIND_PLACEHOLDER };

// A missing required control is an error, a missing optional one a warning.
struct NeededControl {
    uint32_t id;
    const char* role;
    ControlKind kind;
    bool required;
};

const char* kindName(ControlKind kind) {
    switch (kind) {
    case KIND_TEXT: return "a static text or an edit field";
    case KIND_STATIC: return "a static text";
    case KIND_EDIT: return "an edit field";
    case KIND_BUTTON: return "a push button";
    case KIND_LIST_BOX: return "a list box";
    case KIND_COMBO_BOX: return "a combo box";
    case KIND_LIST_VIEW: return "a list view (SysListView32)";
    case KIND_PLACEHOLDER: return "any control";
    }
    return "";
}

// KIND_PLACEHOLDER accepts any class, because the updater only uses such a control's rectangle.
bool classFits(ControlKind kind, const std::string& className) {
    switch (kind) {
    case KIND_TEXT: return sameName(className, "Static") || sameName(className, "Edit");
    case KIND_STATIC: return sameName(className, "Static");
    case KIND_EDIT: return sameName(className, "Edit");
    case KIND_BUTTON: return sameName(className, "Button");
    case KIND_LIST_BOX: return sameName(className, "ListBox");
    case KIND_COMBO_BOX: return sameName(className, "ComboBox");
    case KIND_LIST_VIEW: return sameName(className, "SysListView32");
    case KIND_PLACEHOLDER: return true;
    }
    return false;
}

// Maps a template number to the controls the updater looks for in it. Numbers 0 and 1 share the
// frame table, 3 and 5 share the text table, and 8 or anything past 10 gets an empty list.
const std::vector<NeededControl>& neededControls(uint32_t number) {
    static const std::vector<NeededControl> frame = {
        {1006, "page area, where the pages appear", KIND_PLACEHOLDER, true},
        {1007, "Back button", KIND_BUTTON, true},
        {ID_OK, "Next button", KIND_BUTTON, true},
        {ID_CANCEL, "Cancel button", KIND_BUTTON, true},
        {1011, "billboard area, where the billboard picture is drawn", KIND_PLACEHOLDER, false},
        {1012, "panel, drawn sunken", KIND_PLACEHOLDER, false},
    };
    static const std::vector<NeededControl> destination = {
        {1000, "first text", KIND_TEXT, false},       {1001, "second text", KIND_TEXT, false},
        {1002, "third text", KIND_TEXT, false},       {1003, "fourth text", KIND_TEXT, false},
        {1004, "folder field", KIND_EDIT, true},      {1005, "Browse button", KIND_BUTTON, true},
    };
    static const std::vector<NeededControl> texts = {
        {1000, "first text", KIND_TEXT, false},
        {1001, "second text", KIND_TEXT, false},
        {1002, "third text", KIND_TEXT, false},
        {1003, "fourth text", KIND_TEXT, false},
    };
    static const std::vector<NeededControl> progress = {
        {1000, "first text", KIND_TEXT, false},
        {1001, "second text", KIND_TEXT, false},
        {1002, "third text", KIND_TEXT, false},
        {1003, "fourth text", KIND_TEXT, false},
        {1008, "text of the file in work", KIND_STATIC, true},
        {1009, "progress bar area, where the bar is drawn", KIND_PLACEHOLDER, true},
        {1010, "percentage text", KIND_STATIC, true},
        {1013, "results list", KIND_LIST_VIEW, false},
    };
    static const std::vector<NeededControl> finish = {
        {1000, "outcome text", KIND_TEXT, true},
        {1003, "fourth text", KIND_TEXT, false},
        {1013, "results list", KIND_LIST_VIEW, false},
    };
    // The old-style common Save dialog replaces its whole dialog with this
    // template: the controls it fills and reads must all be there, the
    // unwanted ones hidden.
    static const std::vector<NeededControl> folderBrowser = {
        {101, "folder field", KIND_EDIT, true},
        {1009, "label of the folder field", KIND_STATIC, false},
        {STC4, "label of the drive list (stc4)", KIND_STATIC, false},
        {ID_OK, "OK button", KIND_BUTTON, true},
        {ID_CANCEL, "Cancel button", KIND_BUTTON, true},
        {LST2, "folder list (lst2)", KIND_LIST_BOX, true},
        {CMB2, "drive list (cmb2)", KIND_COMBO_BOX, true},
        {EDT1, "file-name field (edt1), hidden", KIND_EDIT, true},
        {LST1, "file list (lst1), hidden", KIND_LIST_BOX, true},
        {CMB1, "file type list (cmb1), hidden", KIND_COMBO_BOX, true},
        {STC1, "current folder text (stc1), hidden", KIND_STATIC, false},
        {STC2, "label of the file type list (stc2), hidden", KIND_STATIC, false},
        {STC3, "label of the file-name field (stc3), hidden", KIND_STATIC, false},
        {CHX1, "read-only box (chx1), hidden", KIND_BUTTON, false},
        {PSH_HELP, "Help button (pshHelp), hidden", KIND_BUTTON, false},
    };
    static const std::vector<NeededControl> locate = {
        {1000, "explanation text", KIND_TEXT, true},  {1004, "folder field", KIND_EDIT, true},
        {1005, "Browse button", KIND_BUTTON, true},   {ID_OK, "OK button", KIND_BUTTON, true},
        {ID_CANCEL, "Cancel button", KIND_BUTTON, true},
    };
    static const std::vector<NeededControl> filesInUse = {
        {1000, "explanation text", KIND_TEXT, true},
        {1014, "list of the files in use", KIND_LIST_BOX, true},
        {ID_RETRY, "Try Again button", KIND_BUTTON, true},
        {ID_IGNORE, "Continue button", KIND_BUTTON, true},
        {ID_CANCEL, "Cancel button", KIND_BUTTON, true},
        {1015, "Close Programs button, shown where Windows names the programs", KIND_BUTTON, false},
    };
    // An empty table, so numbers without a list need no special case in the callers.
    static const std::vector<NeededControl> none;
    switch (number) {
    case 0: case 1: return frame;
    case 2: return destination;
    case 3: case 5: return texts;
    case 4: return progress;
    case 6: return finish;
    case 7: return folderBrowser;
    case 9: return locate;
    case 10: return filesInUse;
    default: return none;
    }
}

// Returns the first control with the id. A later duplicate is never seen by the checks.
const DialogControl* findControl(const DialogTemplate& dialog, uint32_t id) {
    for (const DialogControl& control : dialog.controls)
        if (control.id == id) return &control;
    return nullptr;
}

}  // namespace

DialogTemplate parseDialogTemplate(const Bytes& bytes) {
    TemplateReader in{bytes};
    DialogTemplate dialog;
    // The extended form starts with version 1 and the signature 0xFFFF. Anything else, including
    // fewer than four bytes, is read as the classic form.
    dialog.extended = bytes.size() >= 4 && getU16(bytes, 0) == 1 && getU16(bytes, 2) == 0xFFFF;
    uint16_t count;
    // The header fields come in a different order. Extended has help id, extended style, then
    // style; classic has style, then extended style, with no help id.
    if (dialog.extended) {
        in.at = 4;
        dialog.helpId = in.u32("the header");
        dialog.exStyle = in.u32("the header");
        dialog.style = in.u32("the header");
    } else {
        dialog.style = in.u32("the header");
        dialog.exStyle = in.u32("the header");
    }
    count = in.u16("the header");
    dialog.x = in.i16("the header");
    dialog.y = in.i16("the header");
    dialog.cx = in.i16("the header");
    dialog.cy = in.i16("the header");
    auto menu = in.nameOrNumber("the menu");
    dialog.menu = menu.isNumber ? "#" + std::to_string(menu.number) : menu.text;
    auto windowClass = in.nameOrNumber("the dialog's class");
    dialog.className = windowClass.isNumber ? "#" + std::to_string(windowClass.number) : windowClass.text;
    dialog.caption = in.string("the caption");
    // Font fields exist only with DS_SETFONT. Only the extended form adds the weight word and the
    // italic and character-set bytes before the face.
    if (dialog.style & STYLE_SETFONT) {
        dialog.hasFont = true;
        dialog.pointSize = in.u16("the font");
        if (dialog.extended) {
            dialog.weight = in.u16("the font");
            in.need(2, "the font");
            dialog.italic = bytes[in.at];
            dialog.charset = bytes[in.at + 1];
            in.at += 2;
        }
        dialog.face = in.string("the font's face name");
    }
    // With no controls, the length ends just after the header, with no padding added.
    dialog.length = in.at;
    for (uint16_t i = 0; i < count; ++i) {
        // what points into which, so which must stay alive while the control is read.
        std::string which = "control " + std::to_string(i + 1) + " of " + std::to_string(count);
        const char* what = which.c_str();
        // Each control starts on a four-byte boundary counted from the template's start.
        in.alignTo4();
        DialogControl control;
        if (dialog.extended) {
            control.helpId = in.u32(what);
            control.exStyle = in.u32(what);
            control.style = in.u32(what);
        } else {
            control.style = in.u32(what);
            control.exStyle = in.u32(what);
        }
        control.x = in.i16(what);
        control.y = in.i16(what);
        control.cx = in.i16(what);
        control.cy = in.i16(what);
        // The control id is 32 bits in the extended form and 16 bits in the classic one.
        control.id = dialog.extended ? in.u32(what) : in.u16(what);
        auto controlClass = in.nameOrNumber(what);
        if (controlClass.isNumber) {
            control.classNumber = controlClass.number;
            // Only ordinals 0x80 to 0x85 get names. Another ordinal, say 0x86, becomes "#134",
            // which the class check in checkDialogTemplate then rejects.
            control.className = controlClass.number >= 0x80 && controlClass.number <= 0x85
                                    ? BASE_CLASSES[controlClass.number - 0x80]
                                    : "#" + std::to_string(controlClass.number);
        } else if (controlClass.text.empty()) {
            in.fail(which + " has no window class");
        } else {
            control.className = controlClass.text;
        }
        // The text may be an ordinal, such as a picture's resource number, kept apart from a
        // string text.
        auto text = in.nameOrNumber(what);
        control.textIsNumber = text.isNumber;
        control.textNumber = text.number;
        control.text = text.text;
        // The creation data is skipped unread, after checking that all its bytes are present.
        control.creationDataSize = in.u16(what);
        in.need(control.creationDataSize, what);
        in.at += control.creationDataSize;
        // length ends after the last control's data, with no padding after it.
        dialog.length = in.at;
        dialog.controls.push_back(control);
    }
    return dialog;
}

// Numbers 0 to 10, where 8 stands for no dialog.
std::string templateRole(uint32_t number) {
    switch (number) {
    case 0: return "the frame in framed mode";
    case 1: return "the frame in full-screen mode";
    case 2: return "the application folder page";
    case 3: return "the information page";
    case 4: return "the progress page";
    case 5: return "the welcome and ready pages";
    case 6: return "the finish page";
    case 7: return "the folder picker";
    case 8: return "no dialog";
    case 9: return "the dialog asking where moved files are";
    case 10: return "the dialog listing files in use";
    default: return "no template of the updater";
    }
}

// Collects every problem rather than stopping at the first. Errors are kept apart from warnings,
// and each message starts with the template's number and role.
TemplateFindings checkDialogTemplate(uint32_t number, const DialogTemplate& dialog) {
    TemplateFindings found;
    std::string name = "template " + std::to_string(number) + " (" + templateRole(number) + ")";
    // Numbers 2 to 6 are pages, shown inside a frame and so checked as child windows.
    bool isPage = number >= 2 && number <= 6;
    bool isChild = (dialog.style & STYLE_CHILD) != 0;
    if ((number == 0 || isPage) && !isChild)
        found.errors.push_back(name + " must be a child window (WS_CHILD): it is shown inside " +
                               (number == 0 ? "the updater's window" : "the frame"));
    if ((number == 1 || number == 7 || number == 9 || number == 10) && isChild)
        found.errors.push_back(name + " must be a pop-up window, not a child window (WS_CHILD)");
    // Templates 0 to 6 (frames and pages) must carry WS_VISIBLE.
    if (number <= 6 && !(dialog.style & STYLE_VISIBLE))
        found.errors.push_back(name + " must be visible (WS_VISIBLE): the updater never shows it itself");
    if (!dialog.menu.empty())
        found.errors.push_back(name + " has a menu (" + dialog.menu + "), which the updater does not have");
    if (!dialog.className.empty())
        found.errors.push_back(name + " has the window class \"" + dialog.className +
                               "\", which the updater does not register");
    // Every control of any template is checked against KNOWN_CLASSES, not only the controls the
    // updater looks for.
    for (const DialogControl& control : dialog.controls) {
        bool known = std::any_of(std::begin(KNOWN_CLASSES), std::end(KNOWN_CLASSES),
                                 [&](const char* c) { return sameName(control.className, c); });
        if (!known)
            found.errors.push_back(name + ": control " + controlIdName(control.id) + " has the window class \"" +
                                   control.className +
                                   "\", which the updater does not have; Windows would not create the dialog");
    }
    // The finish page's entries 2 and 3 are the outcome's format and the
    // text for "nothing to do", which the page itself puts into 1000; the
    // common page start would also show them raw in 1001 and 1002.
    if (number == 6)
        for (uint32_t id : {1001u, 1002u})
            if (findControl(dialog, id))
                found.warnings.push_back(name + " has control " + std::to_string(id) + ", which would show entry " +
                                         std::to_string(id - 999) + " of string table 5 as it stands (" +
                                         (id == 1001 ? "the outcome's format, with its %s" : "the text for nothing to do") +
                                         "); leave it out");
    // For each expected control, a missing or wrong-class control ends that control's checks. The
    // view, button-type and visibility warnings apply only to controls that pass both.
    for (const NeededControl& needed : neededControls(number)) {
        std::string what = "control " + controlIdName(needed.id) + ", the " + needed.role;
        const DialogControl* control = findControl(dialog, needed.id);
        if (!control) {
            (needed.required ? found.errors : found.warnings)
                .push_back(name + " lacks " + what + " (" + kindName(needed.kind) + ")");
            continue;
        }
        if (!classFits(needed.kind, control->className)) {
            found.errors.push_back(name + ": " + what + ", is a " + control->className + "; it must be " +
                                   kindName(needed.kind));
            continue;
        }
        if (needed.kind == KIND_LIST_VIEW && (control->style & LIST_VIEW_TYPE_MASK) != LIST_VIEW_REPORT)
            found.warnings.push_back(name + ": " + what + ", is not in report view (LVS_REPORT)");
        // The low four bits of a button's style are its type. 0 is BS_PUSHBUTTON and 1 is
        // BS_DEFPUSHBUTTON, so a check box (say 3) is warned about. chx1 is exempt, being the
        // read-only box.
        if (needed.kind == KIND_BUTTON && (control->style & 0xF) > 1 && needed.id != CHX1)
            found.warnings.push_back(name + ": " + what + ", is not a push button (BS_PUSHBUTTON or BS_DEFPUSHBUTTON)");
        if (needed.kind == KIND_PLACEHOLDER && (control->style & STYLE_VISIBLE))
            found.warnings.push_back(name + ": " + what + ", is visible and would paint over what the updater "
                                     "draws there; make it hidden (NOT WS_VISIBLE)");
    }
    return found;
}

// Empty when the template has no expected control with that id.
std::string controlRole(uint32_t number, uint32_t id) {
    for (const NeededControl& needed : neededControls(number))
        if (needed.id == id) return needed.role;
    return "";
}

// Sizes are compared in dialog units, for each frame (0 and 1) that has a page area 1006. For
// example, a page of 250 x 150 in an area of 240 x 160 is warned about, because its width is
// larger.
void checkPagesFitFrames(const std::map<uint32_t, DialogTemplate>& templates, std::vector<std::string>& warnings) {
    for (uint32_t frameNumber : {0u, 1u}) {
        auto frame = templates.find(frameNumber);
        if (frame == templates.end()) continue;
        const DialogControl* area = findControl(frame->second, 1006);
        if (!area) continue;
        for (uint32_t page = 2; page <= 6; ++page) {
            auto found = templates.find(page);
            if (found == templates.end()) continue;
            const DialogTemplate& p = found->second;
            if (p.cx > area->cx || p.cy > area->cy)
                warnings.push_back("template " + std::to_string(page) + " (" + templateRole(page) + ") is " +
                                   std::to_string(p.cx) + " x " + std::to_string(p.cy) +
                                   " dialog units, larger than the page area (control 1006) of template " +
                                   std::to_string(frameNumber) + ", " + std::to_string(area->cx) + " x " +
                                   std::to_string(area->cy) + ": it would cover the frame's buttons");
        }
    }
}

// Only numbered entries of type RESOURCE_TYPE_DIALOG count, and other resources are skipped. Any
// named or out-of-range dialog, or a second dialog with the same number, throws instead of being
// skipped.
std::map<uint32_t, Bytes> dialogsInResources(const std::vector<ResourceEntry>& entries, const std::string& fileName) {
    std::map<uint32_t, Bytes> dialogs;
    std::map<uint32_t, uint16_t> languages;
    for (const ResourceEntry& entry : entries) {
        if (!entry.type.numbered || entry.type.number != RESOURCE_TYPE_DIALOG) continue;
        if (!entry.name.numbered)
            throw std::runtime_error(fileName + ": the dialog " + entry.name.text() +
                                     " has a name; the updater finds its dialogs by number (0-7, 9 and 10)");
        uint32_t number = entry.name.number;
        if (number >= TEMPLATE_COUNT || number == 8)
            throw std::runtime_error(fileName + ": dialog " + std::to_string(number) +
                                     " is not one of the updater's dialogs, which are numbered 0-7, 9 and 10");
        // A second language of the same dialog is rejected too. The message names both language
        // ids, which languages keeps for this purpose.
        if (dialogs.count(number)) {
            char text[64];
            // Two 16-bit ids print as at most four hex digits each, which fits the 64-byte buffer.
            std::snprintf(text, sizeof text, " (languages 0x%04X and 0x%04X)", languages[number], entry.language);
            throw std::runtime_error(fileName + ": dialog " + std::to_string(number) + " appears twice" + text);
        }
        dialogs[number] = entry.data;
        languages[number] = entry.language;
    }
    return dialogs;
}

// The set starts with one 32-bit offset per template number, measured from the set's start. Each
// template follows, padded to four bytes. For example, the first template starts right after the
// table, and a 130-byte template takes 132 bytes.
Bytes writeTemplateSet(const std::array<Bytes, TEMPLATE_COUNT>& templates) {
    Bytes set(TEMPLATE_COUNT * 4, 0);
    std::string sizes;
    for (uint32_t number = 0; number < TEMPLATE_COUNT; ++number) {
        if (number == 8) continue;
        if (templates[number].empty())
            throw std::runtime_error("dialog template " + std::to_string(number) + " (" + templateRole(number) +
                                     ") is missing");
        // The offset is taken before the template is appended, so it points at the template's
        // first byte.
        putU32(set, number * 4, static_cast<uint32_t>(set.size()));
        set.insert(set.end(), templates[number].begin(), templates[number].end());
        while (set.size() % 4) set.push_back(0);
        sizes += (sizes.empty() ? "" : ", ") + std::to_string(number) + ": " +
                 std::to_string(templates[number].size());
    }
    // Slot 8 has no template and is given template 0's offset.
    putU32(set, 8 * 4, getU32(set, 0));
    // Only the templates and their padding count against the block, not the offset table.
    size_t together = set.size() - TEMPLATE_COUNT * 4;
    if (together > TEMPLATE_BLOCK_SIZE)
        throw std::runtime_error(
            "the dialog templates take " + std::to_string(together) + " bytes together, more than the " +
            std::to_string(int(TEMPLATE_BLOCK_SIZE)) +
            " bytes of the updater's template block, into which each template is copied with all that "
            "follows it in the set; make them smaller (bytes per template: " + sizes + ")");
    return set;
}

// Each template runs from its offset to the end of the set, so it includes every template after
// it. parseDialogTemplate reads only what it needs. Slot 8, and offsets inside the table or past
// the end, stay empty.
std::array<Bytes, TEMPLATE_COUNT> templatesInSet(const Bytes& set) {
    std::array<Bytes, TEMPLATE_COUNT> templates;
    uint32_t count = templatesInTable(set.data(), static_cast<uint32_t>(set.size()));
    for (uint32_t number = 0; number < count; ++number) {
        uint32_t offset = getU32(set, number * 4);
        if (number == 8 || offset < count * 4 || offset >= set.size()) continue;
        templates[number].assign(set.begin() + offset, set.end());
    }
    return templates;
}

// Takes flags in table order, and a flag counts only when all its bits are still left. Because
// WS_CAPTION comes before WS_BORDER and WS_DLGFRAME, a caption is named once. For example, control
// style 0x50010001 gives "WS_CHILD | WS_VISIBLE | WS_TABSTOP | 0x0001".
std::string styleNames(uint32_t style, bool isControl) {
    struct Flag {
        uint32_t bits;
        const char* name;
    };
    static const Flag windowFlags[] = {
        {0x80000000, "WS_POPUP"},      {0x40000000, "WS_CHILD"},     {0x20000000, "WS_MINIMIZE"},
        {0x10000000, "WS_VISIBLE"},    {0x08000000, "WS_DISABLED"},  {0x04000000, "WS_CLIPSIBLINGS"},
        {0x02000000, "WS_CLIPCHILDREN"}, {0x00C00000, "WS_CAPTION"}, {0x00800000, "WS_BORDER"},
        {0x00400000, "WS_DLGFRAME"},   {0x00200000, "WS_VSCROLL"},   {0x00100000, "WS_HSCROLL"},
        {0x00080000, "WS_SYSMENU"},    {0x00040000, "WS_THICKFRAME"},
    };
    // Bits 0x20000 and 0x10000 mean the minimize and maximize boxes on a dialog but WS_GROUP and
    // WS_TABSTOP on a control, hence the separate tables.
    static const Flag dialogFlags[] = {
        {0x00020000, "WS_MINIMIZEBOX"}, {0x00010000, "WS_MAXIMIZEBOX"}, {0x0001, "DS_ABSALIGN"},
        {0x0002, "DS_SYSMODAL"},        {0x0004, "DS_3DLOOK"},          {0x0008, "DS_FIXEDSYS"},
        {0x0010, "DS_NOFAILCREATE"},    {0x0020, "DS_LOCALEDIT"},       {0x0040, "DS_SETFONT"},
        {0x0080, "DS_MODALFRAME"},      {0x0100, "DS_NOIDLEMSG"},       {0x0200, "DS_SETFOREGROUND"},
        {0x0400, "DS_CONTROL"},         {0x0800, "DS_CENTER"},          {0x1000, "DS_CENTERMOUSE"},
        {0x2000, "DS_CONTEXTHELP"},
    };
    static const Flag controlFlags[] = {{0x00020000, "WS_GROUP"}, {0x00010000, "WS_TABSTOP"}};
    std::string names;
    uint32_t left = style;
    auto take = [&](const Flag& flag) {
        if ((left & flag.bits) != flag.bits) return;
        names += (names.empty() ? "" : " | ") + std::string(flag.name);
        left &= ~flag.bits;
    };
    for (const Flag& flag : windowFlags) take(flag);
    if (isControl) {
        for (const Flag& flag : controlFlags) take(flag);
    } else {
        for (const Flag& flag : dialogFlags) take(flag);
    }
    if (left) {
        char rest[16];
        std::snprintf(rest, sizeof rest, "0x%04X", left);
        names += (names.empty() ? "" : " | ") + std::string(rest);
    }
    // A dialog with neither WS_CHILD nor WS_POPUP and no other named bits reads WS_OVERLAPPED, so
    // dialog style 0 gives "WS_OVERLAPPED".
    if (!isControl && !(style & (STYLE_CHILD | STYLE_POPUP))) names = names.empty() ? "WS_OVERLAPPED" : names;
    return names.empty() ? "0" : names;
}

std::string controlIdName(uint32_t id) {
    static const std::map<uint32_t, const char*> names = {
        {1, "IDOK"},   {2, "IDCANCEL"}, {3, "IDABORT"}, {4, "IDRETRY"}, {5, "IDIGNORE"},  {6, "IDYES"},
        {7, "IDNO"},   {CHX1, "chx1"},  {PSH_HELP, "pshHelp"},          {STC1, "stc1"},   {STC2, "stc2"},
        {STC3, "stc3"}, {STC4, "stc4"}, {LST1, "lst1"}, {LST2, "lst2"}, {CMB1, "cmb1"},   {CMB2, "cmb2"},
        {EDT1, "edt1"},
    };
    // -1 in its 16-bit and 32-bit forms, as used for controls that are never addressed.
    if (id == 0xFFFF || id == 0xFFFFFFFF) return "-1";
    auto found = names.find(id);
    // Known ids show both forms, such as "1 (IDOK)"; any other id shows only its number.
    return found == names.end() ? std::to_string(id) : std::to_string(id) + " (" + found->second + ")";
}
